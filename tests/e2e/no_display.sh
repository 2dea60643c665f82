#!/usr/bin/env bash
# `orlundfey` without a display it can show a window on: one line that says so and
# points at `render` and `play`, status 4, at once; never an invisible
# window waiting for an Escape nobody can press.
set -u
bin=$(readlink -f "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "no-display test: $*" >&2; exit 1; }

# A display number with no server behind it.
absent=
for n in $(seq 917 999); do
  [[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock ]] || { absent=":$n"; break; }
done

cases=(
  "no display variables|"
  "SDL's offscreen driver|SDL_VIDEODRIVER=offscreen"
  "SDL's dummy driver|SDL_VIDEODRIVER=dummy"
  "an X display nobody serves|DISPLAY=$absent"
  "a Wayland socket nobody serves|WAYLAND_DISPLAY=orl-absent-$$ XDG_RUNTIME_DIR=$work"
)
for c in "${cases[@]}"; do
  name=${c%%|*}
  read -r -a vars <<<"${c#*|}"
  # Wall time and the processor time the program used: it must not wait for anything
  # (the second), and must be done quickly even on a busy machine (the first).
  TIMEFORMAT='%R %U %S'
  { time (cd "$work" && env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER "${vars[@]}" SDL_AUDIODRIVER=dummy \
    timeout 10 "$bin" >"$work/out" 2>"$work/err"); } 2>"$work/time"
  rc=$?
  read -r real user sys <"$work/time"
  ms=$(awk -v r="$real" 'BEGIN {printf "%d", r * 1000}')
  cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN {printf "%d", (u + s) * 1000}')
  [[ $rc != 124 ]] || fail "$name: still running after 10 s"
  [[ $rc == 4 ]] || fail "$name: exited $rc, expected 4; stderr: $(cat "$work/err")"
  ((ms < 3000 && cpu < 1000)) || fail "$name: took $ms ms ($cpu ms of processor time)"
  [[ ! -s $work/out ]] || fail "$name: wrote to stdout: $(cat "$work/out")"
  [[ $(wc -l <"$work/err") == 1 ]] || fail "$name: expected one line on stderr, got: $(cat "$work/err")"
  grep -q "^orlundfey: no display" "$work/err" || fail "$name: the message does not say there is no display: $(cat "$work/err")"
  grep -q "orlundfey render" "$work/err" && grep -q "orlundfey play" "$work/err" ||
    fail "$name: the message does not point at render and play: $(cat "$work/err")"
  echo "$name: $(cat "$work/err") [${ms} ms, ${cpu} ms of processor time]"
done
echo "no-display test: passed"
