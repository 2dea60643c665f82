// Compressor / limiter with a lookahead line: a detector (peak or RMS, linked or per
// side) measures the undelayed input against the threshold, and a smoothed gain is
// applied to the signal delayed by lookahead + 1 samples.
//
// Units: levels are linear and already divided by the threshold (1.0 = at the
// threshold); attack and release are per-sample smoothing coefficients (not scaled by
// the sample rate); the lookahead is in samples at 44.1 kHz. Sample by sample, the
// detector measures, then each side's gain follows its own level (compressorTick).
#include "synth/compressor.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "synth/numeric.h"

namespace orl::synth {

namespace {

const float kRmsNorm = static_cast<float>(1.0 / std::sqrt(static_cast<double>(kRmsWindowFrames)));

}  // namespace

bool compressorBegin(Compressor& c, CompressorTicker& t) {
  if (c.mode & 4) return false;
  if (!c.linesClean) {
    std::fill(std::begin(c.lookaheadLine), std::end(c.lookaheadLine), 0.0f);
    std::fill(std::begin(c.rmsWindow), std::end(c.rmsWindow), 0.0f);
    c.linesClean = 1;
  }
  t.c = &c;
  t.line = c.lookaheadLine;
  t.window = c.rmsWindow;
  t.detector = c.mode & 3;
  t.inputScale = c.inputScale;
  t.ratio = c.ratio;
  t.outputGain = c.outputGain;
  t.attack = c.attack;
  t.release = c.release;
  t.lookahead = c.lookahead;
  t.pos = c.lookaheadPos;
  t.rmsPos = c.rmsPos;
  t.gain = Float4{c.gainL, c.gainR, c.gainL, c.gainR};
  t.peakL = c.peakL;
  t.peakR = c.peakR;
  t.sumL = c.rmsSumL;
  t.sumR = c.rmsSumR;
  t.rmsNorm = kRmsNorm;
  return true;
}

void compressorEnd(const CompressorTicker& t) {
  Compressor& c = *t.c;
  c.lookaheadPos = t.pos;
  c.rmsPos = t.rmsPos;
  c.gainL = t.gain[0];
  c.gainR = t.gain[1];
  c.peakL = t.peakL;
  c.peakR = t.peakR;
  c.rmsSumL = t.sumL;
  c.rmsSumR = t.sumR;
}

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

void compressorRender(Compressor& c, float* io, int n) {
  CompressorTicker t;
  if (!compressorBegin(c, t)) return;
  for (int i = 0; i < n; ++i) compressorTick(t, io[2 * i], io[2 * i + 1]);
  compressorEnd(t);
}

}  // namespace orl::synth
