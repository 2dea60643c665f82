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

// The eight combs (left 1..4, right 1..4) side by side, one per lane; compiled
// without AVX the vector is two halves. Every lane gets the operations of one comb
// alone, so the bits do not depend on it.
typedef float CombLanes __attribute__((vector_size(32)));
constexpr int kCombs = 8;
constexpr int kCombLine[kCombs] = {0, 1, 2, 3, 6, 7, 8, 9};

// One side's allpasses and output low-pass, held in registers through a block.
struct ReverbTail {
  float* line1;
  float* line2;
  int32_t length1;
  int32_t length2;
  int32_t pos1;
  int32_t pos2;
  float out;  // the low-pass state o
};

inline ReverbTail tailOf(Reverb& r, int side) {
  const int line = side * kSideLines + 4;
  return ReverbTail{r.lines + kOffsets.start[line], r.lines + kOffsets.start[line + 1], kLineLength[line],
                    kLineLength[line + 1], r.positions[line], r.positions[line + 1], r.outState[side]};
}

inline void keepTail(Reverb& r, int side, const ReverbTail& t) {
  const int line = side * kSideLines + 4;
  r.positions[line] = t.pos1;
  r.positions[line + 1] = t.pos2;
  r.outState[side] = t.out;
}

// One sample of a side's comb sum through its allpasses; returns y2 - o, the side's
// output.
inline float tailStep(ReverbTail& t, float y, float g1, float g2, float cut) {
  const float a1 = t.line1[t.pos1];
  const float w1 = y + a1 * g1;
  t.line1[t.pos1] = w1;
  y = a1 - w1 * g1;
  if (++t.pos1 >= t.length1) t.pos1 = 0;
  const float a2 = t.line2[t.pos2];
  const float w2 = y + a2 * g2;
  t.line2[t.pos2] = w2;
  y = a2 - w2 * g2;
  if (++t.pos2 >= t.length2) t.pos2 = 0;
  t.out = t.out + cut * (y - t.out);
  return y - t.out;
}

// The reverb over n samples: per sample, the combs in lanes, then each side's sum
// through its allpasses. It goes in runs in which no comb line wraps, so that every
// lane reads and writes at one offset; the sides' chains overlap in one loop.
void renderReverb(Reverb& r, const float* in, float* out, int n) {
  CombLanes gain, state;
  for (int k = 0; k < kCombs; ++k) {
    gain[k] = r.combGain[k & 3];
    state[k] = r.combState[k];
  }
  const CombLanes damping = CombLanes{} + r.damping;
  // Odd combs take the input with the opposite sign: d * g - x is d * g + (-x) to the bit.
  const CombLanes sign = {1.0f, -1.0f, 1.0f, -1.0f, 1.0f, -1.0f, 1.0f, -1.0f};
  const float inputGain = r.inputGain, g1 = r.allpassGain[0], g2 = r.allpassGain[1], cut = r.outputCut;
  ReverbTail left = tailOf(r, 0);
  ReverbTail right = tailOf(r, 1);
  for (int i = 0; i < n;) {
    int run = n - i;
    float* at[kCombs];
    for (int k = 0; k < kCombs; ++k) {
      const int line = kCombLine[k];
      const int32_t rest = kLineLength[line] - r.positions[line];
      if (rest < run) run = rest;
      at[k] = r.lines + kOffsets.start[line] + r.positions[line];
    }
    for (int j = 0; j < run; ++j) {
      const float x = in[i + j] * inputGain + kGuard;
      const CombLanes d = {at[0][j], at[1][j], at[2][j], at[3][j], at[4][j], at[5][j], at[6][j], at[7][j]};
      const CombLanes fed = d * gain + x * sign;
      state = state + damping * (fed - state);
      float e[kCombs];
      std::memcpy(e, &state, sizeof e);
      for (int k = 0; k < kCombs; ++k) at[k][j] = e[k];
      out[2 * (i + j)] += tailStep(left, ((e[0] + e[1]) + e[2]) + e[3], g1, g2, cut);
      out[2 * (i + j) + 1] += tailStep(right, ((e[4] + e[5]) + e[6]) + e[7], g1, g2, cut);
    }
    for (int k = 0; k < kCombs; ++k) {
      const int line = kCombLine[k];
      r.positions[line] += run;
      if (r.positions[line] >= kLineLength[line]) r.positions[line] = 0;
    }
    i += run;
  }
  for (int k = 0; k < kCombs; ++k) r.combState[k] = state[k];
  keepTail(r, 0, left);
  keepTail(r, 1, right);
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
  renderReverb(r, in, out, n);
#if defined(__SSE2__)
  if ((_mm_getcsr() & kUnderflowFlag) != 0) reverbClear(r);
#elif defined(FE_UNDERFLOW)
  if (std::fetestexcept(FE_UNDERFLOW)) reverbClear(r);
#endif
}

void globalDelayRender(ModDelay& d, const float* in, float* out, int n) {
  if (d.wet == 0.0f) return;
  modDelayPrepare(d);
  modDelayAddWetGuarded(d, in, out, n);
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

namespace {

// The main bus after the reverb, sample by sample in one loop: the delay's, the DC
// blocker's, the filter's and the compressor's chains overlap instead of running one
// after the other.
template <bool kHighCut>
void masterBus(ModDelay& globalDelay, const float* delayIn, DcBlocker& dc, MasterFilter& f, Compressor& compressor,
               float* bus, int n, float pole) {
  const bool delay = globalDelay.wet != 0.0f;
  if (delay) modDelayPrepare(globalDelay);
  ModDelay d = globalDelay;
  CompressorTicker comp;
  const bool compress = compressorBegin(compressor, comp);
  float xL = dc.xL, yL = dc.yL, xR = dc.xR, yR = dc.yR;
  float lowL = f.lowStateL, lowR = f.lowStateR, highL = f.highStateL, highR = f.highStateR;
  const float lowCut = f.lowCut, highCut = f.highCut;
  for (int i = 0; i < n; ++i) {
    float l = bus[2 * i];
    float r = bus[2 * i + 1];
    if (delay) {
      const float x = delayIn[i] + kGuard;
      const StereoSample y = modDelayStep(d, x, x, 0.0f);
      l += y.left;
      r += y.right;
    }
    dcBlockerStep(xL, yL, l, pole);
    dcBlockerStep(xR, yR, r, pole);
    const float hl = yL - lowL;
    lowL = lowL + lowCut * (yL - lowL);
    const float hr = yR - lowR;
    lowR = lowR + lowCut * (yR - lowR);
    if (kHighCut) {
      highL = highL + highCut * (hl - highL);
      highR = highR + highCut * (hr - highR);
      l = highL;
      r = highR;
    } else {
      l = hl;
      r = hr;
    }
    if (compress) compressorTick(comp, l, r);
    bus[2 * i] = l;
    bus[2 * i + 1] = r;
  }
  if (delay) globalDelay = d;
  if (compress) compressorEnd(comp);
  dc = DcBlocker{xL, yL, xR, yR};
  f.lowStateL = lowL;
  f.lowStateR = lowR;
  f.highStateL = highL;
  f.highStateR = highR;
}

}  // namespace

void masterBusRender(ModDelay& delay, const float* delayIn, DcBlocker& dc, MasterFilter& f, Compressor& compressor,
                     float* bus, int n, float pole) {
  if (floatBits(f.highCut) == floatBits(1.0f)) {
    masterBus<false>(delay, delayIn, dc, f, compressor, bus, n, pole);
  } else {
    masterBus<true>(delay, delayIn, dc, f, compressor, bus, n, pole);
  }
}

}  // namespace orl::synth
