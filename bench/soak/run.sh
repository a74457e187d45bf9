#!/usr/bin/env bash
# run.sh [soak.py options]: builds jubilo (Release) into build-bench-soak/,
# makes the tunes there once (up to 400, the catalogue's size, 2 s each) and
# plays them in JukeBox play under a private X server, PulseAudio null sink
# and session bus while soak.py works the program at random.
#   bench/soak/run.sh                 # 500 tracks, about 20 minutes
#   bench/soak/run.sh --tracks 20     # a quick run
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build="$top/build-bench-soak"
tracks=500
for ((i = 1; i <= $#; i++)); do
  [ "${!i}" = --tracks ] && { j=$((i + 1)); tracks=${!j}; }
done
tunes=$((tracks < 400 ? tracks : 400))

cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DJUBILO_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target jubilo mpegdll >/dev/null

music="$build/soak-audio/$tunes"
if [ "$(find "$music" -name '*.mp3' 2>/dev/null | wc -l)" != "$tunes" ]; then
  bash "$top/bench/soak/gen-audio.sh" "$music" "$tunes"
fi

# shellcheck source=../../scripts/lib/session.sh
. "$top/scripts/lib/session.sh"
start_session quiet

echo "$(nproc) CPUs, $(uname -sr); jubilo $(git -C "$top" rev-parse --short HEAD) Release; $(date -u '+%F %H:%M') UTC"
python3 "$top/bench/soak/soak.py" "$build/bin/jubilo" "$music" --log "$SESSION_DIR/jubilo.log" "$@" \
  || { status=$?; echo "--- program output:"; cat "$SESSION_DIR/jubilo.log"; exit "$status"; }
