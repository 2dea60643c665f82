#!/usr/bin/env bash
# orlundfey-songc's front door: usage errors are one line starting with
# "orlundfey-songc:" and exit 2, --version answers, and an input of the wrong kind
# (a folder, a song image without --decompile, binary data, a missing file) is told in
# one line that says what it is and what to do, with status 1 and nothing written.
# --sections ends where the player's song ends.
set -u
bin=$(realpath "$1")
src=$(realpath "$2")
songc="$(dirname "$bin")/tools/orlundfey-songc"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
cd "$work"

"$songc" "$src/song/orlundfey.song" -o song.bin 2>"$work/err" || fail "compiling the song failed: $(cat "$work/err")"
head -c 3000 /dev/urandom >noise.bin
printf '\x00\x01binary\xff\xfe\n' >zeros.bin
mkdir folder

# Prints "<status> <lines on stderr>" and keeps the message in $work/err.
one_line() {  # status, expected text, arguments
  local status=$1 expect=$2; shift 2
  "$songc" "$@" >"$work/out" 2>"$work/err"
  local rc=$?
  [[ $rc == "$status" ]] || fail "'$*' exited $rc, expected $status: $(cat "$work/err")"
  [[ $(wc -l <"$work/err") == 1 ]] || fail "'$*': not one line: $(cat "$work/err")"
  grep -q "^orlundfey-songc: " "$work/err" || fail "'$*': no 'orlundfey-songc:' prefix: $(cat "$work/err")"
  grep -qF -- "$expect" "$work/err" || fail "'$*': expected '$expect' in: $(cat "$work/err")"
}

# Usage errors: status 2.
one_line 2 "unexpected argument: --bogus" --bogus
one_line 2 "--emit: " --emit jpeg song.bin -o x
one_line 2 "--output needs a value" song.bin -o
one_line 2 "unexpected argument" a.song b.song -o x.bin
one_line 2 "no output file" "$src/song/orlundfey.song"
one_line 2 "choose one of --decompile and --import-midi" --decompile --import-midi song.bin -o x.song

# Inputs of the wrong kind: status 1.
one_line 1 "cannot read 'missing.song': No such file or directory" missing.song -o x.bin
one_line 1 "cannot read 'folder': it is a directory" folder -o x.bin
one_line 1 "'song.bin' is a song image: use --decompile" song.bin -o x.bin
one_line 1 "'noise.bin' is not a song text, MIDI file or song image" noise.bin -o x.bin
one_line 1 "'zeros.bin' is not a song text" --check zeros.bin
one_line 1 "is text, not a song image" --decompile "$src/song/orlundfey.song" -o x.song
one_line 1 "is not a Standard MIDI File" --import-midi song.bin -o x.song
one_line 1 "cannot read 'missing.bin': No such file or directory" --decompile missing.bin -o x.song
[[ ! -e x.bin && ! -e x.song ]] || fail "a refused input left an output file"

# --version: the project's version, status 0; --help names the guide.
version=$(grep -oP 'project\(orlundfey VERSION \K[0-9.]+' "$src/CMakeLists.txt")
"$songc" --version >"$work/out" || fail "--version exited $?"
grep -qE "^orlundfey-songc $version( \(commit [0-9a-f]+(-modified)?\))?$" "$work/out" || fail "--version said: $(cat "$work/out")"
"$songc" --help | grep -q "^Usage: orlundfey-songc " || fail "--help shows no usage line with the program's name"

# Output that cannot be written is a failure, standard output included.
if [[ -w /dev/full ]]; then
  "$songc" --list-parameters >/dev/full 2>"$work/err" && fail "--list-parameters into a full device exited 0"
  "$songc" --help >/dev/full 2>/dev/null && fail "--help into a full device exited 0"
fi

# --sections ends where the player's song ends (info's length), not at the order list's end.
end=$("$songc" --sections "$src/song/orlundfey.song" | awk -F'\t' '$3 == "end" { print $2 }')
length=$("$bin" info song.bin | grep -oP '^Length: .*\(\K[0-9]+:[0-9.]+(?=\))')
minutes=${length%%:*}
[[ $(python3 -c "print(f'{$minutes * 60 + ${length#*:}:.3f}')") == "$end" ]] ||
  fail "--sections ends at $end s, the song at $length"
echo "songc: ok"
