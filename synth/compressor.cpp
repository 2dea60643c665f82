// Compressor / limiter with a lookahead line: a detector (peak or RMS, linked or per
// side) measures the undelayed input against the threshold, and a smoothed gain is
// applied to the signal delayed by lookahead + 1 samples.
//
// Units: levels are linear and already divided by the threshold (1.0 = at the
// threshold); attack and release are per-sample smoothing coefficients (not scaled by
// the sample rate); the lookahead is in samples at 44.1 kHz. The detector writes its
// levels for the Frame into the detector buffer it is given, then the gain stage runs
// over the whole Frame, each side on its own gain.
#include "synth/compressor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "synth/numeric.h"

namespace orl::synth {

namespace {

constexpr float kPeakDecay = 0.9998f;
constexpr int kRmsMask = kRmsWindowFrames - 1;
const float kRmsNorm = static_cast<float>(1.0 / std::sqrt(static_cast<double>(kRmsWindowFrames)));

// Rounded differences can leave a running sum slightly below zero after loud
// passages; held at 0 so the level's square root stays valid.
inline float clampSum(float s) { return s < 0.0f ? 0.0f : s; }

void detectPeakLinked(Compressor& c, const float* in, float* level, int n) {
  float e = c.peakL;
  for (int i = 0; i < n; ++i) {
    const float m = (in[2 * i] + in[2 * i + 1]) * 0.5f;
    e = e * kPeakDecay + kGuard;
    if (std::fabs(m) > e) e = std::fabs(m);
    const float l = e * c.inputScale;
    level[2 * i] = l;
    level[2 * i + 1] = l;
  }
  c.peakL = e;
}

void detectRmsLinked(Compressor& c, const float* in, float* level, int n) {
  float* w = c.rmsWindow;  // one mono window of kRmsWindowFrames floats
  for (int i = 0; i < n; ++i) {
    const float m = (in[2 * i] + in[2 * i + 1]) * 0.5f + kGuard;
    const float sq = m * m;
    c.rmsSumL = clampSum(c.rmsSumL - w[c.rmsPos] + sq);
    w[c.rmsPos] = sq;
    const float l = std::sqrt(c.rmsSumL) * kRmsNorm * c.inputScale;
    level[2 * i] = l;
    level[2 * i + 1] = l;
    c.rmsPos = (c.rmsPos + 1) & kRmsMask;
  }
}

void detectPeakIndependent(Compressor& c, const float* in, float* level, int n) {
  float el = c.peakL;
  float er = c.peakR;
  for (int i = 0; i < n; ++i) {
    const float al = std::fabs(in[2 * i]);
    const float ar = std::fabs(in[2 * i + 1]);
    el = el * kPeakDecay + kGuard;
    if (al > el) el = al;
    er = er * kPeakDecay + kGuard;
    if (ar > er) er = ar;
    level[2 * i] = el * c.inputScale;
    level[2 * i + 1] = er * c.inputScale;
  }
  c.peakL = el;
  c.peakR = er;
}

void detectRmsIndependent(Compressor& c, const float* in, float* level, int n) {
  float* w = c.rmsWindow;  // interleaved: left and right halves of each stereo frame
  for (int i = 0; i < n; ++i) {
    const int p = 2 * c.rmsPos;
    const float xl = in[2 * i];
    const float xr = in[2 * i + 1];
    c.rmsSumL = clampSum(c.rmsSumL - w[p] + kGuard + xl * xl);
    w[p] = xl * xl;
    level[2 * i] = std::sqrt(c.rmsSumL) * kRmsNorm * c.inputScale;
    c.rmsSumR = clampSum(c.rmsSumR - w[p + 1] + kGuard + xr * xr);
    w[p + 1] = xr * xr;
    level[2 * i + 1] = std::sqrt(c.rmsSumR) * kRmsNorm * c.inputScale;
    c.rmsPos = (c.rmsPos + 1) & kRmsMask;
  }
}

using Detector = void (*)(Compressor&, const float*, float*, int);
constexpr Detector kDetectors[4] = {detectPeakLinked, detectRmsLinked, detectPeakIndependent,
                                    detectRmsIndependent};

typedef float GainV4 __attribute__((vector_size(16)));

// The gain stage of both sides; each side's gain follows its own level, with the same
// operations as one side at a time. The targets come first, four at a time: only the
// gains' recurrences wait on their previous sample, and the quotients stay off them.
// Returns the final position.
int32_t gainStage(Compressor& c, float* buffer, const float* level, int n) {
  float target[2 * kMaxFrameSize];
  const float ratio = c.ratio, attack = c.attack, release = c.release;
  const float inputScale = c.inputScale, outputGain = c.outputGain;
  const int count = 2 * n;
  int i = 0;
  const GainV4 one = GainV4{} + 1.0f;
  const GainV4 ratios = GainV4{} + ratio;
  for (; i + 4 <= count; i += 4) {
    GainV4 l;
    std::memcpy(&l, level + i, sizeof l);
    const GainV4 q = one / (one + (l - one) * ratios);
    const GainV4 t = l < one ? one : q;
    std::memcpy(target + i, &t, sizeof t);
  }
  for (; i < count; ++i) {
    const float q = 1.0f / (1.0f + (level[i] - 1.0f) * ratio);
    target[i] = level[i] < 1.0f ? 1.0f : q;
  }
  int32_t pos = c.lookaheadPos;
  float* line = c.lookaheadLine;
  const int32_t lookahead = c.lookahead;
  float gainL = c.gainL;
  float gainR = c.gainR;
  for (int k = 0; k < n; ++k) {
    const float xl = buffer[2 * k];
    const float xr = buffer[2 * k + 1];
    const float dl = line[2 * pos];
    const float dr = line[2 * pos + 1];
    line[2 * pos] = xl * inputScale;
    line[2 * pos + 1] = xr * inputScale;
    if (++pos > lookahead) pos = 0;
    const float targetL = target[2 * k];
    const float targetR = target[2 * k + 1];
    const float kl = targetL < gainL ? attack : release;
    const float kr = targetR < gainR ? attack : release;
    gainL = gainL + kl * (targetL - gainL);
    gainR = gainR + kr * (targetR - gainR);
    buffer[2 * k] = dl * outputGain * gainL;
    buffer[2 * k + 1] = dr * outputGain * gainR;
  }
  c.gainL = gainL;
  c.gainR = gainR;
  return pos;
}

}  // namespace

void compressorInit(Compressor& c) { c.mode = 2; }

void compressorSet(Compressor& c, const float* q) {
  // Unsigned arithmetic: out-of-range selectors wrap instead of overflowing.
  const uint32_t detector = static_cast<uint32_t>(roundToInt(q[0])) - 1u;
  const uint32_t stereo = static_cast<uint32_t>(roundToInt(q[1]));
  c.mode = static_cast<int32_t>((detector & 5u) + 2u * stereo);
  if (c.mode != c.lastMode) {
    c.lastMode = c.mode;
    c.peakL = c.peakR = 0.0f;
    c.rmsSumL = c.rmsSumR = 0.0f;
    if (c.linesClean) std::fill(std::begin(c.rmsWindow), std::end(c.rmsWindow), 0.0f);
    c.gainL = c.gainR = 1.0f;
  }
  // The line holds kLookaheadFrames frames; longer settings are held at its end.
  const float lookahead = q[3] * 44.1f;
  c.lookahead = lookahead >= static_cast<float>(kLookaheadFrames - 1)
                    ? kLookaheadFrames - 1
                    : std::max(roundToInt(lookahead), 0);
  const float threshold = 8.0f * exp2Set(10.0f * (q[4] / 128.0f - 1.0f));
  c.inputScale = 1.0f / threshold;
  const float gain = exp2Set((q[8] - 64.0f) / 16.0f);
  c.outputGain = roundToInt(q[2]) == 0 ? gain * threshold : gain;
  c.ratio = q[5] / 128.0f;
  c.attack = exp2Set(-12.0f * q[6] / 128.0f);
  c.release = exp2Set(-16.0f * q[7] / 128.0f);
}

void compressorRender(Compressor& c, float* io, float* detector, int n) {
  if (c.mode & 4) return;
  if (!c.linesClean) {
    std::fill(std::begin(c.lookaheadLine), std::end(c.lookaheadLine), 0.0f);
    std::fill(std::begin(c.rmsWindow), std::end(c.rmsWindow), 0.0f);
    c.linesClean = 1;
  }
  kDetectors[c.mode & 3](c, io, detector, n);
  c.lookaheadPos = gainStage(c, io, detector, n);
}

}  // namespace orl::synth
