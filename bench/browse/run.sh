#!/usr/bin/env bash
# run.sh [ROWS] [ROUNDS]: builds bench_browse (Release) into build-bench/ and
# times filling and painting the browse list, offscreen.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build="$top/build-bench"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DJUBILO_BUILD_TESTS=OFF -DJUBILO_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target bench_browse >/dev/null
XDG_RUNTIME_DIR=$(mktemp -d) "$build/bin/bench_browse" "$@"
