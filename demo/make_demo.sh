#!/usr/bin/env bash
# make_demo.sh OUTDIR: a dozen short tunes for a first look at the jukebox,
# synthesised with sox, encoded by lame with ID3v1 titles and artists.
set -euo pipefail
out=$1
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# artist|title|instrument|tempo (seconds per note)|notes
tunes=(
  "Brass Lanterns|Harbour Lights|pluck|0.30|C4 E4 G4 C5 G4 E4 C4 G3 C4 E4 G4 C5 E5 C5 G4 C4"
  "The Quiet Hours|Morning Tram|sine|0.25|D4 F#4 A4 D5 A4 F#4 D4 A3 B3 D4 F#4 B4 A4 F#4 D4 D4"
  "Copper Fields|Slow River|triangle|0.40|A3 C4 E4 A4 G4 E4 C4 E4 F4 A4 C5 A4 E4 C4 A3 A3"
  "Nina Varga|Paper Moon Waltz|pluck|0.28|G4 B4 D5 G4 B4 D5 A4 C5 E5 A4 C5 E5 D5 B4 G4 G4"
  "Lowland Drift|Night Train|square|0.22|E3 E3 G3 E3 A3 E3 B3 A3 E3 E3 G3 E3 D4 B3 A3 E3"
  "Amber & Ash|Rock & Roll Sunday|sawtooth|0.20|A3 A3 C4 D4 A3 A3 C4 D#4 D4 C4 A3 G3 A3 A3 A3 A3"
  "Marten Oak|Ferry to Nowhere|sine|0.35|F4 A4 C5 F5 E5 C5 A4 G4 F4 A4 C5 A4 G4 E4 F4 F4"
  "Blue Sky|Postcard from Lisbon|pluck|0.26|C5 B4 A4 G4 F4 E4 D4 C4 E4 G4 C5 G4 E4 C4 G3 C4"
  "Iris Kell|Winter Garden|triangle|0.45|D4 A4 F4 D5 C5 A4 F4 E4 D4 F4 A4 D5 A4 F4 D4 D4"
  "Sixpence Parade|Carousel|square|0.18|C4 G4 E4 G4 C4 G4 E4 G4 D4 G4 F4 G4 D4 G4 F4 G4 E4 C5 G4 E4 C4 C4"
  "Halden Street|Last Bus Home|sawtooth|0.30|G3 D4 G4 D4 A3 E4 A4 E4 B3 F#4 B4 F#4 G3 D4 G4 G4"
  "Odile Marsh|Lighthouse Keeper|sine|0.32|E4 G#4 B4 E5 D#5 B4 G#4 E4 C#4 E4 A4 C#5 B4 G#4 E4 E4"
)

for line in "${tunes[@]}"; do
  IFS='|' read -r artist title voice beat notes <<<"$line"
  chain=()
  for n in $notes; do chain+=(synth "$beat" "$voice" "$n" fade 0.01 "$beat" 0.05 :); done
  unset 'chain[${#chain[@]}-1]'
  sox -q -n -r 44100 -c 1 "$tmp/t.wav" "${chain[@]}"
  sox -V1 "$tmp/t.wav" -c 2 "$tmp/s.wav" vol 0.6 reverb 30 repeat 1
  lame --quiet -b 128 --id3v1-only --tt "$title" --ta "$artist" --tl "Jubilo Demo" --ty 2026 \
    "$tmp/s.wav" "$out/$artist - $title.mp3"
done
