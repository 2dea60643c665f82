#!/usr/bin/env bash
# The bundle in a real host: jalv in a JACK server with the dummy driver (no sound card,
# no real-time rights needed), notes from jack_midiseq, the output recorded by jack_rec.
# A4 held on the default sound (the General MIDI piano) sounds at 440 Hz and at a
# musical level, at 48 and 44.1 kHz; and a saved project opens in jalv -l with its sound.
source "$(dirname "$0")/lib/common.sh"
for tool in jackd jalv jack_midiseq jack_rec jack_connect jack_wait jack_lsp; do
  command -v "$tool" >/dev/null || skip "$tool is missing (scripts/install-deps.sh test)"
done

pids=()
cleanup() {
  exec 3>&- 2>/dev/null || true
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
export JACK_NO_AUDIO_RESERVATION=1
export JACK_NO_START_SERVER=1

play_at() {
  local rate=$1 state=${2:-}
  export JACK_DEFAULT_SERVER="orltest$$-$rate"
  pids=()
  jackd --no-realtime -d dummy -r "$rate" -p 256 >"$work/jackd-$rate.log" 2>&1 &
  pids+=($!)
  jack_wait -w -t 10 >/dev/null 2>&1 || { cat "$work/jackd-$rate.log" >&2; skip "jackd with the dummy driver would not start"; }
  # jalv reads commands from its standard input: a pipe this script holds open.
  rm -f "$work/stdin"
  mkfifo "$work/stdin"
  if [ -n "$state" ]; then
    jalv -n orl -l "$state" <"$work/stdin" >"$work/jalv-$rate.log" 2>&1 &
  else
    jalv -n orl urn:orlundfey:instrument <"$work/stdin" >"$work/jalv-$rate.log" 2>&1 &
  fi
  pids+=($!)
  exec 3>"$work/stdin"
  for _ in $(seq 100); do
    jack_lsp 2>/dev/null | grep -q '^orl:out_right$' && break
    sleep 0.1
  done
  jack_lsp 2>/dev/null | grep -q '^orl:out_right$' || { cat "$work/jalv-$rate.log" >&2; fail "jalv did not start the plugin at $rate Hz"; }
  # A4 for 3/4 of every second.
  jack_midiseq seq "$rate" 0 69 $((rate * 3 / 4)) >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 50); do jack_lsp 2>/dev/null | grep -q '^seq:out$' && break; sleep 0.1; done
  jack_connect seq:out orl:control || fail "cannot connect the sequencer to jalv"
  jack_rec -f "$work/rec-$rate.wav" -d 3 -b 16 orl:out_left orl:out_right >/dev/null 2>&1 ||
    fail "jack_rec failed at $rate Hz"
  exec 3>&-
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; wait "${pids[i]}" 2>/dev/null || true; done
  pids=()
  if grep -E -i 'error|orlundfey: ' "$work/jalv-$rate.log"; then
    fail "jalv or the plugin reported a problem at $rate Hz"
  fi
  python3 - "$work/rec-$rate.wav" "$rate" <<'PY' || fail "the recording at $rate Hz is off"
import math, struct, sys, wave
w = wave.open(sys.argv[1])
rate = int(sys.argv[2])
assert w.getframerate() == rate, w.getframerate()
n = w.getnframes()
data = struct.unpack('<%dh' % (n * w.getnchannels()), w.readframes(n))
left = [x / 32768.0 for x in data[0::w.getnchannels()]]
# The loudest half second: the held note.
best, start = 0.0, 0
step = rate // 10
for s in range(0, len(left) - rate // 2, step):
    e = sum(x * x for x in left[s:s + rate // 2])
    if e > best:
        best, start = e, s
seg = left[start:start + rate // 2]
rms = math.sqrt(best / len(seg))
level = 20 * math.log10(max(rms, 1e-9))
# The fundamental: the first autocorrelation peak (lags for 100..1000 Hz) within 10 % of the
# highest, refined by a parabola through it and its neighbours.
def ac(lag):
    return sum(seg[i] * seg[i + lag] for i in range(0, len(seg) - lag))
lo, hi = rate // 1000, rate // 100
vals = [ac(lag) if lo - 1 <= lag <= hi + 1 else 0.0 for lag in range(hi + 2)]
top = max(vals[lo:hi + 1])
lag = next(l for l in range(lo, hi + 1) if vals[l] >= 0.9 * top and vals[l] >= vals[l - 1] and vals[l] >= vals[l + 1])
a, b, c = vals[lag - 1], vals[lag], vals[lag + 1]
shift = 0.5 * (a - c) / (a - 2 * b + c) if (a - 2 * b + c) != 0 else 0.0
freq = rate / (lag + shift)
print(f"{rate} Hz: pitch {freq:.2f} Hz, level {level:.1f} dBFS RMS")
open(sys.argv[1] + ".level", "w").write(f"{level:.1f}")
assert abs(freq - 440.0) < 440.0 * 0.005, f"pitch {freq:.2f} Hz, expected 440 Hz"
assert -60.0 < level < -3.0, f"level {level:.1f} dBFS"
PY
}

play_at 48000
play_at 44100

# A project saved by a host (our lilv host saves without a URI, as jalv -l wants) opens in
# jalv with its sound: the General MIDI piano with its oscillators turned down plays
# A4 in tune and quieter.
if [ -x "$host" ]; then
  "$host" --preset urn:orlundfey:preset:gm-0 --set editChannel=1 --set osc1Level=10 --set osc2Level=10 --set osc3Level=10 \
    --save "$work/project" --frames 0 --out /dev/null 2>"$work/save.log" || { cat "$work/save.log" >&2; fail "cannot save a state"; }
  loud=$(cat "$work/rec-48000.wav.level")
  play_at 48000 "$work/project"
  quiet=$(cat "$work/rec-48000.wav.level")
  python3 -c "import sys; sys.exit(0 if $quiet < $loud - 6 else 1)" ||
    fail "jalv -l: the saved sound ($quiet dBFS) is not the quieter one (default $loud dBFS)"
  echo "jalv -l: the saved sound plays, $quiet dBFS against $loud dBFS"
fi
