# Sourced by end-to-end scripts called as `script <orlundfey> <source-dir>`: sets bin,
# src and a scratch folder work (removed on exit), and offers render_test_song NAME,
# which compiles tests/e2e/songs/NAME.song with the song compiler and renders it with a
# fixed seed into $work/NAME.wav and the float frames into $work/NAME.raw.
bin=$(readlink -f "$1")
src=$(readlink -f "$2")
songc="$(dirname "$bin")/tools/orlundfey-songc"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

render_test_song() {
  "$songc" "$src/tests/e2e/songs/$1.song" -o "$work/$1.bin"
  "$bin" render --song "$work/$1.bin" --output "$work/$1.wav" --float "$work/$1.raw" --seed 1 >"$work/render.log" 2>&1
}
