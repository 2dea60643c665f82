#!/usr/bin/env bash
# Runs the real player window under Xvfb with openbox and drives it with xdotool:
# geometry and centring, button text changes, dragging by the surface, Render Wave
# writing a correct WAV, Escape and Alt+F4 ending the program. Saves a screenshot
# to $ORL_SCREENSHOT when that is set.
set -euo pipefail

bin=$(readlink -f "$1")
for tool in Xvfb openbox xdotool import compare convert python3; do
  command -v "$tool" >/dev/null || { echo "window test: missing $tool (run scripts/install-deps.sh)"; exit 1; }
done

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "window test: $*"; exit 1; }

# A display number that is free: let Xvfb choose and tell us.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
exec 3>&-
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start"
export DISPLAY=":$(head -n1 "$work/display")"
openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)
sleep 1

export SDL_AUDIODRIVER=dummy
start_player() {
  (cd "$work" && exec "$bin" >"$work/player.out" 2>"$work/player.err") &
  player=$!
  pids+=("$player")
  wid=$(timeout 20 xdotool search --sync --onlyvisible --name '^Vastmerel - Orlundfey$' | head -n1) ||
    fail "the window did not appear: $(cat "$work/player.err")"
  sleep 0.5
}

geometry() {
  eval "$(xdotool getwindowgeometry --shell "$wid")"
  echo "$X $Y $WIDTH $HEIGHT"
}

# Crops a region of the window (window coordinates) from a screenshot of the screen.
shot() {  # name x y w h
  local gx gy
  read -r gx gy _ _ < <(geometry)
  import -window root "$work/screen.png"
  convert "$work/screen.png" -crop "$4x$5+$((gx + $2))+$((gy + $3))" +repage "$work/$1.png"
}

differs() { [ "$(compare -metric AE "$work/$1.png" "$work/$2.png" null: 2>&1 || true)" != "0" ]; }

wait_exit() {
  for _ in $(seq 100); do kill -0 "$player" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$player" 2>/dev/null && fail "the program did not end"
  wait "$player" || fail "the program ended with status $?"
}

start_player

# Centred on a 1024 x 768 screen, 280 x 66.
read -r x y w h < <(geometry)
[ "$x $y $w $h" = "372 351 280 66" ] || fail "window geometry is $x,$y ${w}x$h, expected 372,351 280x66"

# The play button sits at client (10, 9), inside a three-pixel frame.
xdotool mousemove --window "$wid" 63 22
sleep 0.3
shot play 13 12 100 21
xdotool click 1
sleep 0.5
shot stop 13 12 100 21
differs play stop || fail "the play button did not change its text"
xdotool click 1
sleep 0.5
shot play-again 13 12 100 21
differs play play-again && fail "the button did not return to Play"

# Dragging the window by its surface (between the render button and the progress bar).
xdotool mousemove --window "$wid" 116 40 mousedown 1
for step in 1 2 3 4 5 6; do xdotool mousemove_relative -- 10 7; sleep 0.05; done
xdotool mouseup 1
sleep 0.5
read -r x2 y2 _ _ < <(geometry)
[ "$x2" -gt "$x" ] && [ "$y2" -gt "$y" ] || fail "dragging did not move the window ($x,$y -> $x2,$y2)"

# Render Wave: the file appears in the current directory with the song's length.
xdotool mousemove --window "$wid" 63 46 click 1
wav="$work/Vastmerel - Orlundfey.wav"
for _ in $(seq 600); do [ -f "$wav" ] && break; sleep 0.2; done
[ -f "$wav" ] || fail "Render Wave wrote no file"
sleep 0.5
samples=$("$bin" events | awk '/^ticks /{print $4}')
python3 - "$wav" "$samples" <<'EOF' || fail "the WAV file is not as expected"
import struct, sys, os
path, frames = sys.argv[1], int(sys.argv[2])
data = open(path, 'rb').read()
riff, size, wave, fmt, fsize, tag, ch, rate, bps, align, bits, dtag, dsize = struct.unpack('<4sI4s4sIHHIIHH4sI', data[:44])
assert (riff, wave, fmt, dtag) == (b'RIFF', b'WAVE', b'fmt ', b'data'), 'chunk ids'
assert (fsize, tag, ch, rate, bps, align, bits) == (16, 1, 2, 44100, 176400, 4, 16), 'format'
assert dsize == 4 * frames, f'data size {dsize} for {frames} frames'
assert size == dsize + 36 and len(data) == 44 + dsize, 'sizes'
EOF

# After an export the progress bar stays full: the state shown in the README.
if [ -n "${ORL_SCREENSHOT:-}" ]; then
  xdotool mousemove --window "$wid" 200 60
  sleep 0.3
  shot window 0 0 280 66
  cp "$work/window.png" "$ORL_SCREENSHOT"
fi

# Escape ends the program.
xdotool key Escape
wait_exit

# So does Alt+F4 through the window manager.
start_player
xdotool windowactivate --sync "$wid" key --clearmodifiers alt+F4
wait_exit

echo "window test: passed"
