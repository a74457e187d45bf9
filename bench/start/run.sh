#!/usr/bin/env bash
# run.sh [ROUNDS] [NAMES...]: builds jubilo (Release) into build-bench/, makes
# a folder of each count of names there once (gen-folder.sh), and measures
# the CPU from start to the event loop, started in the folder and with it as
# an argument, under a private Xvfb, PulseAudio and session bus; then the
# Open Source dialog opened on each folder (bench_opend, offscreen).
# Defaults: 7 rounds, 400, 10000 and 100000 names (400: the start without
# names past the catalogue, which the per-name cost is taken over).
# BENCH_BIN=DIR measures the jubilo in DIR (another build, to compare) instead.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build="$top/build-bench"
rounds=${1:-7}
shift || true
[ $# -gt 0 ] || set -- 400 10000 100000
bin=${BENCH_BIN:-$build/bin}
if [ -z "${BENCH_BIN:-}" ]; then
  cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DJUBILO_BUILD_TESTS=OFF -DJUBILO_BUILD_BENCH=ON >/dev/null
  cmake --build "$build" -j 6 --target jubilo mpegdll bench_opend >/dev/null
fi
folders=()
for n in "$@"; do
  bash "$top/bench/start/gen-folder.sh" "$build/bench-start/names-$n" "$n"
  folders+=("$build/bench-start/names-$n")
done

# shellcheck source=../../scripts/lib/session.sh
. "$top/scripts/lib/session.sh"
start_session quiet
if [ -n "${BENCH_BIN:-}" ]; then what="in $bin"; else what="at $(git -C "$top" rev-parse --short HEAD) Release"; fi
echo "$(nproc) CPUs, $(uname -sr); jubilo $what"
python3 "$top/bench/start/bench_start.py" "$bin" "${folders[@]}" --rounds "$rounds" --log "$SESSION_DIR/programs.log" \
  || { echo "--- program output:"; tail -50 "$SESSION_DIR/programs.log" 2>/dev/null; exit 1; }
echo
for folder in "${folders[@]}"; do
  QT_QPA_PLATFORM=offscreen "$bin/bench_opend" "$folder" "$rounds"
done
