#!/usr/bin/env bash
# orlundfey play: plays through SDL's disk output to the song's end or until Ctrl-C,
# and without a sound device says so and points to `orlundfey render`.
set -u
bin=$(realpath "$1")
work=$(mktemp -d)
trap 'kill "${player:-}" 2>/dev/null; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
nonzero() { [[ -n $(tr -d '\0' <"$1" | head -c 1) ]]; }
unset SDL_DISKAUDIODELAY

# No device: a driver that does not exist stands for a machine without sound.
SDL_AUDIODRIVER=no-such-driver "$bin" play >"$work/out" 2>"$work/err"
rc=$?
[[ $rc == 3 ]] || fail "without a device play exited $rc"
grep -q "no sound device" "$work/err" || fail "no-device message missing: $(cat "$work/err")"
grep -q "orlundfey render" "$work/err" || fail "no-device message does not suggest render: $(cat "$work/err")"

# To the end, flat out: the last ten seconds of the song, through the disk output.
length=$("$bin" events | tail -n 1 | awk '{print $6}')
[[ $length =~ ^[0-9]+$ ]] || fail "cannot read the song length from events"
from=$((length > 10000 ? length - 10000 : 0))
SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/end.raw" SDL_DISKAUDIODELAY=0 \
  timeout 60 "$bin" play --from "$from" --seed 3 >"$work/out" 2>"$work/err"
rc=$?
[[ $rc == 0 ]] || fail "play to the end exited $rc: $(cat "$work/err")"
grep -q "Finished." "$work/out" || fail "no 'Finished.' at the end: $(cat "$work/out")"
[[ -s $work/end.raw ]] || fail "the disk output wrote nothing"
nonzero "$work/end.raw" || fail "the disk output holds only silence"

# Ctrl-C at real-time pace: fades, stops cleanly with 130.
SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/int.raw" "$bin" play >"$work/out" 2>"$work/err" &
player=$!
for _ in $(seq 100); do
  [[ $(stat -c %s "$work/int.raw" 2>/dev/null || echo 0) -gt 200000 ]] && break
  sleep 0.05
done
kill -INT "$player"
wait "$player"
rc=$?
player=
[[ $rc == 130 ]] || fail "Ctrl-C made play exit $rc: $(cat "$work/err")"
grep -q "Stopped." "$work/out" || fail "no 'Stopped.' after Ctrl-C: $(cat "$work/out")"
nonzero "$work/int.raw" || fail "nothing was played before Ctrl-C"

# Bad input: a clear message and exit 2.
printf 'not a song' >"$work/bad.bin"
SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/x.raw" "$bin" play --song "$work/bad.bin" >/dev/null 2>"$work/err"
rc=$?
[[ $rc == 2 ]] || fail "a bad song made play exit $rc"
grep -qF "$work/bad.bin" "$work/err" || fail "the error does not name the song file: $(cat "$work/err")"
SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/x.raw" "$bin" play --song "$work/missing.bin" >/dev/null 2>"$work/err"
[[ $? == 2 ]] || fail "a missing song file did not exit 2"
SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/x.raw" "$bin" play --from $((length + 60000)) >/dev/null 2>"$work/err"
rc=$?
[[ $rc == 2 ]] || fail "a start past the end made play exit $rc"
grep -q "past the end" "$work/err" || fail "no message for a start past the end: $(cat "$work/err")"
"$bin" play --from -5 >/dev/null 2>&1 && fail "a negative start was accepted"

"$bin" play --help | grep -q -- "--seed" || fail "play --help does not mention --seed"
echo "play: ok"
