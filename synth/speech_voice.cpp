// The formant voice of channel 16.
//
// The voice has no oscillator of its own: channel 16's rendered voices (left side)
// are its excitation. Noise is mixed in, and the sum runs through seven two-pole
// resonators (0 and 1 on the source, 2..6 on the differentiated source, outputs
// summed with alternating signs), two one-pole high-passes (corner near 84 Hz at
// 44.1 kHz) and a fixed output resonator whose input is subtracted to tilt the top.
// Once per Frame speechTick walks the schedule (text tokens, elements, steps of
// `speed` Frames) and designs a target SpeechFrame; speechRender ramps every one of
// its 25 values linearly to that target across the Frame.
#include <cmath>

#include "synth/speech.h"
#include "synth/numeric.h"

namespace orl::synth {

namespace {

constexpr int kPauseElement = 18;
constexpr float kHighpassCoefficient = 0.012f;

float blend(float a, float b, float t) { return a + (b - a) * t; }

// Adds delta to every one of the 25 values of frame.
void frameAdd(SpeechFrame& frame, const SpeechFrame& delta) {
  for (int k = 0; k < 7; ++k) {
    frame.resonator[k].a += delta.resonator[k].a;
    frame.resonator[k].b += delta.resonator[k].b;
    frame.resonator[k].c += delta.resonator[k].c;
  }
  frame.sourceGain += delta.sourceGain;
  frame.sourceNoiseGain += delta.sourceNoiseGain;
  frame.branchNoiseGain += delta.branchNoiseGain;
  frame.bypassGain += delta.bypassGain;
}

// (target - current) / n for every value.
SpeechFrame frameDelta(const SpeechFrame& target, const SpeechFrame& current, float n) {
  SpeechFrame d;
  for (int k = 0; k < 7; ++k) {
    d.resonator[k].a = (target.resonator[k].a - current.resonator[k].a) / n;
    d.resonator[k].b = (target.resonator[k].b - current.resonator[k].b) / n;
    d.resonator[k].c = (target.resonator[k].c - current.resonator[k].c) / n;
  }
  d.sourceGain = (target.sourceGain - current.sourceGain) / n;
  d.sourceNoiseGain = (target.sourceNoiseGain - current.sourceNoiseGain) / n;
  d.branchNoiseGain = (target.branchNoiseGain - current.branchNoiseGain) / n;
  d.bypassGain = (target.bypassGain - current.bypassGain) / n;
  return d;
}

}  // namespace

void speechSetSampleRate(SpeechVoice& sv, int32_t rate) {
  const float pi = 4.0f * atanSet(1.0f);
  const float sr = static_cast<float>(static_cast<uint32_t>(rate));
  sv.rate.twoPiOverRate = (2.0f * pi) / sr;
  sv.rate.minusPiOverRate = -pi / sr;
}

void resonatorSet(const SpeechRate& rate, float frequency, float bandwidth, float gain, ResonatorTriple& triple) {
  const float r = expSet(rate.minusPiOverRate * bandwidth);
  triple.b = 2.0f * r * cosSet(rate.twoPiOverRate * frequency);
  triple.c = -(r * r);
  triple.a = gain * (1.0f - triple.b - triple.c);
}

float resonatorTick(Resonator& r, float x) {
  const ResonatorTriple& k = *r.coefficients;
  const float y = (k.c * r.y2 + k.b * r.y1) + k.a * x;
  r.y2 = r.y1;
  r.y1 = y;
  return y;
}

float levelToGain(float level) { return exp2Set((level - 70.0f) * 0.16666667f); }

namespace {

void setTarget(const SpeechRate& rate, float formantScale, int elemA, int elemB, float t, SpeechFrame& frame) {
  const float* a = elementTable[elemA];
  const float* b = elementTable[elemB];
  auto value = [&](int p) { return blend(a[p], b[p], t); };
  struct Formant {
    float frequency, bandwidth, level;
  };
  // The fixed resonators' frequencies and bandwidths blend to themselves.
  const Formant formants[7] = {
      {value(kElFreq0), 100.0f, value(kElLevel0)},   {value(kElFreq1), value(kElBw1), value(kElLevel1)},
      {value(kElFreq2), value(kElBw2), value(kElLevel2)}, {value(kElFreq3), value(kElBw3), value(kElLevel3)},
      {3200.0f, 200.0f, value(kElLevel4)},           {4000.0f, 500.0f, value(kElLevel56)},
      {6000.0f, 800.0f, value(kElLevel56)},
  };
  for (int k = 0; k < 7; ++k) {
    resonatorSet(rate, formants[k].frequency * formantScale, formants[k].bandwidth, levelToGain(formants[k].level),
                 frame.resonator[k]);
  }
  frame.sourceGain = levelToGain(value(kElSourceLevel));
  frame.sourceNoiseGain = levelToGain(value(kElSourceNoiseLevel));
  frame.branchNoiseGain = levelToGain(value(kElBranchNoiseLevel));
  frame.bypassGain = levelToGain(value(kElBypassLevel));
}

}  // namespace

void speechSetTarget(const SpeechVoice& sv, int elemA, int elemB, float t, SpeechFrame& frame) {
  setTarget(sv.rate, sv.formantScale, elemA, elemB, t, frame);
}

const SpeechFrame& speechTarget(SpeechVoice& sv) {
  if (sv.targetPending) {
    const float t = sv.targetX == 0.0f ? 0.0f : powSet(sv.targetX, sv.targetExponent);
    setTarget(sv.rate, sv.targetScale, sv.targetA, sv.targetB, t, sv.target);
    sv.targetPending = 0;
  }
  return sv.target;
}

float speechNoise(SpeechVoice& sv) {
  sv.noiseSeed = randomNext(sv.noiseSeed);
  const float w = mantissaTwoToFour(sv.noiseSeed);
  sv.noiseState = (w - 3.0f) + sv.noiseState * 0.75f;
  return sv.noiseState * 0.25f;
}

void speechReset(SpeechVoice& sv) {
  for (int k = 0; k < 7; ++k) sv.resonators[k].coefficients = &sv.current.resonator[k];
  sv.outputResonator.coefficients = &sv.outputCoefficients;
  speechSetTarget(sv, kPauseElement, kPauseElement, 0.0f, sv.current);
  speechSetTarget(sv, kPauseElement, kPauseElement, 0.0f, sv.target);
  sv.targetPending = 0;
  sv.previousElement = kPauseElement;
  sv.currentElement = kPauseElement;
  sv.slot = 4;
}

void speechInit(SpeechVoice& sv) {
  speechReset(sv);
  sv.formantScale = 1.0f;
  sv.speed = 3;
  sv.textStart = sv.texts[0] != nullptr ? sv.texts[0] : speechDefaultText();
  sv.textPos = sv.textStart;
  sv.previousSource = 0.0f;
  resonatorSet(sv.rate, 12000.0f, 4000.0f, 2.0f, sv.outputCoefficients);
}

void speechTick(SpeechVoice& sv) {
  if (sv.waitNoteOff || sv.waitNoteOn || sv.textPos == nullptr) return;

  if (sv.countdown <= 0) {
    sv.countdown = sv.speed;
    if (sv.stepsLeft > 0) {
      sv.stepsLeft -= 1;
    } else {
      sv.slot += 1;
      if (sv.slot >= 4 || kPhonemeTable[sv.phoneme].elements[sv.slot] == -1) {
        const SpeechToken token = readSpeechToken(sv);
        if (token.kind != SpeechToken::kPhoneme) {
          if (token.kind == SpeechToken::kWaitNoteOn) {
            sv.waitNoteOn = 1;
          } else {
            sv.waitNoteOff = 1;
          }
          sv.stepsLeft = 0;
          sv.countdown = 0;
          return;
        }
        sv.phoneme = token.row;
        sv.multiplier = token.multiplier;
        sv.slot = 0;
        // The first step after the text starts over lasts one Frame.
        if (token.wrapped) sv.countdown = 1;
      }
      // Element start.
      sv.previousElement = sv.currentElement;
      sv.currentElement = kPhonemeTable[sv.phoneme].elements[sv.slot];
      const float duration = elementTable[sv.currentElement][kElDuration];
      int32_t steps = roundToInt(static_cast<float>(sv.multiplier) * duration);
      if (steps == 0) steps = 1;
      sv.stepScale = 1.0f / static_cast<float>(steps * sv.speed);
      sv.stepsLeft = steps - 1;
    }
  }

  sv.countdown -= 1;
  const int32_t framesLeft = sv.stepsLeft * sv.speed + sv.countdown;
  const float x = static_cast<float>(framesLeft) * sv.stepScale;
  const float rankFrom = elementTable[sv.previousElement][kElBlendRank];
  const float rankTo = elementTable[sv.currentElement][kElBlendRank];
  // The blend x^(rankFrom / rankTo) between the elements, or a switch at once where
  // their ranks lie further apart than 8.
  const int second = std::fabs(rankFrom - rankTo) > 8.0f ? sv.currentElement : sv.previousElement;
  sv.targetPending = 1;
  sv.targetA = sv.currentElement;
  sv.targetB = second;
  sv.targetX = x;
  sv.targetExponent = rankFrom / rankTo;
  sv.targetScale = sv.formantScale;
}

void speechRender(SpeechVoice& sv, float* buffer, int n) {
  if (n <= 0) return;
  const SpeechFrame delta = frameDelta(speechTarget(sv), sv.current, static_cast<float>(n));
  Resonator* res = sv.resonators;
  for (int i = 0; i < n; ++i) {
    frameAdd(sv.current, delta);
    const float x = buffer[2 * i];
    const float s = speechNoise(sv) * sv.current.sourceNoiseGain + sv.current.sourceGain * x;
    float m = resonatorTick(res[0], s);
    m = m + resonatorTick(res[1], s);
    const float u = speechNoise(sv) * sv.current.branchNoiseGain + s - sv.previousSource;
    sv.previousSource = s;
    for (int k = 2; k < 7; ++k) m = resonatorTick(res[k], u) - m;
    const float v = sv.current.bypassGain * u - m - sv.highpass1;
    sv.highpass1 = sv.highpass1 + kHighpassCoefficient * v;
    const float w = v - sv.highpass2;
    sv.highpass2 = sv.highpass2 + kHighpassCoefficient * w;
    const float y = resonatorTick(sv.outputResonator, w) - w;
    buffer[2 * i] = y;
    buffer[2 * i + 1] = y;
  }
}

void speechControl(SpeechVoice& sv, int controller, uint32_t value) {
  if (controller == 4) {
    if (value < 63) {
      speechReset(sv);
      const char* text = sv.texts[value];
      sv.textStart = text != nullptr ? text : speechDefaultText();
      sv.textPos = sv.textStart;
    } else {
      // 63 would make a step zero Frames long and the blend undefined: clamp to 1.
      const uint32_t speed = value - 63;
      sv.speed = speed < 1 ? 1 : static_cast<int32_t>(speed);
    }
  } else if (controller == 5) {
    sv.formantScale = exp2Set((static_cast<float>(value) - 64.0f) / 128.0f);
  }
}

void speechNoteOn(SpeechVoice& sv) { sv.waitNoteOn = 0; }

void speechNoteOff(SpeechVoice& sv) { sv.waitNoteOff = 0; }

}  // namespace orl::synth
