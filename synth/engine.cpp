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
#include <cstddef>
#include <cstring>
#include <utility>

#include "synth/dc_blocker.h"
#include "synth/envelope.h"
#include "synth/midi.h"
#include "synth/modulation.h"
#include "synth/params.h"
#include "synth/voice_lanes.h"

namespace orl::synth {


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

namespace {

// Clears the state but for the memory that needs no clearing now: the delay and
// compressor lines, which their blocks clear when they first run (modDelayPrepare,
// compressorRender), and each Frame's buffers, which are written before they are read.
// Most songs use a few channels: a fresh engine then touches a fraction of its 4 MiB,
// which is most of a short render's start-up.
void clearState(EngineState& s) {
  struct Span {
    char* begin;
    size_t size;
  };
  Span keep[kChannelCount + 20];
  int count = 0;
  auto add = [&](void* begin, size_t size) { keep[count++] = Span{static_cast<char*>(begin), size}; };
  constexpr size_t kCompressorLines = sizeof(Compressor) - offsetof(Compressor, lookaheadLine);
  for (int c = 0; c < kChannelCount; ++c) add(s.channels[c].compressor.lookaheadLine, kCompressorLines);
  add(s.masterCompressor.lookaheadLine, kCompressorLines);
  add(s.globalDelayLines, sizeof s.globalDelayLines);
  add(s.channelDelayLines, sizeof s.channelDelayLines);
  add(s.workBuffer, sizeof s.workBuffer);
  add(s.voiceSignal, sizeof s.voiceSignal);
  add(s.voiceSecond, sizeof s.voiceSecond);
  add(s.channelFrames, sizeof s.channelFrames);
  add(s.channelBuffer, sizeof s.channelBuffer);
  add(s.reverbBus, sizeof s.reverbBus);
  add(s.delayBus, sizeof s.delayBus);
  add(s.mainBus, sizeof s.mainBus);
  add(s.auxBusA, sizeof s.auxBusA);
  add(s.auxBusB, sizeof s.auxBusB);
  add(s.aheadSources, sizeof s.aheadSources);
  add(s.aheadMix, sizeof s.aheadMix);
  add(s.aheadChannelMix, sizeof s.aheadChannelMix);
  for (int i = 1; i < count; ++i) {
    for (int j = i; j > 0 && keep[j].begin < keep[j - 1].begin; --j) std::swap(keep[j], keep[j - 1]);
  }
  char* at = reinterpret_cast<char*>(&s);
  for (int i = 0; i < count; ++i) {
    std::memset(at, 0, static_cast<size_t>(keep[i].begin - at));
    at = keep[i].begin + keep[i].size;
  }
  std::memset(at, 0, static_cast<size_t>(reinterpret_cast<char*>(&s + 1) - at));
}

}  // namespace

void engineInit(EngineState* state, const uint8_t* bank, int32_t rate, const SeedClock& seed) {
  const SeedClock clock = seed;  // seed may lie inside the state cleared below
  const EngineExecutor executor = state->executor;
  const LaneWidth laneWidth = state->laneWidth;
  clearState(*state);
  state->executor = executor;
  engineSetLaneWidth(state, laneWidth);
  // Rates outside 1..96468 are clamped: every Frame must hold 1..280 sample frames.
  if (rate < 1) rate = 1;
  if (rate > kMaxSampleRate) rate = kMaxSampleRate;
  EngineState& s = *state;
  s.sampleRate = rate;
  s.rate = rateConstants(rate);
  s.seed = clock;
  speechSetSampleRate(s.speechVoice, rate);
  s.patchBank = bank;
  s.aheadMinVoiceFrames = kMinAheadVoiceFrames;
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
  modDelayClearLater(s.globalDelay);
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

// Peak-hold meters of up to eight stereo buffers at once, two per vector, so that
// their chains (the greater of level and sample, then the decay) overlap instead of
// running one after another. Each side gets exactly the scalar meter's operations.
typedef float MeterV4 __attribute__((vector_size(16)));
typedef int32_t MeterM4 __attribute__((vector_size(16)));
typedef double MeterD2 __attribute__((vector_size(16)));
const float kSilentFrame[2 * kMaxFrameSize] = {};

void peakMeters(const float* const* buffers, float* const* levels, int count, int n) {
  constexpr int kPairs = 4;
  for (int first = 0; first < count; first += 2 * kPairs) {
    const float* in[2 * kPairs];
    float spare[2 * kPairs][2] = {};
    float* out[2 * kPairs];
    for (int k = 0; k < 2 * kPairs; ++k) {
      const bool used = first + k < count;
      in[k] = used ? buffers[first + k] : kSilentFrame;
      out[k] = used ? levels[first + k] : spare[k];
    }
    MeterV4 level[kPairs];
    for (int p = 0; p < kPairs; ++p) {
      level[p] = MeterV4{out[2 * p][0], out[2 * p][1], out[2 * p + 1][0], out[2 * p + 1][1]};
    }
    const MeterM4 magnitude = {0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF};
    const MeterV4 decay = MeterV4{} + kMeterDecay;
    for (int i = 0; i < n; ++i) {
#pragma GCC unroll 4
      for (int p = 0; p < kPairs; ++p) {
        // Each stereo frame as one 64-bit load, so the pair goes straight into a register.
        double a, b;
        std::memcpy(&a, in[2 * p] + 2 * i, sizeof a);
        std::memcpy(&b, in[2 * p + 1] + 2 * i, sizeof b);
        const MeterD2 frames = {a, b};
        const MeterV4 x = reinterpret_cast<MeterV4>(reinterpret_cast<MeterM4>(frames) & magnitude);
        level[p] = x > level[p] ? x : level[p];
        level[p] = level[p] * decay;
      }
    }
    for (int p = 0; p < kPairs; ++p) {
      out[2 * p][0] = level[p][0];
      out[2 * p][1] = level[p][1];
      out[2 * p + 1][0] = level[p][2];
      out[2 * p + 1][1] = level[p][3];
    }
  }
}

// A Frame hands work to the pool only when it has this many voices to render: a
// hand-over costs a wake-up, which a few voices' Frame does not repay.
constexpr int kMinFrameHandOut = 40;

// The channel voice v plays in the Frame being rendered (-1: none). ahead is the
// index of that Frame among those rendered ahead, or -1.
inline int frameChannel(const EngineState& s, int ahead, int v) {
  if (ahead < 0) return s.voiceChannel[v];
  switch (s.aheadState[ahead][v]) {
    case kAheadReady:
    case kAheadTicked:
      return s.aheadChannel[ahead / kAheadFrames][v];
    case kAheadFreed:
      return -1;
    default:
      return s.voiceChannel[v];
  }
}

// True when voice v renders in its channel after the lower channels' sends.
inline bool frameReadsAux(const EngineState& s, int ahead, int v) {
  if (ahead >= 0 && s.aheadState[ahead][v] == kAheadReady) return false;
  return voiceReadsAux(s.voices[v]);
}

// One Frame's plan, shared with the workers: the voices rendered up front in parts,
// and the channels whose voices and chain need nothing of the other channels.
struct FramePlan {
  EngineState* s;
  int n;
  int ahead;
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

// The scratch of one thread while it renders part of a Frame: the voice lanes' block.
// It lives in the frame of the function that runs the work (about 18 KB of that
// thread's stack) and is passed down, so the engine keeps nothing per thread and a
// host thread it has never seen needs no set-up.
struct ThreadScratch {
  LaneScratch lanes;
};

inline VoiceLanes voiceLanes(const EngineState& s, ThreadScratch& scratch) {
  return VoiceLanes{&s.laneKernels, &scratch.lanes};
}

void renderVoicePart(void* ctx, int part) {
  FramePlan& p = *static_cast<FramePlan*>(ctx);
  ThreadScratch scratch;
  const int first = p.voiceCount * part / p.parts;
  const int last = p.voiceCount * (part + 1) / p.parts;
  const AuxBuses aux{p.s->auxBusA, p.s->auxBusB};
  voicesRenderSignals(p.voices + first, p.signal + first, p.second + first, last - first, aux, p.n, p.s->rate,
                      voiceLanes(*p.s, scratch));
}

inline void addInto(float* dst, const float* src, int count) {
  for (int i = 0; i < count; ++i) dst[i] += src[i];
}

// A channel's Frame up to its effects: late voices (which read the aux buses), the
// mix in voice-index order, the speech voice on channel 16 and the returns.
void mixChannel(EngineState& s, int c, int n, int ahead, ThreadScratch& scratch) {
  float* buffer = s.channelFrames[c];
  std::memset(buffer, 0, sizeof(float) * 2 * static_cast<size_t>(n));
  Voice* voices[kVoiceCount];
  float* signal[kVoiceCount];
  float* second[kVoiceCount];
  int count = 0;
  for (int v = 0; v < kVoiceCount; ++v) {
    if (frameChannel(s, ahead, v) != c || !frameReadsAux(s, ahead, v)) continue;
    voices[count] = &s.voices[v];
    signal[count] = s.voiceSignal[v];
    second[count] = s.voiceSecond[v];
    ++count;
  }
  voicesRenderSignals(voices, signal, second, count, AuxBuses{s.auxBusA, s.auxBusB}, n, s.rate,
                      voiceLanes(s, scratch));
  if (ahead >= 0 && s.aheadSummed[ahead][c]) {
    std::memcpy(buffer, s.aheadChannelMix[ahead][c], sizeof(float) * 2 * static_cast<size_t>(n));
  } else {
    for (int v = 0; v < kVoiceCount; ++v) {
      if (frameChannel(s, ahead, v) != c) continue;
      if (ahead >= 0 && s.aheadState[ahead][v] == kAheadReady) {
        addInto(buffer, s.aheadMix[ahead][v], 2 * n);
      } else {
        voiceMix(s.voices[v], s.voiceSignal[v], buffer, n);
      }
    }
  }
  if (c == kChannelCount - 1) speechRender(s.speechVoice, buffer, n);
  channelReturns(s.channels[c], buffer, channelBuses(s), n);
}

// A channel's Frame up to its sends.
void renderChannel(EngineState& s, int c, int n, int ahead, ThreadScratch& scratch) {
  mixChannel(s, c, n, ahead, scratch);
  channelEffects(s.channels[c], s.channelFrames[c], n, s.rate, voiceLanes(s, scratch));
}

// The threads the lent executor runs at once (1 without one).
inline int executorThreads(const EngineExecutor& executor) {
  return executor.run != nullptr && executor.threads > 1 ? executor.threads : 1;
}

// The threads the Frame cycle may hand its own work to: none while it runs as one item
// of a hand-out itself.
inline int frameThreads(const EngineState& s) { return s.aheadBusy ? 1 : executorThreads(s.executor); }

void runItems(const EngineExecutor& executor, int items, void (*fn)(void*, int), void* ctx) {
  if (executor.run == nullptr || executor.threads <= 1 || items <= 1) {
    for (int i = 0; i < items; ++i) fn(ctx, i);
    return;
  }
  executor.run(executor.self, items, fn, ctx);
}

// The independent channels first..last-1 (of the plan's list) on this thread: their
// effects side by side.
void renderIndependentChannels(FramePlan& p, int first, int last, ThreadScratch& scratch) {
  EngineState& s = *p.s;
  Channel* channels[kChannelCount];
  float* io[kChannelCount];
  for (int k = first; k < last; ++k) {
    const int c = p.independent[k];
    mixChannel(s, c, p.n, p.ahead, scratch);
    channels[k - first] = &s.channels[c];
    io[k - first] = s.channelFrames[c];
  }
  channelsEffects(channels, io, last - first, p.n, s.rate, voiceLanes(s, scratch));
}

// One of p.parts groups of the independent channels, so that each thread still runs
// its channels side by side in lanes.
void renderIndependentGroup(void* ctx, int part) {
  FramePlan& p = *static_cast<FramePlan*>(ctx);
  ThreadScratch scratch;
  renderIndependentChannels(p, p.independentCount * part / p.parts, p.independentCount * (part + 1) / p.parts,
                            scratch);
}

// Voices rendered ahead: each part takes some voices through every prepared Frame,
// as the Frame starts would (evaluate, tick, free), rendering them side by side. The
// voices are in channel order; a channel whose voices all lie in one part (and none
// outside the plan) is mixed there, in voice order, straight into its Frame's sum.
struct AheadPlan {
  EngineState* s;
  int set;    // the set of slots the batch renders into
  int base;   // its first slot
  int frames;
  int n;
  int voiceCount;
  int parts;
  int voice[kVoiceCount];   // by channel, then voice index
  int bound[kVoiceCount + 1];  // part k holds voice[bound[k]] .. voice[bound[k + 1] - 1]
  bool whole[kChannelCount];
};

void renderAheadPart(void* ctx, int part) {
  AheadPlan& p = *static_cast<AheadPlan*>(ctx);
  EngineState& s = *p.s;
  ThreadScratch scratch;
  int live[kVoiceCount];
  int liveCount = 0;
  for (int k = p.bound[part]; k < p.bound[part + 1]; ++k) live[liveCount++] = p.voice[k];
  const AuxBuses aux{s.auxBusA, s.auxBusB};
  // A channel one of whose voices left for the Frame cycle mixes there from then on.
  bool split[kChannelCount] = {};
  for (int f = 0; f < p.frames && liveCount > 0; ++f) {
    const int j = p.base + f;
    Voice* voices[kVoiceCount];
    float* signal[kVoiceCount];
    float* second[kVoiceCount];
    int count = 0;
    for (int k = 0; k < liveCount; ++k) {
      const int v = live[k];
      Voice& voice = s.voices[v];
      evaluateVoiceParams(s, v);
      voiceTick(voice, s.rate);
      s.aheadSources[j][v] = voiceSources(voice);
      if (voice.env[0].state == kEnvOff) {
        s.voiceChannel[v] = -1;
        s.aheadState[j][v] = kAheadFreed;
        continue;
      }
      if (voiceReadsAux(voice)) {
        // Its modulation moved an oscillator onto an aux bus: from here on the
        // Frame cycle renders it after the lower channels.
        s.aheadState[j][v] = kAheadTicked;
        split[s.aheadChannel[p.set][v]] = true;
        continue;
      }
      s.aheadState[j][v] = kAheadReady;
      live[count] = v;
      voices[count] = &voice;
      signal[count] = s.voiceSignal[v];
      second[count] = s.voiceSecond[v];
      ++count;
    }
    liveCount = count;
    voicesRenderSignals(voices, signal, second, count, aux, p.n, s.rate, voiceLanes(s, scratch));
    for (int k = 0; k < count;) {
      const int c = s.aheadChannel[p.set][live[k]];
      int end = k;
      while (end < count && s.aheadChannel[p.set][live[end]] == c) ++end;
      if (p.whole[c] && !split[c]) {
        float* sum = s.aheadChannelMix[j][c];
        std::memset(sum, 0, sizeof(float) * 2 * static_cast<size_t>(p.n));
        for (; k < end; ++k) voiceMix(s.voices[live[k]], s.voiceSignal[live[k]], sum, p.n);
        s.aheadSummed[j][c] = 1;
      } else {
        for (; k < end; ++k) voiceMixTerms(s.voices[live[k]], s.voiceSignal[live[k]], s.aheadMix[j][live[k]], p.n);
      }
    }
  }
}

// The Frames of the next batch when `starts` Frames start in this request: batches of
// kAheadFrames, but the last two share what is left, since a short remainder would
// not repay a hand-over and would go Frame by Frame, in tasks too small for a worker
// to catch.
inline int batchFrames(int32_t starts) {
  return starts <= kAheadFrames ? starts : starts < 2 * kAheadFrames ? (starts + 1) / 2 : kAheadFrames;
}

// Plans a batch of `frames` Frames into slot set `set`: voice[0..count) in channel
// order, channel[v] each voice's channel (-1: none), outside[c] whether channel c has
// voices the batch leaves to the Frame cycle. False when it does not repay a hand-over.
bool planAhead(EngineState& s, AheadPlan& plan, int set, int frames, const int* voice, int count,
               const int8_t* channel, const bool* outside) {
  const int threads = executorThreads(s.executor);
  if (threads < 2 || count < 2 || count * frames < s.aheadMinVoiceFrames) return false;
  plan.s = &s;
  plan.set = set;
  plan.base = set * kAheadFrames;
  plan.frames = frames;
  plan.n = s.rate.frameSize;
  plan.voiceCount = count;
  for (int k = 0; k < count; ++k) plan.voice[k] = voice[k];
  // Parts of about one pass of lanes each, and at least one per thread; a cut moves
  // to a nearby channel boundary, so that fewer channels are split between parts.
  const int lanes = s.laneKernels.lanes;
  plan.parts = (count + lanes - 1) / lanes;
  if (plan.parts < threads) plan.parts = count < threads ? count : threads;
  const int size = count / plan.parts;
  plan.bound[0] = 0;
  for (int k = 1; k < plan.parts; ++k) {
    int cut = count * k / plan.parts;
    for (int d = 0; d <= size / 4; ++d) {
      const int lo = cut - d, hi = cut + d;
      auto isEdge = [&](int at) {
        return at > plan.bound[k - 1] && at < count && channel[voice[at - 1]] != channel[voice[at]];
      };
      if (isEdge(lo)) { cut = lo; break; }
      if (isEdge(hi)) { cut = hi; break; }
    }
    plan.bound[k] = cut;
  }
  plan.bound[plan.parts] = count;
  for (int c = 0; c < kChannelCount; ++c) plan.whole[c] = !outside[c];
  for (int k = 0; k + 1 < plan.parts; ++k) {
    const int at = plan.bound[k + 1];
    if (at > 0 && at < count && channel[voice[at - 1]] == channel[voice[at]]) plan.whole[channel[voice[at]]] = false;
  }
  for (int f = 0; f < frames; ++f) {
    std::memset(s.aheadState[plan.base + f], kAheadNone, sizeof s.aheadState[0]);
    std::memset(s.aheadSummed[plan.base + f], 0, sizeof s.aheadSummed[0]);
  }
  std::memcpy(s.aheadChannel[set], channel, sizeof s.aheadChannel[set]);
  std::memcpy(s.aheadOutside[set], outside, sizeof s.aheadOutside[set]);
  return true;
}

// Prepares the voices of the next Frames (at most starts, the Frames that start in
// this request) when there are threads to share them and enough of them to repay a
// hand-over; otherwise each Frame renders its voices as it starts.
void prepareAhead(EngineState& s, int32_t starts) {
  if (executorThreads(s.executor) < 2 || starts < 2) return;
  const int frames = batchFrames(starts);
  // This runs at every Frame start while nothing is ahead: the playing voices are
  // counted before anything else, so that a light song pays one pass over them.
  int playing = 0;
  for (int v = 0; v < kVoiceCount; ++v) playing += s.voiceChannel[v] >= 0;
  if (playing < 2 || playing * frames < s.aheadMinVoiceFrames) return;
  int byChannel[kChannelCount][kVoiceCount];
  int inChannel[kChannelCount] = {};
  bool outside[kChannelCount] = {};
  int8_t channel[kVoiceCount];
  for (int v = 0; v < kVoiceCount; ++v) {
    const int c = s.voiceChannel[v];
    channel[v] = static_cast<int8_t>(c);
    if (c < 0) continue;
    if (voiceReadsAux(s.voices[v])) {
      outside[c] = true;
    } else {
      byChannel[c][inChannel[c]++] = v;
    }
  }
  int voice[kVoiceCount];
  int count = 0;
  for (int c = 0; c < kChannelCount; ++c) {
    for (int k = 0; k < inChannel[c]; ++k) voice[count++] = byChannel[c][k];
  }
  AheadPlan plan;
  if (!planAhead(s, plan, 0, frames, voice, count, channel, outside)) return;
  runItems(s.executor, plan.parts, renderAheadPart, &plan);
  s.aheadCount = plan.base + plan.frames;
  s.aheadNext = plan.base;
}

// The batch after the one about to start, for the voices that stay rendered ahead
// through all of it: the others (ended, or moved onto an aux bus) are the Frame
// cycle's, and their channels mix there. Planned before the batch's Frames run, from
// what its voices did when they were rendered.
bool planNextBatch(EngineState& s, AheadPlan& plan, int32_t starts) {
  if (starts < 2) return false;
  const int set = s.aheadNext / kAheadFrames;
  const int last = s.aheadCount - 1;
  int8_t channel[kVoiceCount];
  bool outside[kChannelCount];
  std::memcpy(outside, s.aheadOutside[set], sizeof outside);
  int byChannel[kChannelCount][kVoiceCount];
  int inChannel[kChannelCount] = {};
  for (int v = 0; v < kVoiceCount; ++v) {
    channel[v] = -1;
    for (int j = s.aheadNext; j <= last; ++j) {
      if (s.aheadState[j][v] == kAheadTicked) outside[s.aheadChannel[set][v]] = true;
    }
    if (s.aheadState[last][v] != kAheadReady) continue;
    const int c = s.aheadChannel[set][v];
    channel[v] = static_cast<int8_t>(c);
    byChannel[c][inChannel[c]++] = v;
  }
  int voice[kVoiceCount];
  int count = 0;
  for (int c = 0; c < kChannelCount; ++c) {
    for (int k = 0; k < inChannel[c]; ++k) voice[count++] = byChannel[c][k];
  }
  return planAhead(s, plan, 1 - set, batchFrames(starts), voice, count, channel, outside);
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

  ThreadScratch scratch;
  FramePlan plan;
  plan.s = &s;
  plan.n = n;
  plan.ahead = s.aheadNext < s.aheadCount ? s.aheadNext : -1;
  plan.voiceCount = 0;
  for (int c = 0; c < kChannelCount; ++c) {
    plan.active[c] = false;
    plan.isIndependent[c] = s.channels[c].auxReturnA == 0.0f && s.channels[c].auxReturnB == 0.0f;
  }
  // Voices that read no aux bus depend on nothing else rendered in this Frame: their
  // signals are rendered first, side by side, in as many parts as there are threads.
  for (int v = 0; v < kVoiceCount; ++v) {
    const int c = frameChannel(s, plan.ahead, v);
    if (c < 0) continue;
    plan.active[c] = true;
    if (plan.ahead >= 0 && s.aheadState[plan.ahead][v] == kAheadReady) continue;
    if (voiceReadsAux(s.voices[v])) {
      plan.isIndependent[c] = false;
      continue;
    }
    plan.voices[plan.voiceCount] = &s.voices[v];
    plan.signal[plan.voiceCount] = s.voiceSignal[v];
    plan.second[plan.voiceCount] = s.voiceSecond[v];
    ++plan.voiceCount;
  }
  // A light Frame, or one whose voices were rendered ahead, stays on this thread. A
  // heavy one goes out in parts of about one pass of lanes each: a worker that starts
  // late takes only the parts still left, and the caller never waits on it for more
  // than one part.
  const int threads = plan.voiceCount >= kMinFrameHandOut ? frameThreads(s) : 1;
  const int lanes = s.laneKernels.lanes;
  plan.parts = threads > 1 ? (plan.voiceCount + lanes - 1) / lanes : 1;
  runItems(s.executor, plan.parts, renderVoicePart, &plan);

  // Channels that neither return the aux buses nor have voices reading them can run
  // their whole chain now, all at once; their sends wait for the channel order below.
  plan.independentCount = 0;
  for (int c = 0; c < kChannelCount; ++c) {
    if (plan.active[c] && plan.isIndependent[c]) plan.independent[plan.independentCount++] = c;
  }
  if (threads > 1 && plan.independentCount > 1) {
    plan.parts = plan.independentCount < threads ? plan.independentCount : threads;
    runItems(s.executor, plan.parts, renderIndependentGroup, &plan);
  } else {
    renderIndependentChannels(plan, 0, plan.independentCount, scratch);
  }

  // Index order matters: a channel hears on the aux buses only what lower-numbered
  // channels sent in this Frame, and the buses sum the channels in this order.
  const bool peakMeter = s.meterMode == 0;
  s.meterFrame = n;
  s.meterActive = 0;
  for (int c = 0; c < kChannelCount; ++c) {
    if (!plan.active[c]) {
      // A silent channel costs nothing; its effect memories wait for its next voice.
      s.channelLevels[c][0] = 0.0f;
      s.channelLevels[c][1] = 0.0f;
      continue;
    }
    s.meterActive |= 1u << c;
    if (!plan.isIndependent[c]) renderChannel(s, c, n, plan.ahead, scratch);
    channelSends(s.channels[c], s.channelFrames[c], channelBuses(s), n);
  }

  reverbRender(s.reverb, s.reverbBus, s.mainBus, n);
  masterBusRender(s.globalDelay, s.delayBus, s.masterDcBlocker, s.masterFilter, s.masterCompressor, s.mainBus, n,
                  s.rate.dcPole);
  if (peakMeter) {
    // The channels' Frames are still whole: the meters of all of them and of the main
    // bus run together.
    const float* buffers[kChannelCount + 1];
    float* levels[kChannelCount + 1];
    int count = 0;
    for (int c = 0; c < kChannelCount; ++c) {
      if (!plan.active[c]) continue;
      buffers[count] = s.channelFrames[c];
      levels[count++] = s.channelLevels[c];
    }
    buffers[count] = s.mainBus;
    levels[count++] = s.mainLevels;
    peakMeters(buffers, levels, count, n);
  }
}

void startFrame(EngineState& s) {
  const int ahead = s.aheadNext < s.aheadCount ? s.aheadNext : -1;
  // Voices first: each is evaluated with the envelope and LFO outputs of the
  // previous tick, then ticked; one whose amplitude envelope has ended is freed.
  // Voices rendered ahead went through this already.
  for (int v = 0; v < kVoiceCount; ++v) {
    // A voice rendered ahead may be on its way through the next batch on another
    // thread: its own fields are not read here.
    if (ahead >= 0 && s.aheadState[ahead][v] != kAheadNone) continue;
    if (s.voiceChannel[v] < 0) continue;
    evaluateVoiceParams(s, v);
    voiceTick(s.voices[v], s.rate);
    if (s.voices[v].env[0].state == kEnvOff) s.voiceChannel[v] = -1;
  }
  for (int c = 0; c < kChannelCount; ++c) {
    const int u = s.channelLastVoice[c];
    if (ahead >= 0 && s.aheadState[ahead][u] != kAheadNone) {
      evaluateChannelParamsFrom(s, c, s.aheadSources[ahead][u]);
    } else {
      evaluateChannelParams(s, c);
    }
  }
  speechTick(s.speechVoice);
  s.frameSamplesLeft = s.rate.frameSize;
  renderFrame(s, s.rate.frameSize);
  if (ahead >= 0 && ++s.aheadNext == s.aheadCount) s.aheadCount = s.aheadNext = 0;
}

namespace {

// k frames of the current Frame, from where the caller's requests left it, copied (or
// added) into out, or into out and outRight side by side; both move past them.
void copyOut(EngineState& s, float*& out, float*& outRight, int32_t k, int32_t add) {
  const float* src = s.mainBus + 2 * (s.rate.frameSize - s.frameSamplesLeft);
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

// A batch's Frames beside the next batch's voices: item 0 runs the Frames (each
// started and copied out whole), the others are the next batch's parts. The Frame
// cycle leaves alone every voice the next batch renders (they stayed ahead through
// this batch), and the next batch writes only its own set of slots.
struct OverlapPlan {
  EngineState* s;
  AheadPlan* next;
  float* out;
  float* outRight;
  int32_t add;
  int frames;
};

void runOverlapItem(void* ctx, int item) {
  OverlapPlan& p = *static_cast<OverlapPlan*>(ctx);
  if (item > 0) {
    renderAheadPart(p.next, item - 1);
    return;
  }
  EngineState& s = *p.s;
  for (int f = 0; f < p.frames; ++f) {
    startFrame(s);
    copyOut(s, p.out, p.outRight, s.rate.frameSize, p.add);
  }
}

}  // namespace

void engineRender(EngineState* state, float* out, int32_t sampleCount, float* outRight, int32_t add) {
  EngineNumericMode mode;
  EngineState& s = *state;
  const int32_t size = s.rate.frameSize;
  int32_t remaining = sampleCount;
  while (remaining > 0) {
    if (s.frameSamplesLeft == 0) {
      // No event can come before the Frames that start in this request.
      if (s.aheadCount == 0) prepareAhead(s, (remaining + size - 1) / size);
      // A batch about to start whose Frames all end in this request runs beside the
      // voices of the next batch, when one follows.
      const int32_t batch = s.aheadCount - s.aheadNext;
      AheadPlan next;
      if (s.aheadCount > 0 && s.aheadNext % kAheadFrames == 0 && batch * size <= remaining &&
          planNextBatch(s, next, (remaining - batch * size + size - 1) / size)) {
        OverlapPlan overlap{&s, &next, out, outRight, add, batch};
        s.aheadBusy = 1;
        runItems(s.executor, 1 + next.parts, runOverlapItem, &overlap);
        s.aheadBusy = 0;
        out = overlap.out;
        outRight = overlap.outRight;
        remaining -= batch * size;
        s.aheadCount = next.base + next.frames;
        s.aheadNext = next.base;
        continue;
      }
      startFrame(s);
    }
    const int32_t k = remaining < s.frameSamplesLeft ? remaining : s.frameSamplesLeft;
    copyOut(s, out, outRight, k, add);
    remaining -= k;
  }
}

size_t engineStateSize() { return sizeof(EngineState); }

int32_t engineFrameSize(const EngineState* state) { return state->rate.frameSize; }

namespace {

// The mean square of the last Frame, or the peak levels as the Frames left them.
void meterLevels(const EngineState& s, const float* buffer, bool active, const float* kept, float* levels) {
  if (s.meterMode == 0 || s.meterFrame == 0 || !active) {
    levels[0] = s.meterMode == 0 || s.meterFrame == 0 ? kept[0] : 0.0f;
    levels[1] = s.meterMode == 0 || s.meterFrame == 0 ? kept[1] : 0.0f;
    return;
  }
  levels[0] = levels[1] = 0.0f;
  updateLevelMeter(s, buffer, s.meterFrame, levels);
}

}  // namespace

void engineSetMeterMode(EngineState* state, int32_t mode) {
  // The peak hold goes on from the levels the last Frame had.
  if (mode == 0 && state->meterMode != 0) {
    for (int c = 0; c < kChannelCount; ++c) {
      engineGetChannelLevels(state, c, &state->channelLevels[c][0], &state->channelLevels[c][1]);
    }
    engineGetMainLevels(state, &state->mainLevels[0], &state->mainLevels[1]);
  }
  state->meterMode = mode;
}

void engineSetExecutor(EngineState* state, const EngineExecutor& executor) { state->executor = executor; }

void engineSetLaneWidth(EngineState* state, LaneWidth width) {
  // Anything but the baseline asks for the best (a fresh state holds zeros).
  state->laneWidth = width == LaneWidth::kSse2 ? LaneWidth::kSse2 : LaneWidth::kBest;
  state->laneKernels = voiceLanesChoose(state->laneWidth);
}

void engineGetChannelLevels(const EngineState* state, int channel, float* left, float* right) {
  float levels[2];
  meterLevels(*state, state->channelFrames[channel], (state->meterActive >> channel & 1) != 0,
              state->channelLevels[channel], levels);
  *left = levels[0];
  *right = levels[1];
}

void engineGetMainLevels(const EngineState* state, float* left, float* right) {
  float levels[2];
  meterLevels(*state, state->mainBus, true, state->mainLevels, levels);
  *left = levels[0];
  *right = levels[1];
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

}  // namespace orl::synth
