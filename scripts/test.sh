#!/usr/bin/env bash
# test.sh [--fast] [ctest options...]: installs what is missing, builds with
# the sanitizers and runs every test under a private X server and sound
# server (PulseAudio), then the sound tests again on a private PipeWire server.
#   --fast  only the tests that need neither a display nor a sound server
#           (nor start one of their own),
#           with no session started, for the edit-compile-test loop
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
fast=0
if [ "${1:-}" = --fast ]; then fast=1; shift; fi
"$top/scripts/deps.sh" --test
build="$top/build-test"
"$top/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=Debug -DJUBILO_SANITIZE=ON -DJUBILO_BUILD_TESTS=ON

export ASAN_OPTIONS=detect_leaks=0:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cd "$build"
jobs=$(( $(nproc) > 8 ? 8 : $(nproc) ))
# The tests' sign that this is the test command: here a sound test without
# its server fails, where run by hand it would skip.
export JUBILO_TEST_SESSION=1
# None of the caller's sound server settings: the tests' servers are their
# own, and a sink or server named here would be looked for in them.
unset PULSE_SINK PULSE_SERVER PULSE_SOURCE PULSE_CLIENTCONFIG PULSE_COOKIE
for v in $(compgen -e | grep '^PIPEWIRE_' || true); do unset "$v"; done
# Nothing of the caller's home either (a music folder the jukebox would load,
# configuration, caches): each run has an empty one of its own.
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_STATE_HOME
if [ $fast -eq 1 ]; then
  home=$(mktemp -d /tmp/jubilo-fast.XXXXXX)
  trap 'rm -rf "$home"' EXIT
  # No desktop of the caller's: a test that needs one but is not flagged
  # for it fails here instead of reaching the developer's session.
  status=0
  env -u DISPLAY -u WAYLAND_DISPLAY -u PULSE_SERVER -u JUBILO_SINK -u DBUS_SESSION_BUS_ADDRESS HOME="$home" \
    ctest --output-on-failure -j "$jobs" -LE '^(e2e|sound|server)$' "$@" || status=$?
  exit "$status"
fi

# shellcheck source=lib/session.sh
. "$top/scripts/lib/session.sh"
start_session
export HOME="$SESSION_DIR/home"
mkdir "$HOME"
status=0
ctest --output-on-failure -j "$jobs" "$@" || status=$?
pulse_alive || status=1
# The decoding library's tests again under ThreadSanitizer, in a build of
# their own, on this PulseAudio; full runs only, like the fuzz run below.
if [ $# -eq 0 ]; then
  "$top/scripts/tsan.sh" --ci || status=$?
fi

# The sound tests again on PipeWire at 48 kHz, which most desktops run.
stop_pulse
start_pipewire "$SESSION_DIR"
ctest --output-on-failure -j "$jobs" -L sound "$@" || status=$?
pipewire_alive || status=1
stop_pipewire
# The fuzz targets, 30 s each and all at once (skipped without clang), in
# full runs only: a run picked with ctest options stays quick.
if [ $# -eq 0 ]; then
  "$top/scripts/fuzz.sh" --ci || status=$?
fi
exit "$status"
