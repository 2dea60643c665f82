#!/usr/bin/env bash
# Every client reaches the engine through its public header (include/orlundfey/) alone:
# no source outside the engine library (synth/, lib/) includes a header of synth/.
# The engine's own tests, benchmarks and fuzz targets may look beneath the door. The
# song compiler (tools/songlib/) still writes patch bytes and names parameters through
# the synthesizer's tables; its files are listed below one by one, so that no other
# file starts to.
#
# Usage: clients_use_the_header.sh SOURCE_DIR
set -u
src=${1:?usage: $0 SOURCE_DIR}
cd "$src" || exit 2

allowed='^(synth|lib|tests|bench|fuzz)/'
pending=(
  tools/songlib/gm_set.cpp
  tools/songlib/midi_import.cpp
  tools/songlib/song.h
  tools/songlib/song_names.h
  tools/songlib/song_parser.h
)

found=$(find . -path ./build -prune -o -path './build-*' -prune -o -path ./.git -prune -o \
          \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) -print |
        sed 's|^\./||' | sort |
        while read -r f; do
          [[ $f =~ $allowed ]] && continue
          grep -Hn '^[[:space:]]*#[[:space:]]*include[[:space:]]*"synth/' "$f"
        done)
for f in "${pending[@]}"; do
  found=$(printf '%s\n' "$found" | grep -v "^$f:")
done
found=$(printf '%s\n' "$found" | sed '/^$/d')
if [ -n "$found" ]; then
  echo "FAIL: clients include the synthesizer's headers instead of orlundfey/engine.h:" >&2
  printf '  %s\n' "$found" >&2
  exit 1
fi
echo "every client goes through orlundfey/engine.h (${#pending[@]} song compiler files pending)"
