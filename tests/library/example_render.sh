#!/usr/bin/env bash
# examples/render_wav.cpp writes the same bytes as `orlundfey render --seed S`, for two
# songs and two seeds (the seed reaches the sample-and-hold LFOs of the built-in song).
# A fifth argument runs the example through it (the Windows build's example under
# scripts/wine-run.sh, against the native build's programs).
set -u
example=$1 orlundfey=$2 songc=$3 source=$4 runner=${5:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

for song in "$source/tests/e2e/songs/pitch60.song:3" "$source/tests/e2e/songs/mix.song:11"; do
  text=${song%:*} seed=${song##*:}
  "$songc" "$text" --emit image -o "$work/song.img" || fail "cannot compile $text"
  $runner "$example" "$work/song.img" "$work/example.wav" "$seed" || fail "example failed on $text"
  "$orlundfey" render --seed "$seed" -o "$work/player.wav" "$work/song.img" 2>/dev/null || fail "render failed on $text"
  cmp "$work/example.wav" "$work/player.wav" || fail "$text with seed $seed: the example differs from orlundfey render"
done
# A file that is no song image is refused with its name, exit 1, nothing written.
echo junk >"$work/junk.img"
$runner "$example" "$work/junk.img" "$work/junk.wav" 2>"$work/err" && fail "junk accepted"
grep -q junk.img "$work/err" || fail "error does not name the file: $(cat "$work/err")"
[[ ! -e $work/junk.wav ]] || fail "a WAV was written for junk"
echo ok
