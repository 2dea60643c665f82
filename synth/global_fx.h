// Global effects of the main bus: the reverb (four combs, two allpasses per side,
// a subtracted output low-pass), the global delay (wet path only), and the master
// filter (one-pole low cut, optional one-pole high cut).
#pragma once

#include <cstdint>

#include "synth/compressor.h"
#include "synth/dc_blocker.h"
#include "synth/moddelay.h"
#include "synth/params.h"

namespace orl::synth {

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
void reverbSet(Reverb& r, const float* q, const RateConstants& rate);
void masterFilterSet(MasterFilter& f, float lowCutByte, float highCutByte);

// The three global stages share one shape: state, input, output, n sample frames.
// Reverb and delay read a mono send bus and add their stereo output into out; the
// master filter runs over n stereo frames, and in and out may be the same buffer.
void reverbRender(Reverb& r, const float* in, float* out, int n);
void globalDelayRender(ModDelay& d, const float* in, float* out, int n);
void masterFilterRender(MasterFilter& f, const float* in, float* out, int n);
// What follows the reverb on the main bus, in place on its n stereo frames and in one
// pass: globalDelayRender (delayIn the mono delay send), dcBlockerRender,
// masterFilterRender and compressorRender.
void masterBusRender(ModDelay& delay, const float* delayIn, DcBlocker& dc, MasterFilter& f, Compressor& compressor,
                     float* bus, int n, float pole);

}  // namespace orl::synth
