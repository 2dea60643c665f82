#!/usr/bin/env bash
# Runs the Windows player under Wine on Xvfb with openbox and drives it with xdotool:
# the window's geometry and centring, Play -> Stop -> Play, the label saying that no
# sound device is there (Wine here has none, so DirectSound fails and the program
# must carry on), Render Wave writing the song's WAV into the current directory,
# Escape and Alt+F4 ending the program with status 0. Saves a screenshot to
# $ORL_SCREENSHOT when that is set. Called as `window.sh <orlundfey.exe> <source-dir>`.
set -euo pipefail

exe=$(readlink -f "$1")
src=$(readlink -f "$2")
host=${ORL_HOST_BUILD:?ORL_HOST_BUILD must name the native build tree}
run="$src/scripts/wine-run.sh"
for tool in Xvfb openbox xdotool import compare convert python3; do
  command -v "$tool" >/dev/null || { echo "window test: missing $tool (run scripts/install-deps.sh)"; exit 1; }
done

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  [ -d "$work/wine" ] && WINEPREFIX="$work/wine" "$(command -v wineserver || echo /usr/lib/wine/wineserver64)" -k 2>/dev/null
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
# A prefix of its own: Wine's desktop process belongs to a prefix's server and keeps the
# display of whichever program started it; beside other Wine tests without a display,
# the window would open where no one can see it.
export WINEPREFIX="$work/wine"
fail() { echo "window test: $*"; [ -n "${ORL_KEEP:-}" ] && cp "$work"/*.png "$ORL_KEEP"/; exit 1; }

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

start_player() {
  (cd "$work" && exec "$run" "$exe" >"$work/player.out" 2>"$work/player.err") &
  player=$!
  pids+=("$player")
  # Wine's first start in a fresh prefix takes a while, longer beside other tests.
  # One search at a time, retried: xdotool walks every window, and one that vanishes
  # during the walk (Wine makes and drops many while starting) ends that search.
  wid=
  for _ in $(seq 360); do
    wid=$(xdotool search --onlyvisible --name '^Vastmerel - Orlundfey$' 2>/dev/null | head -n1 || true)
    [ -n "$wid" ] && break
    sleep 0.5
  done
  [ -n "$wid" ] || fail "the window did not appear: $(cat "$work/player.err")"
  sleep 1
}

geometry() {
  eval "$(xdotool getwindowgeometry --shell "$wid")"
  echo "$X $Y $WIDTH $HEIGHT"
}

shot() {  # name x y w h, in window coordinates
  local gx gy
  read -r gx gy _ _ < <(geometry)
  import -window root "$work/screen.png"
  convert "$work/screen.png" -crop "$4x$5+$((gx + $2))+$((gy + $3))" +repage "$work/$1.png"
}

differs() { [ "$(compare -metric AE "$work/$1.png" "$work/$2.png" null: 2>&1 || true)" != "0" ]; }

wait_exit() {
  for _ in $(seq 150); do kill -0 "$player" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$player" 2>/dev/null && fail "the program did not end"
  wait "$player" || fail "the program ended with status $?"
}

start_player

read -r x y w h < <(geometry)
[ "$x $y $w $h" = "372 351 280 66" ] || fail "window geometry is $x,$y ${w}x$h, expected 372,351 280x66"

# Controls sit in the client area, inside the border and the sunken client edge (3 pixels).
# The button's text is compared inside its focus rectangle, which a click brings.
xdotool mousemove --window "$wid" 63 22
sleep 0.3
shot play 18 16 90 14
shot label 121 13 149 17
xdotool click 1
sleep 0.7
shot stop 18 16 90 14
shot label-after 121 13 149 17
differs play stop || fail "the play button did not change its text"
differs label label-after || fail "the label did not say that there is no sound device"
xdotool click 1
sleep 0.7
shot play-again 18 16 90 14
differs play play-again && fail "the button did not return to Play"

# Render Wave: the file appears in the current directory with the song's length.
xdotool mousemove --window "$wid" 63 46 click 1
wav="$work/Vastmerel - Orlundfey.wav"
for _ in $(seq 900); do [ -f "$wav" ] && break; sleep 0.2; done
[ -f "$wav" ] || fail "Render Wave wrote no file"
sleep 1
samples=$("$host/orlundfey" events | awk '/^ticks /{print $4}')
python3 - "$wav" "$samples" <<'PY' || fail "the WAV file is not as expected"
import struct, sys
path, frames = sys.argv[1], int(sys.argv[2])
data = open(path, 'rb').read()
riff, size, wave, fmt, fsize, tag, ch, rate, bps, align, bits, dtag, dsize = struct.unpack('<4sI4s4sIHHIIHH4sI', data[:44])
assert (riff, wave, fmt, dtag) == (b'RIFF', b'WAVE', b'fmt ', b'data'), 'chunk ids'
assert (fsize, tag, ch, rate, bps, align, bits) == (16, 1, 2, 44100, 176400, 4, 16), 'format'
assert dsize == 4 * frames, f'data size {dsize} for {frames} frames'
assert size == dsize + 36 and len(data) == 44 + dsize, 'sizes'
PY

# The state shown in the README: after an export, the progress bar full.
if [ -n "${ORL_SCREENSHOT:-}" ]; then
  xdotool mousemove --window "$wid" 200 60
  sleep 0.3
  shot window 0 0 280 66
  cp "$work/window.png" "$ORL_SCREENSHOT"
fi

xdotool key Escape
wait_exit

start_player
xdotool windowactivate --sync "$wid" key --clearmodifiers alt+F4
wait_exit

echo "window test under Wine: passed"
