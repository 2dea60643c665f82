#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "synth/compressor.h"
#include "tests/effects/effects_fixture.h"

using namespace orl::synth;

namespace {

// mode, stereo, auto gain, lookahead, threshold, ratio, attack, release, output gain
using Params = std::array<float, 9>;

Params params(float mode, float stereo) { return {mode, stereo, 0, 0, 64, 64, 32, 32, 64}; }

class CompressorTest : public EffectsTest {
 protected:
  Compressor& comp() { return s().channels[3].compressor; }

  // Renders the interleaved buffer in place, Frame by Frame.
  void render(std::vector<float>& buf) {
    const int frames = static_cast<int>(buf.size() / 2);
    for (int at = 0; at < frames; at += 128) {
      compressorRender(comp(), buf.data() + 2 * at, std::min(128, frames - at));
    }
  }
};

TEST_F(CompressorTest, ModePacksDetectorStereoAndBypass) {
  struct Case {
    float q0, q1;
    int32_t mode;
  } cases[] = {{0, 0, 5}, {0, 1, 7}, {1, 0, 0}, {1, 1, 2}, {2, 0, 1}, {2, 1, 3}};
  for (const Case& c : cases) {
    const Params p = params(c.q0, c.q1);
    compressorSet(comp(), p.data());
    EXPECT_EQ(comp().mode, c.mode) << c.q0 << "," << c.q1;
  }
}

TEST_F(CompressorTest, SetConvertsThresholdGainsAndTimes) {
  struct Case {
    Params q;
    int32_t lookahead;
    float inputScale, outputGain, ratio, attack, release;
  } cases[] = {
      {{1, 0, 0, 0, 64, 128, 0, 0, 64}, 0, 4.0f, 0.25f, 1.0f, 1.0f, 1.0f},
      {{1, 0, 1, 1, 64, 64, 64, 64, 80}, 44, 4.0f, 2.0f, 0.5f, 0x1p-6f, 0x1p-8f},
      {{2, 1, 0, 2.5f, 0, 0, 128, 128, 48}, 110, 128.0f, 0x1p-8f, 0.0f, 0x1p-12f, 0x1p-16f},
      {{2, 1, 5, 129, 128, 32, 0, 0, 0}, 5689, 0.125f, 0.0625f, 0.25f, 1.0f, 1.0f},
  };
  for (const Case& c : cases) {
    compressorSet(comp(), c.q.data());
    EXPECT_EQ(comp().lookahead, c.lookahead);
    EXPECT_EQ(comp().inputScale, c.inputScale);
    EXPECT_EQ(comp().outputGain, c.outputGain);
    EXPECT_EQ(comp().ratio, c.ratio);
    EXPECT_EQ(comp().attack, c.attack);
    EXPECT_EQ(comp().release, c.release);
  }
}

TEST_F(CompressorTest, OffPassesSignalAndFreezesState) {
  const Params others[] = {
      {0, 0, 0, 0, 0, 128, 0, 0, 127}, {0, 1, 1, 100, 10, 128, 127, 127, 0}, {0, 1, 0, 3, 64, 64, 64, 64, 64}};
  for (const Params& p : others) {
    compressorSet(comp(), p.data());
    std::vector<uint8_t> before(sizeof(Compressor));
    std::memcpy(before.data(), &comp(), sizeof(Compressor));
    std::vector<float> buf = noise(500, 2.0f, 7);
    const std::vector<float> in = buf;
    render(buf);
    EXPECT_EQ(buf, in);
    EXPECT_EQ(std::memcmp(before.data(), &comp(), sizeof(Compressor)), 0);
  }
}

// Switching detector or stereo mode clears envelopes, sums and the RMS window and
// sets both gains to 1; the lookahead line and both positions carry on.
TEST_F(CompressorTest, ModeChangeResetsGainsAndDetector) {
  struct Case {
    Params from, to;
  } cases[] = {
      {params(1, 0), params(2, 0)}, {params(1, 0), params(1, 1)}, {params(2, 1), params(2, 0)},
      {params(2, 1), params(1, 1)}, {params(2, 0), params(0, 0)},
  };
  for (const Case& c : cases) {
    compressorSet(comp(), c.from.data());
    std::vector<float> buf = noise(9000, 3.0f, 11);
    render(buf);
    ASSERT_LT(comp().gainL, 0.9f);
    const int32_t lookaheadPos = comp().lookaheadPos, rmsPos = comp().rmsPos;
    const std::vector<float> line(comp().lookaheadLine, comp().lookaheadLine + 2 * kLookaheadFrames);
    compressorSet(comp(), c.to.data());
    EXPECT_EQ(comp().gainL, 1.0f);
    EXPECT_EQ(comp().gainR, 1.0f);
    EXPECT_EQ(comp().peakL, 0.0f);
    EXPECT_EQ(comp().peakR, 0.0f);
    EXPECT_EQ(comp().rmsSumL, 0.0f);
    EXPECT_EQ(comp().rmsSumR, 0.0f);
    EXPECT_TRUE(std::all_of(std::begin(comp().rmsWindow), std::end(comp().rmsWindow),
                            [](float v) { return v == 0.0f; }));
    EXPECT_EQ(comp().lookaheadPos, lookaheadPos);
    EXPECT_EQ(comp().rmsPos, rmsPos);
    EXPECT_TRUE(std::equal(line.begin(), line.end(), comp().lookaheadLine));
  }
}

TEST_F(CompressorTest, SameModeAgainKeepsGains) {
  const Params p = params(1, 1);
  compressorSet(comp(), p.data());
  std::vector<float> buf = noise(2000, 3.0f, 5);
  render(buf);
  const float gainL = comp().gainL, peakL = comp().peakL;
  compressorSet(comp(), p.data());
  EXPECT_EQ(comp().gainL, gainL);
  EXPECT_EQ(comp().peakL, peakL);
}

// Peak-linked is mode 0, the lastMode of a fresh compressor: no reset, so the gain
// starts at 0 and rises towards 1 at the release rate.
TEST_F(CompressorTest, FirstPeakLinkedSettingStartsFromGainZero) {
  Params p = params(1, 0);
  p[7] = 64;  // release 2^-8
  compressorSet(comp(), p.data());
  EXPECT_EQ(comp().gainL, 0.0f);
  EXPECT_EQ(comp().gainR, 0.0f);
  std::vector<float> buf(2 * 128, 0.01f);
  render(buf);
  float g = 0.0f;
  for (int i = 0; i < 128; ++i) {
    g = g + comp().release * (1.0f - g);
    const float expect = i == 0 ? 0.0f : ((0.01f * comp().inputScale) * comp().outputGain) * g;
    EXPECT_EQ(buf[2 * i], expect) << i;
  }
  EXPECT_EQ(comp().gainL, g);
  EXPECT_EQ(comp().gainR, g);
  EXPECT_LT(g, 0.5f);
}

// Below the threshold the gain stays 1 and the output is the input delayed by
// lookahead + 1 samples, times G (auto gain off) or G / threshold (auto gain on).
TEST_F(CompressorTest, BelowThresholdDelaysByLookaheadPlusOne) {
  struct Case {
    float q3, q8, autoGain;
    int delay;
    float factor;
  } cases[] = {
      {0, 64, 0, 1, 1.0f},          {1, 80, 0, 45, 2.0f},       {2.5f, 48, 0, 111, 0.5f},
      {0, 64, 1, 1, 4.0f},          {129, 64, 0, 5690, 1.0f},
      {200, 64, 0, 5700, 1.0f},  // beyond the line: held at its last position
  };
  int channel = 0;
  for (const Case& c : cases) {
    Compressor& k = s().channels[channel++].compressor;  // a fresh compressor per case
    const Params p = {1, 1, c.autoGain, c.q3, 64, 64, 32, 32, c.q8};
    compressorSet(k, p.data());
    const int frames = c.delay + 600;
    std::vector<float> in = noise(frames, 0.2f, c.delay);
    std::vector<float> buf = in;
    for (int at = 0; at < frames; at += 128) compressorRender(k, buf.data() + 2 * at, std::min(128, frames - at));
    EXPECT_EQ(k.gainL, 1.0f);
    EXPECT_EQ(k.gainR, 1.0f);
    for (int t = 0; t < frames; ++t) {
      for (int side = 0; side < 2; ++side) {
        const float expect = t < c.delay ? 0.0f : in[2 * (t - c.delay) + side] * c.factor;
        ASSERT_EQ(buf[2 * t + side], expect) << "lookahead " << c.q3 << " t " << t;
      }
    }
  }
}

// Ratio 1 with instant attack and release is a limiter: every detector holds a
// steady loud input at the threshold (0.25 here); ratio 0 leaves the gain at 1.
TEST_F(CompressorTest, LimiterHoldsLevelAtThreshold) {
  for (float mode : {1.0f, 2.0f}) {
    for (float stereo : {0.0f, 1.0f}) {
      for (float ratio : {128.0f, 0.0f}) {
        compressorSet(comp(), params(0, 0).data());  // a mode change on every case
        const Params p = {mode, stereo, 0, 0, 64, ratio, 0, 0, 64};
        compressorSet(comp(), p.data());
        std::vector<float> buf(2 * 9000);
        for (int i = 0; i < 9000; ++i) {
          buf[2 * i] = 0.8f;
          buf[2 * i + 1] = -0.8f * (stereo == 1.0f ? 1.0f : -1.0f);  // linked: same sign
        }
        render(buf);
        const float expect = ratio == 0.0f ? 0.8f : 0.25f;
        EXPECT_NEAR(buf[2 * 8999], expect, 1e-4f) << mode << stereo << ratio;
        EXPECT_NEAR(std::fabs(buf[2 * 8999 + 1]), expect, 1e-4f) << mode << stereo << ratio;
      }
    }
  }
}

TEST_F(CompressorTest, RmsSumsStayNonNegativeAfterLoudThenSilent) {
  for (float stereo : {0.0f, 1.0f}) {
    compressorSet(comp(), params(0, 0).data());
    const Params p = {2, stereo, 0, 0, 64, 64, 32, 32, 64};
    compressorSet(comp(), p.data());
    std::vector<float> loud = noise(9000, 40.0f, 3);
    render(loud);
    for (int block = 0; block < 200; ++block) {
      std::vector<float> quiet(2 * 128, 0.0f);
      compressorRender(comp(), quiet.data(), 128);
      ASSERT_GE(comp().rmsSumL, 0.0f) << "block " << block;
      ASSERT_GE(comp().rmsSumR, 0.0f) << "block " << block;
      for (float v : quiet) ASSERT_TRUE(std::isfinite(v));
    }
  }
}

// A long lookahead followed by a short one leaves the position past the new end;
// it wraps to 0 instead of running beyond the line.
TEST_F(CompressorTest, ShorterLookaheadWrapsPosition) {
  Params p = {1, 1, 0, 129, 64, 64, 32, 32, 64};
  compressorSet(comp(), p.data());
  std::vector<float> buf = noise(3000, 0.1f, 9);
  render(buf);
  ASSERT_GT(comp().lookaheadPos, 10);
  p[3] = 0;
  compressorSet(comp(), p.data());
  buf = noise(256, 0.1f, 10);
  render(buf);
  EXPECT_GE(comp().lookaheadPos, 0);
  EXPECT_LE(comp().lookaheadPos, comp().lookahead);
}

}  // namespace

namespace {

// The compressor runs sample by sample: any cut of the same input into blocks, odd
// lengths and a whole Frame of the largest rate among them, gives the same bits, for
// every detector, over and under the threshold, with gains rising and falling.
TEST_F(CompressorTest, OutputDoesNotDependOnBlockLengths) {
  const int cuts[] = {1, 3, 280, 7, 128, 2, 5, 199, 64, 11};
  for (const float mode : {1.0f, 2.0f}) {
    for (const float stereo : {0.0f, 1.0f}) {
      std::vector<float> in = noise(2400, 0.9f, static_cast<unsigned>(10 * mode + stereo));
      for (size_t i = 0; i < in.size(); ++i) in[i] *= static_cast<float>(i % 1100) / 900.0f;
      const Params p = {mode, stereo, 0, 2, 40, 100, 60, 70, 64};
      std::vector<float> outs[2];
      for (int split = 0; split < 2; ++split) {
        Compressor& k = s().channels[split].compressor;
        compressorSet(k, p.data());
        outs[split] = in;
        const int frames = static_cast<int>(in.size() / 2);
        for (int at = 0, c = 0; at < frames; ++c) {
          const int n = std::min(split == 0 ? 128 : cuts[c % std::size(cuts)], frames - at);
          compressorRender(k, outs[split].data() + 2 * at, n);
          at += n;
        }
      }
      EXPECT_EQ(std::memcmp(outs[0].data(), outs[1].data(), sizeof(float) * in.size()), 0)
          << "mode " << mode << " stereo " << stereo;
      EXPECT_NE(outs[0], in);  // the gain moved
    }
  }
}

// The compressor one side at a time in plain scalar arithmetic, from the state that
// compressorSet left: what the lane form (both sides in one register) must reproduce.
std::vector<float> compressOneSideAtATime(const Compressor& c, const std::vector<float>& in) {
  const int frames = static_cast<int>(in.size() / 2);
  std::vector<float> out(in.size()), line(2 * kLookaheadFrames), window(2 * kRmsWindowFrames);
  if (c.linesClean) {
    line.assign(std::begin(c.lookaheadLine), std::end(c.lookaheadLine));
    window.assign(std::begin(c.rmsWindow), std::end(c.rmsWindow));
  }
  float gainL = c.gainL, gainR = c.gainR, peakL = c.peakL, peakR = c.peakR, sumL = c.rmsSumL, sumR = c.rmsSumR;
  int pos = c.lookaheadPos, rmsPos = c.rmsPos;
  const float norm = static_cast<float>(1.0 / std::sqrt(static_cast<double>(kRmsWindowFrames)));
  auto clamp = [](float v) { return v < 0.0f ? 0.0f : v; };
  auto peakOf = [](float& peak, float a) {
    peak = peak * 0.9998f + kGuard;
    if (a > peak) peak = a;
    return peak;
  };
  auto follow = [&](float level, float& gain) {
    const float target = level < 1.0f ? 1.0f : 1.0f / (1.0f + (level - 1.0f) * c.ratio);
    gain = gain + (target < gain ? c.attack : c.release) * (target - gain);
  };
  for (int i = 0; i < frames; ++i) {
    const float l = in[2 * i], r = in[2 * i + 1];
    float levelL = 0.0f, levelR = 0.0f;
    switch (c.mode & 3) {
      case 0:
        levelL = levelR = peakOf(peakL, std::fabs((l + r) * 0.5f)) * c.inputScale;
        break;
      case 1: {
        const float m = (l + r) * 0.5f + kGuard;
        sumL = clamp(sumL - window[rmsPos] + m * m);
        window[rmsPos] = m * m;
        levelL = levelR = std::sqrt(sumL) * norm * c.inputScale;
        rmsPos = (rmsPos + 1) % kRmsWindowFrames;
        break;
      }
      case 2:
        levelL = peakOf(peakL, std::fabs(l)) * c.inputScale;
        levelR = peakOf(peakR, std::fabs(r)) * c.inputScale;
        break;
      default:
        sumL = clamp(sumL - window[2 * rmsPos] + kGuard + l * l);
        window[2 * rmsPos] = l * l;
        sumR = clamp(sumR - window[2 * rmsPos + 1] + kGuard + r * r);
        window[2 * rmsPos + 1] = r * r;
        levelL = std::sqrt(sumL) * norm * c.inputScale;
        levelR = std::sqrt(sumR) * norm * c.inputScale;
        rmsPos = (rmsPos + 1) % kRmsWindowFrames;
        break;
    }
    const float dl = line[2 * pos], dr = line[2 * pos + 1];
    line[2 * pos] = l * c.inputScale;
    line[2 * pos + 1] = r * c.inputScale;
    if (++pos > c.lookahead) pos = 0;
    follow(levelL, gainL);
    follow(levelR, gainR);
    out[2 * i] = dl * c.outputGain * gainL;
    out[2 * i + 1] = dr * c.outputGain * gainR;
  }
  return out;
}

// Every detector, linked and per side, with the sides far apart (one loud, one quiet,
// then swapped), so that a lane taking the other side's value shows.
TEST_F(CompressorTest, LanesGiveTheBitsOfOneSideAtATime) {
  for (const float mode : {1.0f, 2.0f}) {
    for (const float stereo : {0.0f, 1.0f}) {
      std::vector<float> in = noise(6000, 1.0f, static_cast<unsigned>(7 * mode + stereo));
      for (size_t i = 0; i < in.size(); ++i) {
        const bool loudLeft = (i / 2) % 1500 < 750;
        in[i] *= (i % 2 == 0) == loudLeft ? 4.0f : 0.05f;
      }
      const Params p = {mode, stereo, 1, 3, 50, 110, 40, 60, 70};
      compressorSet(comp(), p.data());
      const std::vector<float> expected = compressOneSideAtATime(comp(), in);
      std::vector<float> out = in;
      render(out);
      ASSERT_EQ(std::memcmp(out.data(), expected.data(), sizeof(float) * out.size()), 0)
          << "mode " << mode << " stereo " << stereo;
    }
  }
}

}  // namespace
