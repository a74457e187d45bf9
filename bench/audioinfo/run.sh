#!/usr/bin/env bash
# run.sh [ROUNDS]: builds the benchmark (Release) and prints, in one run,
# the time to read the facts of 400 MP3 files with our reader, TagLib and
# python3-mutagen, then a catalogue load of those 400 (ID3v1 tags) against
# 400 that carry only ID3v2 tags with a 100 KB picture; warm cache, best of
# several rounds. Then the whole process: `jubilo-info --json` on the 400
# files against python3-mutagen doing the same (medians of 11 runs each).
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build="$top/build-bench-audioinfo"
rounds=${1:-30}
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DJUBILO_BUILD_BENCH=ON -DJUBILO_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target bench_audioinfo bench_audioinfo_taglib bench_catalogue jubilo-info >/dev/null
files="$build/bench-audioinfo-files"
if [ "$(find "$files" -name '*.mp3' 2>/dev/null | wc -l)" != 400 ]; then
  rm -rf "$files"
  bash "$top/bench/audioinfo/gen-files.sh" "$files"
fi
id3v2="$build/bench-catalogue-id3v2-files"
if [ "$(find "$id3v2" -name '*.mp3' 2>/dev/null | wc -l)" != 400 ]; then
  rm -rf "$id3v2"
  bash "$top/bench/audioinfo/gen-id3v2-files.sh" "$id3v2"
fi
echo "$(nproc) CPUs, $(uname -sr), $(du -sh "$files" | cut -f1) in $(find "$files" -name '*.mp3' | wc -l) files"
"$build/bin/bench_audioinfo" "$files" "$rounds"
"$build/bin/bench_audioinfo_taglib" "$files" "$rounds"
/usr/bin/python3 "$top/bench/audioinfo/bench_mutagen.py" "$files" 5
/usr/bin/python3 "$top/bench/audioinfo/bench_process.py" "$build/bin/jubilo-info" "$files" 11
"$build/bin/bench_catalogue" "$files" "$id3v2" "$rounds"
