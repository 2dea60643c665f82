#!/usr/bin/env bash
# Runs a Windows program under Wine with a throwaway prefix: WINEPREFIX if set, else
# .wine beside the program's build tree (the first directory upwards holding a
# CMakeCache.txt), created with wineboot on first use. Wine's own chatter is
# silenced; the program's output and exit status pass through.
set -euo pipefail

[ $# -ge 1 ] || { echo "usage: wine-run.sh PROGRAM.exe [ARGS...]" >&2; exit 2; }
wine=$(command -v wine64 || true)
[ -n "$wine" ] || { [ -x /usr/lib/wine/wine64 ] && wine=/usr/lib/wine/wine64; }
[ -n "$wine" ] || { echo "wine-run.sh: wine64 is not installed (run scripts/install-deps.sh)" >&2; exit 2; }

if [ -z "${WINEPREFIX:-}" ]; then
  dir=$(dirname "$(readlink -f "$1")")
  while [ "$dir" != / ] && [ ! -f "$dir/CMakeCache.txt" ]; do dir=$(dirname "$dir"); done
  [ "$dir" != / ] || dir=$(dirname "$(readlink -f "$1")")
  export WINEPREFIX="$dir/.wine"
fi
export WINEDEBUG=${WINEDEBUG:--all}
export WINEARCH=win64
# No desktop integration, no Mono or Gecko prompts: nothing here needs them.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:+$WINEDLLOVERRIDES;}mscoree,mshtml=;winemenubuilder.exe=d"

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  # One process at a time creates the prefix; the others wait for it.
  (
    flock 9
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      "$wine" wineboot --init </dev/null >/dev/null 2>&1 || true
      "$(command -v wineserver || echo /usr/lib/wine/wineserver64)" -w </dev/null >/dev/null 2>&1 || true
    fi
  ) 9>"$WINEPREFIX.lock"
fi

# The server outlives the program and keeps whatever output it inherited open: one
# started by the program would hold a test runner's pipe until every other Wine
# program ended. Started here, it holds nothing.
wineserver_bin=$(command -v wineserver || echo /usr/lib/wine/wineserver64)
"$wineserver_bin" </dev/null >/dev/null 2>&1 || true

exec "$wine" "$@"
