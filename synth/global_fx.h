// Global effects of the main bus: the reverb (four combs, two allpasses per side,
// a subtracted output low-pass), the global delay (wet path only), and the master
// filter (one-pole low cut, optional one-pole high cut).
#pragma once

#include <cstdint>

#include "synth/params.h"

constexpr int kReverbLineTotal = 13949;

struct Reverb {
  float combGain[4];
  float allpassGain[2];
  float inputGain;
  float damping;
  float outputCut;
  int32_t positions[12];
  float combState[8];
  float outState[2];
  float lines[kReverbLineTotal];
};

struct MasterFilter {
  float lowCut;
  float lowStateL;
  float lowStateR;
  float highCut;
  float highStateL;
  float highStateR;
};

void reverbInit(Reverb& r);
void reverbClear(Reverb& r);
// r: decay, damping, output low cut, input gain.
void reverbSet(Reverb& r, const float* q);
// Reads reverbBus, adds into mainBus of the current engine.
void reverbRender(Reverb& r, int n);
void globalDelayRender(int n);
void masterFilterRender(int n);
