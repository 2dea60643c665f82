// Compressor: peak or RMS detector, linked or per side, a lookahead line and a
// smoothed gain. mode bit 2 = bypass; bits 0..1 select the detector:
// 0 peak linked, 1 RMS linked, 2 peak independent, 3 RMS independent.
#pragma once

#include <cstdint>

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

void compressorInit(Compressor& c);
// q: mode, stereo, auto gain, lookahead, threshold, ratio, attack, release, output gain.
void compressorSet(Compressor& c, const float* q);
// In place on n interleaved stereo frames of io (at most kMaxFrameSize, a Frame);
// detector receives the detector's levels for the Frame (n stereo frames of scratch).
void compressorRender(Compressor& c, float* io, float* detector, int n);

}  // namespace orl::synth
