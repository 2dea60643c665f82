#!/usr/bin/env bash
# orlundfey render: WAV and float files of the right size, repeatable with --seed,
# clean failures that leave nothing behind and never harm existing files.
set -u
bin=$(realpath "$1")
work=$(mktemp -d)
trap 'chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
size() { stat -c %s "$1"; }

frames=$("$bin" events | tail -n 1 | cut -d' ' -f4)
[[ $frames =~ ^[0-9]+$ ]] || fail "cannot read the sample count from events"

# Default name in the current directory; the summary names the file.
(cd "$work" && "$bin" render --seed 7 >/dev/null 2>"$work/err") || fail "render exited $?: $(cat "$work/err")"
out="$work/Vastmerel - Orlundfey.wav"
[[ -f $out ]] || fail "no default output file"
[[ $(size "$out") == $((44 + 4 * frames)) ]] || fail "WAV is $(size "$out") bytes for $frames frames"
grep -qF "Vastmerel - Orlundfey.wav" "$work/err" || fail "summary does not name the file"
[[ $(head -c 4 "$out") == RIFF ]] || fail "no RIFF header"

# --float: the same frames before conversion; --seed makes renders repeat exactly.
"$bin" render --seed 7 -o "$work/again.wav" --float "$work/again.f32" 2>/dev/null || fail "float render failed"
[[ $(size "$work/again.f32") == $((8 * frames)) ]] || fail "float file is $(size "$work/again.f32") bytes"
cmp -s "$out" "$work/again.wav" || fail "two renders with --seed 7 differ"

# An existing file is replaced, not appended to.
head -c 5000000 /dev/zero >"$work/old.wav"
"$bin" render --seed 7 -o "$work/old.wav" 2>/dev/null || fail "render over an existing file failed"
cmp -s "$out" "$work/old.wav" || fail "existing file not replaced"

# Failures: non-zero exit, an error naming the file, nothing left behind.
expect_failure() {
  local what=$1 name=$2; shift 2
  "$bin" render --seed 7 "$@" >/dev/null 2>"$work/err"
  local rc=$?
  [[ $rc != 0 ]] || fail "$what: render succeeded"
  grep -qF -- "$name" "$work/err" || fail "$what: error does not name $name: $(cat "$work/err")"
}
before=$(ls -A "$work" | sort)
expect_failure "full disk" "/dev/full" -o /dev/full
[[ -c /dev/full ]] || fail "/dev/full is gone"
expect_failure "full disk for the float file" "/dev/full" -o "$work/old.wav" --float /dev/full
cmp -s "$out" "$work/old.wav" || fail "a failed render changed an existing file"
expect_failure "missing directory" "$work/missing/x.wav" -o "$work/missing/x.wav"
expect_failure "bad song" "$work/bad.bin" --song "$work/bad.bin" -o "$work/bad.wav"
if [[ $(id -u) != 0 ]]; then
  mkdir "$work/locked" && chmod 555 "$work/locked"
  expect_failure "unwritable directory" "$work/locked/x.wav" -o "$work/locked/x.wav"
  [[ -z $(ls -A "$work/locked") ]] || fail "files left in the unwritable directory"
  rmdir "$work/locked"
fi
[[ $(ls -A "$work" | sort) == "$before" ]] || fail "failed renders left files: $(ls -A "$work")"

"$bin" render --help | grep -q -- "--float" || fail "render --help does not mention --float"
echo "render: ok"
