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
  return modDelayStep(d, inLeft, inRight, d.dry);
}

StereoSample modDelayTickWet(ModDelay& d, float inLeft, float inRight) {
  return modDelayStep(d, inLeft, inRight, 0.0f);
}

// The blocks work on a copy of the delay, so that its fields stay in registers: the
// lines' stores cannot touch a local the compiler sees whole.
void modDelayRenderGuarded(ModDelay& delay, float* buffer, int n) {
  ModDelay d = delay;
  for (int i = 0; i < n; ++i) {
    const StereoSample out = modDelayStep(d, buffer[2 * i] + kGuard, buffer[2 * i + 1] + kGuard, d.dry);
    buffer[2 * i] = out.left;
    buffer[2 * i + 1] = out.right;
  }
  delay = d;
}

void modDelayAddWetGuarded(ModDelay& delay, const float* in, float* out, int n) {
  ModDelay d = delay;
  for (int i = 0; i < n; ++i) {
    const float x = in[i] + kGuard;
    const StereoSample y = modDelayStep(d, x, x, 0.0f);
    out[2 * i] += y.left;
    out[2 * i + 1] += y.right;
  }
  delay = d;
}

}  // namespace orl::synth
