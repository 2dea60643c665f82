// Filter (Chamberlin state-variable and four-pole ladder, two passes per sample)
// and DistortionStage (overdrive, clip, bit crusher, decimator, filter modes).
//
// Filter modes (mode AND 7): 0 Off, 1 LowPass, 2 BandPass, 3 HighPass, 4 Notch,
// 5 Peak, 6 LadderLowPass, 7 LadderHighPass. Distortion modes (mode AND 15):
// 0 Off, 1 Overdrive, 2 Clip, 3 BitCrusher, 4 Decimator, 5..11 filter modes 1..7.
#pragma once

#include <cstdint>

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
void distortionRenderMono(DistortionStage& d, float* buffer, int n);
// True for the filter modes (5..11), which run the stage's filters.
bool distortionIsFilter(const DistortionStage& d);
void distortionRenderStereo(DistortionStage& d, float* buffer, int n);

// The Overdrive shaper's rational arctangent (folds back above |x| = 2).
float atanApprox(float x);

}  // namespace orl::synth
