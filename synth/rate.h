// Rate constants: the values every block derives from the sample rate, process-wide.
// setSampleRate fills them; the last engineInit decides them, so two engines in one
// process share one rate.
//
// frameSize: sample frames per Frame (128 at 44.1 kHz, 1..280); middleCPhaseStep: the
// oscillator step of middle C as a float on the 2^32 phase scale; rateRatio: 44100 /
// rate; sin150, cos150: of the 150 Hz shelf's angle; dcPole: 1 - 126 / rate.
#pragma once

#include <cstdint>

struct RateConstants {
  int32_t frameSize;
  float frameSizeInverse;
  float middleCPhaseStep;
  float rateRatio;
  float sin150;
  float cos150;
  float dcPole;
};
extern RateConstants gRate;

void setSampleRate(int32_t rate);
