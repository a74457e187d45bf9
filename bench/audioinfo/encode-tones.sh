# Sourced by the generators: encode_tones WORK makes the four lame encodes
# a.mp3 to d.mp3 (CBR and VBR, MPEG-1 and MPEG-2, stereo and mono) of 5 s tones.
encode_tones() {
  local work=$1
  sox -V1 -n -r 44100 -c 2 -b 16 "$work/s44.wav" synth 5 sine 440 vol 0.5
  sox -V1 -n -r 44100 -c 1 -b 16 "$work/m44.wav" synth 5 sine 330 vol 0.5
  sox -V1 -n -r 22050 -c 2 -b 16 "$work/s22.wav" synth 5 sine 550 vol 0.5
  lame --quiet -b 128 --cbr "$work/s44.wav" "$work/a.mp3"
  lame --quiet -V 4 "$work/s44.wav" "$work/b.mp3"
  lame --quiet -b 64 --cbr -m m "$work/m44.wav" "$work/c.mp3"
  lame --quiet -V 6 "$work/s22.wav" "$work/d.mp3"
}
