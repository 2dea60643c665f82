#!/usr/bin/env bash
# Renders the built-in song with the command line as a user would, and reports the
# wall time, the speed as a multiple of real time and the peak resident memory.
# Usage: scripts/measure-render.sh path/to/orlundfey
set -eu
bin=$(realpath "${1:?usage: $0 path/to/orlundfey}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [[ -x /usr/bin/time ]]; then
  /usr/bin/time -f '%e %M' -o "$work/time" "$bin" render --seed 1 -o "$work/song.wav" 2>"$work/err"
  read -r seconds kib <"$work/time"
else
  start=$(date +%s.%N)
  "$bin" render --seed 1 -o "$work/song.wav" 2>"$work/err"
  seconds=$(echo "$(date +%s.%N) - $start" | bc)
  kib="?"
fi
frames=$(( ($(stat -c %s "$work/song.wav") - 44) / 4 ))
awk -v f="$frames" -v s="$seconds" -v k="$kib" 'BEGIN {
  song = f / 44100
  printf "render: %d frames (%.1f s of song) in %.2f s wall, %.1fx real time, peak RSS %s KiB\n",
         f, song, s, (s > 0 ? song / s : 0), k
}'
