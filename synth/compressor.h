// Compressor: peak or RMS detector, linked or per side, a lookahead line and a
// smoothed gain. mode bit 2 = bypass; bits 0..1 select the detector:
// 0 peak linked, 1 RMS linked, 2 peak independent, 3 RMS independent.
#pragma once

#include <cstdint>

#include "synth/numeric.h"

namespace orl::synth {

constexpr int kLookaheadFrames = 5700;
constexpr int kRmsWindowFrames = 8192;

struct Compressor {
  int32_t mode;
  int32_t lastMode;
  float inputScale;
  float ratio;
  float outputGain;
  float attack;
  float release;
  int32_t lookahead;
  int32_t lookaheadPos;
  float gainL;
  float gainR;
  float peakL;
  float peakR;
  int32_t rmsPos;
  float rmsSumL;
  float rmsSumR;
  // 0 while the lines below may hold anything: they are cleared when the compressor
  // first runs, so an engine touches only the lines of the compressors it uses.
  int32_t linesClean;
  // The lines last, so that a state can be cleared without them.
  float lookaheadLine[2 * kLookaheadFrames];
  float rmsWindow[2 * kRmsWindowFrames];
};

// The compressor one stereo frame at a time, for chains that run their stages sample
// by sample: the scalar state in a local copy (so that it stays in registers), the
// lines in place. compressorBegin before a block of ticks (false: bypassed, tick
// nothing), compressorEnd after it.
struct CompressorTicker {
  Compressor* c;
  float* line;
  float* window;
  int32_t detector;  // 0 peak linked, 1 RMS linked, 2 peak independent, 3 RMS independent
  float inputScale;
  float ratio;
  float outputGain;
  float attack;
  float release;
  int32_t lookahead;
  int32_t pos;
  int32_t rmsPos;
  Float4 gain;  // left, right, left, right: the sides' gains side by side
  float peakL;
  float peakR;
  float sumL;
  float sumR;
  float rmsNorm;  // 1 / sqrt(kRmsWindowFrames)
};

namespace compressor_detail {

constexpr float kPeakDecay = 0.9998f;
constexpr int kRmsMask = kRmsWindowFrames - 1;

// Rounded differences can leave a running sum slightly below zero after loud
// passages; held at 0 so the level's square root stays valid.
inline float clampSum(float s) { return s < 0.0f ? 0.0f : s; }

}  // namespace compressor_detail

bool compressorBegin(Compressor& c, CompressorTicker& t);
void compressorEnd(const CompressorTicker& t);

// One stereo frame in place: the detector measures (l, r) as they come, the output is
// the frame lookahead + 1 ticks back, times its side's smoothed gain.
__attribute__((always_inline)) inline void compressorTick(CompressorTicker& t, float& l, float& r) {
  using namespace compressor_detail;
  float levelL, levelR;
  switch (t.detector) {
    case 0: {
      const float m = (l + r) * 0.5f;
      t.peakL = t.peakL * kPeakDecay + kGuard;
      if (__builtin_fabsf(m) > t.peakL) t.peakL = __builtin_fabsf(m);
      levelL = levelR = t.peakL * t.inputScale;
      break;
    }
    case 1: {
      const float m = (l + r) * 0.5f + kGuard;
      const float sq = m * m;
      t.sumL = clampSum(t.sumL - t.window[t.rmsPos] + sq);
      t.window[t.rmsPos] = sq;
      levelL = levelR = __builtin_sqrtf(t.sumL) * t.rmsNorm * t.inputScale;
      t.rmsPos = (t.rmsPos + 1) & kRmsMask;
      break;
    }
    case 2: {
      const float al = __builtin_fabsf(l);
      const float ar = __builtin_fabsf(r);
      t.peakL = t.peakL * kPeakDecay + kGuard;
      if (al > t.peakL) t.peakL = al;
      t.peakR = t.peakR * kPeakDecay + kGuard;
      if (ar > t.peakR) t.peakR = ar;
      levelL = t.peakL * t.inputScale;
      levelR = t.peakR * t.inputScale;
      break;
    }
    default: {
      // The window interleaves the sides of each stereo frame.
      const int p = 2 * t.rmsPos;
      t.sumL = clampSum(t.sumL - t.window[p] + kGuard + l * l);
      t.window[p] = l * l;
      levelL = __builtin_sqrtf(t.sumL) * t.rmsNorm * t.inputScale;
      t.sumR = clampSum(t.sumR - t.window[p + 1] + kGuard + r * r);
      t.window[p + 1] = r * r;
      levelR = __builtin_sqrtf(t.sumR) * t.rmsNorm * t.inputScale;
      t.rmsPos = (t.rmsPos + 1) & kRmsMask;
      break;
    }
  }
  // The sides' targets and gains in lanes (left, right, and the same again), where
  // the selections are masks, not branches that the levels would mislead.
  const Float4 one = Float4{} + 1.0f;
  const Float4 level = {levelL, levelR, levelL, levelR};
  const Float4 q = one / (one + (level - one) * t.ratio);
  const Float4 target = level < one ? one : q;
  const float dl = t.line[2 * t.pos];
  const float dr = t.line[2 * t.pos + 1];
  t.line[2 * t.pos] = l * t.inputScale;
  t.line[2 * t.pos + 1] = r * t.inputScale;
  if (++t.pos > t.lookahead) t.pos = 0;
  const Float4 k = target < t.gain ? Float4{} + t.attack : Float4{} + t.release;
  t.gain = t.gain + k * (target - t.gain);
  const Float4 delayed = {dl, dr, dl, dr};
  const Float4 y = delayed * t.outputGain * t.gain;
  l = y[0];
  r = y[1];
}

void compressorInit(Compressor& c);
// q: mode, stereo, auto gain, lookahead, threshold, ratio, attack, release, output gain.
void compressorSet(Compressor& c, const float* q);
// In place on n interleaved stereo frames of io.
void compressorRender(Compressor& c, float* io, int n);

}  // namespace orl::synth
