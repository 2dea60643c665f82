// Voice: one note of one channel. Three oscillators, two filters, a distortion
// stage and a mono DC blocker per sample; two envelopes and two LFOs per Frame.
//
// Envelope 1 is the amplitude envelope (output 128 = gain 1), ramped linearly per
// sample across each Frame. Output is panned equal-power into channelBuffer, plus
// the guard offset on both sides.
#pragma once

#include <cstdint>

#include "synth/dc_blocker.h"
#include "synth/envelope.h"
#include "synth/filter.h"
#include "synth/oscillator.h"
#include "synth/params.h"

struct Voice {
  int32_t note;
  float velocity;
  int32_t gate;
  float amplitude;
  float amplitudeStep;
  float transpose;
  int32_t filterRouting;
  float panLeft;
  float panRight;
  float filter1Gain;
  float filter2Gain;
  int32_t retriggerMode;
  Oscillator osc[3];
  Filter filter[2];
  Envelope env[2];
  Lfo lfo[2];
  DistortionStage distortion;
  DcBlocker dcBlocker;
};

void voiceInit(Voice& v);
void voiceSetParameters(Voice& v, const float* values);
void voiceNoteOn(Voice& v, int note, int velocity);
void voiceNoteOff(Voice& v);
void voiceTick(Voice& v);
// Adds n stereo samples into the current engine's channelBuffer.
void voiceRender(Voice& v, int n);
