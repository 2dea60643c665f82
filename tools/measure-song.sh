#!/usr/bin/env bash
# Renders the song with `orlundfey render --float` and checks that it is a finished,
# mixed piece. Whole song: its length, integrated loudness and true peak (ffmpeg's
# ebur128 filter on the 16-bit WAV), samples at the 16-bit clamp, the longest silence
# inside the piece, the level of its last 100 ms, and that the float render holds no
# NaN or infinity. Per section (the `section "name"` marks of the song text's order
# list, listed by `orlundfey-songc --sections`): the loudness of the mix and of two
# stems, the voice (channel 16 alone) and the backing (channel 16 muted), and in the
# sung sections the voice-to-backing ratio; then the arrangement figures of
# tools/measure-song.py: where the voice loses to the backing, the voice against the
# backing at 2-5 kHz, the stereo width, the chord progressions (read from the song
# text), the vowel onsets and pitch scoops of the sung notes, the title's "f" against
# the backing, the chorus lift, the pre-chorus build, the final chorus's band and width,
# and the last sung phrase against the reprise. A picture of the short-term loudness of
# mix, backing and voice with the section marks goes to $MEASURE_SONG_PNG (default
# measure-song.png beside the binary; empty: none). MEASURE_SONG_WORK=DIR keeps the
# renders in DIR. Prints the tables, then one line per target with PASS or FAIL, and
# exits 1 when any target fails (2 when it cannot measure at all).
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
  sed -n '2,28p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'
  exit 0
fi
bin=${1:-${ORLUNDFEY:-$here/build/orlundfey}}
song=${2:-}

die() { echo "measure-song: $*" >&2; exit 2; }
[[ -x $bin ]] || die "no orlundfey binary at '$bin' (build it first, or pass its path)"
[[ -z $song || -f $song ]] || die "no song at '$song'"
command -v ffmpeg >/dev/null || die "ffmpeg is needed for the loudness measurement (apt-get install ffmpeg)"
py=
for candidate in python3 /usr/bin/python3; do
  if command -v "$candidate" >/dev/null && "$candidate" -c 'import numpy' 2>/dev/null; then
    py=$candidate
    break
  fi
done
[[ -n $py ]] || die "python3 with numpy is needed for the measurements (apt-get install python3-numpy)"
songc=${ORLUNDFEY_SONGC:-$(dirname "$bin")/tools/orlundfey-songc}
png=${MEASURE_SONG_PNG-$(dirname "$bin")/measure-song.png}

if [[ -n ${MEASURE_SONG_WORK:-} ]]; then  # keep the renders there (to measure again)
  work=$MEASURE_SONG_WORK
  mkdir -p "$work"
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi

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
  render voice --solo 16 --float "$work/voice.f32"
  render backing --mute 16 --float "$work/backing.f32"
fi

"$py" "$here/tools/measure-song.py" "$work" "$text" "$png"
