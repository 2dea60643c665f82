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
// lines in place. compressorBegin before a block of ticks (of a compressor that is not
// bypassed: compressorDetector below 4), compressorEnd after it.
struct CompressorTicker {
  Compressor* c;
  float* line;
  float* window;
  // The settings in all four lanes: a loop short of registers then multiplies by
  // them in memory instead of spreading a float over the lanes at every use.
  Float4 inputScale;
  Float4 ratio;
  Float4 outputGain;
  Float4 attack;
  Float4 release;
  Float4 rmsNorm;  // 1 / sqrt(kRmsWindowFrames)
  int32_t lookahead;
  int32_t pos;
  int32_t rmsPos;
  // Left, right, left, right: each side's value in its lanes. The linked detectors
  // keep theirs in the left lanes.
  Float4 gain;
  Float4 peak;
  Float4 sum;
};

namespace compressor_detail {

constexpr float kPeakDecay = 0.9998f;
constexpr int kRmsMask = kRmsWindowFrames - 1;
constexpr float kRmsNorm = 0x1.6a09e6p-7f;  // 1 / sqrt(kRmsWindowFrames) = 2^-6.5, rounded to float

// Rounded differences can leave a running sum slightly below zero after loud
// passages; held at 0 so the level's square root stays valid.
inline float clampSum(float s) { return s < 0.0f ? 0.0f : s; }

}  // namespace compressor_detail

// Clears the lookahead line and the RMS window; compressorBegin does it on the first run.
void compressorClearLines(Compressor& c);

// Inline, so that the ticker's address never leaves the loop's function: the compiler
// may then keep its fields in registers across the stores into the lines and buffers.
__attribute__((always_inline)) inline void compressorBegin(Compressor& c, CompressorTicker& t) {
  if (!c.linesClean) compressorClearLines(c);
  t.c = &c;
  t.line = c.lookaheadLine;
  t.window = c.rmsWindow;
  t.inputScale = splat4(c.inputScale);
  t.ratio = splat4(c.ratio);
  t.outputGain = splat4(c.outputGain);
  t.attack = splat4(c.attack);
  t.release = splat4(c.release);
  t.rmsNorm = splat4(compressor_detail::kRmsNorm);
  t.lookahead = c.lookahead;
  t.pos = c.lookaheadPos;
  t.rmsPos = c.rmsPos;
  t.gain = stereo4(c.gainL, c.gainR);
  t.peak = stereo4(c.peakL, c.peakR);
  t.sum = stereo4(c.rmsSumL, c.rmsSumR);
}

__attribute__((always_inline)) inline void compressorEnd(const CompressorTicker& t) {
  Compressor& c = *t.c;
  c.lookaheadPos = t.pos;
  c.rmsPos = t.rmsPos;
  c.gainL = t.gain[0];
  c.gainR = t.gain[1];
  c.peakL = t.peak[0];
  c.peakR = t.peak[1];
  c.rmsSumL = t.sum[0];
  c.rmsSumR = t.sum[1];
}

// The ticker's detector, or 4 when the compressor is bypassed: a block of ticks picks
// its loop by it once (withConstant), and each tick runs that detector alone.
inline int compressorDetector(const Compressor& c) { return (c.mode & 4) != 0 ? 4 : c.mode & 3; }

// One stereo frame x (stereo4 lanes) through detector kDetector (0..3): the detector
// measures it as it comes; returns the frame lookahead + 1 ticks back, times its side's
// smoothed gain.
template <int kDetector>
__attribute__((always_inline)) inline Float4 compressorTick(CompressorTicker& t, Float4 x) {
  using namespace compressor_detail;
  Float4 level;
  if constexpr (kDetector == 0) {
    const float m = (x[0] + x[1]) * 0.5f;
    float peak = t.peak[0] * kPeakDecay + kGuard;
    if (__builtin_fabsf(m) > peak) peak = __builtin_fabsf(m);
    t.peak[0] = peak;
    level = splat4(peak * t.inputScale[0]);
  } else if constexpr (kDetector == 1) {
    const float m = (x[0] + x[1]) * 0.5f + kGuard;
    const float sq = m * m;
    const float sum = clampSum(t.sum[0] - t.window[t.rmsPos] + sq);
    t.sum[0] = sum;
    t.window[t.rmsPos] = sq;
    level = splat4(__builtin_sqrtf(sum) * t.rmsNorm[0] * t.inputScale[0]);
    t.rmsPos = (t.rmsPos + 1) & kRmsMask;
  } else if constexpr (kDetector == 2) {
    const Float4 a = (Float4)((Int4)x & 0x7FFFFFFF);
    const Float4 peak = t.peak * kPeakDecay + kGuard;
    t.peak = a > peak ? a : peak;
    level = t.peak * t.inputScale;
  } else {
    // The window interleaves the sides of each stereo frame.
    float* w = t.window + 2 * t.rmsPos;
    const Float4 sq = x * x;
    const Float4 sum = t.sum - loadStereo(w) + kGuard + sq;
    t.sum = sum < 0.0f ? Float4{} : sum;
    storeStereo(w, sq);
    level = sqrt4(t.sum) * t.rmsNorm * t.inputScale;
    t.rmsPos = (t.rmsPos + 1) & kRmsMask;
  }
  // The targets and gains in lanes, where the selections are masks, not branches that
  // the levels would mislead.
  const Float4 one = splat4(1.0f);
  const Float4 q = one / (one + (level - one) * t.ratio);
  const Float4 target = level < one ? one : q;
  float* d = t.line + 2 * t.pos;
  const Float4 delayed = loadStereo(d);
  storeStereo(d, x * t.inputScale);
  if (++t.pos > t.lookahead) t.pos = 0;
  const Float4 k = target < t.gain ? t.attack : t.release;
  t.gain = t.gain + k * (target - t.gain);
  return delayed * t.outputGain * t.gain;
}

void compressorInit(Compressor& c);
// q: mode, stereo, auto gain, lookahead, threshold, ratio, attack, release, output gain.
void compressorSet(Compressor& c, const float* q);
// In place on n interleaved stereo frames of io.
void compressorRender(Compressor& c, float* io, int n);

}  // namespace orl::synth
