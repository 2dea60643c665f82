// The page's second engine: converts a user's file into a song image (the song
// compiler and the MIDI import run here) and renders Render Wave's WAV file, so the
// page never waits on either.
//
// Messages in:  {type:'init', module, seed}, {type:'convert', id, name, bytes},
//               {type:'render', id, image}
// Messages out: {type:'converted', id, ok, image, kind, message},
//               {type:'progress', id, fraction}, {type:'rendered', id, ok, blob, error, ms}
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
  if (seed !== null) engine.exports.orl_seed(seed >>> 0);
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
  }
};
