#!/usr/bin/env bash
# gen-files.sh FOLDER: 400 MP3 files of the kinds a music folder mixes, made
# from four 5 s lame encodes (bench/audioinfo/encode-tones.sh: CBR and VBR
# with a Xing header, MPEG-1 and MPEG-2, stereo and mono). Tags are written by
# python3-mutagen (ID3v2.3, APEv2) or as the 128 bytes of an ID3v1.1 tag:
#   001-100  ID3v1 only
#   101-200  ID3v2 only, 2.3 in UTF-16 (odd numbers) or 2.4 in UTF-8 (even);
#            every fourth with a 64 KB picture after the texts
#   201-260  APE only
#   261-320  2 to 12 KB of random bytes before the first frame, no tag
#   321-360  random bytes before the first frame, ID3v1
#   361-400  VBR (Xing header), ID3v2.4 only
# The encodes take turns, so every kind holds CBR and VBR files.
set -euo pipefail
out=$1
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=../audioinfo/encode-tones.sh
. "$(dirname "$0")/../audioinfo/encode-tones.sh"
encode_tones "$work"
/usr/bin/python3 - "$work" "$out" <<'PY'
import random, sys
from mutagen.apev2 import APEv2
from mutagen.id3 import APIC, ID3, TIT2, TPE1

work, out = sys.argv[1], sys.argv[2]
rng = random.Random(7)
encodes = [open(f"{work}/{b}.mp3", "rb").read() for b in "abcd"]
vbr = [encodes[1], encodes[3]]
pad = lambda b, n: b[:n].ljust(n, b"\0")

def id3v1(title, artist):
    return (b"TAG" + pad(title.encode(), 30) + pad(artist.encode(), 30) + pad(b"Bench", 30) + b"2025"
            + pad(b"mixed", 28) + b"\0\1\x11")

for n in range(1, 401):
    title, artist = "Track %03d" % n, "Artist %02d" % (n % 37)
    path = f"{out}/{n:03d} - {artist} - {title}.mp3"
    audio = (vbr if n > 360 else encodes)[n % (2 if n > 360 else 4)]
    junk = bytes(rng.randrange(256) for _ in range(rng.randrange(2048, 12288))) if 261 <= n <= 360 else b""
    with open(path, "wb") as f:
        f.write(junk + audio + (id3v1(title, artist) if n <= 100 or 321 <= n <= 360 else b""))
    if 101 <= n <= 200 or n > 360:
        tags = ID3()
        tags.add(TIT2(encoding=3, text=title))
        tags.add(TPE1(encoding=3, text=artist))
        if n <= 200 and n % 4 == 0:
            tags.add(APIC(encoding=0, mime="image/jpeg", type=3, desc="", data=rng.randbytes(64 * 1024)))
        tags.save(path, v2_version=3 if n <= 200 and n % 2 else 4)
    elif 201 <= n <= 260:
        tags = APEv2()
        tags["Title"], tags["Artist"] = title, artist
        tags.save(path)
PY
