#!/usr/bin/env bash
# Player benchmarks: decoding to a WAV file against mpg123 -w, CPU while
# playing 30 s on the sound server against the mpg123 command, and the time
# from Play to the first sound, and the calls of a skip, a pause and a stop at
# random moments. Builds Release in its own folder and starts
# a private PulseAudio server with a null sink.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build="$top/build-bench-player"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DJUBILO_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target bench_player mpegdll >/dev/null

run=$(mktemp -d /tmp/jubilo-bench.XXXXXX)
# shellcheck source=../../scripts/lib/pulse.sh
. "$top/scripts/lib/pulse.sh"
cleanup() { stop_pulse; rm -rf "$run"; }
trap cleanup EXIT
start_pulse "$run" >/dev/null

# 60 s of pink noise: harder to decode than a tone, like music
sox -V1 -n -r 44100 -c 2 -b 16 "$run/noise.wav" synth 60 pinknoise vol 0.5
lame --quiet -b 192 "$run/noise.wav" "$run/track.mp3"
sox -V1 -n -r 44100 -c 2 -b 16 "$run/tone.wav" synth 1 sine 1000 vol 0.5
lame --quiet -b 128 "$run/tone.wav" "$run/tone.mp3"
drv="$build/bin/bench_player"

# measure RUNS CMD...: wall time and CPU (user+sys) of the run with the shortest wall time, in s
measure() { python3 "$top/bench/lib/measure.py" wall "$@"; }

echo "== Decoding the 60 s file to a WAV file (best of 7, wall seconds)"
read -r ours _ < <(measure 7 "$drv" decode "$run/track.mp3" "$run/ours.wav")
read -r ref _ < <(measure 7 mpg123 -q -e s16 -w "$run/ref.wav" "$run/track.mp3")
cmp -s <(tail -c +45 "$run/ours.wav") <(tail -c +45 "$run/ref.wav") && same=yes || same=no
echo "TMPEGPlayer, device 2: $ours s"
echo "mpg123 -w:             $ref s"
awk -v a="$ours" -v b="$ref" -v s="$same" 'BEGIN{printf "ratio %.2f (goal <= 1.10); samples identical: %s\n", a/b, s}'

echo "== CPU while playing 30 s on the null sink (user+sys seconds)"
read -r w1 c1 < <(measure 1 "$drv" play "$run/track.mp3" 30000)
read -r wp cp < <(measure 1 "$drv" play-pos "$run/track.mp3" 30000)
read -r w0 c0 < <(measure 1 "$drv" play-notimer "$run/track.mp3" 30000)
read -r w2 c2 < <(measure 1 mpg123 -q -o pulse -n $(( 30 * 44100 / 1152 )) "$run/track.mp3")
echo "TMPEGPlayer driver, TimerFreq 1: $c1 s CPU over $w1 s"
echo "  with a position handler:       $cp s CPU over $wp s"
echo "  the same with the timer off:   $c0 s CPU over $w0 s"
echo "mpg123 -o pulse:                 $c2 s CPU over $w2 s"
awk -v a="$c1" -v b="$c2" 'BEGIN{printf "ratio %.2f (goal <= 1.5)\n", a/b}'

echo "== Play to first sound on the null sink's monitor (10 rounds)"
"$drv" latency "$run/tone.mp3" 10

echo "== Calls at random moments, 300 to 500 ms apart (40 rounds, seed ${JUBILO_BENCH_SEED:-1})"
echo "-- Play waiting for the server (no OnPlayError handler)"
"$drv" skip "$run/track.mp3" 40 "${JUBILO_BENCH_SEED:-1}"
echo "-- with an OnPlayError handler, as the jukebox has"
"$drv" skip-async "$run/track.mp3" 40 "${JUBILO_BENCH_SEED:-1}"
