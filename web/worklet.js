// The player's sound: an AudioWorkletProcessor with its own engine instance and
// Player, rendering each 128-frame block of the AudioContext on the audio thread.
//
// process() allocates nothing: the Player renders into a buffer made once in the
// module's memory, and the block is split into the two output channels through views
// made once (again only if the module's memory were ever replaced, which nothing on
// this thread does after start-up). Commands arrive as port messages and run between
// blocks: open a song, play from a position, stop with a fade. The processor posts a
// message only when the Player's state changes, and statistics when asked.
import { instantiate } from './engine.js';

const kBlockFrames = 128;
const kTimedBlocks = 1 << 16;  // process() times kept for the statistics, a ring

class OrlundfeyProcessor extends AudioWorkletProcessor {
  constructor(options) {
    super();
    const o = options.processorOptions;
    this.engine = instantiate(o.module);
    const x = this.engine.exports;
    this.x = x;
    this.player = x.orl_player_new();
    if (o.seed !== undefined && o.seed !== null) x.orl_player_fix_seed(this.player, o.seed >>> 0);
    this.buffer = x.orl_alloc(kBlockFrames * 2 * 4);
    this.bindViews();
    this.image = 0;
    this.state = 0;
    this.playId = 0;  // the play command the state messages answer
    this.stopAtFrame = o.stopAtFrame ?? -1;
    this.stopFadeMs = o.stopFadeMs ?? 0;
    // A clock for the statistics where the scope has one.
    this.clock = typeof performance !== 'undefined' && performance.now ? () => performance.now() : null;
    this.times = new Float64Array(kTimedBlocks);
    this.timed = 0;
    this.port.onmessage = (e) => this.command(e.data);
    if (o.image) this.open(o.image);
    if (o.playFromMs !== undefined && o.playFromMs !== null) this.command({ type: 'play', ms: o.playFromMs });
  }

  bindViews() {
    this.memoryBuffer = this.engine.memory().buffer;
    this.interleaved = new Float32Array(this.memoryBuffer, this.buffer, kBlockFrames * 2);
  }

  open(bytes) {
    const x = this.x;
    const image = this.engine.copyIn(new Uint8Array(bytes));
    const ok = x.orl_player_open(this.player, image, bytes.byteLength, sampleRate) === 1;
    // The old image stays until the new one is open: the Player reads it in place.
    if (ok) {
      if (this.image) x.orl_free(this.image);
      this.image = image;
    } else {
      x.orl_free(image);
    }
    this.bindViews();
    return ok;
  }

  command(m) {
    const x = this.x;
    switch (m.type) {
      case 'open': {
        const ok = this.open(m.image);
        this.port.postMessage({
          type: 'opened', id: m.id, ok,
          error: ok ? '' : this.engine.cString(x.orl_player_error(this.player)),
          lengthMs: x.orl_player_length_ms(this.player),
          lengthSamples: x.orl_player_length_samples(this.player),
        });
        break;
      }
      case 'play':
        this.playId = m.playId | 0;
        x.orl_player_play(this.player, m.ms | 0);
        this.bindViews();
        this.port.postMessage({ type: 'playing', playId: this.playId, fromMs: m.ms | 0, atFrame: currentFrame,
                                playing: x.orl_player_is_playing(this.player) === 1 });
        break;
      case 'stop':
        x.orl_player_stop(this.player, m.fadeMs | 0);
        break;
      case 'stats': {
        const n = this.clock !== null ? Math.min(this.timed, kTimedBlocks) : 0;
        const t = Array.from(this.times.subarray(0, n)).sort((a, b) => a - b);
        this.port.postMessage({
          type: 'stats', id: m.id, blocks: this.timed, clock: this.clock !== null,
          max: n ? t[n - 1] : 0, p99: n ? t[Math.min(n - 1, Math.floor(n * 0.99))] : 0,
          mean: n ? t.reduce((a, b) => a + b, 0) / n : 0,
        });
        break;
      }
      case 'resetStats':
        this.timed = 0;
        break;
    }
  }

  process(inputs, outputs) {
    const start = this.clock !== null ? this.clock() : 0;
    if (this.stopAtFrame >= 0 && currentFrame >= this.stopAtFrame) {
      this.x.orl_player_stop(this.player, this.stopFadeMs);
      this.stopAtFrame = -1;
    }
    this.x.orl_player_render(this.player, this.buffer, kBlockFrames);
    if (this.engine.memory().buffer !== this.memoryBuffer) this.bindViews();
    const out = outputs[0];
    const left = out[0];
    const right = out.length > 1 ? out[1] : null;
    const frames = left.length;
    const v = this.interleaved;
    for (let i = 0; i < frames; i++) {
      left[i] = v[2 * i];
      if (right !== null) right[i] = v[2 * i + 1];
    }
    const state = this.x.orl_player_state(this.player);
    if (state !== this.state) {
      this.state = state;
      this.port.postMessage({ type: 'state', playId: this.playId, state, atFrame: currentFrame + frames });
    }
    if (this.clock !== null) this.times[this.timed % kTimedBlocks] = this.clock() - start;
    this.timed++;
    return true;
  }
}

registerProcessor('orlundfey', OrlundfeyProcessor);
