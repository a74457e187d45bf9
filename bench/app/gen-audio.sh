#!/usr/bin/env bash
# gen-audio.sh OUT: makes the benchmark's music folders with sox and lame.
#   OUT/one    one 60 s track (long enough that playback stays on it)
#   OUT/music  one 4 min track at 192 kbit/s: a chord of four tones over pink
#              noise, which the decoder finds harder than a pure tone, as long
#              as a song, so the window's slider moves as it does for one
#   OUT/tones  three 1.5 s tones at 440, 660 and 880 Hz, nothing before or
#              after the tone, so any silence heard between them is the player's
#   OUT/many   400 files: four 8 s encodes, 100 copies each
#   OUT/ref    a 1.5 s WAV tone for paplay, the floor of the start-up figure
#   OUT/marked four 1.5 s tracks of one constant 440 Hz tone, each with a noise
#              mark of its own, so every sample heard says which track and
#              which frame of it it is
set -euo pipefail
out=$1
# shellcheck source=../../tests/fixtures/common.sh
. "$(cd "$(dirname "$0")/../.." && pwd)/tests/fixtures/common.sh"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
rm -rf "$out/one" "$out/music" "$out/tones" "$out/many" "$out/ref" "$out/marked"
mkdir -p "$out/one" "$out/music" "$out/tones" "$out/many" "$out/ref" "$out/marked"

tone 523.25 60 44100 2 "$tmp/one.wav"
lame --quiet -b 128 "$tmp/one.wav" "$out/one/Bench - Sixty Seconds.mp3"

# Five channels (four tones, pink noise) mixed down to a stereo pair that differs.
sox -V1 -n -r 44100 -c 5 -b 16 "$tmp/music5.wav" synth 240 sine 220 sine 277.18 sine 329.63 sine 440 pinknoise
sox -V1 "$tmp/music5.wav" "$tmp/music.wav" remix 1,2,3,5 2,3,4,5 norm -3
lame --quiet -b 192 "$tmp/music.wav" "$out/music/Bench - Four Minutes.mp3"

tone 440 1.5 44100 2 "$out/ref/tone.wav"

n=1
for f in 440 660 880; do
  tone "$f" 1.5 44100 2 "$tmp/t$f.wav"
  # CBR writes the LAME info frame, whose delay and padding figures let the
  # decoder cut the encoder's silence at both ends.
  lame --quiet -b 128 "$tmp/t$f.wav" "$out/tones/Tone $n - $f Hz.mp3"
  n=$((n + 1))
done

i=0
for encode in "330 -b 128" "392 -V 4" "494 -b 64 -m m" "587 -b 96"; do
  set -- $encode
  f=$1; shift
  tone "$f" 8 44100 2 "$tmp/m$f.wav"
  lame --quiet "$@" "$tmp/m$f.wav" "$tmp/m$f.mp3"
  for _ in $(seq 100); do
    i=$((i + 1))
    cp "$tmp/m$f.mp3" "$out/many/$(printf 'Artist %03d - Title %03d.mp3' "$i" "$i")"
  done
done

for n in 1 2 3 4; do
  python3 "$(dirname "$0")/marked-tone.py" "$n" "$tmp/k$n.wav"
  lame --quiet -b 128 "$tmp/k$n.wav" "$out/marked/Marked $n.mp3"
done
