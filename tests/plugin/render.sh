#!/usr/bin/env bash
# The plugin renders a MIDI file (and a song text with the whole mix path) the same at
# every block size: 1, 64, 1000, 4096 and random sizes, at 44.1, 48 and 96 kHz, also with
# a second instance at another rate running beside it. At 44.1 kHz
# it renders exactly what `orlundfey render` renders from the same file with the same
# patches: the host sends each tick's events at the sample where the player's sequencer
# hands them to the engine, and the engine, like the player, renders up to an event and
# then takes it, heard from the next Frame boundary.
source "$(dirname "$0")/lib/common.sh"
need_host

make_midi "$work/tune.mid"
cp "$src/tests/e2e/songs/mix.song" "$work/mix.song"
for song in tune.mid mix.song; do
  "$bin" events "$work/$song" >"$work/$song.events"
  "$bin" render "$work/$song" -o "$work/$song.wav" --float "$work/$song.player.f32" --seed 1 >/dev/null 2>&1 ||
    fail "orlundfey render $song failed"
  for rate in 44100 48000 96000; do
    ref=
    for blocks in 1 64 1000 4096 random:7 random:8; do
      out="$work/$song.$rate.$blocks.f32"
      "$host" --rate "$rate" --bank "$work/$song" --events "$work/$song.events" --blocks "$blocks" --out "$out" \
        2>"$work/log" || { cat "$work/log" >&2; fail "$song at $rate Hz in blocks of $blocks: the host failed"; }
      grep -q '\[plugin' "$work/log" && { cat "$work/log" >&2; fail "$song at $rate Hz: the plugin complained"; }
      [ -s "$out" ] || fail "$song at $rate Hz: nothing rendered"
      sum=$(sha256sum <"$out" | cut -d' ' -f1)
      if [ -z "$ref" ]; then
        ref=$sum
        python3 - "$out" "$rate" <<'PY' || fail "$song at $rate Hz: silent"
import array, sys
a = array.array('f'); a.frombytes(open(sys.argv[1], 'rb').read())
peak = max(abs(x) for x in a)
assert peak > 0.01, peak
PY
      elif [ "$sum" != "$ref" ]; then
        fail "$song at $rate Hz: blocks of $blocks render other bits than blocks of 1"
      fi
    done
    echo "$song at $rate Hz: the same bits in blocks of 1, 64, 1000, 4096 and random sizes"
    # A second instance at another rate, playing in the same process between the blocks,
    # changes nothing: each instance keeps its engine to itself.
    twin=$((rate == 44100 ? 96000 : 44100))
    "$host" --rate "$rate" --bank "$work/$song" --events "$work/$song.events" --blocks random:9 --twin "$twin" \
      --out "$work/twin.f32" 2>"$work/log" || { cat "$work/log" >&2; fail "$song at $rate Hz beside a twin: the host failed"; }
    [ "$(sha256sum <"$work/twin.f32" | cut -d' ' -f1)" = "$ref" ] ||
      fail "$song at $rate Hz: an instance at $twin Hz beside it changes its bits"
    echo "$song at $rate Hz: an instance at $twin Hz in the same process changes nothing"
  done
  cmp -s "$work/$song.44100.64.f32" "$work/$song.player.f32" ||
    fail "$song at 44100 Hz: the plugin's frames differ from orlundfey render's ($(stat -c %s "$work/$song.44100.64.f32") and $(stat -c %s "$work/$song.player.f32") bytes)"
  echo "$song at 44100 Hz: the same bits as orlundfey render"
done

# The built-in song, whose channel 16 sings: one random-block render against the player.
"$bin" events >"$work/song.events"
"$bin" render -o "$work/song.wav" --float "$work/song.player.f32" --seed 1 >/dev/null 2>&1
"$host" --preset urn:orlundfey:preset:song-0 --events "$work/song.events" --blocks random:3 --out "$work/song.f32" \
  2>"$work/log" || { cat "$work/log" >&2; fail "the built-in song: the host failed"; }
cmp -s "$work/song.f32" "$work/song.player.f32" || fail "the built-in song: the plugin's frames differ from orlundfey render's"
echo "the built-in song (singing channel 16) at 44100 Hz: the same bits as orlundfey render"
