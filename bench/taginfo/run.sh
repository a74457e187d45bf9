#!/usr/bin/env bash
# run.sh [RUNS]: builds jubilo-info (Release) into build-bench-taginfo/,
# makes the 400 mixed files once (gen-files.sh), shows what jubilo-info and
# python3-mutagen make of them (compare.py), then times one process of each
# on all 400 with hyperfine (warm cache, RUNS timed runs after 5 warm-up
# runs, default 50), and jubilo-info on one file for its start-up.
# JUBILO_INFO_BEFORE=PATH adds another build of jubilo-info to the timing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
build="$top/build-bench-taginfo"
runs=${1:-50}
for tool in hyperfine lame sox; do
  command -v "$tool" >/dev/null || { echo "run.sh: needs $tool (scripts/deps.sh --bench)" >&2; exit 1; }
done
/usr/bin/python3 -c 'import mutagen' 2>/dev/null || { echo "run.sh: needs python3-mutagen (scripts/deps.sh --bench)" >&2; exit 1; }

cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DJUBILO_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target jubilo-info >/dev/null
files="$build/bench-taginfo-files"
if [ "$(find "$files" -name '*.mp3' 2>/dev/null | wc -l)" != 400 ]; then
  rm -rf "$files"
  bash "$here/gen-files.sh" "$files"
fi
echo "$(nproc) CPUs, $(uname -sr), load $(cut -d' ' -f1-3 /proc/loadavg), $(du -sh "$files" | cut -f1) in 400 files"
/usr/bin/python3 "$here/compare.py" "$build/bin/jubilo-info" "$files"

# The names hold blanks but no quote: hyperfine splits its commands as a shell would.
mapfile -t paths < <(find "$files" -name '*.mp3' | sort)
quoted=$(printf "'%s' " "${paths[@]}")
before=()
[ -n "${JUBILO_INFO_BEFORE:-}" ] && before=(-n "before: jubilo-info --json, 400 files" "$JUBILO_INFO_BEFORE --json $quoted")
hyperfine -N --warmup 5 --runs "$runs" --export-json "$build/taginfo.json" \
  -n "jubilo-info --json, 400 files" "$build/bin/jubilo-info --json $quoted" \
  -n "mutagen_taginfo.py, 400 files" "/usr/bin/python3 $here/mutagen_taginfo.py $quoted" \
  -n "jubilo-info --json, 1 file" "$build/bin/jubilo-info --json '${paths[0]}'" "${before[@]}" >/dev/null
/usr/bin/python3 - "$build/taginfo.json" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
ms = {r["command"]: (r["median"] * 1000, r["min"] * 1000, r["mean"] * 1000) for r in results}
for name, (median, best, mean) in ms.items():
    print("%-38s median %7.2f ms  best %7.2f ms  mean %7.2f ms" % (name, median, best, mean))
ours, theirs = ms["jubilo-info --json, 400 files"][0], ms["mutagen_taginfo.py, 400 files"][0]
print("mutagen takes %.1f times jubilo-info's median" % (theirs / ours))
PY
