#!/usr/bin/env bash
# test.sh [ctest options...]: installs what is missing, builds with the
# sanitizers and runs every test under a private X server and sound server.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/deps.sh" --test
build="$top/build-test"
"$top/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=Debug -DJUBILO_SANITIZE=ON -DJUBILO_BUILD_TESTS=ON

# shellcheck source=lib/session.sh
. "$top/scripts/lib/session.sh"
start_session
# PulseAudio 16 aborts (memblock.c assertion, its issue 824) when a client
# whose memfd blocks the null sink's monitor passed on to a recorder goes
# away; the tests record the monitor all the time. Clients copy instead.
echo "enable-shm = no" >>"$PULSE_CLIENTCONFIG"

export ASAN_OPTIONS=detect_leaks=0:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cd "$build"
ctest --output-on-failure -j "$(( $(nproc) > 8 ? 8 : $(nproc) ))" "$@"
# The fuzz targets, 30 s each and all at once (skipped without clang), in
# full runs only: a run picked with ctest options stays quick.
if [ $# -eq 0 ]; then
  "$top/scripts/fuzz.sh" --ci
fi
