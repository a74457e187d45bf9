#!/usr/bin/env bash
# Whole House benchmarks: the jukebox's CPU and wake-ups feeding Snapcast
# against playing to PulseAudio, and the time from a Next sent as Snapcast's
# apps send it to the change heard in a room. Builds Release in its own
# folder, starts a private session (X server, PulseAudio null sink, session
# bus) and, inside the driver, a private snapserver with two rooms.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build="$top/build-bench-snapcast"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DJUBILO_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j "${JUBILO_BENCH_JOBS:-6}" --target bench_snapcast >/dev/null

unset PULSE_SINK PULSE_SERVER PULSE_SOURCE PULSE_CLIENTCONFIG PULSE_COOKIE
# shellcheck source=../../scripts/lib/session.sh
. "$top/scripts/lib/session.sh"
start_session quiet
export HOME="$SESSION_DIR/home"
mkdir -p "$HOME"
music="$SESSION_DIR/music" tones="$SESSION_DIR/tones"
mkdir -p "$music" "$tones"
# 60 s of pink noise, harder to decode than a tone, like music
sox -V1 -n -r 44100 -c 2 -b 16 "$SESSION_DIR/noise.wav" synth 60 pinknoise vol 0.5
lame --quiet -b 192 "$SESSION_DIR/noise.wav" "$music/noise.mp3"
# tones a room's capture tells apart by their zero crossings
for f in 300 450 600 750 900 1050 1200 1350; do
  sox -V1 -n -r 44100 -c 2 -b 16 "$SESSION_DIR/t$f.wav" synth 60 sine "$f" vol 0.5
  lame --quiet -b 128 "$SESSION_DIR/t$f.wav" "$tones/tone $f.mp3"
done
drv="$build/bin/bench_snapcast"

echo "== The jukebox playing 30 s (all its threads, from /proc)"
"$drv" cpu "$music" 30
echo "== From a Next in Snapcast's apps to the change heard in room A (10 rounds)"
"$drv" next "$tones" 10
