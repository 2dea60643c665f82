#!/usr/bin/env bash
# Runs the real player window under Xvfb with openbox and drives it with xdotool:
# geometry and centring, button text changes, dragging by the surface, Render Wave
# writing a correct WAV and printing its path, Escape and Alt+F4 ending the program.
# Saves a screenshot to $ORL_SCREENSHOT when that is set.
#
# Every step waits for what it expects to see, with a deadline, and a failure
# prints what was seen last. The window is found through the window manager's
# client list, not by walking the window tree: a walk asks about every window on
# the server, and one that goes away between the listing and the question (SDL's
# short-lived probe windows while it starts) ends the walk with BadWindow.
set -euo pipefail

bin=$(readlink -f "$1")
for tool in Xvfb openbox xdotool xprop xwininfo import compare convert python3; do
  command -v "$tool" >/dev/null || { echo "window test: missing $tool (run scripts/install-deps.sh test)"; exit 1; }
done

work=$(mktemp -d)
pids=()
cleanup() {
  [ -n "${DISPLAY:-}" ] && xdotool keyup Escape 2>/dev/null || true
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "window test: $*"; exit 1; }

# wait_until SECONDS WHAT COMMAND...: runs the command every 0.1 s until it succeeds.
# The command writes what it observed to $work/seen; a timeout reports it.
wait_until() {
  local seconds=$1 what=$2
  shift 2
  local deadline=$((SECONDS + seconds))
  : >"$work/seen"
  until "$@"; do
    if ((SECONDS >= deadline)); then
      fail "$what (after ${seconds} s; seen: $(tr '\n' ' ' <"$work/seen"))"
    fi
    sleep 0.1
  done
}

# A display number that is free: let Xvfb choose and tell us.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
exec 3>&-
display_ready() { [ -s "$work/display" ] || { echo "no display number yet; $(cat "$work/xvfb.log")" >"$work/seen"; return 1; }; }
wait_until 20 "Xvfb did not start" display_ready
export DISPLAY=":$(head -n1 "$work/display")"

openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)
wm_ready() { xprop -root _NET_SUPPORTING_WM_CHECK >"$work/seen" 2>&1 && grep -q 'window id' "$work/seen"; }
wait_until 20 "openbox did not take over the screen" wm_ready

export SDL_AUDIODRIVER=dummy

# The hex colour of a pixel of the screen, in window coordinates.
screen_shot() { import -window root "$work/screen.png"; }
pixel() {  # x y (after screen_shot)
  convert "$work/screen.png" -format "%[hex:p{$((gx + $1)),$((gy + $2))}]" info:
}

geometry() {
  local X Y WIDTH HEIGHT SCREEN WINDOW
  eval "$(xdotool getwindowgeometry --shell "$wid")"
  echo "$X $Y $WIDTH $HEIGHT"
}

# The player's window: managed, titled, viewable and drawn (its dark outer border).
player_window_ready() {
  local list id name
  if ! kill -0 "$player" 2>/dev/null; then
    echo "the program ended: $(cat "$work/player.err")" >"$work/seen"
    return 1
  fi
  list=$(xprop -root -notype _NET_CLIENT_LIST 2>&1) || { echo "$list" >"$work/seen"; return 1; }
  echo "client list: ${list#*#}" >"$work/seen"
  for id in $(grep -o '0x[0-9a-f]*' <<<"$list"); do
    name=$(xprop -id "$id" -notype _NET_WM_NAME 2>/dev/null) || continue
    echo "$id: $name" >>"$work/seen"
    [[ $name == *'"Vastmerel - Orlundfey"'* ]] || continue
    xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable' || { echo "$id: not viewable" >>"$work/seen"; continue; }
    wid=$id
    read -r gx gy _ _ < <(geometry) || continue
    screen_shot
    local corner
    corner=$(pixel 0 0)
    echo "$id at $gx,$gy, corner pixel $corner" >>"$work/seen"
    [ "$corner" = 646464 ]
    return
  done
  return 1
}

start_player() {
  (cd "$work" && exec "$bin" >"$work/player.out" 2>"$work/player.err") &
  player=$!
  pids+=("$player")
  wid=
  wait_until 30 "the window did not appear" player_window_ready
}

# Crops a region of the window (window coordinates) from the last screenshot and
# prints the colour of its top-left pixel.
crop() {  # name x y w h
  convert "$work/screen.png" -crop "$4x$5+$((gx + $2))+$((gy + $3))" +repage -write "$work/$1.png" \
    -format '%[hex:p{0,0}]' info:
}
same() { [ "$(compare -metric AE "$work/$1.png" "$work/$2.png" null: 2>&1 || true)" = "0" ]; }

# The play button sits at client (10, 9), inside a three-pixel frame: its border
# pixel at window (13, 12) tells its state; the render button's is at (13, 36).
readonly kHover=0078D7 kNormal=ADADAD
button_is() {  # name border-colour [reference-shot same|differs]
  screen_shot
  local border
  border=$(crop "$1" 13 12 100 21)
  echo "play button border $border" >"$work/seen"
  [ "$border" = "$2" ] || return 1
  [ $# -lt 3 ] && return 0
  if same "$1" "$3"; then echo "same face as $3" >>"$work/seen"; [ "$4" = same ]; else echo "face differs from $3" >>"$work/seen"; [ "$4" = differs ]; fi
}
render_button_is() {  # name [reference-shot]
  screen_shot
  local border
  border=$(crop "$1" 13 36 100 21)
  echo "render button border $border" >"$work/seen"
  [ "$border" = "$kNormal" ] || return 1
  [ $# -lt 2 ] && return 0
  same "$1" "$2" || { echo "face differs from $2" >>"$work/seen"; return 1; }
}

wait_exit() {
  ended() { ! kill -0 "$player" 2>/dev/null || { echo "still running" >"$work/seen"; return 1; }; }
  wait_until 20 "the program did not end" ended
  wait "$player" || fail "the program ended with status $?: $(cat "$work/player.err")"
}

start_player

# Centred on a 1024 x 768 screen, 280 x 66.
read -r x y w h < <(geometry)
[ "$x $y $w $h" = "372 351 280 66" ] || fail "window geometry is $x,$y ${w}x$h, expected 372,351 280x66"
wait_until 10 "the render button is not drawn as idle" render_button_is render-idle

# Play turns into Stop and back; the pointer stays on the button, so both shots show it hovered.
xdotool mousemove --window "$wid" 63 22
wait_until 10 "the play button did not show the pointer over it" button_is play "$kHover"
xdotool click 1
wait_until 10 "the play button did not change its text" button_is stop "$kHover" play differs
xdotool click 1
wait_until 10 "the button did not return to Play" button_is play-again "$kHover" play same

# Dragging the window by its surface (between the render button and the progress bar):
# the pointer moves on until the window manager has taken the drag and the window follows.
xdotool mousemove --window "$wid" 116 40 mousedown 1
moved() {
  xdotool mousemove_relative -- 10 7
  read -r x2 y2 _ _ < <(geometry)
  echo "window at $x2,$y2" >"$work/seen"
  [ "$x2" -gt "$x" ] && [ "$y2" -gt "$y" ]
}
wait_until 10 "dragging did not move the window from $x,$y" moved
xdotool mouseup 1
read -r gx gy _ _ < <(geometry)

# Render Wave: the file appears in the current directory with the song's length, and
# the button reads "Render Wave" again.
xdotool mousemove --window "$wid" 63 46 click 1 mousemove --window "$wid" 200 60
wav="$work/Vastmerel - Orlundfey.wav"
written() { [ -f "$wav" ] || { ls -A "$work" >"$work/seen"; return 1; }; }
wait_until 300 "Render Wave wrote no file" written
wait_until 30 "the render button did not return to its text" render_button_is render-after render-idle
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

# The button just clicked shows no focus ring; Tab moves the focus to Play and shows it,
# one pixel inside the button's border.
ring_at() {  # x y
  screen_shot
  local p
  p=$(pixel "$1" "$2")
  echo "pixel at $1,$2 is $p" >"$work/seen"
  [ "$p" = 0078D7 ]
}
! ring_at 15 38 || fail "the render button shows a focus ring after a click"
xdotool key --window "$wid" Tab
wait_until 10 "Tab did not show the focus ring on the play button" ring_at 15 14

# The window tells the terminal where the file went.
grep -qxF "$wav" "$work/player.out" || fail "Render Wave did not print the path it wrote: $(cat "$work/player.out")"

# After an export the progress bar stays full: the state shown in the README.
if [ -n "${ORL_SCREENSHOT:-}" ]; then
  crop window 0 0 280 66 >/dev/null
  cp "$work/window.png" "$ORL_SCREENSHOT"
fi

# Escape ends the program, even as a tap far shorter than the program's 15 ms between
# looks at the keyboard: the press is latched until it looks.
xdotool keydown Escape keyup Escape
wait_exit

# So does Alt+F4 through the window manager, once the window has the focus.
start_player
timeout 20 xdotool windowactivate --sync "$wid" ||
  fail "the window could not be activated (active window: $(xprop -root _NET_ACTIVE_WINDOW 2>&1))"
xdotool key --clearmodifiers alt+F4
wait_exit

echo "window test: passed"
