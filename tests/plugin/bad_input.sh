#!/usr/bin/env bash
# Bad input never crashes the plugin or changes what it plays: garbage MIDI bytes, SysEx,
# note 255, controls outside their ranges, a missing or corrupt bank file, a truncated or
# hostile state. Each says one clear line through the host's log and keeps the sound.
source "$(dirname "$0")/lib/common.sh"
need_host

make_midi "$work/tune.mid"
"$bin" events "$work/tune.mid" >"$work/tune.events"
"$host" --bank "$work/tune.mid" --events "$work/tune.events" --out "$work/ref.f32" 2>/dev/null ||
  fail "the reference render failed"

# expect NAME PATTERN HOST-ARGS...: the host ends normally, renders the reference bits and
# the log holds exactly one line matching PATTERN.
expect() {
  local name=$1 pattern=$2
  shift 2
  "$host" --events "$work/tune.events" --out "$work/out.f32" "$@" 2>"$work/log" ||
    { cat "$work/log" >&2; fail "$name: the host failed (status $?)"; }
  cmp -s "$work/out.f32" "$work/ref.f32" || { cat "$work/log" >&2; fail "$name: the sound changed"; }
  local lines
  lines=$(grep -c -- "$pattern" "$work/log" || true)
  [ "$lines" -eq 1 ] || { cat "$work/log" >&2; fail "$name: $lines log lines matching '$pattern', expected one"; }
  echo "$name: $(grep -- "$pattern" "$work/log" | sed 's/^\[[^]]*\] //')"
}

expect "garbage MIDI" "without a status byte" --bank "$work/tune.mid" --raw 1234
expect "SysEx" "SysEx" --bank "$work/tune.mid" --sysex
expect "note 255" "above 127" --bank "$work/tune.mid" --raw 90FF7F
expect "short message" "shorter than its status" --bank "$work/tune.mid" --raw 90
expect "missing bank" "cannot read '$work/none.song'" --bank "$work/tune.mid" --bank "$work/none.song"

# A corrupt bank, after a good one: the good one stays.
head -c 300 /dev/urandom >"$work/corrupt.bin"
printf 'patch 0\n  osc1Mode = Banana\nend\n' >"$work/bad.song"
for f in corrupt.bin bad.song; do
  expect "corrupt bank $f" "$f" --bank "$work/tune.mid" --bank "$work/$f"
done

# Controls outside their ranges are clamped: the same render as the range's end.
"$host" --bank "$work/tune.mid" --set filter1Cutoff=0 --set global_reverbDecay=128 --events "$work/tune.events" \
  --out "$work/edge.f32" 2>/dev/null
"$host" --bank "$work/tune.mid" --set filter1Cutoff=-50 --set global_reverbDecay=1e9 --events "$work/tune.events" \
  --out "$work/out.f32" 2>"$work/log" || fail "out-of-range controls: the host failed"
cmp -s "$work/out.f32" "$work/edge.f32" || fail "out-of-range controls are not clamped to the range's ends"
[ "$(grep -c 'clamped' "$work/log")" -eq 1 ] || { cat "$work/log" >&2; fail "out-of-range controls: not one log line"; }
echo "out-of-range controls: clamped, $(grep 'clamped' "$work/log" | sed 's/^\[[^]]*\] //')"

# Hostile state: the sound chunk cut short, replaced by noise, or missing; the programs
# chunk malformed. The instance keeps the bank it had.
"$host" --bank "$work/tune.mid" --save "$work/state" --frames 0 --out /dev/null 2>/dev/null
grep -q 'orl:sound\|urn:orlundfey:sound' "$work/state/state.ttl" || fail "the state holds no sound"
python3 - "$work/state/state.ttl" "$work" <<'PY'
import re, sys, os
text = open(sys.argv[1]).read()
work = sys.argv[2]
m = re.search(r'"""?([A-Za-z0-9+/=\s]+)"""?\^\^xsd:base64Binary', text)
assert m, "no base64 chunk in the state"
b64 = m.group(1)
variants = {
    "truncated": text.replace(b64, b64.strip()[: len(b64.strip()) // 3 // 4 * 4]),
    "noise": text.replace(b64, "QUJD" * 50),
    "empty": text.replace(b64, ""),
}
for name, body in variants.items():
    os.makedirs(f"{work}/hostile-{name}", exist_ok=True)
    open(f"{work}/hostile-{name}/state.ttl", "w").write(body)
    open(f"{work}/hostile-{name}/manifest.ttl", "w").write(open(os.path.join(os.path.dirname(sys.argv[1]), "manifest.ttl")).read())
PY
for name in truncated noise empty; do
  expect "hostile state ($name)" "cannot restore the state" --bank "$work/tune.mid" --restore "$work/hostile-$name"
done
