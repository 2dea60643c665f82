#!/usr/bin/env bash
# Measures the General MIDI import side by side with a reference General MIDI renderer
# (fluidsynth with Debian's FluidR3_GM soundfont): every melodic program at A3 and A5,
# the pitched ones at A6 too
# (pitch, components below it, centroid, attack, release), every drum key (noise or
# tone, centroid, decay) and real files from Debian packages (timing drift against the
# exact tempo map, chroma match, loudness, true peak). Prints a table with PASS/FAIL
# per row (tools/compare_gm.py describes every figure and target). Exits 1 when a row
# fails, 2 when it cannot measure.
#
# Usage: tools/compare-gm.sh [path/to/orlundfey] [melodic] [drums] [files]
#   The parts named run (all three by default). COMPARE_GM_KEEP=DIR keeps the renders.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
if [[ ${1:-} == -h || ${1:-} == --help ]]; then
  sed -n '2,12p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'
  exit 0
fi
bin=${1:-${ORLUNDFEY:-$here/build/orlundfey}}
shift || true

die() { echo "compare-gm: $*" >&2; exit 2; }
[[ -x $bin ]] || die "no orlundfey binary at '$bin' (build it first, or pass its path)"
for tool in fluidsynth ffmpeg; do
  command -v "$tool" >/dev/null || die "$tool is needed (scripts/install-deps.sh test)"
done
[[ -f /usr/share/sounds/sf2/FluidR3_GM.sf2 ]] || die "fluid-soundfont-gm is needed (scripts/install-deps.sh test)"
# Debian's interpreter: python3-mido and python3-numpy are installed for it.
py=/usr/bin/python3
[[ -x $py ]] || py=$(command -v python3) || die "python3 is needed"
"$py" -c 'import mido, numpy' 2>/dev/null || die "python3-mido and python3-numpy are needed (scripts/install-deps.sh test)"
for f in /usr/share/games/dink/dink/Sound/104.mid /usr/share/games/simutrans/music/09-Simupolitan-Swing.mid \
         /usr/share/planetblupi/music/music004.mid; do
  [[ -f $f ]] || die "missing $f (scripts/install-deps.sh test installs freedink-data, simutrans-data, planetblupi-music-midi)"
done

if [[ -n ${COMPARE_GM_KEEP:-} ]]; then
  work=$COMPARE_GM_KEEP
  mkdir -p "$work"
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi
"$py" "$here/tools/compare_gm.py" "$(readlink -f "$bin")" "$work" "$@"
