// Channel effects chain, run in place on the channel's buffer once per Frame:
// aux returns, input DC blocker, compressor, 150 Hz bass-boost shelf, then either
// distortion / output DC blocker / chorus or chorus / distortion / output DC blocker,
// and finally the sends into the reverb, delay and aux buses and the main mix.
//
// Parameters are the channel's 29 evaluated values on the 0..128 scale, converted once
// per Frame by channelSet. Blocks with no effect (zero send or return, shelf off,
// chorus wet exactly 0, compressor bypassed) are skipped and keep their memories.
#include "synth/channel.h"

#include <cstring>

#include "synth/numeric.h"
#include "synth/params.h"
#include "synth/rate.h"
#include "synth/voice_lanes.h"

namespace orl::synth {

namespace {

inline void addScaled(float* dst, const float* src, float gain, int count) {
  for (int i = 0; i < count; ++i) dst[i] += src[i] * gain;
}

// Fed with the guard on both sides so the feedback lines never sink into denormals.
void chorusRender(ModDelay& chorus, float* buffer, int n) {
  if (chorus.wet == 0.0f) return;
  modDelayPrepare(chorus);
  modDelayRenderGuarded(chorus, buffer, n);
}

// Direct form I on both sides at once: x1, x2, y1, y2 in stereo4 lanes. The memory
// holds u = x + g, so the guard becomes part of the filtered signal and the recursion
// stays out of denormals.
struct ShelfCoefficients {
  Float4 b0, b1, b2, a1, a2;
};

inline ShelfCoefficients shelfCoefficients(const LowShelf& s) {
  return {splat4(s.b0), splat4(s.b1), splat4(s.b2), splat4(s.a1), splat4(s.a2)};
}

__attribute__((always_inline)) inline Float4 lowShelfStep(const ShelfCoefficients& s, Float4 x, Float4& x1,
                                                          Float4& x2, Float4& y1, Float4& y2) {
  const Float4 u = x + kGuard;
  const Float4 y = s.b0 * u + s.b1 * x1 - s.a1 * y1 + s.b2 * x2 - s.a2 * y2;
  x2 = x1;
  x1 = u;
  y2 = y1;
  y1 = y;
  return y;
}

// The whole chain one stereo frame at a time, both sides of each stage in the lanes of
// one register. Each stage is a recursion that waits on its own previous sample: run
// stage after stage over the Frame, the waits of all the stages add up; sample after
// sample, the processor runs one stage's wait beside the next one's. Everything but a
// distortion filter mode (whose filters run in lanes stage by stage). One loop for each
// compressor detector (kDetector, 4: bypassed) and kind of distortion (kShaper), so
// that no tick chooses among them.
template <int kDetector, int kShaper>
void chainTicked(Channel& ch, float* buffer, int n, float dcPole) {
  const Float4 pole = splat4(dcPole);
  Float4 inX = stereo4(ch.dcIn.xL, ch.dcIn.xR), inY = stereo4(ch.dcIn.yL, ch.dcIn.yR);
  Float4 outX = stereo4(ch.dcOut.xL, ch.dcOut.xR), outY = stereo4(ch.dcOut.yL, ch.dcOut.yR);
  CompressorTicker comp{};
  if constexpr (kDetector < 4) compressorBegin(ch.compressor, comp);
  LowShelf& shelf = ch.lowShelf;
  const LowShelf k = shelf;
  Float4 sx1 = stereo4(k.x1L, k.x1R), sx2 = stereo4(k.x2L, k.x2R);
  Float4 sy1 = stereo4(k.y1L, k.y1R), sy2 = stereo4(k.y2L, k.y2R);
  const bool boost = k.enabled != 0;
  const ShelfCoefficients coefficients = shelfCoefficients(k);
  DistortionStage distortion = ch.distortion;
  const bool chorus = ch.chorus.wet != 0.0f;
  if (chorus) modDelayPrepare(ch.chorus);
  ModDelay delay = ch.chorus;
  const bool chorusFirst = ch.fxOrder != 0;
  for (int i = 0; i < n; ++i) {
    Float4 x = dcBlockerStep(inX, inY, loadStereo(buffer + 2 * i), pole);
    if constexpr (kDetector < 4) x = compressorTick<kDetector>(comp, x);
    if (boost) x = lowShelfStep(coefficients, x, sx1, sx2, sy1, sy2);
    if (chorus && chorusFirst) x = modDelayStep(delay, x + kGuard, delay.dry);
    x = distortionTick<kShaper>(distortion, x);
    x = dcBlockerStep(outX, outY, x, pole);
    if (chorus && !chorusFirst) x = modDelayStep(delay, x + kGuard, delay.dry);
    storeStereo(buffer + 2 * i, x);
  }
  ch.dcIn = DcBlocker{inX[0], inY[0], inX[1], inY[1]};
  ch.dcOut = DcBlocker{outX[0], outY[0], outX[1], outY[1]};
  if constexpr (kDetector < 4) compressorEnd(comp);
  if (boost) {
    shelf.x1L = sx1[0], shelf.x2L = sx2[0], shelf.y1L = sy1[0], shelf.y2L = sy2[0];
    shelf.x1R = sx1[1], shelf.x2R = sx2[1], shelf.y1R = sy1[1], shelf.y2R = sy2[1];
  }
  ch.distortion.holdPhase = distortion.holdPhase;
  ch.distortion.heldLeft = distortion.heldLeft;
  ch.distortion.heldRight = distortion.heldRight;
  if (chorus) ch.chorus = delay;
}

void channelEffectsTicked(Channel& ch, float* buffer, int n, float dcPole) {
  withConstant<5>(compressorDetector(ch.compressor), [&](auto detector) {
    withConstant<5>(distortionTickKind(ch.distortion), [&](auto shaper) {
      chainTicked<decltype(detector)::value, decltype(shaper)::value>(ch, buffer, n, dcPole);
    });
  });
}

}  // namespace

void channelInit(Channel& ch) {
  distortionReset(ch.distortion);
  modDelayClearLater(ch.chorus);
  compressorInit(ch.compressor);
  dcBlockerClear(ch.dcIn);
  dcBlockerClear(ch.dcOut);
}

void channelSet(Channel& ch, const float* p, const RateConstants& rate) { channelSetChanged(ch, p, nullptr, rate); }

void channelSetChanged(Channel& ch, const float* p, const float* previous, const RateConstants& rate) {
  // As for the voices: a block whose values kept their bits keeps its settings.
  auto changed = [&](int first, int count) {
    return previous == nullptr || std::memcmp(p + first, previous + first, sizeof(float) * count) != 0;
  };
  ch.mainGain = p[kChVolume] / 128.0f * 0.6f;
  ch.auxReturnA = p[kChAuxReturnA] / 128.0f;
  ch.auxReturnB = p[kChAuxReturnB] / 128.0f;
  ch.auxSendA = p[kChAuxSendA] / 128.0f * 0.6f;
  ch.auxSendB = p[kChAuxSendB] / 128.0f * 0.6f;
  // Reverb and delay sends follow the channel volume; the aux sends do not.
  ch.reverbSend = p[kChReverbSend] / 128.0f * 0.6f * ch.mainGain;
  ch.delaySend = p[kChDelaySend] / 128.0f * 0.6f * ch.mainGain;
  ch.fxOrder = roundToInt(p[kChFxOrder]);
  if (changed(kChDistortionMode, kChChorusAmount - kChDistortionMode)) {
    distortionSet(ch.distortion, p + kChDistortionMode, rate);
  }
  if (changed(kChChorusAmount, kChCompressorMode - kChChorusAmount)) modDelaySet(ch.chorus, p + kChChorusAmount, rate);
  if (changed(kChCompressorMode, kChannelParamCount - kChCompressorMode)) {
    compressorSet(ch.compressor, p + kChCompressorMode);
  }
  if (changed(kChBassBoost, 1)) lowShelfSet(ch.lowShelf, p[kChBassBoost], rate);
}

void channelReturns(const Channel& ch, float* io, const ChannelBuses& e, int n) {
  if (ch.auxReturnA != 0.0f) addScaled(io, e.auxA, ch.auxReturnA, 2 * n);
  if (ch.auxReturnB != 0.0f) addScaled(io, e.auxB, ch.auxReturnB, 2 * n);
}

void channelEffects(Channel& ch, float* io, int n, const RateConstants& rate, const VoiceLanes& lanes) {
  // A distortion filter's two sides run in lanes side by side.
  Channel* const one = &ch;
  channelsEffects(&one, &io, 1, n, rate, lanes);
}

void channelsEffects(Channel* const* ch, float* const* io, int count, int n, const RateConstants& rate,
                     const VoiceLanes& lanes) {
  // Only the distortion filters gain from lanes: the other chains run sample by sample.
  bool laned = false;
  for (int k = 0; k < count; ++k) {
    if (distortionIsFilter(ch[k]->distortion)) {
      laned = true;
    } else {
      channelEffectsTicked(*ch[k], io[k], n, rate.dcPole);
    }
  }
  if (!laned) return;
  auto skip = [&](int k) { return !distortionIsFilter(ch[k]->distortion); };
  DcJobs dc;
  for (int k = 0; k < count; ++k) {
    if (!skip(k)) dcJobAddStereo(dc, ch[k]->dcIn, io[k]);
  }
  dcJobsRun(dc, n, rate.dcPole, lanes);
  FilterJobs filters;
  for (int k = 0; k < count; ++k) {
    if (skip(k)) continue;
    compressorRender(ch[k]->compressor, io[k], n);
    lowShelfRender(ch[k]->lowShelf, io[k], n);
    if (ch[k]->fxOrder != 0) chorusRender(ch[k]->chorus, io[k], n);
    DistortionStage& d = ch[k]->distortion;
    d.filterLeft.stride = 2;
    d.filterRight.stride = 2;
    filterJobAdd(filters, d.filterLeft, io[k], io[k]);
    filterJobAdd(filters, d.filterRight, io[k] + 1, io[k] + 1);
  }
  filterJobsRun(filters, n, lanes);
  for (int k = 0; k < count; ++k) {
    if (!skip(k)) dcJobAddStereo(dc, ch[k]->dcOut, io[k]);
  }
  dcJobsRun(dc, n, rate.dcPole, lanes);
  for (int k = 0; k < count; ++k) {
    if (!skip(k) && ch[k]->fxOrder == 0) chorusRender(ch[k]->chorus, io[k], n);
  }
}

void channelSends(const Channel& ch, const float* buffer, const ChannelBuses& e, int n) {
  const int count = 2 * n;
  // The plain sum of both sides, not their mean.
  if (ch.reverbSend != 0.0f) {
    for (int i = 0; i < n; ++i) e.reverb[i] += (buffer[2 * i] + buffer[2 * i + 1]) * ch.reverbSend;
  }
  if (ch.delaySend != 0.0f) {
    for (int i = 0; i < n; ++i) e.delay[i] += (buffer[2 * i] + buffer[2 * i + 1]) * ch.delaySend;
  }
  if (ch.auxSendA != 0.0f) addScaled(e.auxA, buffer, ch.auxSendA, count);
  if (ch.auxSendB != 0.0f) addScaled(e.auxB, buffer, ch.auxSendB, count);
  addScaled(e.main, buffer, ch.mainGain, count);
}

void channelRender(Channel& ch, float* io, const ChannelBuses& e, int n, const RateConstants& rate,
                   const VoiceLanes& lanes) {
  channelReturns(ch, io, e, n);
  channelEffects(ch, io, n, rate, lanes);
  channelSends(ch, io, e, n);
}

// Low shelf at 150 Hz, shelf slope 1 (the common audio-EQ cookbook design). The gain
// at 0 Hz is A^2 = 2^(p/64): 0 dB at p = 0, +6 dB at 64, about +11.9 dB at 127.
void lowShelfSet(LowShelf& s, float p, const RateConstants& rate) {
  s.enabled = roundToInt(p);
  if (s.enabled == 0) return;
  const float a = exp2Set(p / 128.0f);
  const float sn = rate.sin150;
  const float cs = rate.cos150;
  const float k = sn * sqrtSet((a * a + 1.0f) - (a - 1.0f) * (a - 1.0f));
  const float a0 = (a + 1.0f) + (a - 1.0f) * cs + k;
  s.b0 = a * ((a + 1.0f) - (a - 1.0f) * cs + k) / a0;
  s.b1 = 2.0f * a * ((a - 1.0f) - (a + 1.0f) * cs) / a0;
  s.b2 = a * ((a + 1.0f) - (a - 1.0f) * cs - k) / a0;
  s.a1 = -2.0f * ((a - 1.0f) + (a + 1.0f) * cs) / a0;
  s.a2 = ((a + 1.0f) + (a - 1.0f) * cs - k) / a0;
}

void lowShelfRender(LowShelf& s, float* buffer, int n) {
  if (s.enabled == 0) return;
  const LowShelf k = s;
  Float4 x1 = stereo4(k.x1L, k.x1R), x2 = stereo4(k.x2L, k.x2R);
  Float4 y1 = stereo4(k.y1L, k.y1R), y2 = stereo4(k.y2L, k.y2R);
  const ShelfCoefficients c = shelfCoefficients(k);
  for (int i = 0; i < n; ++i) storeStereo(buffer + 2 * i, lowShelfStep(c, loadStereo(buffer + 2 * i), x1, x2, y1, y2));
  s.x1L = x1[0], s.x2L = x2[0], s.y1L = y1[0], s.y2L = y2[0];
  s.x1R = x1[1], s.x2R = x2[1], s.y1R = y1[1], s.y2R = y2[1];
}

}  // namespace orl::synth
