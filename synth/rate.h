// Rate constants: the values every block derives from the sample rate. Each engine
// keeps its own set (EngineState::rate) and hands it to the blocks that need it, so
// engines at different rates run side by side.
//
// frameSize: sample frames per Frame (128 at 44.1 kHz, 1..280); middleCPhaseStep: the
// oscillator step of middle C as a float on the 2^32 phase scale; rateRatio: 44100 /
// rate; sin150, cos150: of the 150 Hz shelf's angle; dcPole: 1 - 126 / rate.
#pragma once

#include <cstdint>

namespace orl::synth {

struct RateConstants {
  int32_t frameSize;
  float frameSizeInverse;
  float middleCPhaseStep;
  float rateRatio;
  float sin150;
  float cos150;
  float dcPole;
};
RateConstants rateConstants(int32_t rate);

}  // namespace orl::synth
