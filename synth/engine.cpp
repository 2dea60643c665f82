// Engine state, rate constants and the Frame cycle.
//
// engineRender serves any request Frame by Frame: a Frame (frameSize sample frames,
// 128 at 44.1 kHz) is rendered completely into mainBus when the first of its samples
// is asked for, and copied out in as many pieces as the caller's requests cut it into.
// A Frame start moves all control-rate state (modulation, envelopes, LFOs, channel
// settings, the speech schedule) once, then renders voices by channel, each channel's
// chain and sends, and the global stages over the main bus.
#include "synth/engine.h"

#include <cmath>
#include <cstring>

#include "synth/dc_blocker.h"
#include "synth/envelope.h"
#include "synth/midi.h"
#include "synth/modulation.h"
#include "synth/params.h"


namespace {

constexpr float kMeterDecay = 0.9999f;  // peak-hold decay per sample frame

}  // namespace

RateConstants rateConstants(int32_t rate) {
  RateConstants c;
  const float r = static_cast<float>(rate);
  c.frameSize = roundToInt(r * 128.0f / 44100.0f + 0.5f);
  c.frameSizeInverse = 1.0f / static_cast<float>(c.frameSize);
  // Float as written: gives the oscillator step 12740060 for middle C at 44.1 kHz.
  c.middleCPhaseStep = 261.62558f * 2147483648.0f / r;
  c.rateRatio = 44100.0f / r;
  const float w = kTwoPi * 150.0f / r;
  c.sin150 = sinSet(w);
  c.cos150 = cosSet(w);
  c.dcPole = 1.0f - 126.0f / r;
  return c;
}

void engineInit(EngineState* state, const uint8_t* bank, int32_t rate, const SeedClock& seed) {
  const SeedClock clock = seed;  // seed may lie inside the state cleared below
  const EngineExecutor executor = state->executor;
  std::memset(static_cast<void*>(state), 0, sizeof(EngineState));
  state->executor = executor;
  // Rates outside 1..96468 are clamped: every Frame must hold 1..280 sample frames.
  if (rate < 1) rate = 1;
  if (rate > kMaxSampleRate) rate = kMaxSampleRate;
  EngineState& s = *state;
  s.sampleRate = rate;
  s.rate = rateConstants(rate);
  s.seed = clock;
  speechSetSampleRate(s.speechVoice, rate);
  s.patchBank = bank;
  for (int v = 0; v < kVoiceCount; ++v) {
    s.voiceChannel[v] = -1;
    voiceInit(s.voices[v], s.seed);
  }
  for (int c = 0; c < kChannelCount; ++c) {
    s.channelControls[c].controllers[6] = 127;
    ModDelay& chorus = s.channels[c].chorus;
    chorus.lineL = s.channelDelayLines[c][0];
    chorus.lineR = s.channelDelayLines[c][1];
    chorus.mask = kChorusLength - 1;
    channelInit(s.channels[c]);
  }
  reverbInit(s.reverb);
  s.globalDelay.lineL = s.globalDelayLines[0];
  s.globalDelay.lineR = s.globalDelayLines[1];
  s.globalDelay.mask = kGlobalDelayLength - 1;
  modDelayClear(s.globalDelay);
  speechInit(s.speechVoice);
  compressorInit(s.masterCompressor);
  dcBlockerClear(s.masterDcBlocker);
}

void updateLevelMeter(const EngineState& s, const float* buffer, int n, float* levels) {
  if (s.meterMode == 0) {
    float left = levels[0];
    float right = levels[1];
    for (int i = 0; i < n; ++i) {
      const float l = std::fabs(buffer[2 * i]);
      const float r = std::fabs(buffer[2 * i + 1]);
      if (l > left) left = l;
      if (r > right) right = r;
      left *= kMeterDecay;
      right *= kMeterDecay;
    }
    levels[0] = left;
    levels[1] = right;
  } else {
    float sumL = 0.0f;
    float sumR = 0.0f;
    for (int i = 0; i < n; ++i) {
      const float l = buffer[2 * i];
      const float r = buffer[2 * i + 1];
      sumL += l * l;
      sumR += r * r;
    }
    const float count = static_cast<float>(n);
    levels[0] = sumL / count;
    levels[1] = sumR / count;
  }
}

namespace {

// One Frame's plan, shared with the workers: the voices rendered up front in parts,
// and the channels whose voices and chain need nothing of the other channels.
struct FramePlan {
  EngineState* s;
  int n;
  int voiceCount;
  int parts;
  Voice* voices[kVoiceCount];
  float* signal[kVoiceCount];
  float* second[kVoiceCount];
  int independentCount;
  int independent[kChannelCount];
  bool isIndependent[kChannelCount];
  bool active[kChannelCount];
};

// The compressor's scratch, one per thread.
thread_local float tDetector[2 * kMaxFrameSize];

void renderVoicePart(void* ctx, int part) {
  FramePlan& p = *static_cast<FramePlan*>(ctx);
  const int first = p.voiceCount * part / p.parts;
  const int last = p.voiceCount * (part + 1) / p.parts;
  const AuxBuses aux{p.s->auxBusA, p.s->auxBusB};
  voicesRenderSignals(p.voices + first, p.signal + first, p.second + first, last - first, aux, p.n, p.s->rate);
}

// A channel's Frame up to its sends: late voices (which read the aux buses), the mix
// in voice-index order, the speech voice on channel 16, the returns and the effects.
void renderChannel(EngineState& s, int c, int n) {
  float* buffer = s.channelFrames[c];
  std::memset(buffer, 0, sizeof(float) * 2 * static_cast<size_t>(n));
  Voice* voices[kVoiceCount];
  float* signal[kVoiceCount];
  float* second[kVoiceCount];
  int count = 0;
  for (int v = 0; v < kVoiceCount; ++v) {
    if (s.voiceChannel[v] != c || !voiceReadsAux(s.voices[v])) continue;
    voices[count] = &s.voices[v];
    signal[count] = s.voiceSignal[v];
    second[count] = s.voiceSecond[v];
    ++count;
  }
  voicesRenderSignals(voices, signal, second, count, AuxBuses{s.auxBusA, s.auxBusB}, n, s.rate);
  for (int v = 0; v < kVoiceCount; ++v) {
    if (s.voiceChannel[v] == c) voiceMix(s.voices[v], s.voiceSignal[v], buffer, n);
  }
  if (c == kChannelCount - 1) speechRender(s.speechVoice, buffer, n);
  channelReturns(s.channels[c], buffer, channelBuses(s), n);
  channelEffects(s.channels[c], buffer, tDetector, n, s.rate);
}

void runItems(const EngineExecutor& executor, int items, void (*fn)(void*, int), void* ctx) {
  if (executor.run == nullptr || executor.threads <= 1 || items <= 1) {
    for (int i = 0; i < items; ++i) fn(ctx, i);
    return;
  }
  executor.run(executor.self, items, fn, ctx);
}

void renderIndependentChannel(void* ctx, int item) {
  FramePlan& p = *static_cast<FramePlan*>(ctx);
  renderChannel(*p.s, p.independent[item], p.n);
}

}  // namespace

void renderFrame(EngineState& s, int n) {
  const size_t stereoBytes = sizeof(float) * 2 * static_cast<size_t>(n);
  const size_t monoBytes = sizeof(float) * static_cast<size_t>(n);
  std::memset(s.mainBus, 0, stereoBytes);
  std::memset(s.auxBusA, 0, stereoBytes);
  std::memset(s.auxBusB, 0, stereoBytes);
  std::memset(s.reverbBus, 0, monoBytes);
  std::memset(s.delayBus, 0, monoBytes);

  FramePlan plan;
  plan.s = &s;
  plan.n = n;
  plan.voiceCount = 0;
  for (int c = 0; c < kChannelCount; ++c) {
    plan.active[c] = false;
    plan.isIndependent[c] = s.channels[c].auxReturnA == 0.0f && s.channels[c].auxReturnB == 0.0f;
  }
  // Voices that read no aux bus depend on nothing else rendered in this Frame: their
  // signals are rendered first, side by side, in as many parts as there are threads.
  for (int v = 0; v < kVoiceCount; ++v) {
    const int c = s.voiceChannel[v];
    if (c < 0) continue;
    plan.active[c] = true;
    if (voiceReadsAux(s.voices[v])) {
      plan.isIndependent[c] = false;
      continue;
    }
    plan.voices[plan.voiceCount] = &s.voices[v];
    plan.signal[plan.voiceCount] = s.voiceSignal[v];
    plan.second[plan.voiceCount] = s.voiceSecond[v];
    ++plan.voiceCount;
  }
  const int threads = s.executor.run != nullptr && s.executor.threads > 1 ? s.executor.threads : 1;
  plan.parts = plan.voiceCount < threads ? (plan.voiceCount > 0 ? plan.voiceCount : 1) : threads;
  runItems(s.executor, plan.parts, renderVoicePart, &plan);

  // Channels that neither return the aux buses nor have voices reading them can run
  // their whole chain now, all at once; their sends wait for the channel order below.
  plan.independentCount = 0;
  for (int c = 0; c < kChannelCount; ++c) {
    if (plan.active[c] && plan.isIndependent[c]) plan.independent[plan.independentCount++] = c;
  }
  runItems(s.executor, plan.independentCount, renderIndependentChannel, &plan);

  // Index order matters: a channel hears on the aux buses only what lower-numbered
  // channels sent in this Frame, and the buses sum the channels in this order.
  for (int c = 0; c < kChannelCount; ++c) {
    if (!plan.active[c]) {
      // A silent channel costs nothing; its effect memories wait for its next voice.
      s.channelLevels[c][0] = 0.0f;
      s.channelLevels[c][1] = 0.0f;
      continue;
    }
    if (!plan.isIndependent[c]) renderChannel(s, c, n);
    channelSends(s.channels[c], s.channelFrames[c], channelBuses(s), n);
    updateLevelMeter(s, s.channelFrames[c], n, s.channelLevels[c]);
  }

  reverbRender(s.reverb, s.reverbBus, s.mainBus, n);
  globalDelayRender(s.globalDelay, s.delayBus, s.mainBus, n);
  dcBlockerRender(s.masterDcBlocker, s.mainBus, s.mainBus, n, s.rate.dcPole);
  masterFilterRender(s.masterFilter, s.mainBus, s.mainBus, n);
  compressorRender(s.masterCompressor, s.mainBus, detectorBuffer(s), n);
  updateLevelMeter(s, s.mainBus, n, s.mainLevels);
}

void startFrame(EngineState& s) {
  // Voices first: each is evaluated with the envelope and LFO outputs of the
  // previous tick, then ticked; one whose amplitude envelope has ended is freed.
  for (int v = 0; v < kVoiceCount; ++v) {
    if (s.voiceChannel[v] < 0) continue;
    evaluateVoiceParams(s, v);
    voiceTick(s.voices[v], s.rate);
    if (s.voices[v].env[0].state == kEnvOff) s.voiceChannel[v] = -1;
  }
  for (int c = 0; c < kChannelCount; ++c) evaluateChannelParams(s, c);
  speechTick(s.speechVoice);
  s.frameSamplesLeft = s.rate.frameSize;
  renderFrame(s, s.rate.frameSize);
}

void engineRender(EngineState* state, float* out, int32_t sampleCount, float* outRight, int32_t add) {
  EngineNumericMode mode;
  EngineState& s = *state;
  int32_t remaining = sampleCount;
  while (remaining > 0) {
    if (s.frameSamplesLeft == 0) startFrame(s);
    const int32_t k = remaining < s.frameSamplesLeft ? remaining : s.frameSamplesLeft;
    const float* src = s.mainBus + 2 * (s.rate.frameSize - s.frameSamplesLeft);
    remaining -= k;
    s.frameSamplesLeft -= k;
    if (outRight == nullptr) {
      if (add) {
        for (int32_t i = 0; i < 2 * k; ++i) out[i] += src[i];
      } else {
        std::memcpy(out, src, sizeof(float) * 2 * static_cast<size_t>(k));
      }
      out += 2 * k;
    } else {
      if (add) {
        for (int32_t i = 0; i < k; ++i) {
          out[i] += src[2 * i];
          outRight[i] += src[2 * i + 1];
        }
      } else {
        for (int32_t i = 0; i < k; ++i) {
          out[i] = src[2 * i];
          outRight[i] = src[2 * i + 1];
        }
      }
      out += k;
      outRight += k;
    }
  }
}

size_t engineStateSize() { return sizeof(EngineState); }

int32_t engineFrameSize(const EngineState* state) { return state->rate.frameSize; }

void engineSetMeterMode(EngineState* state, int32_t mode) { state->meterMode = mode; }

void engineSetExecutor(EngineState* state, const EngineExecutor& executor) { state->executor = executor; }

void engineGetChannelLevels(const EngineState* state, int channel, float* left, float* right) {
  *left = state->channelLevels[channel][0];
  *right = state->channelLevels[channel][1];
}

void engineGetMainLevels(const EngineState* state, float* left, float* right) {
  *left = state->mainLevels[0];
  *right = state->mainLevels[1];
}

SpeechVoice* engineSpeechVoice(EngineState* state) { return &state->speechVoice; }

void engineProcessEvents(EngineState* state, const uint8_t* events) {
  EngineNumericMode mode;
  midiInterpret(*state, events);
}

void engineSetGlobals(EngineState* state, const uint8_t* params) {
  float* g = state->globalParamValues;
  for (int i = 0; i < kGlobalParamCount; ++i) g[i] = static_cast<float>(params[i]);
  reverbSet(state->reverb, g + kGReverbDecay, state->rate);
  modDelaySet(state->globalDelay, g + kGDelayAmount, state->rate);
  compressorSet(state->masterCompressor, g + kGCompressorMode);
  masterFilterSet(state->masterFilter, g[kGMasterLowCut], g[kGMasterHighCut]);
}

void engineSetSpeechTexts(EngineState* state, const char* const* table) {
  SpeechVoice& sv = *engineSpeechVoice(state);
  for (int i = 0; i < kSpeechTextSlots; ++i) sv.texts[i] = table != nullptr ? table[i] : nullptr;
  sv.textStart = sv.texts[0];
  sv.textPos = sv.texts[0];
}

void engineGetVoiceCounts(const EngineState* state, int32_t* counts) {
  for (int c = 0; c <= kChannelCount; ++c) counts[c] = 0;
  for (int v = 0; v < kVoiceCount; ++v) {
    const int32_t c = state->voiceChannel[v];
    if (c < 0) continue;
    counts[c] += 1;
    counts[kChannelCount] += 1;
  }
}

void engineGetPrograms(const EngineState* state, int32_t* programs) {
  for (int c = 0; c < kChannelCount; ++c) programs[c] = state->channelControls[c].program;
}
