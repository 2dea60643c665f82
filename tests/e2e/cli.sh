#!/usr/bin/env bash
# The command line as a user meets it: one file argument for every kind of song (image,
# text, MIDI file, told apart by content), the default output name beside the song,
# the WAV on standard output with exact sizes in its header, a song text's written
# length, --tail, --version, and usage errors that are one line with status 2.
set -u
bin=$(realpath "$1")
src=$(realpath "$2")
songc="$(dirname "$bin")/tools/orlundfey-songc"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# Prints "<data size field> <RIFF size field> <bytes after the header>" of a WAV on stdin.
wav_sizes() {
  python3 -c '
import struct, sys
d = sys.stdin.buffer.read()
assert d[:4] == b"RIFF" and d[8:16] == b"WAVEfmt " and d[36:40] == b"data", "not a canonical WAV header"
print(struct.unpack("<I", d[40:44])[0], struct.unpack("<I", d[4:8])[0], len(d) - 44)'
}

# A Standard MIDI File, format 0, 96 ticks per quarter at 120 bpm: program 0, then
# C4 for one quarter note and E4 for one quarter note.
python3 - "$work/tune.mid" <<'PY'
import struct, sys
events = bytes([0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,   # tempo 500000
                0x00, 0xC0, 0x00,
                0x00, 0x90, 60, 100, 0x60, 0x80, 60, 0,
                0x00, 0x90, 64, 100, 0x60, 0x80, 64, 0,
                0x00, 0xFF, 0x2F, 0x00])
with open(sys.argv[1], "wb") as f:
    f.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, 96))
    f.write(b"MTrk" + struct.pack(">I", len(events)) + events)
PY

# A song text whose written length (1920 ticks, 10 s) lies far beyond its one note.
mkdir "$work/texts"
cat >"$work/texts/long.song" <<'SONG'
timeDivision 96
tempo 120bpm
length 1920
patch 0 "Sine"
  osc1Mode = Sine
end
pattern p
  step 1/4
  0 program 0
  0 C4 100 1
end
order
  1:p
end
SONG
# A text that imports the MIDI file by a name relative to its own folder.
cp "$work/tune.mid" "$work/texts/"
printf 'midi "tune.mid"\npatch 0 "Sine"\n  osc1Mode = Sine\nend\n' >"$work/texts/imports.song"
"$songc" "$work/texts/long.song" -o "$work/long.bin" || fail "the song compiler failed"

# Every kind of file, as a positional argument and through --song, from another folder.
cd "$work"
for file in tune.mid texts/long.song texts/imports.song long.bin; do
  "$bin" info "$file" >"$work/info.out" 2>"$work/err" || fail "info $file exited $?: $(cat "$work/err")"
  grep -q "^Length:" "$work/info.out" || fail "info $file says no length"
  "$bin" events --song "$file" >/dev/null 2>"$work/err" || fail "events --song $file exited $?: $(cat "$work/err")"
done

# The written length decides: 1920 ticks at 120 bpm, 96 per quarter, is 10 s, in
# info, in the compiled image and in the render.
"$bin" info texts/long.song | grep -q "^Length: 1920 ticks; 441000 samples at 44100 Hz (0:10.000)" ||
  fail "info of a text with length 1920: $("$bin" info texts/long.song | grep Length)"
[[ $("$bin" info long.bin | grep "^Length:") == $("$bin" info texts/long.song | grep "^Length:") ]] ||
  fail "the text and its compiled image disagree on the length"
"$bin" render texts/long.song 2>"$work/err" || fail "render of a text exited $?: $(cat "$work/err")"
[[ -f texts/long.wav ]] || fail "render texts/long.song did not write texts/long.wav beside it"
[[ $(wav_sizes <texts/long.wav) == "1764000 1764036 1764000" ]] || fail "long.wav sizes: $(wav_sizes <texts/long.wav)"

# render tune.mid writes tune.wav beside it; -o overrides.
"$bin" render "$work/tune.mid" 2>"$work/err" || fail "render of a MIDI file exited $?: $(cat "$work/err")"
[[ -f $work/tune.wav ]] || fail "render tune.mid did not write tune.wav"
"$bin" render tune.mid -o other.wav 2>/dev/null && [[ -f other.wav ]] || fail "-o was not followed"
# One second at 120 bpm (two quarter notes), then the ring-out the import measures
# (at most 6 s): a canonical header whose sizes agree with the data.
read -r data riff body < <(wav_sizes <tune.wav)
(( riff == data + 36 && body == data && data >= 176400 && data <= 7 * 176400 && data % 4 == 0 )) ||
  fail "tune.wav sizes: $data $riff $body"

# --tail adds exactly that much ring-out after the unchanged song, and it is not silence.
"$bin" render --seed 3 tune.mid -o seeded.wav 2>/dev/null || fail "render --seed failed"
"$bin" render --seed 3 tune.mid --tail 0.5 -o tail.wav 2>/dev/null || fail "render --tail failed"
[[ $(wav_sizes <tail.wav) == "$((data + 88200)) $((data + 88236)) $((data + 88200))" ]] ||
  fail "tail.wav sizes: $(wav_sizes <tail.wav)"
cmp -s <(tail -c +45 seeded.wav) <(tail -c +45 tail.wav | head -c "$data") || fail "the tail changed the song before it"
python3 -c '
import array, sys
a = array.array("h", open(sys.argv[1], "rb").read()[44 + int(sys.argv[2]):])
sys.exit(0 if max(abs(x) for x in a) > 0 else 1)' tail.wav "$data" || fail "the tail is silent"

# --dry imports the MIDI file without the hall and echo: another mix, with a shorter
# ring-out.
"$bin" render --seed 3 tune.mid --dry -o dry.wav 2>/dev/null || fail "render --dry failed"
read -r dryData _ < <(wav_sizes <dry.wav)
(( dryData >= 88200 && dryData < data )) || fail "render --dry: $dryData data bytes against $data with the hall"

# -o - : the WAV on standard output, sizes right although a pipe cannot seek, nothing
# but the WAV on stdout, and no file named '-'.
"$bin" render --seed 3 tune.mid -o - 2>"$work/err" | wav_sizes >"$work/sizes" || fail "-o - failed: $(cat "$work/err")"
[[ $(cat "$work/sizes") == "$data $((data + 36)) $data" ]] || fail "WAV on a pipe: $(cat "$work/sizes")"
[[ ! -e - ]] || fail "-o - created a file named '-'"
cmp -s seeded.wav <("$bin" render --seed 3 tune.mid -o - 2>/dev/null) || fail "-o - differs from the file render"
if command -v ffmpeg >/dev/null; then
  "$bin" render --seed 3 tune.mid -o - 2>/dev/null | ffmpeg -v error -i - -y "$work/tune.flac" ||
    fail "ffmpeg could not read the WAV from the pipe"
fi

# Not a song: one line naming the file, status 2; nothing written.
printf 'Just some notes.\n' >notes.txt
head -c 3000 /dev/urandom >noise.bin
for file in notes.txt noise.bin; do
  "$bin" render "$file" >/dev/null 2>"$work/err"
  rc=$?
  [[ $rc == 2 ]] || fail "render $file exited $rc, expected 2"
  grep -qF "'$file': not a song image, song text or MIDI file" "$work/err" || fail "render $file said: $(cat "$work/err")"
  [[ $(wc -l <"$work/err") == 1 ]] || fail "render $file: the error is not one line: $(cat "$work/err")"
done
[[ ! -e notes.wav && ! -e noise.wav ]] || fail "a failed render wrote a file"
# A song text with a mistake: the compiler's message with file and line, status 2.
printf 'timeDivision 96\ntempo fast\n' >broken.song
"$bin" info broken.song >/dev/null 2>"$work/err"
[[ $? == 2 ]] || fail "a broken song text did not exit 2"
grep -q "broken.song:2:" "$work/err" || fail "the compiler's message names no line: $(cat "$work/err")"

# --version: the project's version, status 0.
version=$(grep -oP 'project\(orlundfey VERSION \K[0-9.]+' "$src/CMakeLists.txt")
"$bin" --version >"$work/out" || fail "--version exited $?"
grep -qE "^orlundfey $version( \(commit [0-9a-f]+(-modified)?\))?$" "$work/out" || fail "--version said: $(cat "$work/out")"

# --from as minutes:seconds: half a second before the end of the built-in song.
length_ms=$("$bin" events | tail -n 1 | grep -oP 'lengthMs \K[0-9]+')
from_ms=$((length_ms - 500))
from=$(printf '%d:%02d.%03d' $((from_ms / 60000)) $((from_ms / 1000 % 60)) $((from_ms % 1000)))
shown=$(printf '%02d:%02d' $((from_ms / 60000)) $((from_ms / 1000 % 60)))
SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/from.raw" timeout 60 "$bin" play --from "$from" >"$work/out" 2>"$work/err" ||
  fail "play --from $from exited $?: $(cat "$work/err")"
grep -q "from $shown" "$work/out" || fail "play --from $from said: $(cat "$work/out")"

# Usage errors: one line starting with "orlundfey:", status 2.
usage_error() {
  local expect=$1; shift
  "$bin" "$@" >"$work/out" 2>"$work/err"
  local rc=$?
  [[ $rc == 2 ]] || fail "'$*' exited $rc, expected 2"
  [[ $(wc -l <"$work/err") == 1 ]] || fail "'$*': not one line: $(cat "$work/err")"
  grep -q "^orlundfey: " "$work/err" || fail "'$*': no 'orlundfey:' prefix: $(cat "$work/err")"
  grep -qF -- "$expect" "$work/err" || fail "'$*': expected '$expect' in: $(cat "$work/err")"
}
usage_error "did you mean 'render'?" rendr
usage_error "did you mean 'info'?" inof
usage_error "the commands are" frobnicate
usage_error "orlundfey play 'tune.mid'" tune.mid
usage_error "'1:75' is not a position" play --from 1:75
usage_error "'-5' is not a position" play --from -5
usage_error "--bogus" render --bogus
usage_error "did you mean '--output'?" render --ouptut x.wav
usage_error "did you mean '--from'?" play --form=1:30
usage_error "did you mean '--version'?" --verison
usage_error "--seed" render --seed abc
usage_error "--tail" render --tail -1
usage_error "would overwrite the song" render long.bin -o long.bin
# The option library's own errors, in the program's words and with the command's name.
usage_error "orlundfey: render: --seed: '-1' is not a valid value" render --seed -1
usage_error "orlundfey: render: --seed is given more than once" render --seed 1 --seed 2
usage_error "orlundfey: render: --mute: 17 is outside 1 to 16" render --mute 17
usage_error "orlundfey: render: FILE and --song cannot be given together" render tune.mid --song long.bin
usage_error "orlundfey: info: unexpected argument: long.bin" info tune.mid long.bin
# A file that is no song is reported as that, not as a song the output would overwrite.
cp tune.wav tone.wav
"$bin" render tone.wav >/dev/null 2>"$work/err"
[[ $? == 2 ]] && grep -qF "'tone.wav': not a song image, song text or MIDI file" "$work/err" ||
  fail "render tone.wav said: $(cat "$work/err")"
cmp -s tune.wav tone.wav || fail "render tone.wav changed the file"

# The help names the program, not the path it was run by, and states the limits plainly.
"$bin" render --help >"$work/out"
grep -q "^Usage: orlundfey render " "$work/out" || fail "render --help: $(grep Usage "$work/out")"
grep -q "0 to 600" "$work/out" || fail "render --help does not give --tail's limit"
grep -q "INT in" "$work/out" && fail "render --help shows the option library's range text: $(grep "INT in" "$work/out")"

# Muting every channel that has notes is said, not silently rendered.
"$bin" render tune.mid --solo 1 --mute 1 -o muted.wav 2>"$work/err" || fail "render --solo 1 --mute 1 failed"
grep -q "^orlundfey: render: warning: .*silent" "$work/err" || fail "no warning for a silent render: $(cat "$work/err")"
"$bin" render tune.mid --mute 2 -o kept.wav 2>"$work/err" || fail "render --mute 2 failed"
grep -q "warning" "$work/err" && fail "a warning for a render that is not silent: $(cat "$work/err")"

# What cannot reach standard output is a failure (status 1), not a success.
if [[ -w /dev/full ]]; then
  for args in "info" "--help" "render --help" "events tune.mid" "--version"; do
    # shellcheck disable=SC2086
    "$bin" $args >/dev/full 2>"$work/err"
    rc=$?
    [[ $rc == 1 ]] || fail "'$args >/dev/full' exited $rc, expected 1"
    grep -q "^orlundfey: .*No space left on device" "$work/err" || fail "'$args >/dev/full' said: $(cat "$work/err")"
  done
fi
echo "cli: ok"
