// The page's second engine: converts a user's file into a song image (the song
// compiler and the MIDI import run here) and renders Render Wave's WAV file, so the
// page never waits on either.
//
// Messages in:  {type:'init', module, seed}, {type:'convert', id, name, bytes},
//               {type:'render', id, image}, {type:'time', id, image, seconds}
// Messages out: {type:'converted', id, ok, image, kind, message},
//               {type:'progress', id, fraction}, {type:'rendered', id, ok, blob, error, ms},
//               {type:'timed', id, blocks, max, p99, mean} (milliseconds per block)
//
// A file the toolchain cannot read may end the module's call with a trap (the module
// has no exception handling); its instance is then dropped and a fresh one made, so
// the next file or render starts clean.
import { instantiate } from './engine.js';

let module = null;
let seed = null;
let engine = null;
let thrown = '';
let progress = () => {};
let output = null;

function fresh() {
  engine = instantiate(module, {
    thrown: (text) => { thrown = text; },
    progress: (fraction) => progress(fraction),
    out: {
      open() { output = { chunks: [], size: 0 }; },
      write(bytes) { output.chunks.push(bytes); output.size += bytes.length; return 1; },
      writeAt(offset, bytes) {
        // The header is patched in place: find the chunks that hold those bytes.
        let at = 0;
        for (const chunk of output.chunks) {
          for (let i = 0; i < bytes.length; i++) {
            const k = offset + i - at;
            if (k >= 0 && k < chunk.length) chunk[k] = bytes[i];
          }
          at += chunk.length;
          if (at >= offset + bytes.length) break;
        }
        return offset + bytes.length <= output.size ? 1 : 0;
      },
      close(keep) { output.kept = keep; },
    },
  });
}

// Runs fn on the instance; a trap makes a fresh instance and comes back as an error.
function guarded(fn) {
  thrown = '';
  try {
    return { ok: true, value: fn(engine.exports) };
  } catch (e) {
    const why = thrown || (e && e.message) || String(e);
    fresh();
    return { ok: false, error: why };
  }
}

// Opens an image in a Player, as the worklet will: the length, or why it cannot play.
function measure(x, image) {
  const player = x.orl_player_new();
  if (player === 0) return { ok: false, error: 'out of memory' };
  const at = engine.copyIn(image);
  const ok = x.orl_player_open(player, at, image.length, 44100) === 1;
  const result = ok
    ? { ok, lengthMs: x.orl_player_length_ms(player), lengthSamples: x.orl_player_length_samples(player) }
    : { ok, error: engine.cString(x.orl_player_error(player)) };
  x.orl_player_delete(player);
  x.orl_free(at);
  return result;
}

function convert(m) {
  const r = guarded((x) => {
    if (m.builtin) {
      const image = new Uint8Array(engine.memory().buffer, x.orl_builtin_song(), x.orl_builtin_song_size()).slice();
      return { ok: true, message: '', image, kind: 1, measured: measure(x, image) };
    }
    const bytes = new Uint8Array(m.bytes);
    const data = engine.copyIn(bytes);
    const name = engine.stringIn(m.name);
    const ok = x.orl_song_from_bytes(data, bytes.length, name) === 1;
    x.orl_free(data);
    x.orl_free(name);
    const message = engine.cString(x.orl_song_message());
    const image = ok ? new Uint8Array(engine.memory().buffer, x.orl_song_image(), x.orl_song_image_size()).slice() : null;
    return { ok, message, image, kind: x.orl_song_kind(), measured: ok ? measure(x, image) : null };
  });
  if (!r.ok) {
    postMessage({ type: 'converted', id: m.id, ok: false, message: `${m.name}: ${r.error}` });
    return;
  }
  const v = r.value;
  if (v.ok && !v.measured.ok) {
    postMessage({ type: 'converted', id: m.id, ok: false, message: `${m.name}: cannot play: ${v.measured.error}` });
    return;
  }
  if (!v.ok) {
    // The compiler's diagnostics name the file and line already.
    const first = v.message.split('\n')[0];
    postMessage({ type: 'converted', id: m.id, ok: false,
                  message: first.startsWith(m.name) || first.startsWith(`'${m.name}'`) ? v.message : `${m.name}: ${v.message}` });
    return;
  }
  postMessage({ type: 'converted', id: m.id, ok: true, kind: v.kind, message: v.message, image: v.image,
                lengthMs: v.measured.lengthMs, lengthSamples: v.measured.lengthSamples }, [v.image.buffer]);
}

function render(m) {
  let shown = -1;
  progress = (fraction) => {
    const percent = Math.floor(fraction * 100);
    if (percent !== shown) {
      shown = percent;
      postMessage({ type: 'progress', id: m.id, fraction });
    }
  };
  const started = performance.now();
  output = null;
  const r = guarded((x) => {
    const player = x.orl_player_new();
    if (player === 0) return { ok: false, error: 'out of memory' };
    if (seed !== null) x.orl_player_fix_seed(player, seed >>> 0);
    const bytes = new Uint8Array(m.image);
    const image = engine.copyIn(bytes);
    let result;
    if (x.orl_player_open(player, image, bytes.length, 44100) !== 1) {
      result = { ok: false, error: engine.cString(x.orl_player_error(player)) };
    } else if (x.orl_player_render_wave(player) !== 1) {
      result = { ok: false, error: engine.cString(x.orl_player_error(player)) };
    } else {
      result = { ok: true };
    }
    x.orl_free(image);
    x.orl_player_delete(player);
    return result;
  });
  const ms = performance.now() - started;
  progress = () => {};
  if (!r.ok || !r.value.ok || !output || !output.kept) {
    postMessage({ type: 'rendered', id: m.id, ok: false, error: r.ok ? r.value.error : r.error, ms });
    return;
  }
  const blob = new Blob(output.chunks, { type: 'audio/wav' });
  output = null;
  postMessage({ type: 'rendered', id: m.id, ok: true, blob, ms });
}

// The worklet's work for one block, timed block by block where a Worker has a clock
// and the worklet scope has none: render 128 frames into the module's buffer and
// split them into two channels, from the start of the song, for `seconds`.
function timeBlocks(m) {
  const r = guarded((x) => {
    const player = x.orl_player_new();
    if (seed !== null) x.orl_player_fix_seed(player, seed >>> 0);
    const bytes = new Uint8Array(m.image);
    const image = engine.copyIn(bytes);
    x.orl_player_open(player, image, bytes.length, 44100);
    x.orl_player_play(player, 0);
    const buffer = x.orl_alloc(128 * 2 * 4);
    const v = new Float32Array(engine.memory().buffer, buffer, 256);
    const left = new Float32Array(128);
    const right = new Float32Array(128);
    const blocks = Math.floor(m.seconds * 44100 / 128);
    const times = new Float64Array(blocks);
    for (let b = 0; b < blocks; b++) {
      const t0 = performance.now();
      x.orl_player_render(player, buffer, 128);
      for (let i = 0; i < 128; i++) {
        left[i] = v[2 * i];
        right[i] = v[2 * i + 1];
      }
      times[b] = performance.now() - t0;
    }
    x.orl_free(buffer);
    x.orl_free(image);
    x.orl_player_delete(player);
    times.sort();
    return { blocks, max: times[blocks - 1], p99: times[Math.floor(blocks * 0.99)],
             mean: times.reduce((a, b) => a + b, 0) / blocks };
  });
  postMessage({ type: 'timed', id: m.id, ...(r.ok ? r.value : { error: r.error }) });
}

onmessage = (e) => {
  const m = e.data;
  if (m.type === 'init') {
    module = m.module;
    seed = m.seed ?? null;
    fresh();
    postMessage({ type: 'ready' });
  } else if (m.type === 'convert') {
    convert(m);
  } else if (m.type === 'render') {
    render(m);
  } else if (m.type === 'time') {
    timeBlocks(m);
  }
};
