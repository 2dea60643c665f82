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
#include "synth/voice_lanes.h"

namespace orl::synth {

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

void voiceInit(Voice& v, const SeedClock& seed);
void voiceSetParameters(Voice& v, const float* values, const RateConstants& rate);
// voiceSetParameters where previous holds the values of the voice's last set (null:
// none): blocks whose values have not changed keep their settings.
void voiceSetChangedParameters(Voice& v, const float* values, const float* previous, const RateConstants& rate);
void voiceNoteOn(Voice& v, int note, int velocity, const RateConstants& rate);
void voiceNoteOff(Voice& v);
void voiceTick(Voice& v, const RateConstants& rate);
// Renders n samples through the two mono work buffers and adds them, ramped and
// panned, into the interleaved stereo channelOut. The oscillators read the aux buses.
void voiceRender(Voice& v, float* work1, float* work2, const AuxBuses& aux, float* channelOut, int n,
                 const RateConstants& rate, const VoiceLanes& lanes);

// The same in two steps for many voices at once: voicesRenderSignals renders the
// mono signal of voices[k] into signal[k] (second[k] is its scratch), with the
// filters and DC blockers of all of them side by side in vector lanes (the engine's
// kernels, the calling thread's scratch); voiceMix then
// adds one rendered signal, ramped and panned, into channelOut.
void voicesRenderSignals(Voice* const* voices, float* const* signal, float* const* second, int count,
                         const AuxBuses& aux, int n, const RateConstants& rate, const VoiceLanes& lanes);
void voiceMix(Voice& v, const float* signal, float* channelOut, int n);
// voiceMix's terms alone: writes into out what voiceMix would add into channelOut, so
// that adding out into the channel later gives the same bits.
void voiceMixTerms(Voice& v, const float* signal, float* out, int n);

// True when an oscillator of the voice reads an aux bus (modes 6 and 7), so that the
// voice must wait until the lower channels have sent into the buses.
bool voiceReadsAux(const Voice& v);

}  // namespace orl::synth
