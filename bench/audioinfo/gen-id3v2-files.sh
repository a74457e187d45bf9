#!/usr/bin/env bash
# gen-id3v2-files.sh FOLDER: 400 MP3 files that carry only an ID3v2.3 tag:
# title, artist and a 100 KB picture frame in front of the audio, no ID3v1
# tag. The same four lame encodes as gen-files.sh.
set -euo pipefail
out=$1
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=encode-tones.sh
. "$(dirname "$0")/encode-tones.sh"
encode_tones "$work"
python3 - "$work" "$out" <<'PY'
import random, struct, sys
work, out = sys.argv[1], sys.argv[2]
rng = random.Random(13)

def frame(fid, data):
    return fid + struct.pack(">I", len(data)) + b"\0\0" + data

def syncsafe(n):
    return bytes([(n >> 21) & 127, (n >> 14) & 127, (n >> 7) & 127, n & 127])

for k, base in enumerate("abcd"):
    audio = open(f"{work}/{base}.mp3", "rb").read()
    for i in range(100):
        n = k * 100 + i + 1
        # Picture bytes free of FF so that no unsynchronisation is needed.
        picture = bytes(rng.randrange(0, 255) for _ in range(100 * 1024))
        body = (frame(b"TIT2", b"\0" + b"Track %03d" % n) + frame(b"TPE1", b"\0" + b"Artist %02d" % (n % 37))
                + frame(b"APIC", b"\0image/jpeg\0\3\0" + picture))
        tag = b"ID3\x03\x00\x00" + syncsafe(len(body)) + body
        open(f"{out}/{n:03d} - Artist {n % 37:02d} - Track {n:03d}.mp3", "wb").write(tag + audio)
PY
