#!/usr/bin/env bash
# orlundfey info: describes the built-in song; bad files fail cleanly.
set -u
bin=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$bin" info >"$work/out" 2>"$work/err" || fail "info exited $?: $(cat "$work/err")"
for field in "Song: the built-in song" "Time division:" "Tempo entries:" "Length:" "Channels:" \
             "Global parameters:" "Patch bank:" "Speech texts:"; do
  grep -qF "$field" "$work/out" || fail "info lacks '$field'"
done
samples=$("$bin" events | tail -n 1 | cut -d' ' -f4)
grep -qE "^Length: [0-9]+ ticks; $samples samples at 44100 Hz" "$work/out" || fail "length disagrees with events"

printf 'not a song' >"$work/bad.bin"
"$bin" info --song "$work/bad.bin" >/dev/null 2>"$work/err"
[[ $? == 2 ]] || fail "bad song: expected exit 2"
grep -qF "$work/bad.bin" "$work/err" || fail "bad song: error does not name the file"
"$bin" info --help | grep -q -- "--song" || fail "info --help does not mention --song"
echo "info: ok"
