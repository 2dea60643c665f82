// Oscillator: set operation, pitch update and the eight render modes.
//
// Every mode is a small render loop over the voice's mono work buffer. Modes 1..4
// add into the buffer, modes 5..7 replace it; with bit 0 of ringMod set every
// sounding mode multiplies the buffer instead. The render table is indexed by
// [ringMod AND 1][mode AND 7], so no mode or ring value selects a missing entry.
//
// TriSaw and Pulse output the exact mean of their naive waveform over the last
// sample interval (a box filter in closed form). Three flags pick the formula:
// r (phase below the colour threshold now), rp (r one sample ago) and w (the step
// into this sample wrapped past 2^32). A call derives rp and w from phase - step,
// as if the previous sample had used the current step.

#include "synth/oscillator.h"

#include <cmath>

#include "synth/numeric.h"
#include "synth/rate.h"

namespace {

constexpr float kPi = 3.1415927f;
constexpr float kHalfPi = 1.5707964f;
constexpr float kThreeHalvesPi = 4.712389f;
constexpr float kAuxScale = 0.6f;

// 1 + frac(u): the top 23 bits of u in the mantissa of 1.0, in [1, 2).
inline float onePlusFrac(uint32_t u) { return bitsFloat(0x3F800000u | (u >> 9)); }

// The bracket of the sine polynomial u * (1 - 0.16666 u^2 + 0.0083143 u^4 -
// 0.00018542 u^6), evaluated by Horner's rule in u^2.
inline float sinBracket(float u) {
  const float u2 = u * u;
  return ((((-0.00018542f * u2) + 0.0083143f) * u2 - 0.16666f) * u2 + 1.0f);
}

template <bool kRing>
inline void addInto(float& b, float y) {
  b = kRing ? b * y : b + y;
}

template <bool kRing>
inline void replaceInto(float& b, float y) {
  b = kRing ? b * y : y;
}

void renderOff(Oscillator&, float*, const AuxBuses&, int) {}

template <bool kRing>
void renderTriSaw(Oscillator& osc, float* buffer, const AuxBuses&, int n) {
  const float level = osc.level;
  const uint32_t step = static_cast<uint32_t>(osc.phaseStep);
  uint32_t threshold = osc.colorThreshold;
  const float d = fracBits(step);
  const float c = fracBits(threshold);
  // A threshold below 2^9 reads as c = 0: the rising part would need the infinite
  // slope L/c, so such a sliver of rise is dropped and the wave is a falling saw.
  if (c == 0.0f) threshold = 0;
  const float k1 = level / c;
  const float k2 = -level / (1.0f - c);
  const float onePlusC = onePlusFrac(threshold);
  uint32_t phase = osc.phase;

  if (d == 0.0f) {
    // Steps below 2^9 have no 23-bit width to average over: play the naive wave.
    for (int i = 0; i < n; ++i) {
      const float x = onePlusFrac(phase) - onePlusC;
      const float y = phase < threshold ? level + (2.0f * x) * k1 : level + (2.0f * x) * k2;
      addInto<kRing>(buffer[i], y);
      phase += step;
    }
    osc.phase = phase;
    return;
  }

  int wasRising = (phase - step) < threshold;
  int wrapped = phase < step;
  for (int i = 0; i < n; ++i) {
    const int rising = phase < threshold;
    const float x = onePlusFrac(phase) - onePlusC;
    float y;
    switch (4 * wasRising + 2 * wrapped + rising) {
      case 1:
      case 5:
        y = level + (2.0f * x - d) * k1;
        break;
      case 4:
        y = level + (x * x * k2 - (x - d) * (x - d) * k1) / d;
        break;
      case 3: {
        const float e = 1.0f + x - d;
        y = level - (e * e * k2 - x * x * k1 + level) / d;
        break;
      }
      case 2:
        y = level - ((2.0f * x + 1.0f - d) * (1.0f - d) * k2 + level) / d;
        break;
      case 7:
        y = level - ((2.0f * x + 1.0f - d) * (1.0f - d) * k1 + level) / d;
        break;
      default:  // 0, 6
        y = level + (2.0f * x - d) * k2;
        break;
    }
    addInto<kRing>(buffer[i], y);
    const uint32_t next = phase + step;
    wrapped = next < phase;
    phase = next;
    wasRising = rising;
  }
  osc.phase = phase;
}

template <bool kRing>
void renderPulse(Oscillator& osc, float* buffer, const AuxBuses&, int n) {
  const float level = osc.level;
  const uint32_t step = static_cast<uint32_t>(osc.phaseStep);
  const uint32_t threshold = osc.colorThreshold;
  const float d = fracBits(step);
  const float c = fracBits(threshold);
  uint32_t phase = osc.phase;

  if (d == 0.0f) {
    // Steps below 2^9 have no 23-bit width to average over: play the naive wave.
    for (int i = 0; i < n; ++i) {
      addInto<kRing>(buffer[i], phase < threshold ? level : -level);
      phase += step;
    }
    osc.phase = phase;
    return;
  }

  const float k = level / d;
  const float a = (2.0f * c - 2.0f) * k + level;
  const float b = 2.0f * c * k - level;
  int wasHigh = (phase - step) < threshold;
  int wrapped = phase < step;
  for (int i = 0; i < n; ++i) {
    const int high = phase < threshold;
    float y;
    switch (4 * wasHigh + 2 * wrapped + high) {
      case 1:
      case 5:
        y = level;
        break;
      case 2:
        y = b;
        break;
      case 3:
        y = 2.0f * fracBits(phase) * k - level;
        break;
      case 4:
        y = 2.0f * (c - fracBits(phase)) * k + level;
        break;
      case 7:
        y = a;
        break;
      default:  // 0, 6
        y = -level;
        break;
    }
    addInto<kRing>(buffer[i], y);
    const uint32_t next = phase + step;
    wrapped = next < phase;
    phase = next;
    wasHigh = high;
  }
  osc.phase = phase;
}

template <bool kRing>
void renderSine(Oscillator& osc, float* buffer, const AuxBuses&, int n) {
  const float level = osc.level;
  const uint32_t step = static_cast<uint32_t>(osc.phaseStep);
  uint32_t phase = osc.phase;
  for (int i = 0; i < n; ++i) {
    // Fold the shifted phase into a triangle that is 1 at a quarter cycle, 0 at
    // three quarters, and map it onto [-pi/2, pi/2) for the polynomial.
    uint32_t psi = phase + 0x40000000u;
    if (psi & 0x80000000u) psi = ~psi;
    const float onePlusT = bitsFloat(0x3F800000u | (psi >> 8));
    const float u = onePlusT * kPi - kThreeHalvesPi;
    addInto<kRing>(buffer[i], level * u * sinBracket(u));
    phase += step;
  }
  osc.phase = phase;
}

template <bool kRing>
void renderNoise(Oscillator& osc, float* buffer, const AuxBuses&, int n) {
  const float level = osc.level;
  const float f = osc.noiseFrequency;
  const float q = osc.noiseDamping;
  uint32_t seed = osc.noiseSeed;
  float low = osc.noiseLow;
  float band = osc.noiseBand;
  for (int i = 0; i < n; ++i) {
    seed = randomNext(seed);
    const float white = mantissaTwoToFour(seed) - 3.0f;
    low += f * band;
    const float high = white - q * band - low;
    band += f * high;
    addInto<kRing>(buffer[i], ((high + low) * q + band) * level);
  }
  osc.noiseSeed = seed;
  osc.noiseLow = low;
  osc.noiseBand = band;
}

template <bool kRing>
void renderFm(Oscillator& osc, float* buffer, const AuxBuses&, int n) {
  const float level = osc.level;
  const uint32_t step = static_cast<uint32_t>(osc.phaseStep);
  uint32_t phase = osc.phase;
  for (int i = 0; i < n; ++i) {
    // The extra whole cycle keeps the argument positive for modulators down to
    // -(1 + phase) / 2; below that sinApprox leaves [-1, 1] and the spike is kept.
    const float m = buffer[i];
    const float y = level * sinApprox(kTwoPi * ((2.0f * m) + onePlusFrac(phase)));
    replaceInto<kRing>(buffer[i], y);
    phase += step;
  }
  osc.phase = phase;
}

template <bool kRing>
void renderAux(Oscillator& osc, float* buffer, int n, const float* bus) {
  const float level = osc.level;
  for (int i = 0; i < n; ++i) {
    replaceInto<kRing>(buffer[i], (bus[2 * i] + bus[2 * i + 1]) * level * kAuxScale);
  }
}

template <bool kRing>
void renderAuxA(Oscillator& osc, float* buffer, const AuxBuses& aux, int n) {
  renderAux<kRing>(osc, buffer, n, aux.a);
}

template <bool kRing>
void renderAuxB(Oscillator& osc, float* buffer, const AuxBuses& aux, int n) {
  renderAux<kRing>(osc, buffer, n, aux.b);
}

using RenderFn = void (*)(Oscillator&, float*, const AuxBuses&, int);

constexpr RenderFn kRenderModes[2][8] = {
    {renderOff, renderTriSaw<false>, renderPulse<false>, renderSine<false>, renderNoise<false>,
     renderFm<false>, renderAuxA<false>, renderAuxB<false>},
    {renderOff, renderTriSaw<true>, renderPulse<true>, renderSine<true>, renderNoise<true>,
     renderFm<true>, renderAuxA<true>, renderAuxB<true>},
};

constexpr uint32_t kInitialSeeds[3] = {0xDEADBEEFu, 0xBAADF00Du, 0xD3ADC0DEu};

}  // namespace

void oscillatorReset(Oscillator& osc, int seedNumber) {
  osc.phase = 0;
  osc.noiseLow = 0.0f;
  osc.noiseBand = 0.0f;
  osc.noiseSeed = kInitialSeeds[seedNumber];
}

void oscillatorSet(Oscillator& osc, const float* q, const RateConstants& rate) {
  osc.mode = roundToInt(q[0]);
  osc.ringMod = roundToInt(q[1]);
  osc.pitchOffset = (q[2] - 64.0f) + (q[3] - 64.0f) / 128.0f;
  oscillatorUpdatePitch(osc, rate);
  osc.level = q[5] / 128.0f;
  const float c = q[4] / 128.0f;
  // Colour 128 overflows the conversion (0x80000000) and the doubling wraps to 0.
  osc.colorThreshold = 2u * static_cast<uint32_t>(roundToInt(c * 2147483648.0f));
  osc.noiseDamping = 1.0f - sqrtSet(c);
}

void oscillatorUpdatePitch(Oscillator& osc, const RateConstants& rate) {
  osc.noiseFrequency = exp2Set(10.0f * ((osc.pitchOffset + 64.0f) / 128.0f - 1.0f)) * rate.rateRatio;
  const float pitch = osc.basePitch + osc.pitchOffset;
  // Steps beyond the int32 range become 0x80000000, half a cycle per sample.
  osc.phaseStep = roundToInt(exp2Set((pitch - 60.0f) / 12.0f) * rate.middleCPhaseStep);
}

void oscillatorRender(Oscillator& osc, float* buffer, const AuxBuses& aux, int n) {
  kRenderModes[osc.ringMod & 1][osc.mode & 7](osc, buffer, aux, n);
}

float sinApprox(float x) {
  float r = x - kTwoPi * std::trunc(x / kTwoPi);
  // Negative remainders are not folded: below -pi/2 the polynomial leaves [-1, 1].
  float u;
  if (r <= kHalfPi) {
    u = r;
  } else if (r <= kThreeHalvesPi) {
    u = kPi - r;
  } else {
    u = r - kTwoPi;
  }
  return u * sinBracket(u);
}
