#!/usr/bin/env bash
# Renders the song with `orlundfey render --float` and checks that it is a finished
# piece: its length, its integrated loudness and true peak (ffmpeg's ebur128 filter on
# the 16-bit WAV), how many samples sit at the 16-bit clamp, the longest silence inside
# the piece, and that the float render holds no NaN or infinity. Prints one line per
# measurement with PASS or FAIL and exits 1 when any check fails (2 when it cannot
# measure at all).
#
# Usage: tools/measure-song.sh [path/to/orlundfey [song-image]]
#   Without an image the song built into the program is measured.
#   The binary defaults to $ORLUNDFEY, then build/orlundfey beside this script's tree.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
if [[ ${1:-} == -h || ${1:-} == --help ]]; then
  sed -n '2,12p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'
  exit 0
fi
bin=${1:-${ORLUNDFEY:-$here/build/orlundfey}}
image=${2:-}

die() { echo "measure-song: $*" >&2; exit 2; }
[[ -x $bin ]] || die "no orlundfey binary at '$bin' (build it first, or pass its path)"
[[ -z $image || -f $image ]] || die "no song image at '$image'"
command -v ffmpeg >/dev/null || die "ffmpeg is needed for the loudness measurement (apt-get install ffmpeg)"
command -v python3 >/dev/null || die "python3 is needed for the sample checks"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

song_args=()
[[ -n $image ]] && song_args=(--song "$image")
"$bin" render "${song_args[@]}" --output "$work/song.wav" --float "$work/song.f32" --seed 1 \
  >"$work/render.log" 2>&1 || die "render failed: $(cat "$work/render.log")"

# The summary of ebur128 closes its output: integrated loudness (I:) and true peak (Peak:).
ffmpeg -hide_banner -nostats -i "$work/song.wav" -af ebur128=peak=true -f null - \
  >"$work/ebur128.log" 2>&1 || die "ffmpeg failed: $(tail -3 "$work/ebur128.log")"
summary=$(tail -n 14 "$work/ebur128.log")
lufs=$(awk '$1 == "I:" { v = $2 } END { print v }' <<<"$summary")
peak=$(awk '$1 == "Peak:" { v = $2 } END { print v }' <<<"$summary")
[[ -n $lufs && -n $peak ]] || die "no loudness summary from ffmpeg"

python3 - "$work/song.wav" "$work/song.f32" "$lufs" "$peak" <<'PY'
import array, math, struct, sys

wav_name, float_name, lufs, true_peak = sys.argv[1], sys.argv[2], float(sys.argv[3]), float(sys.argv[4])
RATE = 44100
failed = False

def report(name, value, limit, ok):
    global failed
    failed = failed or not ok
    print(f"{name:<13} {value:<44} {limit:<24} {'PASS' if ok else 'FAIL'}")

# The 16-bit samples: walk the RIFF chunks to the data chunk.
raw = open(wav_name, 'rb').read()
pos, data = 12, None
while pos + 8 <= len(raw):
    tag, size = raw[pos:pos + 4], struct.unpack('<I', raw[pos + 4:pos + 8])[0]
    if tag == b'data':
        data = raw[pos + 8:pos + 8 + size]
        break
    pos += 8 + size + (size & 1)
if data is None:
    sys.exit('measure-song: the WAV file has no data chunk')
pcm = array.array('h')
pcm.frombytes(data[:len(data) // 2 * 2])
if sys.byteorder != 'little':
    pcm.byteswap()
frames = len(pcm) // 2
seconds = frames / RATE

report('length', f'{seconds:.1f} s', '150 to 240 s', 150 <= seconds <= 240)
report('loudness', f'{lufs:.1f} LUFS integrated', '-16 to -12 LUFS', -16 <= lufs <= -12)
report('true peak', f'{true_peak:.1f} dBFS', 'below 0 dBFS', true_peak < 0)

clamped = pcm.count(32767) + pcm.count(-32767) + pcm.count(-32768)
share = 100.0 * clamped / max(1, len(pcm))
report('clamped', f'{clamped} of {len(pcm)} samples ({share:.4f} %)', 'below 0.01 %', share < 0.01)

# Silence: 10 ms windows whose peak stays below -60 dBFS. Leading and trailing silence
# belong to the start and the end; only stretches inside the piece count.
WINDOW = 441
QUIET = 32767 * 10 ** (-60 / 20)
quiet = []
for start in range(0, frames * 2, WINDOW * 2):
    chunk = pcm[start:start + WINDOW * 2]
    quiet.append(max(max(chunk), -min(chunk)) < QUIET)
first = next((i for i, q in enumerate(quiet) if not q), len(quiet))
last = len(quiet) - next((i for i, q in enumerate(reversed(quiet)) if not q), len(quiet))
longest = run = 0
where = 0
for i in range(first, last):
    run = run + 1 if quiet[i] else 0
    if run > longest:
        longest, where = run, i - run + 1
longest_s = longest * WINDOW / RATE
at = f' at {where * WINDOW / RATE:.1f} s' if longest else ''
report('silence', f'longest inside the piece {longest_s:.2f} s{at}', 'at most 2 s', longest_s <= 2.0)

floats = array.array('f')
floats.frombytes(open(float_name, 'rb').read())
if sys.byteorder != 'little':
    floats.byteswap()
bad = 0 if math.isfinite(sum(floats)) else sum(1 for x in floats if not math.isfinite(x))
report('float render', f'{len(floats)} samples, {bad} NaN or infinite', 'none', bad == 0 and len(floats) == len(pcm))

sys.exit(1 if failed else 0)
PY
