#!/usr/bin/env bash
# The window's and the sound output's libraries (SDL2, SDL2_ttf, libX11, libXi) are
# opened only when the window or the sound output is used: the programs do not name
# them to the loader, the commands that need neither map none of them, a render works
# on a machine without them, and the window and play say in one line which library and
# package are missing.
set -u
source "$(dirname "$0")/lib/render-song.sh"
fail() { echo "gui-libraries test: $*" >&2; exit 1; }
libraries='libSDL2-2\.0\.so|libSDL2_ttf-2\.0\.so|libX11\.so|libXi\.so'

"$songc" "$src/tests/e2e/songs/mix.song" -o "$work/mix.bin" || fail "the song compiler failed"
for program in "$bin" "$songc"; do
  needed=$(readelf -d "$program" | grep NEEDED) || fail "readelf -d $program failed"
  ! grep -E "$libraries" <<<"$needed" || fail "$(basename "$program") names them to the loader"
done

# Every library the loader maps, including those opened later, is in its LD_DEBUG trace.
commands=(
  "render|render --song $work/mix.bin --output $work/trace.wav --seed 1"
  "info|info --song $work/mix.bin"
  "events|events --song $work/mix.bin"
  "help|--help"
  "version|--version"
  "song compiler|$songc $src/tests/e2e/songs/mix.song -o $work/trace.bin"
)
for c in "${commands[@]}"; do
  name=${c%%|*}
  read -r -a args <<<"${c#*|}"
  [[ $name == "song compiler" ]] && run=("${args[@]}") || run=("$bin" "${args[@]}")
  LD_DEBUG=files LD_DEBUG_OUTPUT="$work/ld" "${run[@]}" >/dev/null 2>"$work/err" ||
    fail "$name: exited $?: $(cat "$work/err")"
  ! cat "$work"/ld.* | grep -E "file=($libraries)" | head -n 1 | grep . || fail "$name: loaded the library above"
  rm -f "$work"/ld.*
done
echo "no GUI or sound library named or loaded by the render, info, events, --help, --version or the song compiler"

# A machine without them: each library file replaced by an empty one, in a mount
# namespace of this test's own (77 where the system allows none).
without() {
  local hide=$1
  shift
  unshare -rm bash -c '
    for lib in '"$hide"'; do
      path=$(ldconfig -p | awk -v l="$lib" '\''$1 == l && /x86-64/ {print $NF}'\'' | head -n 1)
      [[ -n $path ]] || exit 0  # not installed here: already absent
      mount --bind /dev/null "$(readlink -f "$path")" || exit 90
    done
    exec "$@"' bash "$@"
}
unshare -rm true 2>/dev/null || { echo "gui-libraries test: no mount namespace here, skipped"; exit 77; }
all="libSDL2-2.0.so.0 libSDL2_ttf-2.0.so.0 libX11.so.6 libXi.so.6"

render=(render --song "$work/mix.bin" --seed 1)
"$bin" "${render[@]}" --output "$work/with.wav" >/dev/null 2>&1 || fail "the reference render failed"
without "$all" "$bin" "${render[@]}" --output "$work/without.wav" >/dev/null 2>"$work/err" ||
  fail "render without the libraries exited $?: $(cat "$work/err")"
cmp -s "$work/with.wav" "$work/without.wav" || fail "render without the libraries wrote other bytes"

# What is hidden | the command | its status | what its message must say.
cases=(
  "$all|window|4|cannot open the player window: libSDL2-2.0.so.0 not found (install libsdl2-2.0-0)"
  "libSDL2_ttf-2.0.so.0|window|4|window: libSDL2_ttf-2.0.so.0 not found (install libsdl2-ttf-2.0-0)"
  "$all|play|3|no sound device to play on (libSDL2-2.0.so.0 not found (install libsdl2-2.0-0))"
)
for c in "${cases[@]}"; do
  IFS='|' read -r hide command status message <<<"$c"
  [[ $command == window ]] && args=() || args=(play --song "$work/mix.bin")
  # A display named, so that the window gets as far as its libraries.
  (cd "$work" && without "$hide" env DISPLAY=:917 SDL_AUDIODRIVER=dummy timeout 20 "$bin" "${args[@]}" \
    >"$work/out" 2>"$work/err")
  rc=$?
  [[ $rc == 90 ]] && fail "$command: could not hide $hide"
  [[ $rc == "$status" ]] || fail "$command without $hide: exited $rc, expected $status: $(cat "$work/err")"
  grep -qF "orlundfey: " "$work/err" && grep -qF "$message" "$work/err" ||
    fail "$command without $hide: the message does not say '$message': $(cat "$work/err")"
  [[ $command == play ]] || [[ $(wc -l <"$work/err") == 1 ]] || fail "$command: more than one line: $(cat "$work/err")"
  echo "$command without $hide: $(head -n 1 "$work/err")"
done
echo "gui-libraries test: passed"
