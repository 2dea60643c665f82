#!/usr/bin/env bash
# Renders the song with `orlundfey render --float` and checks that it is a finished,
# mixed piece. Whole song: its length, integrated loudness and true peak (ffmpeg's
# ebur128 filter on the 16-bit WAV), samples at the 16-bit clamp, the longest silence
# inside the piece, the level of its last 100 ms, and that the float render holds no
# NaN or infinity. Per section (the `section "name"` marks of the song text's order
# list, listed by `orlundfey-songc --sections`): the loudness of the mix and of two
# stems, the voice (channel 16 alone) and the backing (channel 16 muted), and in the
# sung sections the voice-to-backing ratio. The first and the last section named
# "chorus" or "... chorus" (not "pre-chorus") and the first holding "break" are compared. Prints a table, then one
# line per target with PASS or FAIL, and exits 1 when any target fails (2 when it
# cannot measure at all).
#
# Usage: tools/measure-song.sh [path/to/orlundfey [song.song | song-image]]
#   Without a song the built-in song is measured, its sections read from
#   song/orlundfey.song. A song text is compiled first; an image has no section marks,
#   so only the whole-song targets are checked. The binary defaults to $ORLUNDFEY,
#   then build/orlundfey beside this script's tree; the compiler to $ORLUNDFEY_SONGC,
#   then tools/orlundfey-songc beside the binary.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
if [[ ${1:-} == -h || ${1:-} == --help ]]; then
  sed -n '2,20p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'
  exit 0
fi
bin=${1:-${ORLUNDFEY:-$here/build/orlundfey}}
song=${2:-}

die() { echo "measure-song: $*" >&2; exit 2; }
[[ -x $bin ]] || die "no orlundfey binary at '$bin' (build it first, or pass its path)"
[[ -z $song || -f $song ]] || die "no song at '$song'"
command -v ffmpeg >/dev/null || die "ffmpeg is needed for the loudness measurement (apt-get install ffmpeg)"
command -v python3 >/dev/null || die "python3 is needed for the sample checks"
songc=${ORLUNDFEY_SONGC:-$(dirname "$bin")/tools/orlundfey-songc}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Which image to render and where its section marks come from.
song_args=()
text=
if [[ -z $song ]]; then
  text=$here/song/orlundfey.song
elif [[ $song == *.song ]]; then
  text=$song
  [[ -x $songc ]] || die "no song compiler at '$songc' (build it, or set ORLUNDFEY_SONGC)"
  "$songc" "$song" -o "$work/song.bin" 2>"$work/songc.log" || die "cannot compile '$song': $(cat "$work/songc.log")"
  song_args=(--song "$work/song.bin")
else
  song_args=(--song "$song")
fi
: >"$work/sections.tsv"
if [[ -n $text ]]; then
  if [[ -x $songc ]]; then
    "$songc" --sections "$text" >"$work/sections.tsv" 2>"$work/songc.log" ||
      die "cannot list the sections of '$text': $(cat "$work/songc.log")"
  else
    echo "measure-song: no song compiler at '$songc': sections are not measured" >&2
  fi
fi

render() {  # render NAME [render options]: NAME.wav, and the ebur128 log NAME.log
  local name=$1
  shift
  "$bin" render "${song_args[@]}" --output "$work/$name.wav" --seed 1 "$@" >"$work/$name.render" 2>&1 ||
    die "render failed: $(cat "$work/$name.render")"
  ffmpeg -hide_banner -nostats -v verbose -i "$work/$name.wav" -af ebur128=peak=true:framelog=verbose -f null - \
    >"$work/$name.log" 2>&1 || die "ffmpeg failed: $(tail -3 "$work/$name.log")"
}
render mix --float "$work/mix.f32"
if [[ -s $work/sections.tsv ]]; then
  render voice --solo 16
  render backing --mute 16
fi

python3 - "$work" <<'PY'
import array, math, re, struct, sys

work = sys.argv[1]
RATE = 44100
failed = False

def report(name, value, limit, ok):
    global failed
    failed = failed or not ok
    print(f"{name:<22} {value:<40} {limit:<26} {'PASS' if ok else 'FAIL'}")

def ebur128(name):
    """Momentary loudness per 100 ms (400 ms blocks ending at t), and the summary."""
    blocks, integrated, peak = [], None, None
    for line in open(f'{work}/{name}.log', errors='replace'):
        m = re.search(r't:\s*([0-9.]+)\s.*M:\s*(-?[0-9.]+|-inf|nan)', line)
        if m:
            blocks.append((float(m.group(1)), float(m.group(2))))
            continue
        m = re.match(r'\s*I:\s*(-?[0-9.]+|-inf) LUFS', line)
        if m:
            integrated = float(m.group(1))
        m = re.match(r'\s*Peak:\s*(-?[0-9.]+|-inf) dBFS', line)
        if m:
            peak = float(m.group(1))
    if integrated is None or peak is None:
        sys.exit(f'measure-song: no loudness summary from ffmpeg for the {name} render')
    return blocks, integrated, peak

def gated(levels):
    """Integrated loudness of momentary blocks: absolute gate -70 LUFS, relative gate -10 LU."""
    power = lambda l: 10 ** (l / 10)
    kept = [l for l in levels if l > -70]
    if not kept:
        return -math.inf
    mean = sum(map(power, kept)) / len(kept)
    kept = [l for l in kept if l > 10 * math.log10(mean) - 10]
    return 10 * math.log10(sum(map(power, kept)) / len(kept))

def section_levels(blocks, start, end):
    return [m for t, m in blocks if t - 0.4 >= start - 1e-6 and t <= end + 1e-6]

def read_pcm(path):
    raw = open(path, 'rb').read()
    pos = 12
    while pos + 8 <= len(raw):
        tag, size = raw[pos:pos + 4], struct.unpack('<I', raw[pos + 4:pos + 8])[0]
        if tag == b'data':
            pcm = array.array('h')
            data = raw[pos + 8:pos + 8 + size]
            pcm.frombytes(data[:len(data) // 2 * 2])
            if sys.byteorder != 'little':
                pcm.byteswap()
            return pcm
        pos += 8 + size + (size & 1)
    sys.exit(f'measure-song: {path} has no data chunk')

pcm = read_pcm(f'{work}/mix.wav')
frames = len(pcm) // 2
seconds = frames / RATE
mix_blocks, lufs, true_peak = ebur128('mix')

# The sections: start tick, start seconds, name; the last line is the song's end.
marks = []
for line in open(f'{work}/sections.tsv'):
    tick, start, name = line.rstrip('\n').split('\t', 2)
    marks.append((name, float(start)))
sections = [(marks[i][0], marks[i][1], marks[i + 1][1]) for i in range(len(marks) - 1)]

table = []
if sections:
    voice_blocks, _, _ = ebur128('voice')
    backing_blocks, _, _ = ebur128('backing')
    singing = max(-50.0, max((m for _, m in voice_blocks), default=-math.inf) - 20)
    print(f"{'section':<16} {'start':>6} {'length':>7} {'mix LUFS':>9} {'voice':>7} {'backing':>8} {'voice/backing':>14}")
    for name, start, end in sections:
        mix = gated(section_levels(mix_blocks, start, end))
        voice_levels = section_levels(voice_blocks, start, end)
        voice = gated(voice_levels)
        backing = gated(section_levels(backing_blocks, start, end))
        # Sung: for at least a tenth of the section the voice sounds within 20 LU of its
        # loudest moment in the song (its echoes and reverb alone stay below that).
        sung = bool(voice_levels) and sum(1 for m in voice_levels if m > singing) >= 0.1 * len(voice_levels)
        ratio = voice - backing if sung else None
        table.append((name, start, end, mix, voice, backing, ratio))
        show = lambda v: f'{v:.1f}' if math.isfinite(v) else '-'
        print(f"{name:<16} {int(start) // 60:>3}:{start % 60:04.1f} {end - start:>6.1f}s {show(mix):>9} {show(voice):>7} "
              f"{show(backing):>8} {(f'{ratio:+.1f} LU' if ratio is not None else '-'):>14}")
    print()

report('length', f'{seconds:.1f} s', '150 to 240 s', 150 <= seconds <= 240)
report('loudness', f'{lufs:.1f} LUFS integrated', '-14 +- 1 LUFS', -15 <= lufs <= -13)
report('true peak', f'{true_peak:.1f} dBTP', 'at most -1 dBTP', true_peak <= -1)
clamped = pcm.count(32767) + pcm.count(-32767) + pcm.count(-32768)
report('clamped', f'{clamped} of {len(pcm)} samples', 'none', clamped == 0)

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
report('silence', f'longest inside {longest_s:.2f} s{at}', 'at most 2 s', longest_s <= 2.0)

tail = pcm[-2 * RATE // 10:] if frames else pcm
tail_peak = max((abs(x) for x in tail), default=0)
tail_db = 20 * math.log10(tail_peak / 32767) if tail_peak else -math.inf
report('ending', f'last 100 ms peak {tail_db:.1f} dBFS', 'below -60 dBFS', tail_db < -60)

floats = array.array('f')
floats.frombytes(open(f'{work}/mix.f32', 'rb').read())
if sys.byteorder != 'little':
    floats.byteswap()
bad = 0 if math.isfinite(sum(floats)) else sum(1 for x in floats if not math.isfinite(x))
report('float render', f'{len(floats)} samples, {bad} NaN or infinite', 'none', bad == 0 and len(floats) == len(pcm))

if table:
    for name, start, end, mix, voice, backing, ratio in table:
        if ratio is not None:
            report(f'voice/backing', f'{ratio:+.1f} LU in {name}', 'at least -3 LU', ratio >= -3)
    # "Chorus", "Final chorus", not "Pre-chorus".
    choruses = [row for row in table if re.search(r'(?<![-\w])chorus', row[0], re.I)]
    if len(choruses) >= 2:
        first_c, final_c = choruses[0], choruses[-1]
        report('final chorus', f'{final_c[3]:.1f} vs first {first_c[3]:.1f} LUFS',
               'first + 1 LU or more', final_c[3] >= first_c[3] + 1)
    breaks = [row for row in table if 'break' in row[0].lower()]
    if breaks and choruses:
        brk = breaks[0]
        before = [row for row in choruses if row[1] < brk[1]] or choruses
        chorus = before[-1]
        report('break', f'{brk[3]:.1f} vs {chorus[0]} {chorus[3]:.1f} LUFS',
               'chorus - 4 LU or less', brk[3] <= chorus[3] - 4)

sys.exit(1 if failed else 0)
PY
