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
// as if the previous sample had used the current step; within a call the step is
// fixed, so every sample's flags follow from its own phase alone.

#include "synth/oscillator.h"

#include <cmath>
#include <cstring>

#include "synth/numeric.h"
#include "synth/rate.h"
#include "synth/voice_lanes.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define ORL_HAVE_AVX2_TRISAW 1
#endif

namespace orl::synth {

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

void renderOff(Oscillator&, float*, const AuxBuses&, int, bool) {}

// Four samples at a time: every flag is a function of the sample's own phase (w: the
// phase is below the step; rp: the phase one step back is below the threshold), so
// the samples of a block are independent. Each formula is computed for all four and
// the flags pick one, with the same operations in the same order as one at a time.
typedef float F4 __attribute__((vector_size(16)));
typedef uint32_t U4 __attribute__((vector_size(16)));
typedef int32_t I4 __attribute__((vector_size(16)));

inline F4 loadF4(const float* p) {
  F4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline void storeF4(float* p, F4 v) { std::memcpy(p, &v, sizeof v); }

inline F4 onePlusFrac4(U4 u) { return reinterpret_cast<F4>((u >> 9) | 0x3F800000u); }

inline bool anyLane(I4 m) { return (m[0] | m[1] | m[2] | m[3]) != 0; }

inline U4 phases4(uint32_t phase, uint32_t step) {
  return U4{phase, phase + step, phase + 2u * step, phase + 3u * step};
}

template <bool kRing>
inline void addInto4(float* b, F4 y) {
  const F4 x = loadF4(b);
  storeF4(b, kRing ? x * y : x + y);
}

// The box-filtered TriSaw at one phase; d > 0.
struct TriSawShape {
  float level, d, k1, k2, onePlusC;
  uint32_t step, threshold;

  float at(uint32_t phase) const {
    const bool rising = phase < threshold;
    const bool wasRising = phase - step < threshold;
    const bool wrapped = phase < step;
    const float x = onePlusFrac(phase) - onePlusC;
    switch (4 * wasRising + 2 * wrapped + rising) {
      case 1:
      case 5:
        return level + (2.0f * x - d) * k1;
      case 4:
        return level + (x * x * k2 - (x - d) * (x - d) * k1) / d;
      case 3: {
        const float e = 1.0f + x - d;
        return level - (e * e * k2 - x * x * k1 + level) / d;
      }
      case 2:
        return level - ((2.0f * x + 1.0f - d) * (1.0f - d) * k2 + level) / d;
      case 7:
        return level - ((2.0f * x + 1.0f - d) * (1.0f - d) * k1 + level) / d;
      default:  // 0, 6
        return level + (2.0f * x - d) * k2;
    }
  }

  F4 at4(U4 phase) const {
    const I4 rising = phase < threshold;
    const I4 wasRising = phase - step < threshold;
    const I4 wrapped = phase < step;
    const F4 x = onePlusFrac4(phase) - onePlusC;
    const F4 up = level + (2.0f * x - d) * k1;
    const F4 down = level + (2.0f * x - d) * k2;
    // Most blocks lie inside one slope: no wrap, no crossing of the threshold.
    if (!anyLane(wrapped | (rising ^ wasRising))) return rising ? up : down;
    const F4 peak = level + (x * x * k2 - (x - d) * (x - d) * k1) / d;
    const F4 e = 1.0f + x - d;
    const F4 wrapUp = level - (e * e * k2 - x * x * k1 + level) / d;
    const F4 wrapDown = level - ((2.0f * x + 1.0f - d) * (1.0f - d) * k2 + level) / d;
    const F4 wrapAll = level - ((2.0f * x + 1.0f - d) * (1.0f - d) * k1 + level) / d;
    F4 y = down;  // 0, 6
    y = (rising & ~wrapped) ? up : y;                           // 1, 5
    y = (wasRising & ~wrapped & ~rising) ? peak : y;            // 4
    y = (~wasRising & wrapped & rising) ? wrapUp : y;           // 3
    y = (~wasRising & wrapped & ~rising) ? wrapDown : y;        // 2
    y = (wasRising & wrapped & rising) ? wrapAll : y;           // 7
    return y;
  }
};

#ifdef ORL_HAVE_AVX2_TRISAW
// TriSawShape::at4 eight samples at a time, for processors with AVX2: the same
// operations on each sample in the same order, so the output is the same to the bit.
typedef float F8 __attribute__((vector_size(32)));
typedef uint32_t U8 __attribute__((vector_size(32)));
typedef int32_t I8 __attribute__((vector_size(32)));

// blocks blocks of 8 samples from phase on; returns the phase after them.
template <bool kRing>
__attribute__((target("avx2"))) uint32_t triSawBlocks8(const TriSawShape& shape, float* buffer, int blocks,
                                                       uint32_t phase) {
  const float level = shape.level, d = shape.d, k1 = shape.k1, k2 = shape.k2, onePlusC = shape.onePlusC;
  const uint32_t step = shape.step, threshold = shape.threshold;
  const U8 offsets = U8{0, 1, 2, 3, 4, 5, 6, 7} * step;
  for (int b = 0; b < blocks; ++b, phase += 8u * step) {
    const U8 p = phase + offsets;
    const I8 rising = p < threshold;
    const I8 wasRising = p - step < threshold;
    const I8 wrapped = p < step;
    const F8 x = reinterpret_cast<F8>((p >> 9) | 0x3F800000u) - onePlusC;
    const F8 up = level + (2.0f * x - d) * k1;
    const F8 down = level + (2.0f * x - d) * k2;
    F8 y;
    if (_mm256_testz_si256(reinterpret_cast<__m256i>(wrapped | (rising ^ wasRising)),
                           reinterpret_cast<__m256i>(wrapped | (rising ^ wasRising)))) {
      y = rising ? up : down;
    } else {
      const F8 peak = level + (x * x * k2 - (x - d) * (x - d) * k1) / d;
      const F8 e = 1.0f + x - d;
      const F8 wrapUp = level - (e * e * k2 - x * x * k1 + level) / d;
      const F8 wrapDown = level - ((2.0f * x + 1.0f - d) * (1.0f - d) * k2 + level) / d;
      const F8 wrapAll = level - ((2.0f * x + 1.0f - d) * (1.0f - d) * k1 + level) / d;
      y = down;
      y = (rising & ~wrapped) ? up : y;
      y = (wasRising & ~wrapped & ~rising) ? peak : y;
      y = (~wasRising & wrapped & rising) ? wrapUp : y;
      y = (~wasRising & wrapped & ~rising) ? wrapDown : y;
      y = (wasRising & wrapped & rising) ? wrapAll : y;
    }
    F8 v;
    std::memcpy(&v, buffer + 8 * b, sizeof v);
    v = kRing ? v * y : v + y;
    std::memcpy(buffer + 8 * b, &v, sizeof v);
  }
  return phase;
}
#endif

template <bool kRing>
void renderTriSaw(Oscillator& osc, float* buffer, const AuxBuses&, int n, bool wide) {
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

  const TriSawShape shape{level, d, k1, k2, onePlusC, step, threshold};
  int i = 0;
#ifdef ORL_HAVE_AVX2_TRISAW
  // The vector width follows the lanes' choice, so that forcing SSE2 there tests
  // this path against the four-wide one.
  if (wide) {
    phase = triSawBlocks8<kRing>(shape, buffer, n / 8, phase);
    i = n / 8 * 8;
  }
#endif
  for (; i + 4 <= n; i += 4) {
    addInto4<kRing>(buffer + i, shape.at4(phases4(phase, step)));
    phase += 4u * step;
  }
  for (; i < n; ++i) {
    addInto<kRing>(buffer[i], shape.at(phase));
    phase += step;
  }
  osc.phase = phase;
}

// The box-filtered Pulse at one phase; d > 0.
struct PulseShape {
  float level, c, k, a, b;
  uint32_t step, threshold;

  float at(uint32_t phase) const {
    const bool high = phase < threshold;
    const bool wasHigh = phase - step < threshold;
    const bool wrapped = phase < step;
    switch (4 * wasHigh + 2 * wrapped + high) {
      case 1:
      case 5:
        return level;
      case 2:
        return b;
      case 3:
        return 2.0f * fracBits(phase) * k - level;
      case 4:
        return 2.0f * (c - fracBits(phase)) * k + level;
      case 7:
        return a;
      default:  // 0, 6
        return -level;
    }
  }

  F4 at4(U4 phase) const {
    const I4 high = phase < threshold;
    const I4 wasHigh = phase - step < threshold;
    const I4 wrapped = phase < step;
    const F4 lo = F4{} - level;
    const F4 hi = F4{} + level;
    if (!anyLane(wrapped | (high ^ wasHigh))) return high ? hi : lo;
    const F4 f = onePlusFrac4(phase) - 1.0f;
    const F4 rise = 2.0f * f * k - level;
    const F4 fall = 2.0f * (c - f) * k + level;
    F4 y = lo;                                               // 0, 6
    y = (high & ~wrapped) ? hi : y;                          // 1, 5
    y = (~wasHigh & wrapped & ~high) ? (F4{} + b) : y;      // 2
    y = (~wasHigh & wrapped & high) ? rise : y;             // 3
    y = (wasHigh & ~wrapped & ~high) ? fall : y;            // 4
    y = (wasHigh & wrapped & high) ? (F4{} + a) : y;        // 7
    return y;
  }
};

template <bool kRing>
void renderPulse(Oscillator& osc, float* buffer, const AuxBuses&, int n, bool) {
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
  const PulseShape shape{level, c, k, a, b, step, threshold};
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    addInto4<kRing>(buffer + i, shape.at4(phases4(phase, step)));
    phase += 4u * step;
  }
  for (; i < n; ++i) {
    addInto<kRing>(buffer[i], shape.at(phase));
    phase += step;
  }
  osc.phase = phase;
}

template <bool kRing>
void renderSine(Oscillator& osc, float* buffer, const AuxBuses&, int n, bool) {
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
void renderNoise(Oscillator& osc, float* buffer, const AuxBuses&, int n, bool) {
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
void renderFm(Oscillator& osc, float* buffer, const AuxBuses&, int n, bool) {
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
void renderAuxA(Oscillator& osc, float* buffer, const AuxBuses& aux, int n, bool) {
  renderAux<kRing>(osc, buffer, n, aux.a);
}

template <bool kRing>
void renderAuxB(Oscillator& osc, float* buffer, const AuxBuses& aux, int n, bool) {
  renderAux<kRing>(osc, buffer, n, aux.b);
}

using RenderFn = void (*)(Oscillator&, float*, const AuxBuses&, int, bool);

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

void oscillatorRender(Oscillator& osc, float* buffer, const AuxBuses& aux, int n, bool wide) {
  kRenderModes[osc.ringMod & 1][osc.mode & 7](osc, buffer, aux, n, wide);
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

}  // namespace orl::synth
