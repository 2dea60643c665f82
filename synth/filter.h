// Filter (Chamberlin state-variable and four-pole ladder, two passes per sample)
// and DistortionStage (overdrive, clip, bit crusher, decimator, filter modes).
//
// Filter modes (mode AND 7): 0 Off, 1 LowPass, 2 BandPass, 3 HighPass, 4 Notch,
// 5 Peak, 6 LadderLowPass, 7 LadderHighPass. Distortion modes (mode AND 15):
// 0 Off, 1 Overdrive, 2 Clip, 3 BitCrusher, 4 Decimator, 5..11 filter modes 1..7.
#pragma once

#include <cstdint>

#include "synth/numeric.h"
#include "synth/rate.h"

namespace orl::synth {

struct Filter {
  int32_t mode;
  float frequency;
  float damping;
  float ladderF;
  float ladderP;
  float ladderK;
  float low;
  float band;
  float b0;
  float b1;
  float b2;
  float b3;
  float b4;
  int32_t stride;
};

constexpr int kDistortionModeCount = 16;

struct DistortionStage {
  int32_t mode;
  float drive;
  float outLevel;
  float bias;
  float crushScale;
  int32_t crushStep;
  int32_t crushXor;
  uint32_t holdPhase;
  uint32_t holdStep;
  float heldLeft;
  float heldRight;
  Filter filterLeft;
  Filter filterRight;
};

void filterReset(Filter& f);
// q: mode, cutoff, resonance.
void filterSet(Filter& f, const float* q, const RateConstants& rate);
// n samples; input and output step by stride and may be the same buffer.
void filterRender(Filter& f, const float* in, float* out, int n);

void distortionReset(DistortionStage& d);
// q: mode, drive, first parameter, second parameter.
void distortionSet(DistortionStage& d, const float* q, const RateConstants& rate);
// The Overdrive shaper's rational arctangent (folds back above |x| = 2).
float atanApprox(float x);

// The memoryless shapers, one value.
inline float distortionOverdrive(const DistortionStage& d, float x) {
  return atanApprox(x * d.drive + d.bias) * d.outLevel;
}

inline float distortionClip(const DistortionStage& d, float x) {
  float v = x * d.drive + d.bias;
  if (v < -1.0f) v = -1.0f;
  if (v > 1.0f) v = 1.0f;
  return v * d.outLevel;
}

inline float distortionBitCrush(const DistortionStage& d, float x) {
  const int32_t q = roundToInt(x * d.crushScale);
  // The product wraps like the 32-bit integer multiply it stands for.
  int32_t v = static_cast<int32_t>(static_cast<uint32_t>(q) * static_cast<uint32_t>(d.crushStep));
  if (v < -32767) v = -32767;
  if (v > 32767) v = 32767;
  v ^= d.crushXor;
  return static_cast<float>(v) / 32768.0f;
}

// Advances the hold phase one sample; true when it carried past 2^32.
inline bool distortionHoldAdvance(DistortionStage& d) {
  const uint32_t before = d.holdPhase;
  d.holdPhase = before + d.holdStep;
  return d.holdPhase < before;
}

// atanApprox lane for lane.
__attribute__((always_inline)) inline Float4 atanApprox4(Float4 x) {
  const Float4 zero = {};
  const Float4 u = x < zero ? -x : x;
  const Float4 u2 = u * u;
  const Float4 u4 = u2 * u2;
  const Int4 exponent = ((Int4)u >> 23) & 0xFF;
  const Float4 nearOne = 1.5707964f - u * (u2 + 0.431597974f) / ((u4 + 0.76443945f * u2) + 0.05831938f);
  const Float4 other = u * (1.0f + 0.43157974f * u2) / ((1.0f + 0.76443945f * u2) + 0.05831938f * u4);
  const Float4 y = exponent == 127 ? nearOne : other;
  return x < zero ? -y : y;
}

// The shapers on four values, lane for lane the scalar ones.
__attribute__((always_inline)) inline Float4 distortionOverdrive4(const DistortionStage& d, Float4 x) {
  return atanApprox4(x * d.drive + d.bias) * d.outLevel;
}

__attribute__((always_inline)) inline Float4 distortionClip4(const DistortionStage& d, Float4 x) {
  Float4 v = x * d.drive + d.bias;
  v = v < -1.0f ? splat4(-1.0f) : v;
  v = v > 1.0f ? splat4(1.0f) : v;
  return v * d.outLevel;
}

// The stage as the ticked chains run it: 1 Overdrive, 2 Clip, 3 BitCrusher,
// 4 Decimator, 0 for the rest (off, or a filter mode, which runs stage by stage).
inline int distortionTickKind(const DistortionStage& d) {
  const int mode = d.mode & (kDistortionModeCount - 1);
  return mode <= 4 ? mode : 0;
}

// One stereo frame (stereo4 lanes) through a stage of kind kKind (distortionTickKind),
// as distortionRenderStereo would take it.
template <int kKind>
__attribute__((always_inline)) inline Float4 distortionTick(DistortionStage& d, Float4 x) {
  if constexpr (kKind == 1) {
    return distortionOverdrive4(d, x);
  } else if constexpr (kKind == 2) {
    return distortionClip4(d, x);
  } else if constexpr (kKind == 3) {
    return stereo4(distortionBitCrush(d, x[0]), distortionBitCrush(d, x[1]));
  } else if constexpr (kKind == 4) {
    if (distortionHoldAdvance(d)) {
      d.heldLeft = x[0];
      d.heldRight = x[1];
    }
    return stereo4(d.heldLeft, d.heldRight);
  } else {
    return x;
  }
}

void distortionRenderMono(DistortionStage& d, float* buffer, int n);
// True for the filter modes (5..11), which run the stage's filters.
bool distortionIsFilter(const DistortionStage& d);
void distortionRenderStereo(DistortionStage& d, float* buffer, int n);

}  // namespace orl::synth
