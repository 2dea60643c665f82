#!/usr/bin/env bash
# A sine patch held at pitch 60, compiled with the song compiler and rendered by
# `orlundfey render`: the output sounds at 130.81 Hz and its attack takes 64 Frames.
set -euo pipefail

source "$(dirname "$0")/lib/render-song.sh"
render_test_song pitch60

python3 - "$work/pitch60.raw" <<'PY'
import array, sys
samples = array.array('f')
samples.frombytes(open(sys.argv[1], 'rb').read())
left = samples[0::2]
assert len(left) == 88200, len(left)

# Pitch from upward zero crossings (interpolated) over the held part.
crossings = []
for i in range(20000, 80000):
    a, b = left[i - 1], left[i]
    if a < 0.0 <= b:
        crossings.append(i - 1 + a / (a - b))
freq = (len(crossings) - 1) / (crossings[-1] - crossings[0]) * 44100.0
assert abs(freq - 130.81) < 0.02, f"pitch {freq:.4f} Hz, expected 130.81 Hz"

# The attack rises linearly over 64 Frames of 128 samples, then holds. The amplitude
# around a sample is measured over one period of the tone.
import math
period = 337
def amplitude(centre):
    window = left[centre - period // 2:centre - period // 2 + period]
    return math.sqrt(2.0 * sum(x * x for x in window) / period)
held = sum(amplitude(k * 128 + 64) for k in range(100, 300)) / 200
assert held > 0.05, f"held level {held}"
for k in (7, 15, 31, 47):
    expected = (k + 0.5) / 64.0 * held
    got = amplitude(k * 128 + 64)
    assert abs(got - expected) < 0.03 * held, f"Frame {k}: {got:.4f}, expected {expected:.4f}"
assert min(amplitude(k * 128 + 64) for k in range(66, 300)) > 0.99 * held, "the level does not hold after the attack"
print(f"pitch {freq:.4f} Hz; attack reaches {held:.4f} after 64 Frames")
PY
