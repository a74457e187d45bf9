#!/usr/bin/env python3
"""The room's screen end to end: the built program plays the MPRIS tones on
the test session's null sink with its remote on loopback, one of them with a
picture in its ID3v2 tag, and headless Chromium shows /screen at 1920x1080.

    browser_screen.py JUBILO_BIN FIXTURES

The screen fits the display with large type and nothing to press; its QR
code, read back from a screenshot by zbarimg, is the phone page's address,
which is also written under it. Paused, its time left stands still. A
song queued shows in Up next, and each Skip shows on the screen within a
second, with the track's picture or the placeholder; the phone's page shows
the same picture.
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time

from selenium.webdriver.common.by import By

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from browser_remote import Failed, browser, check, start_jukebox, text, wait  # noqa: E402

WIDTH, HEIGHT = 1920, 1080
# The picture the test draws, and the colour at the placeholder's centre.
PICTURE = (42, 111, 219)
PLACEHOLDER = (47, 57, 68)


def add_picture(mp3, work):
    """Puts an ID3v2.3 tag with an 800x800 PNG of one colour in front of mp3."""
    png = os.path.join(work, "cover.png")
    subprocess.run(["convert", "-size", "800x800", "xc:rgb(%d,%d,%d)" % PICTURE, png], check=True)
    with open(png, "rb") as f:
        picture = f.read()
    # Encoding Latin-1, MIME type, picture type 3 (front cover), no description.
    apic = b"\0image/png\0\3\0" + picture
    body = b"APIC" + struct.pack(">I", len(apic)) + b"\0\0" + apic
    size = len(body)
    syncsafe = bytes([(size >> 21) & 127, (size >> 14) & 127, (size >> 7) & 127, size & 127])
    with open(mp3, "rb") as f:
        audio = f.read()
    with open(mp3, "wb") as f:
        f.write(b"ID3\3\0\0" + syncsafe + body + audio)


# A WebSocket of the page's own origin, opened in the page: sends one message
# (or none) and gives back the first message of the type asked for.
ASK = """
const [message, type, done] = arguments;
const socket = new WebSocket("ws://" + location.host + "/ws");
socket.onmessage = (event) => {
  const m = JSON.parse(event.data);
  if (m.type === type) { socket.close(); done(m); }
};
socket.onopen = () => { if (message) socket.send(JSON.stringify(message)); };
"""

# The colour at the centre of an image, drawn on a canvas.
CENTRE = """
const image = document.getElementById(arguments[0]);
if (!image.complete || !image.naturalWidth) return null;
const canvas = document.createElement("canvas");
canvas.width = image.naturalWidth;
canvas.height = image.naturalHeight;
const context = canvas.getContext("2d");
context.drawImage(image, 0, 0);
const d = context.getImageData(canvas.width >> 1, canvas.height >> 1, 1, 1).data;
return [d[0], d[1], d[2], image.naturalWidth, image.naturalHeight];
"""

LAYOUT = """
const rect = (e) => { const r = e.getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom]; };
const box = (id) => rect(document.getElementById(id));
const size = (id) => parseFloat(getComputedStyle(document.getElementById(id)).fontSize);
return {
  viewport: [innerWidth, innerHeight],
  scroll: [document.documentElement.scrollWidth, document.documentElement.scrollHeight],
  boxes: Object.fromEntries(["art", "title", "artist", "remaining", "next-heading", "qr", "address"]
                              .map((id) => [id, box(id)])
                              .concat([...document.querySelectorAll("#queue li")].map((li, i) => ["song " + i, rect(li)]))),
  title: size("title"), remaining: size("remaining"), queue: size("next-heading"), address: size("address"),
  controls: document.querySelectorAll("button, input, select, textarea, a[href], [contenteditable]").length,
  ground: getComputedStyle(document.body).backgroundColor,
};
"""


def ask(driver, message, answer):
    return driver.execute_async_script(ASK, message, answer)


def screen_number(driver):
    return int(driver.find_element(By.TAG_NAME, "body").get_attribute("data-number") or 0)


def centre_colour(driver, element_id):
    return driver.execute_script(CENTRE, element_id)


def near(colour, wanted):
    return colour is not None and all(abs(a - b) <= 16 for a, b in zip(colour[:3], wanted))


def check_layout(driver):
    layout = driver.execute_script(LAYOUT)
    check(layout["viewport"] == [WIDTH, HEIGHT], "the viewport is %r" % layout["viewport"])
    check(layout["scroll"][0] <= WIDTH and layout["scroll"][1] <= HEIGHT,
          "the screen scrolls: %r" % layout["scroll"])
    for name, (left, top, right, bottom) in layout["boxes"].items():
        check(0 <= left < right <= WIDTH and 0 <= top < bottom <= HEIGHT,
              "%s lies outside the screen: %r" % (name, (left, top, right, bottom)))
    # Across a room: the title at least 64 px, the time left 40, the rest 28.
    check(layout["title"] >= 64 and layout["remaining"] >= 40, "type too small: %r" % layout)
    check(layout["queue"] >= 28 and layout["address"] >= 28, "type too small: %r" % layout)
    qr = layout["boxes"]["qr"]
    check(qr[2] - qr[0] >= 250, "the QR code is %d px wide" % (qr[2] - qr[0]))
    check(layout["controls"] == 0, "the screen has %d controls" % layout["controls"])
    rgb = [int(v) for v in layout["ground"][layout["ground"].index("(") + 1:-1].split(",")[:3]]
    check(max(rgb) < 40, "the ground is not dark: %s" % layout["ground"])


def read_qr(driver, work):
    shot = os.path.join(work, "screen.png")
    driver.save_screenshot(shot)
    read = subprocess.run(["zbarimg", "--quiet", "--raw", shot], capture_output=True, text=True)
    return read.stdout.strip()


def skip_to(driver, pin, number):
    """Skip, and how long the screen took to show number after the answer."""
    reply = ask(driver, {"type": "host", "action": "skip", "pin": pin}, "reply")
    check(reply.get("result") == "ok", "Skip was answered %r" % reply)
    answered = time.monotonic()
    wait(driver, lambda d: screen_number(d) == number, 1, "%03d after Skip" % number)
    return time.monotonic() - answered


def run(binary, fixtures):
    work = tempfile.mkdtemp(prefix="jubilo-screen-")
    jukebox = driver = None
    try:
        music = os.path.join(work, "music")
        shutil.copytree(os.path.join(fixtures, "mpris-tones"), music)
        add_picture(os.path.join(music, "Band 1 - Tone 440.mp3"), work)
        runtime = os.path.join(work, "runtime")
        os.mkdir(runtime, 0o700)
        jukebox, url, pin = start_jukebox(binary, music, runtime)
        driver = browser(os.path.join(work, "profile"))
        driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                               {"width": WIDTH, "height": HEIGHT, "deviceScaleFactor": 1, "mobile": False})
        driver.get(url + "screen")

        # The address the jukebox printed, under the code and in it.
        wait(driver, lambda d: text(d, "address") == url, 10, "the address %s" % url)
        wait(driver, lambda d: screen_number(d) != 0, 10, "a track playing")
        wait(driver, lambda d: text(d, "title") != "" and text(d, "remaining") != "", 2, "the title and time left")
        check_layout(driver)
        decoded = read_qr(driver, work)
        check(decoded == url, "the QR code reads %r, not %r" % (decoded, url))

        # Paused, the time left stands still: and no track ends by itself
        # while the songs below are queued.
        reply = ask(driver, {"type": "host", "action": "pause", "pin": pin}, "reply")
        check(reply.get("result") == "ok", "Pause was answered %r" % reply)
        wait(driver, lambda d: text(d, "left-label") == "left, paused", 1, "that it is paused")
        left = text(driver, "remaining")
        time.sleep(1.2)
        check(text(driver, "remaining") == left, "the time left ran on while paused")

        records = {r["title"]: r["number"] for r in ask(driver, None, "catalogue")["records"]}
        with_art = records["Tone 440"]
        playing = screen_number(driver)
        without = next(n for n in sorted(records.values()) if n not in (with_art, playing))

        # Two songs queued: Up next shows them, in order.
        for number in (without, with_art):
            reply = ask(driver, {"type": "queue", "number": number}, "reply")
            check(reply.get("result") == "added", "queueing %03d was answered %r" % (number, reply))
        wait(driver, lambda d: [e.text[:3] for e in d.find_elements(By.CSS_SELECTOR, "#queue .num")]
             == ["%03d" % without, "%03d" % with_art], 1, "both songs in Up next")
        check_layout(driver)

        # Each Skip shows within a second, with its picture or the placeholder.
        first = skip_to(driver, pin, without)
        wait(driver, lambda d: near(centre_colour(d, "art"), PLACEHOLDER), 2, "the placeholder")
        second = skip_to(driver, pin, with_art)
        wait(driver, lambda d: text(d, "title") == "Tone 440", 1, "the title Tone 440")
        wait(driver, lambda d: near(centre_colour(d, "art"), PICTURE), 2, "the track's picture")
        art = centre_colour(driver, "art")
        check(art[3:] == [600, 600], "the picture is served at %dx%d, not scaled to 600" % tuple(art[3:]))
        check(text(driver, "queue") == "", "Up next still shows %r" % text(driver, "queue"))
        check_layout(driver)

        # The phone's page shows the same picture.
        driver.switch_to.new_window("tab")
        driver.get(url)
        wait(driver, lambda d: near(centre_colour(d, "now-art"), PICTURE), 5, "the picture on the phone's page")
        print("screen: QR code reads %s; Skip shown in %.2f s and %.2f s" % (decoded, first, second))
        return 0
    finally:
        if driver:
            driver.quit()
        if jukebox:
            jukebox.terminate()
            try:
                jukebox.wait(5)
            except subprocess.TimeoutExpired:
                jukebox.kill()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    try:
        sys.exit(run(sys.argv[1], sys.argv[2]))
    except Failed as failure:
        print("FAIL: %s" % failure)
        sys.exit(1)
