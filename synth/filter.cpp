// Resonant filters and the distortion stage.
//
// Filter: a Chamberlin state-variable filter (modes 1..5) and a four-pole ladder
// with a cubic soft clip (modes 6, 7), both run twice per sample on the same input
// so they stay stable up to cutoff 128 without exact coefficients. Cutoff q1 on the
// 0..128 scale maps to f = 2^(10*(q1/128 - 1)) * rateRatio, 2^-10 .. 1 at 44.1 kHz.
// The guard kGuard is added at fixed points of each recursion against denormals.
//
// DistortionStage: per-sample shaping on a mono buffer (voice) or an interleaved
// stereo buffer (channel). Overdrive and Clip have no memory; BitCrusher quantises
// on a +-32768 scale and flips bits with a mask after the clamp (so it can exceed
// +-1); Decimator holds samples at holdStep / 2^32 per sample; the filter modes run
// the stage's own two filters.

#include "synth/filter.h"

#include <cstring>

#include "synth/numeric.h"
#include "synth/rate.h"

namespace orl::synth {

namespace {

constexpr int kFilterModeCount = 8;

// ---------------------------------------------------------------------------
// Filter render kernels, one per mode.

using FilterKernel = void (*)(Filter&, const float*, float*, int);

void filterRenderOff(Filter& f, const float* in, float* out, int n) {
  if (in == out) return;
  const int s = f.stride;
  for (int i = 0; i < n; ++i) out[i * s] = in[i * s];
}

enum SvfOutput { kSvfLow = 1, kSvfBand, kSvfHigh, kSvfNotch, kSvfPeak };

template <int kOutput>
void filterRenderSvf(Filter& flt, const float* in, float* out, int n) {
  const float f = flt.frequency;
  const float q = flt.damping;
  const int s = flt.stride;
  float low = flt.low;
  float band = flt.band;
  for (int i = 0; i < n; ++i) {
    const float x = in[i * s];
    const float u = x + kGuard;
    low = (low + f * band) - kGuard;
    float high = (u - q * band) - low;
    band = band + f * high;
    low = low + f * band;
    high = (u - q * band) - low;
    band = band + f * high;
    float y;
    if constexpr (kOutput == kSvfLow) {
      y = low;
    } else if constexpr (kOutput == kSvfBand) {
      y = band;
    } else if constexpr (kOutput == kSvfHigh) {
      y = high;
    } else if constexpr (kOutput == kSvfNotch) {
      y = high + low;
    } else {
      y = (high + band) + low;
    }
    out[i * s] = y;
  }
  flt.low = low;
  flt.band = band;
}

template <bool kHighPass>
void filterRenderLadder(Filter& flt, const float* in, float* out, int n) {
  const float p = flt.ladderP;
  const float fb = flt.ladderF;
  const float k = flt.ladderK;
  const int s = flt.stride;
  float b0 = flt.b0, b1 = flt.b1, b2 = flt.b2, b3 = flt.b3, b4 = flt.b4;
  for (int i = 0; i < n; ++i) {
    const float x = in[i * s];
    for (int pass = 0; pass < 2; ++pass) {
      const float drive = (x + kGuard) - k * b4;
      const float n1 = p * (drive + b0) + fb * b1;
      const float n2 = p * (n1 + b1) + fb * b2;
      const float n3 = p * (n2 + b2) + fb * b3;
      float n4 = p * (n3 + b3) + fb * b4;
      n4 = (n4 - n4 * n4 * n4 * 0.16666667f) - kGuard;
      // The previous input is the raw sample: the feedback reaches the first stage
      // at half weight, which sets the passband gain to 1 / (1 + k/2).
      b0 = x;
      b1 = n1;
      b2 = n2;
      b3 = n3;
      b4 = n4;
    }
    out[i * s] = kHighPass ? x - b4 : b4;
  }
  flt.b0 = b0;
  flt.b1 = b1;
  flt.b2 = b2;
  flt.b3 = b3;
  flt.b4 = b4;
}

const FilterKernel kFilterKernels[kFilterModeCount] = {
    filterRenderOff,
    filterRenderSvf<kSvfLow>,
    filterRenderSvf<kSvfBand>,
    filterRenderSvf<kSvfHigh>,
    filterRenderSvf<kSvfNotch>,
    filterRenderSvf<kSvfPeak>,
    filterRenderLadder<false>,
    filterRenderLadder<true>,
};

FilterKernel filterKernel(int32_t mode) {
  // Mode values of 8 and above never come from patches; they act as Off rather
  // than running a mode whose coefficients filterSet did not compute.
  const uint32_t m = static_cast<uint32_t>(mode);
  return m < kFilterModeCount ? kFilterKernels[m] : filterRenderOff;
}

// ---------------------------------------------------------------------------
// Distortion kernels. Stereo buffers hold 2n values; the memoryless shapers treat
// both sides alike.

using DistortionKernel = void (*)(DistortionStage&, float*, int);

void distortionOff(DistortionStage&, float*, int) {}

// Memoryless shapers over a mono buffer, four samples at a time in lanes.
template <float (*kShape)(const DistortionStage&, float)>
void shapeMono(DistortionStage& d, float* buffer, int n) {
  for (int i = 0; i < n; ++i) buffer[i] = kShape(d, buffer[i]);
}

template <Float4 (*kShape4)(const DistortionStage&, Float4), float (*kShape)(const DistortionStage&, float)>
void shapeMonoLanes(DistortionStage& d, float* buffer, int n) {
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    Float4 x;
    std::memcpy(&x, buffer + i, sizeof x);
    x = kShape4(d, x);
    std::memcpy(buffer + i, &x, sizeof x);
  }
  shapeMono<kShape>(d, buffer + i, n - i);
}

void decimatorMono(DistortionStage& d, float* buffer, int n) {
  for (int i = 0; i < n; ++i) {
    if (distortionHoldAdvance(d)) d.heldLeft = buffer[i];
    buffer[i] = d.heldLeft;
  }
}

// The stereo stages but the filters, frame after frame as the channel chain ticks them.
void tickedStereo(DistortionStage& d, float* buffer, int n) {
  withConstant<5>(distortionTickKind(d), [&](auto kind) {
    for (int i = 0; i < n; ++i) {
      storeStereo(buffer + 2 * i, distortionTick<decltype(kind)::value>(d, loadStereo(buffer + 2 * i)));
    }
  });
}

void filterStageMono(DistortionStage& d, float* buffer, int n) {
  filterRender(d.filterLeft, buffer, buffer, n);
}

void filterStageStereo(DistortionStage& d, float* buffer, int n) {
  d.filterLeft.stride = 2;
  d.filterRight.stride = 2;
  filterRender(d.filterLeft, buffer, buffer, n);
  filterRender(d.filterRight, buffer + 1, buffer + 1, n);
}

// Modes 12..15 never come from patches; they act as Off.
const DistortionKernel kMonoKernels[kDistortionModeCount] = {
    distortionOff,
    shapeMonoLanes<distortionOverdrive4, distortionOverdrive>,
    shapeMonoLanes<distortionClip4, distortionClip>,
    shapeMono<distortionBitCrush>,
    decimatorMono,   filterStageMono, filterStageMono, filterStageMono,
    filterStageMono, filterStageMono, filterStageMono, filterStageMono,
    distortionOff,   distortionOff,   distortionOff,   distortionOff,
};

const DistortionKernel kStereoKernels[kDistortionModeCount] = {
    distortionOff,     tickedStereo,      tickedStereo,      tickedStereo,
    tickedStereo,      filterStageStereo, filterStageStereo, filterStageStereo,
    filterStageStereo, filterStageStereo, filterStageStereo, filterStageStereo,
    distortionOff,     distortionOff,     distortionOff,     distortionOff,
};

}  // namespace

// ---------------------------------------------------------------------------

void filterReset(Filter& f) {
  f.low = 0.0f;
  f.band = 0.0f;
  f.b0 = f.b1 = f.b2 = f.b3 = f.b4 = 0.0f;
  f.stride = 1;
}

void filterSet(Filter& f, const float* q, const RateConstants& rate) {
  f.mode = roundToInt(q[0]);
  const float freq = exp2Set(10.0f * (q[1] / 128.0f - 1.0f)) * rate.rateRatio;
  if (f.mode < 6) {
    f.frequency = freq;
    f.damping = 1.0f - q[2] / 128.0f;
  } else {
    const float h = freq / 4.0f;
    const float oneMinusH = 1.0f - h;
    const float p = h + 0.8f * h * oneMinusH;
    f.ladderP = p;
    f.ladderF = 1.0f - 2.0f * p;
    f.ladderK = 4.0f * (q[2] / 128.0f) * (1.0f + 0.5f * oneMinusH * (5.6f * (oneMinusH * oneMinusH) + h));
  }
}

void filterRender(Filter& f, const float* in, float* out, int n) { filterKernel(f.mode)(f, in, out, n); }

void distortionReset(DistortionStage& d) {
  d.holdPhase = 0;
  d.heldLeft = 0.0f;
  d.heldRight = 0.0f;
  filterReset(d.filterLeft);
  filterReset(d.filterRight);
}

void distortionSet(DistortionStage& d, const float* q, const RateConstants& rate) {
  d.mode = roundToInt(q[0]);
  d.drive = exp2Set((q[1] - 32.0f) / 16.0f);
  const int m = d.mode & (kDistortionModeCount - 1);
  switch (m) {
    case 0:
      break;
    case 1:  // Overdrive: a full-scale input without offset comes out near q2/128.
      d.outLevel = (q[2] / 128.0f) / atanSet(d.drive);
      d.bias = (q[3] - 64.0f) / 64.0f * d.drive;
      break;
    case 2:  // Clip
      d.outLevel = q[2] / 128.0f;
      d.bias = (q[3] - 64.0f) / 64.0f * d.drive;
      break;
    case 3: {  // BitCrusher
      const float span = 256.0f * q[2] + 1.0f;
      d.crushStep = roundToInt(span);
      d.crushScale = d.drive * 32768.0f / span;
      d.crushXor = static_cast<int32_t>(static_cast<uint32_t>(roundToInt(q[3])) << 9);
      break;
    }
    case 4: {  // Decimator: q2 = 128 overflows to 0x80000000 and the doubling wraps to 0.
      const int32_t half = roundToInt(exp2Set(10.0f * (q[2] / 128.0f - 1.0f)) * 2147483648.0f);
      d.holdStep = 2u * static_cast<uint32_t>(half);
      break;
    }
    default:
      if (m <= 11) {
        const float fq[3] = {static_cast<float>(m - 4), q[2], q[3]};
        filterSet(d.filterLeft, fq, rate);
        filterSet(d.filterRight, fq, rate);
      }
      // 12..15 act as Off; their filters are left alone.
      break;
  }
}

void distortionRenderMono(DistortionStage& d, float* buffer, int n) {
  kMonoKernels[d.mode & (kDistortionModeCount - 1)](d, buffer, n);
}

bool distortionIsFilter(const DistortionStage& d) {
  const int m = d.mode & (kDistortionModeCount - 1);
  return m >= 5 && m <= 11;
}

void distortionRenderStereo(DistortionStage& d, float* buffer, int n) {
  kStereoKernels[d.mode & (kDistortionModeCount - 1)](d, buffer, n);
}

// A rational arctangent. Only magnitudes in [1, 2) take the reciprocal form; every
// other magnitude uses the direct form, which peaks near |x| = 3 and then falls like
// 7.4 / |x|, so hard-driven Overdrive folds the waveform back.
float atanApprox(float x) {
  const float u = x < 0.0f ? -x : x;
  const float u2 = u * u;
  const float u4 = u2 * u2;
  float y;
  if (((floatBits(u) >> 23) & 0xFFu) == 127u) {
    y = 1.5707964f - u * (u2 + 0.431597974f) / ((u4 + 0.76443945f * u2) + 0.05831938f);
  } else {
    y = u * (1.0f + 0.43157974f * u2) / ((1.0f + 0.76443945f * u2) + 0.05831938f * u4);
  }
  return x < 0.0f ? -y : y;
}

}  // namespace orl::synth
