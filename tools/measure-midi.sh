#!/usr/bin/env bash
# Imports real MIDI files from Debian packages (openttd-openmsx, mma, pianobooster) on
# the General MIDI set, renders each with `orlundfey render --float`, and prints a table:
# clipped samples (16-bit samples at +-32600 or beyond), integrated loudness (ffmpeg's
# ebur128), sample peak, NaN or infinity in the float render, and the level of the last
# 50 ms (the ring-out must end below -60 dBFS). Three of the files are format 0 copies
# made with python3-mido by merging the tracks of format 1 files. Two generated files
# check the pitch (a GM piano A4 must measure 440 Hz +-0.5 %) and the drums (a kick on
# channel 10 must fall 20 dB within 300 ms). Exits 1 when a figure is off, 2 when it
# cannot measure.
#
# Usage: tools/measure-midi.sh [path/to/orlundfey [path/to/orlundfey-songc]]
#   Limits: clipped <= 0.01 %, loudness -18..-12 LUFS, tail < -60 dBFS.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
if [[ ${1:-} == -h || ${1:-} == --help ]]; then
  sed -n '2,14p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'
  exit 0
fi
bin=${1:-${ORLUNDFEY:-$here/build/orlundfey}}
songc=${2:-$(dirname "$bin")/tools/orlundfey-songc}

die() { echo "measure-midi: $*" >&2; exit 2; }
[[ -x $bin ]] || die "no orlundfey binary at '$bin' (build it first, or pass its path)"
[[ -x $songc ]] || die "no orlundfey-songc at '$songc' (build it first, or pass its path)"
command -v ffmpeg >/dev/null || die "ffmpeg is needed for the loudness measurement (scripts/install-deps.sh)"
# Debian's interpreter: python3-mido is installed for it, whatever python3 the PATH finds first.
py=/usr/bin/python3
[[ -x $py ]] || py=$(command -v python3) || die "python3 is needed"
"$py" -c 'import mido' 2>/dev/null || die "python3-mido is needed (scripts/install-deps.sh)"

openmsx=/usr/share/games/openttd/baseset/openmsx
mma=/usr/share/doc/mma/examples
piano=/usr/share/doc/pianobooster/courses
files=(
  "$openmsx/boogi_marabi_redfarn.mid"
  "$openmsx/tttheme2.mid"
  "$openmsx/keep_on_rolling.mid"
  "$openmsx/busy_schedule.mid"
  "$openmsx/ttsong_iv_imuh3.mid"
  "$openmsx/chemistry_lab.mid"
  "$mma/aria/when-or-where.mid"
  "$mma/tutorial/deep-river.mid"
  "$mma/plectrum/lullaby2.mid"
  "$mma/midi-inc/rec1.mid"
  "$piano/BoosterMusic/02-LavendersBlue.mid"
)
merged=("$openmsx/city_blues_redfarn.mid" "$openmsx/harp_harmony.mid" "$mma/triggers/hits.mid")
for f in "${files[@]}" "${merged[@]}"; do
  [[ -f $f ]] || die "missing $f (scripts/install-deps.sh installs openttd-openmsx, mma and pianobooster)"
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Format 0 copies, and the two check files.
"$py" - "$work" "${merged[@]}" <<'PY'
import os, sys, mido
work = sys.argv[1]
for path in sys.argv[2:]:
    src = mido.MidiFile(path)
    out = mido.MidiFile(type=0, ticks_per_beat=src.ticks_per_beat)
    out.tracks.append(mido.merge_tracks(src.tracks))
    out.save(os.path.join(work, "fmt0-" + os.path.basename(path)))
def one(name, msgs):
    f = mido.MidiFile(type=0, ticks_per_beat=480)
    t = mido.MidiTrack(msgs)
    f.tracks.append(t)
    f.save(os.path.join(work, name))
# The A4 plays dry (reverb send 0): the hall's reflections would pull the period estimate.
one("check-piano-a4.mid", [mido.Message("program_change", program=0, channel=0),
                           mido.Message("control_change", control=91, value=0, channel=0),
                           mido.Message("note_on", note=69, velocity=100, channel=0),
                           mido.Message("note_off", note=69, velocity=0, channel=0, time=960)])
one("check-kick.mid", [mido.Message("note_on", note=36, velocity=100, channel=9),
                       mido.Message("note_off", note=36, velocity=0, channel=9, time=480)])
PY
for f in "${merged[@]}"; do files+=("$work/fmt0-$(basename "$f")"); done

render() {  # render <mid> <stem>: image, WAV and float frames
  "$songc" "$1" -o "$work/$2.bin" 2>"$work/$2.warnings" || die "import failed: $1: $(tail -3 "$work/$2.warnings")"
  "$bin" render --song "$work/$2.bin" --output "$work/$2.wav" --float "$work/$2.f32" --seed 1 >"$work/$2.log" 2>&1 ||
    die "render failed: $1: $(tail -3 "$work/$2.log")"
}

status=0
printf '%-34s %3s %6s %9s %7s %7s %4s %8s %s\n' file fmt secs clipped% LUFS peak NaN tail result
for f in "${files[@]}"; do
  stem=$(basename "$f" .mid)
  render "$f" "$stem"
  ffmpeg -hide_banner -nostats -i "$work/$stem.wav" -af ebur128 -f null - >"$work/$stem.ebu" 2>&1 ||
    die "ffmpeg failed on $stem"
  lufs=$(tail -n 12 "$work/$stem.ebu" | awk '$1 == "I:" { v = $2 } END { print v }')
  line=$("$py" - "$work/$stem.wav" "$work/$stem.f32" "$f" "$lufs" <<'PY'
import array, math, sys, mido
wav, f32, mid, lufs = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4])
data = open(wav, "rb").read()
pos = data.find(b"data") + 8
pcm = array.array("h", data[pos:pos + (len(data) - pos) // 2 * 2])
clipped = sum(1 for s in pcm if s >= 32600 or s <= -32600)
floats = array.array("f", open(f32, "rb").read())
bad = sum(1 for x in floats if math.isnan(x) or math.isinf(x))
peak = max(abs(min(floats)), abs(max(floats)))
tail = floats[-2 * 2205:]
tailRms = math.sqrt(sum(x * x for x in tail) / len(tail))
db = lambda v: 20 * math.log10(max(v, 1e-12))
pct = 100.0 * clipped / max(len(pcm), 1)
ok = pct <= 0.01 and -18 <= lufs <= -12 and bad == 0 and db(tailRms) < -60
fmt = mido.MidiFile(mid).type
print(f"{fmt:3d} {len(floats) / 2 / 44100:6.1f} {pct:9.4f} {lufs:7.1f} {db(peak):7.1f} {bad:4d} {db(tailRms):8.1f} "
      f"{'PASS' if ok else 'FAIL'}")
PY
)
  printf '%-34s %s\n' "${stem:0:34}" "$line"
  [[ $line == *PASS ]] || status=1
done

render "$work/check-piano-a4.mid" piano
render "$work/check-kick.mid" kick
checks=$("$py" - "$work/piano.f32" "$work/kick.f32" <<'PY'
import array, math, sys
rate = 44100
piano = array.array("f", open(sys.argv[1], "rb").read())[0::2]
# Ten periods of A4 by autocorrelation over 20000 samples from 0.2 s on, refined by a parabola.
start, n = int(0.2 * rate), 20000
x = piano[start:start + n + 1100]
def ac(lag):
    return sum(x[i] * x[i + lag] for i in range(n))
lags = range(960, 1050)
values = {l: ac(l) for l in lags}
best = max(lags[1:-1], key=lambda l: values[l])
a, b, c = values[best - 1], values[best], values[best + 1]
shift = 0.5 * (a - c) / (a - 2 * b + c)
freq = 10 * rate / (best + shift)
pitchOk = abs(freq / 440 - 1) <= 0.005
kick = array.array("f", open(sys.argv[2], "rb").read())[0::2]
w = int(0.005 * rate)
levels = [math.sqrt(sum(v * v for v in kick[i:i + w]) / w) for i in range(0, len(kick) - w, w)]
top = max(range(len(levels)), key=lambda i: levels[i])
drop = next((i for i in range(top, len(levels)) if levels[i] <= levels[top] * 0.1), None)
ms = (drop - top) * 5 if drop is not None else float("inf")
kickOk = ms <= 300
print(f"piano A4: {freq:.2f} Hz ({100 * (freq / 440 - 1):+.2f} %) {'PASS' if pitchOk else 'FAIL'}")
print(f"kick on channel 10: -20 dB after {ms:.0f} ms {'PASS' if kickOk else 'FAIL'}")
PY
)
echo "$checks"
[[ $checks == *FAIL* ]] && status=1
exit $status
