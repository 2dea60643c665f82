#!/usr/bin/env bash
# Runs every fuzz target for a while, one after the other.
#   fuzz/run.sh <build-dir> [seconds-per-target] [target...]
# Each target starts from its committed corpus (fuzz/corpus/<target>) and keeps what it
# finds in <build-dir>/fuzz-work/<target>; a crash leaves its input in
# <build-dir>/fuzz-work/crashes/ and makes this script fail.
set -u
build=${1:?usage: fuzz/run.sh <build-dir> [seconds] [target...]}
seconds=${2:-60}
shift $(( $# >= 2 ? 2 : $# ))
here=$(cd "$(dirname "$0")" && pwd)
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(song_image sequencer render events midi midi_reader song_text song_roundtrip song_file plugin_midi plugin_sound)

work="$build/fuzz-work"
mkdir -p "$work/crashes"

# Seeds beyond the committed corpora, gathered afresh into $work/seeds/<target>: real
# MIDI files from Debian packages (the fuzz set installs them), this tree's song texts,
# and for the round trip the song images of the image corpus; the targets that take a
# file by content (song_file, plugin_sound) get all three kinds.
src=$(cd "$here/.." && pwd)
seeds() {  # target -> the seed directory (maybe empty)
  local dir="$work/seeds/$1"
  rm -rf "$dir"
  mkdir -p "$dir"
  local midi=false text=false images=false
  case "$1" in
    midi | midi_reader) midi=true ;;
    song_text) text=true ;;
    song_roundtrip) images=true ;;
    song_file | plugin_sound) midi=true text=true images=true ;;
  esac
  if $midi; then
    dpkg -L mma openttd-openmsx pianobooster freedink-data 2>/dev/null | grep -iE '\.midi?$' |
      while read -r f; do [ -f "$f" ] && cp "$f" "$dir/$(echo "$f" | tr / _)"; done
  fi
  if $text; then
    for f in "$src"/song/*.song "$src"/tests/e2e/songs/*.song "$src"/tools/gm/*.song; do
      [ -f "$f" ] && cp "$f" "$dir/$(basename "$f")"
    done
  fi
  if $images; then cp "$here"/corpus/song_image/* "$dir/" 2>/dev/null; fi
  echo "$dir"
}
# Real MIDI files and song texts are longer than images need to be.
max_len() { case "$1" in midi | midi_reader | song_text | song_file | plugin_sound) echo 131072 ;; *) echo 16384 ;; esac; }
# Importing a MIDI file renders part of it to measure its loudness and ring-out (in the
# fuzz build a short excerpt, about a second of work for a long file under the
# sanitizers, and many times that at nice 19 on a busy machine, since the limit is
# wall time): the targets that import are given more time per input before an input
# counts as a hang.
timeout_for() { case "$1" in midi | song_file | plugin_sound) echo 120 ;; *) echo 25 ;; esac; }

failed=()
for t in "${targets[@]}"; do
  mkdir -p "$work/$t" "$here/corpus/$t"
  echo "== fuzz_$t for ${seconds}s"
  if ! "$build/fuzz/fuzz_$t" "$work/$t" "$here/corpus/$t" "$(seeds "$t")" \
      -max_total_time="$seconds" -max_len="$(max_len "$t")" -timeout="$(timeout_for "$t")" -rss_limit_mb=4096 -print_final_stats=1 \
      -artifact_prefix="$work/crashes/$t-" 2>"$work/$t.log"; then
    failed+=("$t")
    grep -E "ERROR|SUMMARY|runtime error" "$work/$t.log" | head -5
    echo "   log: $work/$t.log"
  fi
  grep -E "stat::number_of_executed_units|stat::peak_rss_mb" "$work/$t.log" | sed 's/^/   /'
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: findings in: ${failed[*]} (inputs in $work/crashes/)"
  exit 1
fi
echo "fuzz: all targets ran clean"
