#!/usr/bin/env bash
# `orlundfey.exe play` through DirectSound under Wine. Without a sound device
# DirectSound fails and the program says so and exits 3 instead of crashing. With
# ALSA's null device behind Wine, DirectSound plays: the last seconds of the song go
# through the looping buffer and the program ends with status 0.
# Called as `sound.sh <orlundfey.exe> <source-dir>` with ORL_HOST_BUILD set.
set -u
exe=$(readlink -f "$1")
src=$(readlink -f "$2")
host=${ORL_HOST_BUILD:?ORL_HOST_BUILD must name the native build tree}
run="$src/scripts/wine-run.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# No card at all: ALSA's default device does not exist.
mkdir "$work/none"
printf 'pcm.!default { type hw card 99 }\n' >"$work/none/.asoundrc"
HOME="$work/none" timeout 60 "$run" "$exe" play >"$work/out" 2>"$work/err"
rc=$?
[[ $rc == 3 ]] || fail "play without a sound device exited $rc: $(cat "$work/err")"
grep -q "no sound device to play on (DirectSound" "$work/err" || fail "no reason given: $(cat "$work/err")"

# ALSA's null device: it takes the samples at the card's rate and discards them.
mkdir "$work/null"
printf 'pcm.!default { type null }\nctl.!default { type hw card 0 }\n' >"$work/null/.asoundrc"
length=$("$host/orlundfey" events | awk '/^ticks /{print $6}')
[[ $length =~ ^[0-9]+$ ]] || fail "cannot read the song length"
from=$((length - 3000))
start=$(date +%s%N)
HOME="$work/null" timeout 60 "$run" "$exe" play --from "$from" >"$work/out" 2>"$work/err" ||
  fail "play through the null device exited $?: $(cat "$work/err")"
elapsed_ms=$((($(date +%s%N) - start) / 1000000))
grep -q "^Finished" "$work/out" || fail "play did not finish: $(cat "$work/out")"
# No bound on the time: ALSA's null device under Wine does not hold the card's pace
# (the same 3.7 s of song took from 1.3 to 4 s here), so only the finish is checked.
echo "sound under Wine: ok (the last 3 s of the song in $elapsed_ms ms)"
