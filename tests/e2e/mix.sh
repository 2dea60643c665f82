#!/usr/bin/env bash
# A song that drives every stage of the mix path hard (compressors, chorus with
# feedback, aux buses, distortion, long reverb, a stereo delay with strong feedback)
# renders through `orlundfey render` with finite samples and no runaway level.
set -euo pipefail

bin=$(readlink -f "$1")
src=$(readlink -f "$2")
songc="$(dirname "$bin")/tools/orlundfey-songc"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$songc" "$src/tests/e2e/songs/mix.song" -o "$work/mix.bin"
"$bin" render --song "$work/mix.bin" --output "$work/mix.wav" --float "$work/mix.raw" --seed 1 >"$work/render.log" 2>&1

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
