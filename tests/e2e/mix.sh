#!/usr/bin/env bash
# A song that drives every stage of the mix path hard (compressors, chorus with
# feedback, aux buses, distortion, long reverb, a stereo delay with strong feedback)
# renders through `orlundfey render` with finite samples and no runaway level.
set -euo pipefail

source "$(dirname "$0")/lib/render-song.sh"
render_test_song mix

python3 - "$work/mix.raw" <<'PY'
import array, math, sys
samples = array.array('f')
samples.frombytes(open(sys.argv[1], 'rb').read())
assert len(samples) > 44100, "the render is too short"
assert all(math.isfinite(x) for x in samples), "the render holds NaN or infinities"
peak = max(abs(x) for x in samples)
assert 0.01 < peak < 2.0, f"peak level {peak}"
last = samples[-88200:]
rms = math.sqrt(sum(x * x for x in last) / len(last))
assert rms < 1.0, f"level of the last second {rms}"
print(f"mix: peak {peak:.3f}, last-second rms {rms:.3f}")
PY
