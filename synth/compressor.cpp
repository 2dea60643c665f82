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
#include <iterator>

#include "synth/numeric.h"

namespace orl::synth {

void compressorClearLines(Compressor& c) {
  std::fill(std::begin(c.lookaheadLine), std::end(c.lookaheadLine), 0.0f);
  std::fill(std::begin(c.rmsWindow), std::end(c.rmsWindow), 0.0f);
  c.linesClean = 1;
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
  withConstant<4>(compressorDetector(c), [&](auto detector) {
    CompressorTicker t{};
    compressorBegin(c, t);
    for (int i = 0; i < n; ++i) {
      storeStereo(io + 2 * i, compressorTick<decltype(detector)::value>(t, loadStereo(io + 2 * i)));
    }
    compressorEnd(t);
  });
}

}  // namespace orl::synth
