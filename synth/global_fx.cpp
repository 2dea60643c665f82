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

// Four floats: one side's four combs at one sample, or four samples of one line.
// Every lane gets the operations of its own comb or sample alone, so the bits do not
// depend on the lanes.
typedef Float4 Quad;
constexpr int kCombs = 8;
constexpr int kCombLine[kCombs] = {0, 1, 2, 3, 6, 7, 8, 9};

inline Quad loadQuad(const float* p) {
  Quad q;
  std::memcpy(&q, p, sizeof q);
  return q;
}

inline void storeQuad(float* p, Quad q) { std::memcpy(p, &q, sizeof q); }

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

// An allpass over four samples. Its shortest line holds 74 samples, so the four read
// what was written long before them and go in lanes; where the line wraps inside the
// four they go one by one.
inline Quad allpassQuad(float* line, int32_t length, int32_t& pos, Quad y, float g) {
  if (pos + 4 <= length) {
    const Quad a = loadQuad(line + pos);
    const Quad w = y + a * g;
    storeQuad(line + pos, w);
    if ((pos += 4) >= length) pos = 0;
    return a - w * g;
  }
  for (int m = 0; m < 4; ++m) {
    const float a = line[pos];
    const float w = y[m] + a * g;
    line[pos] = w;
    y[m] = a - w * g;
    if (++pos >= length) pos = 0;
  }
  return y;
}

// The reverb over n samples. It goes in runs in which no comb line wraps, so that every
// comb reads and writes at one offset. A comb reads what it wrote a whole line (1309
// samples or more) before, never what it writes within four samples: four samples of
// each line are loaded at once and transposed into each sample's combs, the combs'
// damped feedback runs sample by sample with one side's four combs in lanes, and the
// results are transposed back and stored four samples a line (loading and storing
// the combs one float at a time took most of the reverb's time). The comb sums go
// through the allpasses four samples at a time, and the two sides' output low-passes
// in lanes. The end of a run shorter than four goes one sample at a time.
void renderReverb(Reverb& r, const float* in, float* out, int n) {
  Quad gain, stateL, stateR;
  for (int k = 0; k < 4; ++k) {
    gain[k] = r.combGain[k];
    stateL[k] = r.combState[k];
    stateR[k] = r.combState[4 + k];
  }
  const Quad damping = Quad{} + r.damping;
  // Odd combs take the input with the opposite sign: d * g - x is d * g + (-x) to the bit,
  // and x * -1 is -x.
  const Quad sign = {1.0f, -1.0f, 1.0f, -1.0f};
  const float inputGain = r.inputGain, g1 = r.allpassGain[0], g2 = r.allpassGain[1], cut = r.outputCut;
  ReverbTail left = tailOf(r, 0);
  ReverbTail right = tailOf(r, 1);
  const Quad cutLanes = Quad{} + cut;
  for (int i = 0; i < n;) {
    int run = n - i;
    float* at[kCombs];
    for (int k = 0; k < kCombs; ++k) {
      const int line = kCombLine[k];
      const int32_t rest = kLineLength[line] - r.positions[line];
      if (rest < run) run = rest;
      at[k] = r.lines + kOffsets.start[line] + r.positions[line];
    }
    int j = 0;
    Quad lowPass = {left.out, right.out, left.out, right.out};
    for (; j + 4 <= run; j += 4) {
      // Four samples of each line. What a comb takes in, d * g + x * sign, does not
      // wait on its state, so it is formed four samples of a line at a time before
      // the transpose.
      const Quad x = loadQuad(in + i + j) * inputGain + kGuard;
      const Quad plus = x * 1.0f, minus = x * -1.0f;
      Quad l0 = loadQuad(at[0] + j) * gain[0] + plus, l1 = loadQuad(at[1] + j) * gain[1] + minus;
      Quad l2 = loadQuad(at[2] + j) * gain[2] + plus, l3 = loadQuad(at[3] + j) * gain[3] + minus;
      Quad r0 = loadQuad(at[4] + j) * gain[0] + plus, r1 = loadQuad(at[5] + j) * gain[1] + minus;
      Quad r2 = loadQuad(at[6] + j) * gain[2] + plus, r3 = loadQuad(at[7] + j) * gain[3] + minus;
      transpose4(l0, l1, l2, l3);
      transpose4(r0, r1, r2, r3);
      l0 = stateL = stateL + damping * (l0 - stateL);
      r0 = stateR = stateR + damping * (r0 - stateR);
      l1 = stateL = stateL + damping * (l1 - stateL);
      r1 = stateR = stateR + damping * (r1 - stateR);
      l2 = stateL = stateL + damping * (l2 - stateL);
      r2 = stateR = stateR + damping * (r2 - stateR);
      l3 = stateL = stateL + damping * (l3 - stateL);
      r3 = stateR = stateR + damping * (r3 - stateR);
      transpose4(l0, l1, l2, l3);
      transpose4(r0, r1, r2, r3);
      storeQuad(at[0] + j, l0);
      storeQuad(at[1] + j, l1);
      storeQuad(at[2] + j, l2);
      storeQuad(at[3] + j, l3);
      storeQuad(at[4] + j, r0);
      storeQuad(at[5] + j, r1);
      storeQuad(at[6] + j, r2);
      storeQuad(at[7] + j, r3);
      Quad yL = ((l0 + l1) + l2) + l3;
      Quad yR = ((r0 + r1) + r2) + r3;
      yL = allpassQuad(left.line1, left.length1, left.pos1, yL, g1);
      yR = allpassQuad(right.line1, right.length1, right.pos1, yR, g1);
      yL = allpassQuad(left.line2, left.length2, left.pos2, yL, g2);
      yR = allpassQuad(right.line2, right.length2, right.pos2, yR, g2);
      // The two sides' low-passes in lanes: left, right, and again left, right, so
      // that no lane computes anything the two do not.
      const Quad y01 = __builtin_shufflevector(yL, yR, 0, 4, 1, 5);
      const Quad y23 = __builtin_shufflevector(yL, yR, 2, 6, 3, 7);
      const Quad y0 = __builtin_shufflevector(y01, y01, 0, 1, 0, 1);
      const Quad y1 = __builtin_shufflevector(y01, y01, 2, 3, 2, 3);
      const Quad y2 = __builtin_shufflevector(y23, y23, 0, 1, 0, 1);
      const Quad y3 = __builtin_shufflevector(y23, y23, 2, 3, 2, 3);
      lowPass = lowPass + cutLanes * (y0 - lowPass);
      const Quad e0 = y0 - lowPass;
      lowPass = lowPass + cutLanes * (y1 - lowPass);
      const Quad e1 = y1 - lowPass;
      lowPass = lowPass + cutLanes * (y2 - lowPass);
      const Quad e2 = y2 - lowPass;
      lowPass = lowPass + cutLanes * (y3 - lowPass);
      const Quad e3 = y3 - lowPass;
      float* o = out + 2 * (i + j);
      storeQuad(o, loadQuad(o) + __builtin_shufflevector(e0, e1, 0, 1, 4, 5));
      storeQuad(o + 4, loadQuad(o + 4) + __builtin_shufflevector(e2, e3, 0, 1, 4, 5));
    }
    left.out = lowPass[0];
    right.out = lowPass[1];
    for (; j < run; ++j) {
      const float x = in[i + j] * inputGain + kGuard;
      const Quad dL = {at[0][j], at[1][j], at[2][j], at[3][j]};
      const Quad dR = {at[4][j], at[5][j], at[6][j], at[7][j]};
      stateL = stateL + damping * ((dL * gain + x * sign) - stateL);
      stateR = stateR + damping * ((dR * gain + x * sign) - stateR);
      for (int k = 0; k < 4; ++k) {
        at[k][j] = stateL[k];
        at[4 + k][j] = stateR[k];
      }
      out[2 * (i + j)] += tailStep(left, ((stateL[0] + stateL[1]) + stateL[2]) + stateL[3], g1, g2, cut);
      out[2 * (i + j) + 1] += tailStep(right, ((stateR[0] + stateR[1]) + stateR[2]) + stateR[3], g1, g2, cut);
    }
    for (int k = 0; k < kCombs; ++k) {
      const int line = kCombLine[k];
      r.positions[line] += run;
      if (r.positions[line] >= kLineLength[line]) r.positions[line] = 0;
    }
    i += run;
  }
  for (int k = 0; k < 4; ++k) {
    r.combState[k] = stateL[k];
    r.combState[4 + k] = stateR[k];
  }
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
// after the other. One loop for each compressor detector (kDetector, 4: bypassed).
template <bool kHighCut, int kDetector>
void masterBus(ModDelay& globalDelay, const float* delayIn, DcBlocker& dc, MasterFilter& f, Compressor& compressor,
               float* bus, int n, float pole) {
  const bool delay = globalDelay.wet != 0.0f;
  if (delay) modDelayPrepare(globalDelay);
  ModDelay d = globalDelay;
  CompressorTicker comp{};
  if constexpr (kDetector < 4) compressorBegin(compressor, comp);
  // Both sides of each stage in the lanes of one register.
  Float4 x = stereo4(dc.xL, dc.xR), y = stereo4(dc.yL, dc.yR);
  Float4 low = stereo4(f.lowStateL, f.lowStateR), high = stereo4(f.highStateL, f.highStateR);
  const Float4 lowCut = splat4(f.lowCut), highCut = splat4(f.highCut), dcPole = splat4(pole);
  for (int i = 0; i < n; ++i) {
    Float4 v = loadStereo(bus + 2 * i);
    if (delay) v += modDelayStep(d, splat4(delayIn[i] + kGuard), 0.0f);
    dcBlockerStep(x, y, v, dcPole);
    const Float4 h = y - low;
    low = low + lowCut * (y - low);
    if (kHighCut) {
      high = high + highCut * (h - high);
      v = high;
    } else {
      v = h;
    }
    if constexpr (kDetector < 4) v = compressorTick<kDetector>(comp, v);
    storeStereo(bus + 2 * i, v);
  }
  if (delay) globalDelay = d;
  if constexpr (kDetector < 4) compressorEnd(comp);
  dc = DcBlocker{x[0], y[0], x[1], y[1]};
  f.lowStateL = low[0];
  f.lowStateR = low[1];
  f.highStateL = high[0];
  f.highStateR = high[1];
}

}  // namespace

void masterBusRender(ModDelay& delay, const float* delayIn, DcBlocker& dc, MasterFilter& f, Compressor& compressor,
                     float* bus, int n, float pole) {
  const bool highCut = floatBits(f.highCut) != floatBits(1.0f);
  withConstant<5>(compressorDetector(compressor), [&](auto detector) {
    constexpr int kDetector = decltype(detector)::value;
    if (highCut) {
      masterBus<true, kDetector>(delay, delayIn, dc, f, compressor, bus, n, pole);
    } else {
      masterBus<false, kDetector>(delay, delayIn, dc, f, compressor, bus, n, pole);
    }
  });
}

}  // namespace orl::synth
