// The page: the player window's controls and what a page adds (a file picker and drop
// target, the position, the seek bar, the keyboard), wired to the two engines: the
// AudioWorklet that plays (worklet.js) and the Worker that converts files and renders
// Render Wave (worker.js). Nothing here waits for either: every answer comes back as a
// message.
//
// The URL parameter ?seed=S fixes the clock that seeds the sample-and-hold LFOs in both
// engines, as `orlundfey render --seed S` does, so a page's WAV file equals the
// program's byte for byte.

const kWaveFileName = 'Vastmerel - Orlundfey.wav';
const kStopFadeMs = 150;  // as `orlundfey play` stops on Ctrl-C
const kMaxFileBytes = 256 * 1024 * 1024;
const kRate = 44100;

const $ = (id) => document.getElementById(id);
const ui = {
  play: $('play'), render: $('render'), label: $('label'), bar: $('bar'), progress: $('progress'),
  seek: $('seek'), position: $('position'), length: $('length'), file: $('file'), status: $('status'),
};
const params = new URLSearchParams(location.search);
const seed = params.has('seed') ? Number(params.get('seed')) >>> 0 : null;

const page = {
  module: null,
  worker: null,
  song: null,           // { name, image: Uint8Array, lengthMs, lengthSamples }
  audio: null,          // { ctx, node } once Play was clicked and Web Audio works
  audioStarting: null,  // the promise of that start
  noSound: false,
  playRequested: false,
  rendering: false,
  seekMs: 0,            // where the next Play starts
  playedFrom: null,     // { fromMs, atTime } of the running playback
  playId: 0,            // counts play commands: the worklet's answers name the one they follow
  dragging: false,
  lastRender: null,     // { ok, ms, bytes } of the last Render Wave
  pending: new Map(),
  nextId: 1,
};

function say(text, problem = false) {
  const line = String(text).split('\n')[0];
  ui.status.textContent = line;
  ui.status.title = String(text);
  ui.status.classList.toggle('problem', problem);
}

function clock(ms) {
  const s = Math.max(0, Math.floor(ms / 1000));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

function ask(target, message, transfer = []) {
  const id = page.nextId++;
  return new Promise((resolve) => {
    page.pending.set(id, resolve);
    target.postMessage({ ...message, id }, transfer);
  });
}

function answer(m) {
  const resolve = page.pending.get(m.id);
  if (resolve) {
    page.pending.delete(m.id);
    resolve(m);
  }
}

// ---- the song ----------------------------------------------------------------------

function showSong() {
  const song = page.song;
  const total = song.lengthSamples / kRate * 1000;
  ui.seek.max = String(Math.max(0, Math.floor(total)));
  ui.seek.value = '0';
  ui.seek.disabled = false;
  ui.length.textContent = clock(total);
  ui.position.textContent = clock(0);
  page.seekMs = 0;
}

async function takeFile(file) {
  if (!file) return;
  if (file.size > kMaxFileBytes) {
    say(`${file.name}: larger than 256 MiB, too large for a song`, true);
    return;
  }
  let bytes;
  try {
    bytes = await file.arrayBuffer();
  } catch (e) {
    say(`${file.name}: cannot read the file (${e.message || e})`, true);
    return;
  }
  say(`${file.name}: reading...`);
  const m = await ask(page.worker, { type: 'convert', name: file.name, bytes }, [bytes]);
  if (!m.ok) {
    say(m.message || `${file.name}: not a song image, song text or MIDI file`, true);
    return;
  }
  const song = { name: file.name, image: m.image, lengthMs: m.lengthMs, lengthSamples: m.lengthSamples };
  if (page.audio) {
    const opened = await ask(page.audio.node.port, { type: 'open', image: song.image.slice().buffer });
    if (!opened.ok) {
      say(`${file.name}: ${opened.error}`, true);
      return;
    }
  }
  stopped();
  page.song = song;
  showSong();
  const warnings = m.message ? m.message.split('\n').length : 0;
  say(`${file.name}${warnings ? `: ${warnings} warning${warnings > 1 ? 's' : ''}` : ''}`);
}

// ---- playback ----------------------------------------------------------------------

async function startAudio() {
  const Context = window.AudioContext || window.webkitAudioContext;
  if (!Context || !window.AudioWorkletNode) throw new Error('this browser has no Web Audio');
  let ctx;
  try {
    ctx = new Context({ sampleRate: kRate, latencyHint: 'playback' });
  } catch {
    ctx = new Context();  // the rate the device has: the Player renders at it
  }
  await ctx.audioWorklet.addModule('worklet.js');
  const node = new AudioWorkletNode(ctx, 'orlundfey', {
    numberOfInputs: 0, numberOfOutputs: 1, outputChannelCount: [2],
    processorOptions: { module: page.module, image: page.song.image.slice().buffer, seed },
  });
  node.port.onmessage = (e) => fromWorklet(e.data);
  node.onprocessorerror = () => {
    say('The sound engine stopped with an error; reload the page to play again.', true);
    stopped();
  };
  node.connect(ctx.destination);
  return { ctx, node };
}

function fromWorklet(m) {
  if ((m.type === 'state' || m.type === 'playing') && m.playId !== page.playId) return;  // an earlier play's
  if (m.type === 'state') {
    // Ended by itself (1) or faded out (0): back to Play, as the window does.
    if (m.state !== 2 && page.playRequested) {
      if (m.state === 1) page.audio.node.port.postMessage({ type: 'stop', fadeMs: kStopFadeMs });
      page.seekMs = 0;
      stopped();
    }
  } else if (m.type === 'playing') {
    if (page.playRequested) page.playedFrom = { fromMs: m.fromMs, atTime: m.atFrame / page.audio.ctx.sampleRate };
  } else {
    answer(m);
  }
}

function stopped() {
  page.playRequested = false;
  page.playedFrom = null;
  ui.play.textContent = 'Play';
}

async function play() {
  page.playRequested = true;
  ui.play.textContent = 'Stop';
  if (page.noSound) return;
  try {
    if (!page.audio) {
      page.audioStarting = page.audioStarting || startAudio();
      page.audio = await page.audioStarting;
    }
  } catch (e) {
    page.noSound = true;
    ui.label.textContent = 'No sound device';
    say(`No sound: ${e.message || e}. Render Wave still works.`, true);
    return;
  }
  const ctx = page.audio.ctx;
  if (ctx.state !== 'running') {
    ctx.resume().catch(() => {});
    if (ctx.state !== 'running') say('The browser holds the sound back until you click Play.');
  }
  if (!page.playRequested) return;  // stopped while the audio started
  page.audio.node.port.postMessage({ type: 'play', ms: page.seekMs, playId: ++page.playId });
  requestAnimationFrame(tick);
}

function stop() {
  if (page.audio) page.audio.node.port.postMessage({ type: 'stop', fadeMs: kStopFadeMs });
  if (page.playedFrom) page.seekMs = 0;
  stopped();
  ui.seek.value = '0';
  ui.position.textContent = clock(0);
}

function tick() {
  if (!page.playRequested) return;
  if (page.playedFrom && page.audio && !page.dragging) {
    if (page.audio.ctx.state === 'running' && ui.status.textContent.startsWith('The browser holds')) say('');
    const ms = page.playedFrom.fromMs + (page.audio.ctx.currentTime - page.playedFrom.atTime) * 1000;
    const shown = Math.min(Math.max(ms, 0), Number(ui.seek.max));
    ui.seek.value = String(Math.floor(shown));
    ui.position.textContent = clock(shown);
  }
  requestAnimationFrame(tick);
}

// ---- Render Wave -------------------------------------------------------------------

function setProgress(fraction) {
  const percent = Math.min(100, Math.max(0, Math.trunc(fraction * 100)));
  ui.bar.style.width = `${percent}%`;
  ui.progress.setAttribute('aria-valuenow', String(percent));
}

async function renderWave() {
  if (page.playRequested || page.rendering) return;  // nothing while the song plays
  page.rendering = true;
  ui.render.textContent = 'Wait...';
  const m = await ask(page.worker, { type: 'render', image: page.song.image.slice().buffer });
  page.rendering = false;
  ui.render.textContent = 'Render Wave';
  page.lastRender = { ok: m.ok, ms: m.ms, bytes: m.ok ? m.blob.size : 0 };
  if (!m.ok) {
    say(`Render Wave failed: ${m.error}`, true);
    return;
  }
  const url = URL.createObjectURL(m.blob);
  const a = document.createElement('a');
  a.href = url;
  a.download = kWaveFileName;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60000);
  say(`${kWaveFileName}: ${(m.blob.size / 1048576).toFixed(1)} MiB in ${(m.ms / 1000).toFixed(1)} s`);
}

// ---- wiring ------------------------------------------------------------------------

function wire() {
  ui.play.addEventListener('click', () => (page.playRequested ? stop() : play()));
  ui.render.addEventListener('click', renderWave);
  ui.file.addEventListener('change', () => {
    takeFile(ui.file.files[0]);
    ui.file.value = '';
  });
  ui.seek.addEventListener('input', () => {
    page.dragging = true;
    ui.position.textContent = clock(Number(ui.seek.value));
  });
  ui.seek.addEventListener('change', () => {
    page.dragging = false;
    page.seekMs = Number(ui.seek.value);
    if (page.playRequested && page.audio) {
      page.playedFrom = null;
      page.audio.node.port.postMessage({ type: 'play', ms: page.seekMs, playId: ++page.playId });
    }
  });
  document.addEventListener('keydown', (e) => {
    if (e.target === ui.seek && e.key !== ' ' && e.key !== 'Escape') return;
    if (e.key === ' ') {
      e.preventDefault();
      if (!e.repeat && !ui.play.disabled) ui.play.click();
    } else if (e.key === 'Escape') {
      if (page.playRequested) stop();
    }
  });
  // A focused button would also take Space as a click when the key comes up.
  document.addEventListener('keyup', (e) => { if (e.key === ' ') e.preventDefault(); });
  document.addEventListener('dragover', (e) => {
    e.preventDefault();
    document.body.classList.add('dragging');
  });
  document.addEventListener('dragleave', (e) => {
    if (e.relatedTarget === null) document.body.classList.remove('dragging');
  });
  document.addEventListener('drop', (e) => {
    e.preventDefault();
    document.body.classList.remove('dragging');
    const files = e.dataTransfer ? e.dataTransfer.files : null;
    if (files && files.length > 0) takeFile(files[0]);
  });
}

async function start() {
  wire();
  try {
    const response = await fetch('orlundfey.wasm');
    if (!response.ok) throw new Error(`orlundfey.wasm: ${response.status} ${response.statusText}`);
    page.module = await WebAssembly.compile(await response.arrayBuffer());
  } catch (e) {
    say(`Cannot load the player: ${e.message || e}`, true);
    return;
  }
  page.worker = new Worker('worker.js', { type: 'module' });
  page.worker.onerror = (e) => say(`The page's worker failed: ${e.message || e}`, true);
  page.worker.onmessage = (e) => {
    const m = e.data;
    if (m.type === 'progress') setProgress(m.fraction);
    else answer(m);
  };
  page.worker.postMessage({ type: 'init', module: page.module, seed });
  const m = await ask(page.worker, { type: 'convert', builtin: true, name: 'the built-in song' });
  if (!m.ok) {
    say(`The built-in song does not open: ${m.message}`, true);
    return;
  }
  page.song = { name: 'the built-in song', image: m.image, lengthMs: m.lengthMs, lengthSamples: m.lengthSamples };
  showSong();
  ui.play.disabled = false;
  ui.render.disabled = false;
  document.body.dataset.ready = '1';
}

// For the tests and the benchmark: the page's state, and the worklet in an
// OfflineAudioContext, which renders its blocks as fast as it can.
window.orlPage = {
  page,
  async offline({ seconds, playFromMs = 0, stopAtFrame = -1, stopFadeMs = 0 }) {
    const frames = Math.round(seconds * kRate);
    const ctx = new OfflineAudioContext({ numberOfChannels: 2, length: frames, sampleRate: kRate });
    await ctx.audioWorklet.addModule('worklet.js');
    const node = new AudioWorkletNode(ctx, 'orlundfey', {
      numberOfInputs: 0, numberOfOutputs: 1, outputChannelCount: [2],
      processorOptions: { module: page.module, image: page.song.image.slice().buffer, seed, playFromMs,
                          stopAtFrame, stopFadeMs },
    });
    node.connect(ctx.destination);
    const buffer = await ctx.startRendering();
    return [buffer.getChannelData(0), buffer.getChannelData(1)];
  },
  stats() { return page.audio ? ask(page.audio.node.port, { type: 'stats' }) : Promise.resolve(null); },
  timeBlocks(seconds) { return ask(page.worker, { type: 'time', image: page.song.image.slice().buffer, seconds }); },
};

start();
