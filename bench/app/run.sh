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
rounds=${1:-7}
shift || true
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DJUBILO_BUILD_TESTS=OFF -DJUBILO_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j "${BENCH_JOBS:-6}" --target jubilo mpegdll bench_app_timer bench_app_exec demo >/dev/null

audio="$build/bench-app-audio"
if [ "$(find "$audio/many" -name '*.mp3' 2>/dev/null | wc -l)" != 400 ] || [ ! -d "$audio/tones" ] || [ ! -d "$audio/one" ] \
  || [ ! -d "$audio/marked" ]; then
  bash "$top/bench/app/gen-audio.sh" "$audio"
fi
[ -d "$audio/music" ] || bash "$top/bench/app/gen-audio.sh" "$audio"

# shellcheck source=../../scripts/lib/session.sh
. "$top/scripts/lib/session.sh"
# BENCH_SERVER=pipewire measures on PipeWire at 48 kHz instead (no cvlc there:
# it needs a second PulseAudio socket).
server=${BENCH_SERVER:-pulse}
# The server as a desktop runs it, shared memory allowed; the clients choose.
JUBILO_PULSE_SHM=yes start_session quiet
run=$SESSION_DIR
if [ "$server" = pipewire ]; then
  stop_pulse
  start_pipewire "$SESSION_DIR" >/dev/null
  BENCH_SERVER_PIDS="${PIPEWIRE_PIDS[*]:1} $XVFB_PID"   # not the session manager's bus
else
  BENCH_SERVER_PIDS="$PULSE_PID $XVFB_PID"
fi
export BENCH_SERVER_PIDS PULSE_PID XVFB_PID
# cvlc runs as an unprivileged user, who cannot enter the session folder: a
# second server socket in a folder of its own.
BENCH_PEER_DIR=$(mktemp -d /tmp/jubilo-peers.XXXXXX)
export BENCH_PEER_DIR
trap 'cp "$run/pulse/pulse.log" "$build/pulse-last.log" 2>/dev/null; rm -rf "$BENCH_PEER_DIR"; stop_session' EXIT
# Two client settings for the players side by side: the defaults (shared
# memory where the server offers it) and shared memory off. Everything else,
# the recorder above all, copies: PulseAudio 16 aborts when a client whose
# memfd blocks the monitor passed on to the recorder goes away, which 200
# quick track changes set off every time. BENCH_SHM=yes keeps the defaults
# for everything (and risks that abort).
BENCH_CLIENT_DEFAULT="$run/client-default.conf"
BENCH_CLIENT_NOSHM="$run/client-noshm.conf"
cp "${PULSE_CLIENTCONFIG:-/dev/null}" "$BENCH_CLIENT_DEFAULT" 2>/dev/null || : >"$BENCH_CLIENT_DEFAULT"
{ cat "$BENCH_CLIENT_DEFAULT"; echo "enable-shm = no"; } >"$BENCH_CLIENT_NOSHM"
BENCH_RECORDER_CONFIG=$BENCH_CLIENT_NOSHM
export BENCH_CLIENT_DEFAULT BENCH_CLIENT_NOSHM BENCH_RECORDER_CONFIG
[ "${BENCH_SHM:-no}" = yes ] || export PULSE_CLIENTCONFIG=$BENCH_CLIENT_NOSHM
cp "$BENCH_CLIENT_NOSHM" "$BENCH_PEER_DIR/client.conf"
chown -R 65534:65534 "$BENCH_PEER_DIR"
[ "$server" = pipewire ] \
  || pactl load-module module-native-protocol-unix auth-anonymous=1 "socket=$BENCH_PEER_DIR/native" >/dev/null

echo "$(nproc) CPUs, $(uname -sr), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
echo "jubilo $(git -C "$top" rev-parse --short HEAD) Release; $(mpg123 --version | head -1); $(pactl info | grep -m1 'Server Name' | cut -d: -f2- | sed 's/^ *//'), $(pactl list short sinks | awk -v s="$JUBILO_SINK" '$2 == s { print $4, $5, $6 }')"
python3 "$top/bench/app/bench_app.py" "$build/bin" "$audio" --rounds "$rounds" --log "$run/programs.log" "$@" \
  || { echo "--- program output:"; cat "$run/programs.log" 2>/dev/null; exit 1; }
