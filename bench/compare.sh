#!/usr/bin/env bash
# Speed of this tree against commit REF, measured as ratios in one run.
#
#   bench/compare.sh REF [PAIRS]
#
# Builds REF in a scratch git worktree (release, with ccache when present) and this
# tree's build (BUILD, default ./build), then renders this tree's built-in song (as a
# file, so REF plays it too), the 64-voice stress song (bench/stress64.song), the
# end-to-end tests' mix and sections songs and an imported MIDI file (MIDI, default
# one of the openttd-openmsx package's when installed) with both binaries in
# alternation, PAIRS times each (default 5; the order inside a pair alternates as well), and
# checks that both write the same bytes. Prints, per song, the ratios REF / this tree
# of CPU time (this tree on one thread) and of wall time (this tree with its default
# threads), as min / median / max over the pairs, and the stress song's
# voice-seconds per CPU-second for both; then this tree's default threads against
# its own --threads 1, CPU and wall (above 1: the threads cost more than they
# save). The machine may be busy: ratios of alternated runs hold up far better than
# single timings; the load is printed beside each song.
set -euo pipefail
ref=${1:?usage: bench/compare.sh REF [PAIRS]}
pairs=${2:-5}
src=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$src/build}
jobs=${JOBS:-2}
# Scratch inside the build folder, so that ccache (with CCACHE_BASEDIR above the
# source) shares the reference's objects between runs and with other trees.
mkdir -p "$build"
work=$(mktemp -d "$build/compare.XXXXXX")
refTree="$work/ref"
cleanup() {
  git -C "$src" worktree remove --force "$refTree" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(dirname "$src")}
fi

echo "building $ref ..." >&2
git -C "$src" worktree add --detach "$refTree" "$ref" >/dev/null 2>&1
cmake -S "$refTree" -B "$work/ref-build" -G Ninja -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" >/dev/null
cmake --build "$work/ref-build" -j "$jobs" --target orlundfey >/dev/null
echo "building this tree ..." >&2
[[ -f $build/build.ninja ]] || cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" >/dev/null
cmake --build "$build" -j "$jobs" --target orlundfey orlundfey-songc >/dev/null
refBin="$work/ref-build/orlundfey"
newBin="$build/orlundfey"
"$build/tools/orlundfey-songc" "$src/bench/stress64.song" -o "$work/stress64.bin"
# This tree's song as a file, so that both binaries play the same song whatever REF
# carries built in.
"$build/tools/orlundfey-songc" "$src/song/orlundfey.song" -o "$work/builtin.bin"
# A song-like piece of the end-to-end tests, and an imported MIDI file when its Debian
# package is there (MIDI: another file, or none with MIDI=).
"$build/tools/orlundfey-songc" "$src/tests/e2e/songs/mix.song" -o "$work/mix.bin"
"$build/tools/orlundfey-songc" "$src/tests/e2e/songs/sections.song" -o "$work/sections.bin"
songs=(builtin stress64 mix sections)
midi=${MIDI-/usr/share/games/openttd/baseset/openmsx/tttheme2.mid}
if [[ -n $midi && -f $midi ]] && "$build/tools/orlundfey-songc" "$midi" -o "$work/midi.bin" 2>/dev/null; then
  songs+=(midi)
fi

# run LABEL BIN ARGS...: renders, appends "wall cpu" to $work/LABEL.
run() {
  local label=$1 bin=$2
  shift 2
  local TIMEFORMAT='%R %U %S'
  local t
  t=$( { time "$bin" render --seed 1 "$@" >/dev/null 2>&1; } 2>&1 )
  awk '{ printf "%s %.3f\n", $1, $2 + $3 }' <<<"$t" >>"$work/$label"
}

stats() {  # file column: min median max of the column
  sort -g -k1,1 <(awk -v c="$2" '{ print $c }' "$1") | awk '{ v[NR] = $1 } END {
    m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%.2f / %.2f / %.2f", v[1], m, v[NR] }'
}

for song in "${songs[@]}"; do
  args=(--song "$work/$song.bin")
  : >"$work/ratios-$song"
  for ((p = 0; p < pairs; p++)); do
    rm -f "$work/r" "$work/n1" "$work/nt"
    if ((p % 2 == 0)); then
      run r "$refBin" "${args[@]}" -o "$work/ref.wav"
      run n1 "$newBin" "${args[@]}" --threads 1 -o "$work/new.wav"
      run nt "$newBin" "${args[@]}" -o "$work/new-t.wav"
    else
      run nt "$newBin" "${args[@]}" -o "$work/new-t.wav"
      run n1 "$newBin" "${args[@]}" --threads 1 -o "$work/new.wav"
      run r "$refBin" "${args[@]}" -o "$work/ref.wav"
    fi
    cmp -s "$work/ref.wav" "$work/new.wav" || { echo "FAIL: $song renders differ from $ref" >&2; exit 1; }
    cmp -s "$work/ref.wav" "$work/new-t.wav" || { echo "FAIL: $song threaded render differs" >&2; exit 1; }
    read -r rw rc <"$work/r"
    read -r nw nc <"$work/n1"
    read -r tw tc <"$work/nt"
    awk -v rw="$rw" -v rc="$rc" -v nw="$nw" -v nc="$nc" -v tw="$tw" -v tc="$tc" \
      'BEGIN { printf "%.4f %.4f %.4f %.4f %.4f %.4f %.4f\n", rc / nc, rw / tw, rc, nc, tc, tc / nc, tw / nw }' \
      >>"$work/ratios-$song"
  done
  echo "$song ($pairs pairs, $ref / this tree; min / median / max; load $(cut -d' ' -f1-3 /proc/loadavg)):"
  echo "  CPU time ratio, one thread:     $(stats "$work/ratios-$song" 1)"
  echo "  wall time ratio, default threads: $(stats "$work/ratios-$song" 2)"
  echo "  this tree, default threads / --threads 1: CPU $(stats "$work/ratios-$song" 6), wall $(stats "$work/ratios-$song" 7)"
  if [[ $song == stress64 ]]; then
    seconds=$(( ($(stat -c %s "$work/ref.wav") - 44) / 4 ))
    awk -v f="$seconds" '{ r += 64 * f / 44100 / $3; n += 64 * f / 44100 / $4 } END {
      printf "  voice-seconds per CPU-second (mean): %s %.0f, this tree %.0f\n", "ref", r / NR, n / NR }' \
      "$work/ratios-$song"
  fi
done
