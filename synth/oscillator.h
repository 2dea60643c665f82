// Oscillator: one of eight modes combined into a voice's mono work buffer.
//
// Modes (mode AND 7): 0 Off, 1 TriSaw and 2 Pulse (box-filtered in closed form),
// 3 Sine, 4 Noise through a state-variable filter, 5 FM (phase-modulated by the
// buffer), 6 AuxA and 7 AuxB (the stereo aux buses). Phases are u32, 2^32 a cycle.
// Pitch P (semitones) plays 130.81279 Hz * 2^((P - 60) / 12).
#pragma once

#include <cstdint>

#include "synth/rate.h"

namespace orl::synth {

struct Oscillator {
  int32_t mode;
  int32_t ringMod;
  uint32_t phase;
  int32_t phaseStep;
  uint32_t colorThreshold;
  float noiseFrequency;
  float noiseDamping;
  uint32_t noiseSeed;
  float level;
  float noiseLow;
  float noiseBand;
  float basePitch;
  float pitchOffset;
};

// The Frame's two stereo aux buses (interleaved), which modes 6 and 7 read.
struct AuxBuses {
  const float* a;
  const float* b;
};

void oscillatorReset(Oscillator& osc, int seedNumber);
// q: mode, ring, transpose, detune, color, level (0..128 scale).
void oscillatorSet(Oscillator& osc, const float* q, const RateConstants& rate);
void oscillatorUpdatePitch(Oscillator& osc, const RateConstants& rate);
// wide: TriSaw eight samples at a time (AVX2); only when the engine chose its AVX2 lanes.
void oscillatorRender(Oscillator& osc, float* buffer, const AuxBuses& aux, int n, bool wide = false);

// The engine's polynomial sine, radians; negative remainders are not folded.
float sinApprox(float x);

}  // namespace orl::synth
