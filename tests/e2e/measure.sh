#!/usr/bin/env bash
# tools/measure-song.sh on a small song with section marks: one table row per section
# with its start, the voice-to-backing ratio only where the voice sings, the chorus and
# break comparisons, and exit status 1 because an eight-second song is too short.
set -euo pipefail

source "$(dirname "$0")/lib/render-song.sh"
fail() { echo "FAIL: $*" >&2; exit 1; }

status=0
ORLUNDFEY_SONGC=$songc "$src/tools/measure-song.sh" "$bin" "$src/tests/e2e/songs/sections.song" >"$work/out" 2>"$work/err" ||
  status=$?
[[ $status == 1 ]] || fail "exit status $status, not 1: $(cat "$work/err")"

row() { grep -E "^$1 " "$work/out" || fail "no row for $1: $(cat "$work/out")"; }
[[ $(row Intro | awk '{print $2}') == 0:00.0 ]] || fail "Intro does not start at 0:00.0"
[[ $(row Chorus | awk '{print $2}') == 0:04.0 ]] || fail "Chorus does not start at 0:04.0"
[[ $(row Break | awk '{print $2}') == 0:08.0 ]] || fail "Break does not start at 0:08.0"
[[ $(row "Final chorus" | awk '{print $3}') == 0:12.0 ]] || fail "Final chorus does not start at 0:12.0"
row Intro | grep -qE ' -$' || fail "the instrumental intro has a voice-to-backing ratio"
row Break | grep -q ' LU$' || fail "the sung break has no voice-to-backing ratio"
row "Final chorus" | grep -q ' LU$' || fail "the sung final chorus has no voice-to-backing ratio"

check() { grep -E "^$1 " "$work/out" | grep -q " $2\$" || fail "$1 is not $2: $(grep -E "^$1 " "$work/out")"; }
check length FAIL
check clamped PASS
check 'final chorus' PASS
check break PASS
[[ $(grep -c '^voice/backing ' "$work/out") == 2 ]] || fail "voice-to-backing checked in other than the two sung sections"
echo "measure: ok"
