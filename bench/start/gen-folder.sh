#!/usr/bin/env bash
# gen-folder.sh DIR NAMES: a folder of NAMES files named *.mp3. The first 400
# in sorted order, the ones a catalogue keeps, are one real tone (sox, lame)
# under 400 names, hard links of one file; the rest are empty, as they are
# never read. Made once: a folder with the right count is left as it is.
set -euo pipefail
dir=$1
names=$2
[ -d "$dir" ] && [ "$(find "$dir" -maxdepth 1 -name '*.mp3' | wc -l)" = "$names" ] && exit 0
rm -rf "$dir"
mkdir -p "$dir"
# Beside the folder: hard links stay on one file system.
tmp=$(mktemp -d "$dir.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
sox -n -r 44100 -c 2 "$tmp/tone.wav" synth 3 sine 440 vol 0.5
lame --quiet -b 128 --tt Tune --ta Band "$tmp/tone.wav" "$tmp/tone.mp3"
cd "$dir"
for ((i = 0; i < 400 && i < names; i++)); do
  ln "$tmp/tone.mp3" "$(printf 'Band %06d - Tune.mp3' "$i")"
done
# Empty files in bulk: one touch per few thousand names.
seq -f 'Band %06g - Tune.mp3' 400 $((names - 1)) | xargs -r -d '\n' touch
