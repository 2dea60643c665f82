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

// The eight combs (left 1..4, right 1..4) side by side, one per lane: each reads its
// line kLineLength samples back, and the shortest line is longer than any block, so a
// block's reads are all of earlier blocks and its combs can run through it before the
// allpasses. Compiled without AVX the vector is two halves; every lane gets the
// operations of one comb alone, so the bits do not depend on it.
typedef float CombLanes __attribute__((vector_size(32)));
constexpr int kCombs = 8;
constexpr int kCombLine[kCombs] = {0, 1, 2, 3, 6, 7, 8, 9};
constexpr int kCombBlock = kMaxFrameSize;
static_assert(kCombBlock < 1309, "a block's comb reads must all come from earlier blocks");

// The combs over a block of x: on return block[i] holds the eight combs' outputs
// for sample i, and the lines and states have moved on by n samples. The block goes
// in runs in which no line wraps, so that every lane reads and writes at one offset.
void renderCombs(Reverb& r, const float* x, float (*block)[kCombs], int n) {
  CombLanes gain, state;
  for (int k = 0; k < kCombs; ++k) {
    gain[k] = r.combGain[k & 3];
    state[k] = r.combState[k];
  }
  const CombLanes damping = CombLanes{} + r.damping;
  // Odd combs take the input with the opposite sign: d * g - x is d * g + (-x) to the bit.
  const CombLanes sign = {1.0f, -1.0f, 1.0f, -1.0f, 1.0f, -1.0f, 1.0f, -1.0f};
  for (int i = 0; i < n;) {
    int run = n - i;
    float* at[kCombs];
    for (int k = 0; k < kCombs; ++k) {
      const int line = kCombLine[k];
      const int32_t left = kLineLength[line] - r.positions[line];
      if (left < run) run = left;
      at[k] = r.lines + kOffsets.start[line] + r.positions[line];
    }
    for (int j = 0; j < run; ++j) {
      const CombLanes d = {at[0][j], at[1][j], at[2][j], at[3][j], at[4][j], at[5][j], at[6][j], at[7][j]};
      const CombLanes fed = d * gain + x[i + j] * sign;
      state = state + damping * (fed - state);
      float* e = block[i + j];
      std::memcpy(e, &state, sizeof state);
      for (int k = 0; k < kCombs; ++k) at[k][j] = e[k];
    }
    for (int k = 0; k < kCombs; ++k) {
      const int line = kCombLine[k];
      r.positions[line] += run;
      if (r.positions[line] >= kLineLength[line]) r.positions[line] = 0;
    }
    i += run;
  }
  for (int k = 0; k < kCombs; ++k) r.combState[k] = state[k];
}

// One side's allpasses and output low-pass over a block of its comb sums (the first
// of each row of four in combs, from lane `first`); adds y2 - o, the side's output,
// into every second sample of out.
void reverbSideTail(Reverb& r, int side, const float (*combs)[kCombs], int first, float* out, int n) {
  const int line1 = side * kSideLines + 4;
  const int line2 = line1 + 1;
  float* buf1 = r.lines + kOffsets.start[line1];
  float* buf2 = r.lines + kOffsets.start[line2];
  const int32_t length1 = kLineLength[line1];
  const int32_t length2 = kLineLength[line2];
  int32_t pos1 = r.positions[line1];
  int32_t pos2 = r.positions[line2];
  const float g1 = r.allpassGain[0];
  const float g2 = r.allpassGain[1];
  const float cut = r.outputCut;
  float o = r.outState[side];
  for (int i = 0; i < n; ++i) {
    const float* e = combs[i] + first;
    float y = ((e[0] + e[1]) + e[2]) + e[3];
    const float a1 = buf1[pos1];
    const float w1 = y + a1 * g1;
    buf1[pos1] = w1;
    y = a1 - w1 * g1;
    if (++pos1 >= length1) pos1 = 0;
    const float a2 = buf2[pos2];
    const float w2 = y + a2 * g2;
    buf2[pos2] = w2;
    y = a2 - w2 * g2;
    if (++pos2 >= length2) pos2 = 0;
    o = o + cut * (y - o);
    out[2 * i] += y - o;
  }
  r.positions[line1] = pos1;
  r.positions[line2] = pos2;
  r.outState[side] = o;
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
  for (int first = 0; first < n; first += kCombBlock) {
    const int count = n - first < kCombBlock ? n - first : kCombBlock;
    float x[kCombBlock];
    alignas(32) float combs[kCombBlock][kCombs];
    for (int i = 0; i < count; ++i) x[i] = in[first + i] * r.inputGain + kGuard;
    renderCombs(r, x, combs, count);
    reverbSideTail(r, 0, combs, 0, out + 2 * first, count);
    reverbSideTail(r, 1, combs, 4, out + 2 * first + 1, count);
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
