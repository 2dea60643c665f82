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

# -o - and --float - : the same bytes on standard output, in binary mode, and no file named '-'.
(cd "$work" && "$run" "$exe" render --seed 1 -o - 2>"$work/err" >"$work/stdout.wav") ||
  fail "render -o - under Wine failed: $(cat "$work/err")"
cmp "$work/built-in.linux.wav" "$work/stdout.wav" || fail "render -o - differs from the native WAV"
grep -q "standard output" "$work/err" || fail "render -o - did not say it wrote standard output: $(cat "$work/err")"
(cd "$work" && "$run" "$exe" render --seed 1 -o "$work/float-side.wav" --float - 2>"$work/err" >"$work/stdout.raw") ||
  fail "render --float - under Wine failed: $(cat "$work/err")"
cmp "$work/built-in.linux.raw" "$work/stdout.raw" || fail "render --float - differs from the native float frames"
[[ ! -e $work/- ]] || fail "-o - created a file named '-'"
rm -f "$work/stdout.wav" "$work/stdout.raw" "$work/float-side.wav"

# A song rendered again over its earlier render: the same-file check tells files apart
# (the C runtime's stat gives every file inode 0 there), and still refuses the song itself.
"$host/tools/orlundfey-songc" "$src/tests/e2e/songs/pitch60.song" -o "$work/again.bin" || fail "native songc failed"
for round in 1 2; do
  "$run" "$exe" render --seed 1 "$work/again.bin" -o "$work/again.wav" 2>"$work/err" ||
    fail "render $round of a song over its earlier render failed: $(cat "$work/err")"
done
"$run" "$exe" render "$work/again.bin" -o "$work/again.bin" >/dev/null 2>"$work/err" &&
  fail "render over the song itself succeeded"
grep -q "would overwrite the song" "$work/err" || fail "render over the song said: $(cat "$work/err")"
rm -f "$work/again.bin" "$work/again.wav" "$work/err"

# The help speaks of Windows: DirectSound, not SDL or POSIX signals.
"$run" "$exe" play --help >"$work/help" 2>&1 || fail "play --help failed"
grep -q "DirectSound" "$work/help" || fail "play --help does not name DirectSound"
grep -qE "SDL|SIGTERM|SIGHUP" "$work/help" && fail "play --help speaks of SDL or POSIX signals: $(cat "$work/help")"
rm -f "$work/help"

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
