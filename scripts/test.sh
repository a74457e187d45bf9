#!/usr/bin/env bash
# test.sh [ctest options...]: installs what is missing, builds with the
# sanitizers and runs every test under a private X server and sound server
# (PulseAudio), then the sound tests again on a private PipeWire server.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/deps.sh" --test
build="$top/build-test"
"$top/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=Debug -DJUBILO_SANITIZE=ON -DJUBILO_BUILD_TESTS=ON

# shellcheck source=lib/session.sh
. "$top/scripts/lib/session.sh"
start_session

export ASAN_OPTIONS=detect_leaks=0:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cd "$build"
jobs=$(( $(nproc) > 8 ? 8 : $(nproc) ))
status=0
ctest --output-on-failure -j "$jobs" "$@" || status=$?

# The sound tests again on PipeWire at 48 kHz, which most desktops run.
stop_pulse
start_pipewire "$SESSION_DIR"
ctest --output-on-failure -j "$jobs" -L sound "$@" || status=$?
stop_pipewire
# The fuzz targets, 30 s each and all at once (skipped without clang), in
# full runs only: a run picked with ctest options stays quick.
if [ $# -eq 0 ]; then
  "$top/scripts/fuzz.sh" --ci || status=$?
fi
exit "$status"
