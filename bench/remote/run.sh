#!/usr/bin/env bash
# run.sh [SECONDS [SEED]]: builds jubilo (Release) into build-bench-remote/, makes
# 60 tracks of 40 s there once, and measures the phone remote on loopback
# under a private Xvfb and PulseAudio null sink: a track change reaching 300
# pages, the jukebox's CPU, wake-ups and memory with 300 idle pages against
# none (and mpg123 on the same track), and 50 guests queueing at once.
# SECONDS (default 20, at most 30) is each CPU and wake-up window, each one
# inside one track: the host skips just before it. SEED (default 1) sets
# the random spacing of the skips.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build="$top/build-bench-remote"
seconds=${1:-20}
seed=${2:-1}
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DJUBILO_BUILD_TESTS=OFF -DJUBILO_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j 4 --target jubilo mpegdll remote_clients >/dev/null

music="$build/bench-remote-audio"
if [ "$(find "$music" -name '*.mp3' 2>/dev/null | wc -l)" != 60 ]; then
  # shellcheck source=../../tests/fixtures/common.sh
  . "$top/tests/fixtures/common.sh"
  rm -rf "$music" && mkdir -p "$music"
  tmp=$(mktemp -d)
  tone 523.25 40 44100 2 "$tmp/t.wav"
  lame --quiet -b 128 "$tmp/t.wav" "$tmp/t.mp3"
  for i in $(seq -w 1 60); do cp "$tmp/t.mp3" "$music/Bench - Track $i.mp3"; done
  rm -rf "$tmp"
fi

# shellcheck source=../../scripts/lib/session.sh
. "$top/scripts/lib/session.sh"
start_session quiet
echo "$(nproc) CPUs, $(uname -sr); jubilo $(git -C "$top" rev-parse --short HEAD) Release; $(mpg123 --version | head -1)"
/usr/bin/python3 "$top/bench/remote/bench_remote.py" "$build/bin" "$music" "$seconds" "$seed"
