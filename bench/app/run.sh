#!/usr/bin/env bash
# run.sh [ROUNDS] [bench_app.py options]: builds jubilo (Release) into
# build-bench-app/, makes the music folders there once, and measures the
# running program under a private Xvfb and a private PulseAudio null sink:
# CPU while playing against mpg123, the gap between tracks, start-up to
# first sound and peak memory with 400 tracks. Prints each round and a table
# of medians.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build="$top/build-bench-app"
rounds=${1:-5}
shift || true
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DJUBILO_BUILD_TESTS=OFF -DJUBILO_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target jubilo mpegdll bench_app_timer demo >/dev/null

audio="$build/bench-app-audio"
if [ "$(find "$audio/many" -name '*.mp3' 2>/dev/null | wc -l)" != 400 ] || [ ! -d "$audio/tones" ] || [ ! -d "$audio/one" ]; then
  bash "$top/bench/app/gen-audio.sh" "$audio"
fi

# shellcheck source=../../scripts/lib/session.sh
. "$top/scripts/lib/session.sh"
start_session quiet
run=$SESSION_DIR
export PULSE_PID XVFB_PID
# cvlc runs as an unprivileged user, who cannot enter the session folder: a
# second server socket in a folder of its own.
BENCH_PEER_DIR=$(mktemp -d /tmp/jubilo-peers.XXXXXX)
export BENCH_PEER_DIR
trap 'cp "$run/pulse/pulse.log" "$build/pulse-last.log" 2>/dev/null; rm -rf "$BENCH_PEER_DIR"; stop_session' EXIT
# As in test.sh: PulseAudio 16 aborts when a client whose memfd blocks the
# monitor passed on to the recorder goes away, so clients copy their audio.
# BENCH_SHM=yes keeps shared memory (and risks that abort).
[ "${BENCH_SHM:-no}" = yes ] || echo "enable-shm = no" >>"$PULSE_CLIENTCONFIG"
cp "$PULSE_CLIENTCONFIG" "$BENCH_PEER_DIR/client.conf"
chown -R 65534:65534 "$BENCH_PEER_DIR"
pactl load-module module-native-protocol-unix auth-anonymous=1 "socket=$BENCH_PEER_DIR/native" >/dev/null

echo "$(nproc) CPUs, $(uname -sr), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
echo "jubilo $(git -C "$top" rev-parse --short HEAD) Release; $(mpg123 --version | head -1); $(pulseaudio --version)"
python3 "$top/bench/app/bench_app.py" "$build/bin" "$audio" --rounds "$rounds" --log "$run/programs.log" "$@" \
  || { echo "--- program output:"; cat "$run/programs.log" 2>/dev/null; exit 1; }
