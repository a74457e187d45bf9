#!/usr/bin/env python3
"""Paints the slider pictures and writes them as 24-bit PNGs.

Run it in this folder after changing a picture; the PNGs are committed.
RGB(128,128,0) is the key colour the slider leaves unpainted.
"""
import struct
import sys
import zlib

KEY = (128, 128, 0)
BACK = (0, 0, 83)
FRAME = (60, 55, 142)
LIGHT = (150, 145, 225)
DARK = (22, 20, 70)
AQUA = (0, 255, 255)
YELLOW = (255, 255, 0)


def canvas(w, h):
    return [[KEY] * w for _ in range(h)]


def write_png(path, rows):
    h, w = len(rows), len(rows[0])
    raw = b"".join(b"\0" + bytes(c for px in row for c in px) for row in rows)

    def chunk(tag, data):
        body = tag + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def transpose(rows):
    return [list(col) for col in zip(*rows)]


def side_by_side(a, b):
    return [ra + rb for ra, rb in zip(a, b)]


def pointer_thumb(pressed):
    """9 x 17, body on top and a tip pointing down at the ticks."""
    w, h = 9, 17
    img = canvas(w, h)
    body = 11
    spans = [(0, w - 1)] * (body + 1)
    for i in range(1, 5):
        spans.append((i, w - 1 - i))
    top_left, bottom_right = (DARK, LIGHT) if pressed else (LIGHT, DARK)
    fill = AQUA if pressed else FRAME
    for y, (x0, x1) in enumerate(spans):
        for x in range(x0, x1 + 1):
            img[y][x] = fill
        img[y][x0] = top_left
        img[y][x1] = bottom_right
    for x in range(w):
        img[0][x] = top_left
    img[0][w - 1] = bottom_right
    # grip lines across the body
    for y in (4, 6, 8):
        for x in range(2, w - 2):
            img[y][x] = DARK if not pressed else FRAME
    return img


def groove_ruler(edge):
    """10 x 10, a sunken groove in rows 3 to 6 with capped ends."""
    w, h = 10, 10
    img = canvas(w, h)
    for x in range(w):
        img[3][x] = DARK
        img[4][x] = BACK
        img[5][x] = BACK
        img[6][x] = LIGHT
    for y in range(3, 7):
        img[y][0] = DARK
        img[y][w - 1] = LIGHT
    if edge >= 2:
        # rounded caps two pixels deep
        img[3][0] = KEY
        img[6][0] = KEY
        img[3][w - 1] = KEY
        img[6][w - 1] = KEY
        for y in range(4, 6):
            img[y][1] = BACK
            img[y][w - 2] = BACK
    return img


def knob_thumb(pressed):
    """9 x 17, the progress knob: a bar with cut corners."""
    w, h = 9, 17
    img = canvas(w, h)
    fill = YELLOW if pressed else AQUA
    for y in range(h):
        inset = 1 if y in (0, h - 1) else 0
        for x in range(inset, w - inset):
            img[y][x] = fill
        img[y][inset] = FRAME
        img[y][w - 1 - inset] = FRAME
    for x in range(1, w - 1):
        img[0][x] = FRAME
        img[h - 1][x] = FRAME
    for y in range(5, 12, 2):
        for x in range(3, w - 3):
            img[y][x] = FRAME
    return img


def bar_ruler():
    """10 x 10, the progress bar: a framed track in rows 2 to 7, one-pixel ends."""
    w, h = 10, 10
    img = canvas(w, h)
    for x in range(w):
        img[2][x] = FRAME
        img[7][x] = FRAME
        for y in range(3, 7):
            img[y][x] = (24, 22, 120)
    for y in range(2, 8):
        img[y][0] = FRAME
        img[y][w - 1] = FRAME
    return img


def rotate_thumb(img):
    """Turns a downward-pointing thumb into one pointing right (ticks lie right)."""
    return transpose(img)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "."
    # Default pictures (any slider).
    write_png(f"{out}/slider-hthumb.png", side_by_side(pointer_thumb(False), pointer_thumb(True)))
    write_png(f"{out}/slider-hruler.png", groove_ruler(2))
    vthumb = side_by_side(rotate_thumb(pointer_thumb(False)), rotate_thumb(pointer_thumb(True)))
    write_png(f"{out}/slider-vthumb.png", vthumb)
    # vertical ruler 8 x 10: the groove turned, with its ends at top and bottom
    write_png(f"{out}/slider-vruler.png", [row[1:9] for row in transpose(groove_ruler(2))])
    # The main window's progress slider.
    write_png(f"{out}/mainslider-thumb.png", side_by_side(knob_thumb(False), knob_thumb(True)))
    write_png(f"{out}/mainslider-ruler.png", bar_ruler())
    write_png(f"{out}/mainslider-vthumb.png",
              side_by_side(transpose(knob_thumb(False)), transpose(knob_thumb(True))))
    write_png(f"{out}/mainslider-vruler.png", [row[1:9] for row in transpose(bar_ruler())])


if __name__ == "__main__":
    main()
