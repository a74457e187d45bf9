#!/usr/bin/env bash
# run.sh [ROUNDS]: builds the benchmark (Release) and prints, in one run,
# the time to read the facts of 400 MP3 files with our reader, TagLib and
# python3-mutagen, warm cache, best of several rounds.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build="$top/build-bench-audioinfo"
rounds=${1:-30}
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DJUBILO_BUILD_BENCH=ON -DJUBILO_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target bench_audioinfo bench_audioinfo_taglib >/dev/null
files="$build/bench-audioinfo-files"
if [ "$(find "$files" -name '*.mp3' 2>/dev/null | wc -l)" != 400 ]; then
  rm -rf "$files"
  bash "$top/bench/audioinfo/gen-files.sh" "$files"
fi
echo "$(nproc) CPUs, $(uname -sr), $(du -sh "$files" | cut -f1) in $(find "$files" -name '*.mp3' | wc -l) files"
"$build/bin/bench_audioinfo" "$files" "$rounds"
"$build/bin/bench_audioinfo_taglib" "$files" "$rounds"
/usr/bin/python3 "$top/bench/audioinfo/bench_mutagen.py" "$files" 5
