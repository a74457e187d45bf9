#!/usr/bin/env bash
# gen-audio.sh OUT COUNT: COUNT tunes of 2 s in OUT, made with sox and lame,
# each at its own pitch and with its own ID3v1 title ("Soak NNN"), so the
# track the jukebox reports tells which file it is. Encoded in parallel.
set -euo pipefail
out=$1
count=$2
top=$(cd "$(dirname "$0")/../.." && pwd)
rm -rf "$out"
mkdir -p "$out"
export out top
one() {
  # shellcheck source=../../tests/fixtures/common.sh
  . "$top/tests/fixtures/common.sh"
  local n wav
  n=$(printf '%03d' "$1")
  wav=$(mktemp --suffix=.wav)
  tone "$((200 + 2 * $1))" 2 44100 2 "$wav"
  lame --quiet -b 128 --id3v1-only --tt "Soak $n" --ta "Soak Band" "$wav" "$out/Soak $n.mp3"
  rm -f "$wav"
}
export -f one
seq "$count" | xargs -P "$(nproc)" -I{} bash -c 'one {}'
