// ModDelay: a stereo pair of ring-buffer delay lines, each read through a tap that
// a 32-bit triangle LFO sweeps, linearly interpolated and fed back into its line.
//
// Units: delays and depth in samples, the LFO phase as a full 2^32 cycle, gains
// linear. Parameters arrive on the 0..128 scale once per Frame; the per-sample tick
// only does integer phase arithmetic, two interpolated reads and two writes. Every
// line index is masked, so any parameter value stays inside the lines.
#include "synth/moddelay.h"

#include "synth/numeric.h"
#include "synth/rate.h"

namespace orl::synth {

namespace {

// Rises from 0 to 2^32 - 2 over the first half cycle and falls back over the second.
inline uint32_t triangle(uint32_t phase) {
  uint32_t u = phase << 1;
  if (phase & 0x80000000u) u = ~u;
  return u;
}

// One side's interpolated read. extra is 1 for the right side, 0 for the left, which
// makes the left tap one sample shorter at equal settings.
__attribute__((always_inline)) inline float readTap(const ModDelay& d, const float* line, int32_t delay,
                                                    uint32_t phase, uint32_t extra) {
  const int64_t product = static_cast<int64_t>(triangle(phase)) * d.lfoDepth;
  const uint32_t whole = static_cast<uint32_t>(product >> 32);
  const uint32_t frac = static_cast<uint32_t>(product);
  // Unsigned arithmetic: the index wraps instead of overflowing for any delay value.
  const uint32_t k = static_cast<uint32_t>(delay) + whole;
  const uint32_t mask = static_cast<uint32_t>(d.mask);
  const uint32_t i = (static_cast<uint32_t>(d.writePos) - k - extra) & mask;
  const float w = 2.0f - bitsFloat(0x3F800000u | (frac >> 9));
  const float a = line[i];
  const float b = line[(i + 1) & mask];
  return a + w * (b - a);
}

__attribute__((always_inline)) inline StereoSample tick(ModDelay& d, float inLeft, float inRight, float dry) {
  StereoSample out;
  const float dr = readTap(d, d.lineR, d.delayR, d.lfoPhase + d.lfoPhaseOffset, 1);
  out.right = dr * d.wet + inRight * dry;
  d.lineR[d.writePos] = inRight + dr * d.feedback;
  const float dl = readTap(d, d.lineL, d.delayL, d.lfoPhase, 0);
  out.left = dl * d.wet + inLeft * dry;
  d.lineL[d.writePos] = inLeft + dl * d.feedback;
  d.lfoPhase += d.lfoStep;
  d.writePos = (d.writePos + 1) & d.mask;
  return out;
}

}  // namespace

void modDelayClear(ModDelay& d) {
  d.writePos = 0;
  d.lfoPhase = 0;
  for (int32_t i = 0; i <= d.mask; ++i) {
    d.lineL[i] = 0.0f;
    d.lineR[i] = 0.0f;
  }
  d.linesClean = 1;
}

void modDelayClearLater(ModDelay& d) {
  d.writePos = 0;
  d.lfoPhase = 0;
  d.linesClean = 0;
}

void modDelaySet(ModDelay& d, const float* q, const RateConstants& rate) {
  d.wet = 2.0f * (q[0] - 64.0f) / 128.0f;
  d.dry = 1.0f - std::fabs(d.wet);
  d.feedback = 2.0f * (q[1] - 64.0f) / 128.0f;
  const float span = static_cast<float>(d.mask - 1023);
  d.delayL = roundToInt(q[2] * span / 128.0f);
  d.delayR = roundToInt(q[3] * span / 128.0f);
  const float lfoRate = exp2Set(10.0f * (q[4] / 128.0f - 1.0f));
  d.lfoStep = static_cast<uint32_t>(roundToInt(lfoRate * 1973915.5f * rate.rateRatio));
  d.lfoDepth = roundToInt(q[5] / 128.0f * 1023.0f);
  d.lfoPhaseOffset = 2u * static_cast<uint32_t>(roundToInt((q[6] - 64.0f) / 128.0f * 2147483648.0f));
}

StereoSample modDelayTick(ModDelay& d, float inLeft, float inRight) {
  return tick(d, inLeft, inRight, d.dry);
}

StereoSample modDelayTickWet(ModDelay& d, float inLeft, float inRight) {
  return tick(d, inLeft, inRight, 0.0f);
}

// The blocks work on a copy of the delay, so that its fields stay in registers: the
// lines' stores cannot touch a local the compiler sees whole.
void modDelayRenderGuarded(ModDelay& delay, float* buffer, int n) {
  ModDelay d = delay;
  for (int i = 0; i < n; ++i) {
    const StereoSample out = tick(d, buffer[2 * i] + kGuard, buffer[2 * i + 1] + kGuard, d.dry);
    buffer[2 * i] = out.left;
    buffer[2 * i + 1] = out.right;
  }
  delay = d;
}

void modDelayAddWetGuarded(ModDelay& delay, const float* in, float* out, int n) {
  ModDelay d = delay;
  for (int i = 0; i < n; ++i) {
    const float x = in[i] + kGuard;
    const StereoSample y = tick(d, x, x, 0.0f);
    out[2 * i] += y.left;
    out[2 * i + 1] += y.right;
  }
  delay = d;
}

}  // namespace orl::synth
