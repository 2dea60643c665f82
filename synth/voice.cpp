// Voice: one note of one channel.
//
// Control rate (once per Frame): voiceSetParameters converts the 59 evaluated
// parameters (0..128 scale) into block settings, then voiceTick steps the envelopes
// and LFOs and aims the gain ramp at envelope 1's new output (128 = gain 1).
// Audio rate: voiceRender builds the oscillator sum in voiceBuffer1, runs the
// filters (Single, Serial or Parallel), the distortion stage and the DC blocker,
// then adds the ramped, equal-power panned signal into channelBuffer. Every sample
// of both sides also gets the guard kGuard, which keeps the channel's recursive
// filters out of denormals; the channel's input DC blocker removes it again.

#include "synth/voice.h"

#include <cstring>

#include "synth/numeric.h"
#include "synth/params.h"
#include "synth/voice_lanes.h"

namespace orl::synth {

namespace {

constexpr int kOscParamStride = kOsc2Mode - kOsc1Mode;
constexpr int32_t kRoutingSingle = 0;
constexpr int32_t kRoutingParallel = 2;
constexpr int32_t kRetriggerFree = 0;
constexpr int32_t kRetriggerRestart = 2;

void setBasePitch(Voice& v) {
  const float pitch = static_cast<float>(v.note) + v.transpose;
  for (Oscillator& osc : v.osc) osc.basePitch = pitch;
}

}  // namespace

void voiceInit(Voice& v, const SeedClock& seed) {
  for (int k = 0; k < 3; ++k) oscillatorReset(v.osc[k], k);
  envelopeReset(v.env[0]);
  envelopeReset(v.env[1]);
  filterReset(v.filter[0]);
  filterReset(v.filter[1]);
  lfoInit(v.lfo[0], seed);
  lfoInit(v.lfo[1], seed);
  distortionReset(v.distortion);
  dcBlockerClear(v.dcBlocker);
}

void voiceSetParameters(Voice& v, const float* values, const RateConstants& rate) {
  voiceSetChangedParameters(v, values, nullptr, rate);
}

void voiceSetChangedParameters(Voice& v, const float* values, const float* previous, const RateConstants& rate) {
  // A block's settings are a function of its values alone (and of the note, which a
  // note on applies itself): where they are the bits of the last set, it keeps them.
  auto changed = [&](int first, int count) {
    return previous == nullptr || std::memcmp(values + first, previous + first, sizeof(float) * count) != 0;
  };
  v.transpose = values[kTranspose] - 64.0f;
  setBasePitch(v);

  v.filterRouting = roundToInt(values[kFilterRouting]);
  v.retriggerMode = roundToInt(values[kRetriggerMode]);

  // Equal-power panning.
  if (changed(kPanning, 1)) {
    const float x = values[kPanning] / 128.0f;
    v.panRight = sqrtSet(x);
    v.panLeft = sqrtSet(1.0f - x);
  }

  // The branch follows the rounded offset, so between 63.5 and 64 filter 1's gain
  // slightly exceeds 1.
  const float d = values[kFilterBalance] - 64.0f;
  const float b = d / 64.0f;
  if (roundToInt(d) >= 0) {
    v.filter1Gain = 1.0f - b;
    v.filter2Gain = 1.0f;
  } else {
    v.filter1Gain = 1.0f;
    v.filter2Gain = 1.0f + b;
  }

  const bool pitchMoved = changed(kTranspose, 1);
  for (int k = 0; k < 3; ++k) {
    const int first = kOsc1Mode + kOscParamStride * k;
    if (pitchMoved || changed(first, kOscParamStride)) oscillatorSet(v.osc[k], values + first, rate);
  }
  constexpr int kEnvCount = kEnv2Attack - kEnv1Attack;
  constexpr int kFilterCount = kFilter2Mode - kFilter1Mode;
  constexpr int kLfoCount = kLfo2Mode - kLfo1Mode;
  constexpr int kDistortionCount = kEnv1Attack - kDistortionMode;
  if (changed(kEnv1Attack, kEnvCount)) envelopeSet(v.env[0], values + kEnv1Attack);
  if (changed(kEnv2Attack, kEnvCount)) envelopeSet(v.env[1], values + kEnv2Attack);
  if (changed(kFilter1Mode, kFilterCount)) filterSet(v.filter[0], values + kFilter1Mode, rate);
  if (changed(kFilter2Mode, kFilterCount)) filterSet(v.filter[1], values + kFilter2Mode, rate);
  if (changed(kLfo1Mode, kLfoCount)) lfoSet(v.lfo[0], values + kLfo1Mode);
  if (changed(kLfo2Mode, kLfoCount)) lfoSet(v.lfo[1], values + kLfo2Mode);
  if (changed(kDistortionMode, kDistortionCount)) distortionSet(v.distortion, values + kDistortionMode, rate);
}

void voiceNoteOn(Voice& v, int note, int velocity, const RateConstants& rate) {
  v.note = note;
  setBasePitch(v);
  v.velocity = static_cast<float>(velocity);

  // The envelopes attack from their current levels: a voice still sounding glides
  // on instead of clicking, unless the patch asks for a full restart.
  v.gate = 1;
  v.env[0].state = kEnvAttack;
  v.env[1].state = kEnvAttack;

  // Any mode other than Free and Restart resets the phases, like ResetPhase.
  if (v.retriggerMode != kRetriggerFree) {
    for (Oscillator& osc : v.osc) osc.phase = 0;
  }
  if (v.retriggerMode == kRetriggerRestart) {
    v.env[0].level = 0.0f;
    v.env[1].level = 0.0f;
    v.amplitude = 0.0f;
    for (int k = 0; k < 3; ++k) oscillatorReset(v.osc[k], k);
    filterReset(v.filter[0]);
    filterReset(v.filter[1]);
    distortionReset(v.distortion);
  }

  for (Oscillator& osc : v.osc) oscillatorUpdatePitch(osc, rate);
  lfoNoteOn(v.lfo[0]);
  lfoNoteOn(v.lfo[1]);
  v.dcBlocker.xL = 0.0f;
  v.dcBlocker.yL = 0.0f;
}

void voiceNoteOff(Voice& v) { v.gate = 0; }

void voiceTick(Voice& v, const RateConstants& rate) {
  envelopeTick(v.env[0], v.gate);
  envelopeTick(v.env[1], v.gate);
  lfoTick(v.lfo[0]);
  lfoTick(v.lfo[1]);
  v.amplitudeStep = (v.env[0].output / 128.0f - v.amplitude) * rate.frameSizeInverse;
}

void voicesRenderSignals(Voice* const* voices, float* const* signal, float* const* second, int count,
                         const AuxBuses& aux, int n, const RateConstants& rate, const VoiceLanes& lanes) {
  const bool wide = lanes.kernels->lanes == 16;
  for (int k = 0; k < count; ++k) {
    float* sig = signal[k];
    for (int i = 0; i < n; ++i) sig[i] = 0.0f;
    for (Oscillator& osc : voices[k]->osc) oscillatorRender(osc, sig, aux, n, wide);
  }

  // Stage by stage over all voices. Parallel routing: filter 2 reads the oscillator
  // sum before filter 1 replaces it, so it runs first.
  FilterJobs jobs;
  for (int k = 0; k < count; ++k) {
    Voice& v = *voices[k];
    if (v.filterRouting == kRoutingParallel) filterJobAdd(jobs, v.filter[1], signal[k], second[k]);
  }
  filterJobsRun(jobs, n, lanes);
  for (int k = 0; k < count; ++k) filterJobAdd(jobs, voices[k]->filter[0], signal[k], signal[k]);
  filterJobsRun(jobs, n, lanes);
  for (int k = 0; k < count; ++k) {
    Voice& v = *voices[k];
    if (v.filterRouting != kRoutingParallel && v.filterRouting != kRoutingSingle) {
      filterJobAdd(jobs, v.filter[1], signal[k], signal[k]);
    }
  }
  filterJobsRun(jobs, n, lanes);
  for (int k = 0; k < count; ++k) {
    const Voice& v = *voices[k];
    if (v.filterRouting != kRoutingParallel) continue;
    float* sig = signal[k];
    const float* sec = second[k];
    const float g1 = v.filter1Gain;
    const float g2 = v.filter2Gain;
    for (int i = 0; i < n; ++i) sig[i] = sig[i] * g1 + sec[i] * g2;
  }

  // Distortion: the filter modes join the lanes, the shapers run one voice at a time.
  for (int k = 0; k < count; ++k) {
    DistortionStage& d = voices[k]->distortion;
    if (distortionIsFilter(d)) {
      filterJobAdd(jobs, d.filterLeft, signal[k], signal[k]);
    } else {
      distortionRenderMono(d, signal[k], n);
    }
  }
  filterJobsRun(jobs, n, lanes);

  DcJobs dc;
  for (int k = 0; k < count; ++k) dcJobAdd(dc, voices[k]->dcBlocker, signal[k]);
  dcJobsRun(dc, n, rate.dcPole, lanes);
}

namespace {

typedef float MixV4 __attribute__((vector_size(16)));

// The voice's ramped, panned signal added into out (kAdd) or written there: each side
// gets x * pan + guard, x the signal times the ramp. The ramp is a chain of additions,
// each waiting on the last; it runs alone first (a constant when its step no longer
// moves the amplitude: a held note, the step below half a unit in its last place), and
// the rest goes four samples at a time.
template <bool kAdd>
void mixPanned(Voice& v, const float* signal, float* out, int n) {
  const MixV4 left = MixV4{} + v.panLeft;
  const MixV4 right = MixV4{} + v.panRight;
  const MixV4 guard = MixV4{} + kGuard;
  const float step = v.amplitudeStep;
  float amplitude = v.amplitude;
  const bool held = floatBits(amplitude + step) == floatBits(amplitude);
  alignas(16) float ramp[kMaxFrameSize];
  for (int at = 0; at < n; at += kMaxFrameSize) {
    const int count = n - at < kMaxFrameSize ? n - at : kMaxFrameSize;
    const float* in = signal + at;
    float* o = out + 2 * at;
    if (held) {
      for (int i = 0; i < count; ++i) ramp[i] = amplitude;
    } else {
      for (int i = 0; i < count; ++i) {
        ramp[i] = amplitude;
        amplitude += step;
      }
    }
    int i = 0;
    for (; i + 4 <= count; i += 4) {
      MixV4 s, a;
      std::memcpy(&s, in + i, sizeof s);
      std::memcpy(&a, ramp + i, sizeof a);
      const MixV4 x = s * a;
      const MixV4 l = x * left + guard;
      const MixV4 r = x * right + guard;
      MixV4 lo = __builtin_shufflevector(l, r, 0, 4, 1, 5);
      MixV4 hi = __builtin_shufflevector(l, r, 2, 6, 3, 7);
      if (kAdd) {
        MixV4 o0, o1;
        std::memcpy(&o0, o + 2 * i, sizeof o0);
        std::memcpy(&o1, o + 2 * i + 4, sizeof o1);
        lo = o0 + lo;
        hi = o1 + hi;
      }
      std::memcpy(o + 2 * i, &lo, sizeof lo);
      std::memcpy(o + 2 * i + 4, &hi, sizeof hi);
    }
    for (; i < count; ++i) {
      const float x = in[i] * ramp[i];
      const float l = x * v.panLeft + kGuard;
      const float r = x * v.panRight + kGuard;
      o[2 * i] = kAdd ? o[2 * i] + l : l;
      o[2 * i + 1] = kAdd ? o[2 * i + 1] + r : r;
    }
  }
  v.amplitude = amplitude;
}

}  // namespace

void voiceMix(Voice& v, const float* signal, float* channelOut, int n) { mixPanned<true>(v, signal, channelOut, n); }

void voiceMixTerms(Voice& v, const float* signal, float* out, int n) { mixPanned<false>(v, signal, out, n); }

bool voiceReadsAux(const Voice& v) {
  for (const Oscillator& osc : v.osc) {
    if ((osc.mode & 7) >= 6) return true;
  }
  return false;
}

void voiceRender(Voice& v, float* work1, float* work2, const AuxBuses& aux, float* channelOut, int n,
                 const RateConstants& rate, const VoiceLanes& lanes) {
  Voice* one = &v;
  voicesRenderSignals(&one, &work1, &work2, 1, aux, n, rate, lanes);
  voiceMix(v, work1, channelOut, n);
}

}  // namespace orl::synth
