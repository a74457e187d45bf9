#!/usr/bin/env bash
# gen-files.sh FOLDER: 400 MP3 files as a music folder holds them: four lame
# encodes (CBR and VBR, MPEG-1 and MPEG-2, stereo and mono) of 5 s tones,
# each copied 100 times with its own ID3v1.1 tag.
set -euo pipefail
out=$1
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=encode-tones.sh
. "$(dirname "$0")/encode-tones.sh"
encode_tones "$work"
python3 - "$work" "$out" <<'PY'
import sys
work, out = sys.argv[1], sys.argv[2]
pad = lambda b, n: b[:n].ljust(n, b"\0")
for k, base in enumerate("abcd"):
    audio = open(f"{work}/{base}.mp3", "rb").read()
    for i in range(100):
        n = k * 100 + i + 1
        tag = (b"TAG" + pad(b"Track %03d" % n, 30) + pad(b"Artist %02d" % (n % 37), 30)
               + pad(b"Album %d" % k, 30) + b"2024" + pad(b"bench", 28) + b"\0" + bytes([i + 1, 17]))
        open(f"{out}/{n:03d} - Artist {n % 37:02d} - Track {n:03d}.mp3", "wb").write(audio + tag)
PY
