#!/usr/bin/env bash
# orlundfey render --mute and --solo: stems of a small song add up to the whole render,
# the two options agree on the same channel set, no option leaves the render unchanged,
# and bad channel lists fail without writing anything.
set -euo pipefail

source "$(dirname "$0")/lib/render-song.sh"
fail() { echo "FAIL: $*" >&2; exit 1; }

"$songc" "$src/tests/e2e/songs/stems.song" -o "$work/stems.bin"
stem() {  # stem NAME [options]: NAME.wav and NAME.raw
  local name=$1
  shift
  "$bin" render --song "$work/stems.bin" --seed 1 -o "$work/$name.wav" --float "$work/$name.raw" "$@" \
    >/dev/null 2>"$work/$name.err" || fail "render $* exited $?: $(cat "$work/$name.err")"
}
stem all
stem one --solo 1
stem two --solo 2
stem three --solo 3
stem notone --mute 1
stem none --mute 1,2,3
stem same --solo 1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16
stem both --solo 1,2,3 --mute 3

cmp -s "$work/all.wav" "$work/same.wav" || fail "soloing every channel changed the render"
cmp -s "$work/one.wav" "$work/notone.wav" && fail "--mute 1 and --solo 1 gave the same render"

python3 - "$work" <<'PY'
import array, sys
work = sys.argv[1]
def load(name):
    a = array.array('f')
    a.frombytes(open(f'{work}/{name}.raw', 'rb').read())
    return a
every, one, two, three, notone, none, both = (load(n) for n in ('all', 'one', 'two', 'three', 'notone', 'none', 'both'))
assert len(set(map(len, (every, one, two, three, notone, none, both)))) == 1, "stems differ in length"
peak = lambda a: max(abs(x) for x in a)
for name, a in (('solo 1', one), ('solo 2', two), ('solo 3', three)):
    assert peak(a) > 0.01, f"{name} is silent"
# Silence is not exactly zero: the guard constants that keep filters out of denormals pass through.
assert peak(none) < 1e-4, f"muting every channel that plays left sound: peak {peak(none)}"
# The mix is linear here, so the stems add up to the whole, and the complement of channel 1 to the rest.
assert max(abs(a + b + c - s) for a, b, c, s in zip(one, two, three, every)) < 1e-4, "stems do not add up"
assert max(abs(b + c - s) for b, c, s in zip(two, three, notone)) < 1e-4, "--mute 1 is not channels 2 and 3"
assert max(abs(a + b - s) for a, b, s in zip(one, two, both)) < 1e-4, "--solo with --mute is not their difference"
PY

for bad in "--mute 17" "--solo 0" "--mute 1,x" "--solo"; do
  # shellcheck disable=SC2086
  if "$bin" render --song "$work/stems.bin" -o "$work/bad.wav" $bad >/dev/null 2>"$work/err"; then
    fail "render $bad succeeded"
  fi
  [[ ! -e $work/bad.wav ]] || fail "render $bad left a file"
  grep -qE -- "--mute|--solo" "$work/err" || fail "render $bad: the error names no option: $(cat "$work/err")"
done
"$bin" render --help | grep -q -- "--solo" || fail "render --help does not mention --solo"
echo "stems: ok"
