#!/usr/bin/env bash
# fuzz.sh [--ci] [--keep-going] [TARGET|all] [SECONDS]: builds the libFuzzer
# targets of tests/fuzz with clang into build-fuzz/ and runs them, all at
# once, for SECONDS each (default 60). Each keeps its corpus in
# build-fuzz/corpus/TARGET (started from the seeds the build makes) and its
# findings in build-fuzz/findings/TARGET. Exits non-zero when a target
# crashes, hangs or runs out of memory.
#   --ci          30 s each; skips (and passes) when clang-14 is missing
#   --keep-going  a finding does not end the run (libFuzzer's fork mode), for
#                 long runs that should collect every finding
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
targets=(audioinfo pls m3u fallbacktags mpegdll remote journal)
seconds=60 ci=0 keep=0 want=all
while [ $# -gt 0 ]; do
  case "$1" in
    --ci) ci=1; seconds=30 ;;
    --keep-going) keep=1 ;;
    all | audioinfo | pls | m3u | fallbacktags | mpegdll | remote | journal) want=$1 ;;
    *[!0-9]* | '') echo "usage: fuzz.sh [--ci] [--keep-going] [${targets[*]// /|}|all] [SECONDS]" >&2; exit 2 ;;
    *) seconds=$1 ;;
  esac
  shift
done
[ "$want" = all ] || targets=("$want")

if ! command -v clang++-14 >/dev/null || [ ! -d /usr/lib/llvm-14/lib/clang ]; then
  if [ $ci -eq 1 ]; then echo "fuzz: clang-14 is not installed, fuzzing skipped"; exit 0; fi
  echo "fuzz: needs clang-14 and libclang-rt-14-dev (scripts/deps.sh --test)" >&2
  exit 1
fi

build="$top/build-fuzz"
cmake -S "$top" -B "$build" -DJUBILO_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
cmake --build "$build" -j "$(( $(nproc) > 6 ? 6 : $(nproc) ))" >/dev/null

# Largest input per target: a little over what each reader looks at.
declare -A max_len=([audioinfo]=16384 [pls]=16384 [m3u]=8192 [fallbacktags]=65536 [mpegdll]=16384 [remote]=2048 [journal]=16384)
export ASAN_OPTIONS=abort_on_error=0:detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

pids=()
for t in "${targets[@]}"; do
  mkdir -p "$build/corpus/$t" "$build/findings/$t" "$build/logs"
  touch "$build/logs/$t.log.start"
  args=(-max_total_time="$seconds" -max_len="${max_len[$t]}" -dict="$top/tests/fuzz/$t.dict"
    -timeout=30 -rss_limit_mb=2048 -malloc_limit_mb=64 -print_final_stats=1
    -artifact_prefix="$build/findings/$t/")
  [ $keep -eq 1 ] && args+=(-fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1)
  # What the targets found before runs again first, from its own folder.
  regressions=()
  [ -d "$top/tests/fuzz/regressions/$t" ] && regressions=("$top/tests/fuzz/regressions/$t")
  (cd "$build/findings/$t" && exec "$build/bin/fuzz_$t" "${args[@]}" "$build/corpus/$t" "$build/fuzz-seeds/$t" "${regressions[@]}") \
    >"$build/logs/$t.log" 2>&1 &
  pids+=($!)
done

failed=0
printf '%-14s %8s %10s %8s  %s\n' target corpus runs exec/s result
for i in "${!targets[@]}"; do
  t=${targets[$i]} log="$build/logs/${targets[$i]}.log"
  rc=0
  wait "${pids[$i]}" || rc=$?
  findings=$(find "$build/findings/$t" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'timeout-*' -o -name 'oom-*' -o -name 'leak-*' \) -newer "$log.start" 2>/dev/null | wc -l || true)
  runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | grep -o '[0-9]*$' | tail -1 || true)
  [ -n "$runs" ] || runs=$(grep -o '^#[0-9]*' "$log" | tail -1 | tr -d '#' || true)
  rate=$(grep -o 'stat::average_exec_per_sec: [0-9]*' "$log" | grep -o '[0-9]*$' | tail -1 || true)
  [ -n "$rate" ] || rate=$(( ${runs:-0} / seconds ))
  corpus=$(find "$build/corpus/$t" -type f | wc -l)
  result=ok
  if [ $rc -ne 0 ] || [ "$findings" -gt 0 ]; then result="FAILED (see $log)"; failed=1; fi
  printf '%-14s %8s %10s %8s  %s\n' "$t" "$corpus" "${runs:-?}" "${rate:-?}" "$result"
done
if [ $failed -ne 0 ]; then
  for t in "${targets[@]}"; do
    log="$build/logs/$t.log"
    grep -qE 'ERROR|HANG|runtime error|Test unit written' "$log" || continue
    echo "---- $t"
    grep -E 'HANG|ERROR:|runtime error|SUMMARY' "$log" | sort -u | head -10
    find "$build/findings/$t" -maxdepth 1 -type f -newer "$log.start" -printf "replay: $build/bin/fuzz_$t %p\n"
  done
  exit 1
fi
