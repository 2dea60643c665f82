#!/usr/bin/env bash
# orlundfey events: one line per sequencer tick, a summary line, clean errors.
set -u
bin=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# A small valid image: 128 ticks per quarter, length 1000, no tempo entries, channel 1
# with a note-on at tick 0 and its note-off at tick 100, one patch.
write_image() {
  {
    printf '\x80\0\0\0\xe8\x03\0\0\0\0\0\0'
    printf '\x02\0\0\0\0\x64\0\0\0\0\x3c\0\x64\x9c'  # note count, deltas, keys, velocities
    head -c 36 /dev/zero                       # program, bend, 7 controller counts
    head -c 60 /dev/zero                       # channels 2..16 without notes
    printf '\x16\0\0\0'; head -c 22 /dev/zero  # GlobalParams
    printf '\x5e\0\0\0\x04\0\0\0'; head -c 88 /dev/zero; printf '\x08\x00'  # PatchBank
    printf '\0\0\0\0'                          # no speech texts
  } >"$1"
}

"$bin" events >"$work/out" 2>"$work/err" || fail "events exited $?: $(cat "$work/err")"
last=$(tail -n 1 "$work/out")
[[ $last =~ ^ticks\ ([0-9]+)\ samples\ ([0-9]+)\ lengthMs\ ([0-9]+)$ ]] || fail "bad summary line: $last"
ticks=${BASH_REMATCH[1]} samples=${BASH_REMATCH[2]} ms=${BASH_REMATCH[3]}
lines=$(($(wc -l <"$work/out") - 1))
[[ $lines == "$ticks" ]] || fail "$lines tick lines, summary says $ticks"
sum=$(head -n -1 "$work/out" | awk '$2 != "end" { s += $2 } END { print s + 0 }')
[[ $sum == "$samples" ]] || fail "samples column sums to $sum, summary says $samples"
[[ $ms == $((samples / 44100 * 1000)) ]] || fail "lengthMs $ms does not keep whole seconds of $samples samples"
head -n -1 "$work/out" | grep -qvE '^[0-9]+ ([0-9]+|end)( [0-9A-F]{2})* FD$' && fail "malformed tick line"
[[ $(head -n -1 "$work/out" | tail -n 1 | cut -d' ' -f2) == end ]] || fail "the last tick line does not say end"
[[ $(head -n -1 "$work/out" | grep -c ' end ') == 1 ]] || fail "more than one line says end"

write_image "$work/small.bin"
"$bin" events --song "$work/small.bin" >"$work/small" 2>"$work/err" || fail "small image: $(cat "$work/err")"
expected=$'0 17226 90 3C 64 FD\n100 end 90 3C 00 FD\nticks 2 samples 17226 lengthMs 0'
[[ $(cat "$work/small") == "$expected" ]] || fail "small image gave: $(cat "$work/small")"

# Bad files: exit status 2, one line naming the file and the problem, nothing on stdout.
check_bad() {
  local file=$1 want=$2
  "$bin" events --song "$file" >"$work/out" 2>"$work/err"
  local rc=$?
  [[ $rc == 2 ]] || fail "$file: exit $rc, expected 2"
  [[ -s $work/out ]] && fail "$file: output on stdout"
  [[ $(wc -l <"$work/err") == 1 ]] || fail "$file: error is not one line: $(cat "$work/err")"
  grep -qF "$file" "$work/err" || fail "$file: error does not name the file: $(cat "$work/err")"
  grep -qF "$want" "$work/err" || fail "$file: error lacks '$want': $(cat "$work/err")"
}
check_bad "$work/missing.bin" "No such file or directory"
check_bad "$work" "is a directory"
head -c 150 "$work/small.bin" >"$work/truncated.bin"
check_bad "$work/truncated.bin" "PatchBank block"
printf '\0\0\0\0' >"$work/zero.bin"; head -c 200 /dev/zero >>"$work/zero.bin"
check_bad "$work/zero.bin" "time division 0"
: >"$work/empty.bin"
check_bad "$work/empty.bin" "shorter than its 12-byte header"

"$bin" events --help | grep -q -- "--song" || fail "events --help does not mention --song"
echo "events: ok"
