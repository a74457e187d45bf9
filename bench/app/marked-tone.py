#!/usr/bin/env python3
"""marked-tone.py SEED OUT.wav: 1.5 s of a constant 440 Hz tone with white noise at a
tenth of its level (the noise from SEED), 44.1 kHz stereo. The noise makes any short run
of samples unique to its track and place, so a recording can be traced sample by sample."""

import array
import math
import random
import sys
import wave

RATE = 44100
seed, out = int(sys.argv[1]), sys.argv[2]
noise = random.Random(seed)
frames = array.array("h")
for i in range(int(1.5 * RATE)):
    v = int((0.4 * math.sin(2 * math.pi * 440 * i / RATE) + noise.uniform(-0.04, 0.04)) * 32767)
    frames.extend((v, v))
with wave.open(out, "wb") as w:
    w.setnchannels(2)
    w.setsampwidth(2)
    w.setframerate(RATE)
    w.writeframes(frames.tobytes())
