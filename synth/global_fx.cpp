// Global effects of the main bus and the song's global settings.
//
// Reverb: per side four damped combs (fed with alternating input signs) summed into two
// allpasses; a one-pole low-pass of the result is subtracted, so the output is
// high-passed. Lengths are fixed in samples; gains come from fixed bases raised to a
// decay-dependent power. The global delay is a ModDelay whose echoes alone reach the
// main bus. The master filter is a one-pole low cut and an optional one-pole high cut
// (coefficient exactly 1.0 switches the high cut off). Global bytes are 0..127 in a
// valid song and are applied as floats without scaling.
#include "synth/global_fx.h"

#include <algorithm>
#include <cfenv>
#include <cstddef>
#include <cstring>

#include "synth/numeric.h"
#include "synth/rate.h"

namespace orl::synth {

namespace {

// Left combs 1..4, left allpasses 1..2, right combs 1..4, right allpasses 1..2.
constexpr int kLineLength[12] = {1309, 1635, 1811, 1926, 220, 74, 1327, 1631, 1833, 1901, 205, 77};
constexpr float kCombBase[4] = {0.966384590f, 0.958186388f, 0.953783929f, 0.950933158f};
constexpr float kAllpassBase[2] = {0.994260073f, 0.998044729f};
constexpr int kSideLines = 6;

struct LineOffsets {
  int start[12];
  constexpr LineOffsets() : start{} {
    int at = 0;
    for (int i = 0; i < 12; ++i) {
      start[i] = at;
      at += kLineLength[i];
    }
  }
};
constexpr LineOffsets kOffsets;

// One side of the reverb for one input sample; returns y2 - o, the side's output.
inline float reverbSide(Reverb& r, int side, float in) {
  const int base = side * kSideLines;
  float* state = r.combState + 4 * side;
  float sum = 0.0f;
  for (int k = 0; k < 4; ++k) {
    const int line = base + k;
    float* buf = r.lines + kOffsets.start[line];
    int32_t& pos = r.positions[line];
    const float d = buf[pos];
    const float fed = (k & 1) ? d * r.combGain[k] - in : d * r.combGain[k] + in;
    const float e = state[k] + r.damping * (fed - state[k]);
    state[k] = e;
    buf[pos] = e;
    if (++pos >= kLineLength[line]) pos = 0;
    sum = k == 0 ? e : sum + e;
  }
  float y = sum;
  for (int k = 0; k < 2; ++k) {
    const int line = base + 4 + k;
    float* buf = r.lines + kOffsets.start[line];
    int32_t& pos = r.positions[line];
    const float g = r.allpassGain[k];
    const float a = buf[pos];
    const float w = y + a * g;
    buf[pos] = w;
    y = a - w * g;
    if (++pos >= kLineLength[line]) pos = 0;
  }
  float& o = r.outState[side];
  o = o + r.outputCut * (y - o);
  return y - o;
}

// A byte above 127 would give a coefficient above 1 and an unstable one-pole section.
inline float cutCoefficient(float byteValue) {
  const float v = (std::min(byteValue, 127.0f) + 1.0f) / 128.0f;
  return v * v;
}

}  // namespace

void reverbInit(Reverb& r) { std::memset(static_cast<void*>(&r), 0, sizeof r); }

void reverbClear(Reverb& r) {
  std::memset(static_cast<void*>(r.positions), 0,
              sizeof(Reverb) - offsetof(Reverb, positions));
}

void reverbSet(Reverb& r, const float* q, const RateConstants& rate) {
  const float v = 64.0f / (q[0] + 1.0f);
  const float x = v * v * rate.rateRatio;
  for (int k = 0; k < 4; ++k) r.combGain[k] = exp2Set(x * log2Set(kCombBase[k]));
  for (int k = 0; k < 2; ++k) r.allpassGain[k] = exp2Set(x * log2Set(kAllpassBase[k]));
  r.damping = q[1] / 128.0f * rate.rateRatio;
  r.outputCut = powSet(q[2] / 128.0f, 4.0f) * rate.rateRatio;
  r.inputGain = q[3] / 128.0f;
}

void reverbRender(Reverb& r, const float* in, float* out, int n) {
  // A block that underflowed clears the memory: the tail continues from silence
  // instead of crawling through denormal numbers. WebAssembly has no floating-point
  // flags to ask; there the guard added to the input alone keeps the lines far above
  // the denormal range, as it does everywhere for every song we hold.
  // With SSE the flag is read from its own register: the C library's calls save and
  // load the whole x87 environment as well (on MinGW, a few per cent of a render).
#if defined(__SSE2__)
  constexpr unsigned kUnderflowFlag = 0x10;
  const unsigned csr = _mm_getcsr();
  _mm_setcsr(csr & ~kUnderflowFlag);
#elif defined(FE_UNDERFLOW)
  std::feclearexcept(FE_UNDERFLOW);
#endif
  for (int i = 0; i < n; ++i) {
    const float x = in[i] * r.inputGain + kGuard;
    out[2 * i] += reverbSide(r, 0, x);
    out[2 * i + 1] += reverbSide(r, 1, x);
  }
#if defined(__SSE2__)
  if ((_mm_getcsr() & kUnderflowFlag) != 0) reverbClear(r);
#elif defined(FE_UNDERFLOW)
  if (std::fetestexcept(FE_UNDERFLOW)) reverbClear(r);
#endif
}

void globalDelayRender(ModDelay& d, const float* in, float* out, int n) {
  if (d.wet == 0.0f) return;
  modDelayPrepare(d);
  for (int i = 0; i < n; ++i) {
    const float x = in[i] + kGuard;
    const StereoSample y = modDelayTickWet(d, x, x);
    out[2 * i] += y.left;
    out[2 * i + 1] += y.right;
  }
}

void masterFilterSet(MasterFilter& f, float lowCutByte, float highCutByte) {
  f.lowCut = cutCoefficient(lowCutByte);
  f.highCut = cutCoefficient(highCutByte);
}

void masterFilterRender(MasterFilter& f, const float* in, float* out, int n) {
  const bool highCutOff = floatBits(f.highCut) == floatBits(1.0f);
  float* bus = out;
  for (int i = 0; i < n; ++i) {
    const float xl = in[2 * i];
    const float xr = in[2 * i + 1];
    const float hl = xl - f.lowStateL;
    f.lowStateL = f.lowStateL + f.lowCut * (xl - f.lowStateL);
    const float hr = xr - f.lowStateR;
    f.lowStateR = f.lowStateR + f.lowCut * (xr - f.lowStateR);
    if (highCutOff) {
      bus[2 * i] = hl;
      bus[2 * i + 1] = hr;
    } else {
      f.highStateL = f.highStateL + f.highCut * (hl - f.highStateL);
      f.highStateR = f.highStateR + f.highCut * (hr - f.highStateR);
      bus[2 * i] = f.highStateL;
      bus[2 * i + 1] = f.highStateR;
    }
  }
}

}  // namespace orl::synth
