#!/usr/bin/env bash
# The whole sound survives the host's project: an instance with a bank and edited
# controls saves its state; a fresh instance restores it and renders the same bits. The
# sound exported as song text compiles with orlundfey-songc, and a fresh instance with
# that text as its bank renders the same bits again.
source "$(dirname "$0")/lib/common.sh"
need_host

make_midi "$work/tune.mid"
"$bin" events "$work/tune.mid" >"$work/tune.events"
# Edits of the patch that channel 1 plays (program 0, the file's piano) and of the globals.
edits=(--set editChannel=1 --set filter1Cutoff=40 --set filter1Resonance=90 --set channel_reverbSend=100
       --set global_reverbDecay=110 --set global_delayAmount=90)
"$host" --bank "$work/tune.mid" "${edits[@]}" --save "$work/state" --export "$work/sound.song" \
  --events "$work/tune.events" --blocks random:5 --out "$work/edited.f32" 2>"$work/log" ||
  { cat "$work/log" >&2; fail "the first instance failed"; }
[ -f "$work/state/state.ttl" ] || fail "no state was saved"
"$host" --bank "$work/tune.mid" --events "$work/tune.events" --out "$work/plain.f32" 2>/dev/null
cmp -s "$work/plain.f32" "$work/edited.f32" && fail "the edits changed nothing"

"$host" --restore "$work/state" --events "$work/tune.events" --blocks 1000 --out "$work/restored.f32" 2>"$work/log" ||
  { cat "$work/log" >&2; fail "the restoring instance failed"; }
grep -q '\[plugin' "$work/log" && { cat "$work/log" >&2; fail "the restore complained"; }
cmp -s "$work/restored.f32" "$work/edited.f32" || fail "the restored instance renders other bits"
echo "state: save, fresh instance, restore: the same bits"

[ -s "$work/sound.song" ] || fail "the export wrote nothing"
"$songc" "$work/sound.song" -o "$work/sound.bin" 2>"$work/songc.log" || { cat "$work/songc.log" >&2; fail "the exported text does not compile"; }
"$host" --bank "$work/sound.song" --events "$work/tune.events" --blocks 64 --out "$work/exported.f32" 2>"$work/log" ||
  { cat "$work/log" >&2; fail "the instance on the exported text failed"; }
cmp -s "$work/exported.f32" "$work/edited.f32" || fail "the exported song text renders other bits"
"$host" --bank "$work/sound.bin" --events "$work/tune.events" --blocks 64 --out "$work/compiled.f32" 2>/dev/null
cmp -s "$work/compiled.f32" "$work/edited.f32" || fail "the compiled exported text renders other bits"
echo "export: the song text compiles and renders the same bits"

# Presets: a preset of the built-in song and one of the General MIDI set load by name.
for preset in song-4 gm-0 gm-40; do
  "$host" --preset "urn:orlundfey:preset:$preset" --raw 903C64 --frames 44100 --out "$work/p.f32" 2>"$work/log" ||
    { cat "$work/log" >&2; fail "preset $preset failed"; }
  python3 - "$work/p.f32" <<'PY' || fail "preset $preset is silent"
import array, sys
a = array.array('f'); a.frombytes(open(sys.argv[1], 'rb').read())
assert max(abs(x) for x in a) > 0.01
PY
done
echo "presets: song-4, gm-0, gm-40 sound"
