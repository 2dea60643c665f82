#!/usr/bin/env bash
# Every client reaches the engine through its public header (include/orlundfey/) alone:
# no source outside the engine library (synth/, lib/) includes a header of synth/.
# The engine's own tests, benchmarks and fuzz targets may look beneath the door.
#
# Usage: clients_use_the_header.sh SOURCE_DIR
set -u
src=${1:?usage: $0 SOURCE_DIR}
cd "$src" || exit 2

allowed='^(synth|lib|tests|bench|fuzz)/'

found=$(find . -path ./build -prune -o -path './build-*' -prune -o -path ./.git -prune -o \
          \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) -print |
        sed 's|^\./||' | sort |
        while read -r f; do
          [[ $f =~ $allowed ]] && continue
          grep -Hn '^[[:space:]]*#[[:space:]]*include[[:space:]]*"synth/' "$f"
        done)
found=$(printf '%s\n' "$found" | sed '/^$/d')
if [ -n "$found" ]; then
  echo "FAIL: clients include the synthesizer's headers instead of orlundfey/engine.h:" >&2
  printf '  %s\n' "$found" >&2
  exit 1
fi
echo "every client goes through orlundfey/engine.h"
