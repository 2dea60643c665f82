#!/usr/bin/env bash
# The Windows build under Wine renders the same bytes as the native build: the
# built-in song and every end-to-end song, WAV and float frames, with the songs
# compiled by both song compilers into the same images. Failures are clean there too.
# Called as `render.sh <orlundfey.exe> <source-dir>` with ORL_HOST_BUILD naming the
# native build tree.
set -u
exe=$(readlink -f "$1")
src=$(readlink -f "$2")
host=${ORL_HOST_BUILD:?ORL_HOST_BUILD must name the native build tree}
songc_exe="$(dirname "$exe")/tools/orlundfey-songc.exe"
run="$src/scripts/wine-run.sh"
# Wine sees the Unix file system as drive Z:, so absolute Unix paths work unchanged.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

same_render() {  # name, then render arguments
  local name=$1; shift
  "$host/orlundfey" render --seed 1 "$@" -o "$work/$name.linux.wav" --float "$work/$name.linux.raw" \
    2>"$work/err" || fail "$name: native render failed: $(cat "$work/err")"
  "$run" "$exe" render --seed 1 "$@" -o "$work/$name.windows.wav" --float "$work/$name.windows.raw" \
    2>"$work/err" || fail "$name: render under Wine failed: $(cat "$work/err")"
  cmp "$work/$name.linux.wav" "$work/$name.windows.wav" || fail "$name: the WAV files differ"
  cmp "$work/$name.linux.raw" "$work/$name.windows.raw" || fail "$name: the float frames differ"
  echo "$name: $(stat -c %s "$work/$name.windows.wav") bytes, identical"
}

same_render built-in

for song in "$src"/tests/e2e/songs/*.song; do
  name=$(basename "$song" .song)
  "$host/tools/orlundfey-songc" "$song" -o "$work/$name.linux.bin" || fail "$name: native songc failed"
  # Relative: on Windows a leading / would read as an option.
  (cd "$src" && "$run" "$songc_exe" "tests/e2e/songs/$name.song" -o "$work/$name.bin") 2>"$work/err" ||
    fail "$name: songc under Wine: $(cat "$work/err")"
  cmp "$work/$name.linux.bin" "$work/$name.bin" || fail "$name: the song compilers disagree"
  same_render "$name" --song "$work/$name.bin"
done

# Failures: a message naming the file, a non-zero exit, nothing left behind.
rm -f "$work/err"
before=$(ls -A "$work" | sort)
"$run" "$exe" render -o "$work/missing/x.wav" >/dev/null 2>"$work/err" && fail "render into a missing directory succeeded"
grep -qF "x.wav" "$work/err" || fail "the error does not name the file: $(cat "$work/err")"
head -c 100 /dev/urandom >"$work/bad.bin"
"$run" "$exe" render --song "$work/bad.bin" -o "$work/bad.wav" >/dev/null 2>"$work/err" && fail "a bad song rendered"
grep -qF "bad.bin" "$work/err" || fail "the error does not name the song: $(cat "$work/err")"
rm -f "$work/bad.bin" "$work/err"
[[ $(ls -A "$work" | sort) == "$before" ]] || fail "failed renders left files: $(ls -A "$work")"

# An existing file is replaced whole.
head -c 5000000 /dev/zero >"$work/old.wav"
"$run" "$exe" render --seed 1 -o "$work/old.wav" 2>/dev/null || fail "render over an existing file failed"
cmp -s "$work/old.wav" "$work/built-in.linux.wav" || fail "the existing file was not replaced"
echo "render under Wine: ok"
