// ModDelay: two ring-buffer delay lines read through a triangle-LFO-swept,
// linearly interpolated tap, with feedback. The chorus of every channel (lines of
// 2048) and the global stereo delay (lines of 32768). wet exactly 0 bypasses it.
#pragma once

#include <cstdint>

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
