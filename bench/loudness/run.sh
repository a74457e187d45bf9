#!/usr/bin/env bash
# Even-loudness benchmarks: measuring a 4-minute 320 kbit/s track on one
# core, and the CPU of playing 30 s with the gain stage at work against
# playing as made. Builds Release in its own folder and starts a private
# PulseAudio server with a null sink.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build="$top/build-bench-loudness"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DJUBILO_BUILD_BENCH=ON -DJUBILO_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j 4 --target bench_loudness mpegdll >/dev/null

run=$(mktemp -d /tmp/jubilo-bench.XXXXXX)
# shellcheck source=../../scripts/lib/pulse.sh
. "$top/scripts/lib/pulse.sh"
cleanup() { stop_pulse; rm -rf "$run"; }
trap cleanup EXIT
start_pulse "$run" >/dev/null

# 4 minutes of pink noise: harder to decode than a tone, like music
sox -V1 -n -r 44100 -c 2 -b 16 "$run/noise.wav" synth 240 pinknoise vol 0.5
lame --quiet --noreplaygain -b 320 "$run/noise.wav" "$run/track.mp3"
drv="$build/bin/bench_loudness"

# measure RUNS CMD...: wall time and CPU (user+sys) of the run with the least CPU, in s
measure() { python3 "$top/bench/lib/measure.py" cpu "$@"; }

echo "== Measuring the 240 s, 320 kbit/s track on one core (best of 5)"
"$drv" measure "$run/track.mp3"
read -r wall cpu < <(measure 5 taskset -c 0 "$drv" measure "$run/track.mp3")
echo "wall $wall s, CPU $cpu s"
awk -v c="$cpu" 'BEGIN{printf "%.2f %% of the track'"'"'s length (goal < 5 %%)\n", c / 240 * 100}'

echo "== CPU while playing 30 s of it on the null sink (user+sys seconds, best of 3)"
read -r w0 c0 < <(measure 3 "$drv" play "$run/track.mp3" 30000 0)
read -r w1 c1 < <(measure 3 "$drv" play "$run/track.mp3" 30000 -6.5)
read -r w2 c2 < <(measure 3 "$drv" play "$run/track.mp3" 30000 12)
echo "off (gain 0):               $c0 s CPU over $w0 s"
echo "on, -6.5 dB:                $c1 s CPU over $w1 s"
echo "on, +12 dB (limiter busy):  $c2 s CPU over $w2 s"
awk -v a="$c1" -v b="$c2" -v o="$c0" 'BEGIN{printf "ratio %.2f and %.2f (goal <= 1.2)\n", a/o, b/o}'
echo "== An untagged track: measured once, played whole (CPU of playing 240 s taken as 8 x 30 s)"
awk -v m="$cpu" -v o="$c0" -v a="$c1" 'BEGIN{printf "(8 x %.3f + %.3f) / (8 x %.3f) = %.2f\n", a, m, o, (8*a + m) / (8*o)}'
