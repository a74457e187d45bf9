#!/usr/bin/env bash
# tsan.sh [--ci] [ctest options...]: builds the decoding library and its
# tests (tests/mpegdll, tests/snapcast's tst_snapcast) with clang's ThreadSanitizer into build-tsan/ and
# runs them. The sound tests play on the sound server of PULSE_SERVER (the
# test command's PulseAudio); without one, a private session is started.
# Exits non-zero on a failed test or a race report.
#   --ci  skips (and passes) when clang-14 is missing
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
ci=0
if [ "${1:-}" = --ci ]; then ci=1; shift; fi

if ! command -v clang++-14 >/dev/null || [ ! -d /usr/lib/llvm-14/lib/clang ]; then
  if [ $ci -eq 1 ]; then echo "tsan: clang-14 is not installed, ThreadSanitizer run skipped"; exit 0; fi
  echo "tsan: needs clang-14 and libclang-rt-14-dev (scripts/deps.sh --test)" >&2
  exit 1
fi

build="$top/build-tsan"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DJUBILO_TSAN=ON -DJUBILO_BUILD_TESTS=ON \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
tests=(tst_mpegdll tst_mpegdll_boundary tst_mpegdll_server tst_mpegdll_sound tst_snapcast)
cmake --build "$build" -j "$(( $(nproc) > 8 ? 8 : $(nproc) ))" --target "${tests[@]}" >/dev/null

if [ -z "${PULSE_SERVER:-}" ]; then
  # shellcheck source=lib/session.sh
  . "$top/scripts/lib/session.sh"
  start_session quiet
fi

# A report fails the test that made it. The libraries the tests use (Qt,
# libpulse, libout123) are not instrumented, so what happens inside them is
# not seen; it is not reported either. tst_mpegdll_boundary starts threads
# in a forked child on purpose (they must fail to start).
export TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1 history_size=4 die_after_fork=0 suppressions=$top/scripts/tsan.supp"
# clang 14's ThreadSanitizer does not know every address layout of newer
# kernels' randomisation: the tests run with it off.
cd "$build"
regex="^($(IFS='|'; echo "${tests[*]}"))\$"
echo "ThreadSanitizer: ${tests[*]}"
setarch "$(uname -m)" -R ctest --output-on-failure -j 3 -R "$regex" "$@"
