// ModDelay: two ring-buffer delay lines read through a triangle-LFO-swept,
// linearly interpolated tap, with feedback. The chorus of every channel (lines of
// 2048) and the global stereo delay (lines of 32768). wet exactly 0 bypasses it.
#pragma once

#include <cstdint>

#include "synth/numeric.h"
#include "synth/rate.h"

namespace orl::synth {

struct ModDelay {
  float* lineL;
  float* lineR;
  int32_t mask;
  int32_t writePos;
  int32_t delayL;
  int32_t delayR;
  uint32_t lfoPhase;
  uint32_t lfoStep;
  uint32_t lfoPhaseOffset;
  int32_t lfoDepth;
  float feedback;
  float dry;
  float wet;
  // 0 while the lines may hold anything: the renders of the engine clear them before
  // their first use (modDelayClearLater), so silent channels never touch theirs.
  int32_t linesClean;
};

struct StereoSample {
  float left;
  float right;
};

// Rises from 0 to 2^32 - 2 over the first half cycle and falls back over the second.
inline uint32_t modDelayTriangle(uint32_t phase) {
  uint32_t u = phase << 1;
  if (phase & 0x80000000u) u = ~u;
  return u;
}

// One side's interpolated read. extra is 1 for the right side, 0 for the left, which
// makes the left tap one sample shorter at equal settings.
__attribute__((always_inline)) inline float modDelayReadTap(const ModDelay& d, const float* line, int32_t delay,
                                                            uint32_t phase, uint32_t extra) {
  const int64_t product = static_cast<int64_t>(modDelayTriangle(phase)) * d.lfoDepth;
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

// One tick on a stereo frame (stereo4 lanes): both sides' interpolated reads, the
// outputs (delayed * wet + input * dry) and the lines' writes with feedback. For blocks
// that keep d in a local copy.
__attribute__((always_inline)) inline Float4 modDelayStep(ModDelay& d, Float4 in, float dry) {
  const float dr = modDelayReadTap(d, d.lineR, d.delayR, d.lfoPhase + d.lfoPhaseOffset, 1);
  const float dl = modDelayReadTap(d, d.lineL, d.delayL, d.lfoPhase, 0);
  const Float4 delayed = stereo4(dl, dr);
  const Float4 write = in + delayed * d.feedback;
  d.lineL[d.writePos] = write[0];
  d.lineR[d.writePos] = write[1];
  d.lfoPhase += d.lfoStep;
  d.writePos = (d.writePos + 1) & d.mask;
  return delayed * d.wet + in * dry;
}

// The same tick on the two sides as floats.
__attribute__((always_inline)) inline StereoSample modDelayStep(ModDelay& d, float inLeft, float inRight, float dry) {
  const Float4 y = modDelayStep(d, stereo4(inLeft, inRight), dry);
  return {y[0], y[1]};
}

void modDelayClear(ModDelay& d);
// modDelayClear, with the lines cleared by modDelayPrepare when the delay first runs.
void modDelayClearLater(ModDelay& d);
// Before a block of ticks: clears the lines if they still wait for it.
inline void modDelayPrepare(ModDelay& d) {
  if (!d.linesClean) modDelayClear(d);
}
// q: wet/dry, feedback, delay left, delay right, LFO rate, LFO depth, LFO stereo phase.
void modDelaySet(ModDelay& d, const float* q, const RateConstants& rate);
StereoSample modDelayTick(ModDelay& d, float inLeft, float inRight);
// The same tick with the dry path at 0 whatever dry holds: only the delayed signal.
StereoSample modDelayTickWet(ModDelay& d, float inLeft, float inRight);
// modDelayTick over n interleaved stereo frames of buffer in place, the guard added to
// each input (as the channels' chorus runs).
void modDelayRenderGuarded(ModDelay& d, float* buffer, int n);
// modDelayTickWet over n mono samples of in, the guard added, fed to both sides; the
// output is added into the n stereo frames of out (as the global delay runs).
void modDelayAddWetGuarded(ModDelay& d, const float* in, float* out, int n);

}  // namespace orl::synth
