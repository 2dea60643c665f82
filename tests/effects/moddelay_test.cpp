#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "tests/support/rate_fixture.h"
#include "synth/moddelay.h"
#include "tests/effects/effects_fixture.h"

using namespace orl::synth;

namespace {

using Params = std::array<float, 7>;

class ModDelayTest : public EffectsTest {
 protected:
  ModDelay& chorus() { return s().channels[0].chorus; }
};

TEST_F(ModDelayTest, SetConvertsParametersOnBothLineSizes) {
  struct Case {
    bool global;
    Params q;
    float wet, dry, feedback;
    int32_t delayL, delayR, depth;
    uint32_t step, offset;
  } cases[] = {
      {false, {64, 64, 0, 0, 128, 0, 64}, 0.0f, 1.0f, 0.0f, 0, 0, 0, 1973916u, 0u},
      {false, {0, 0, 16, 128, 0, 128, 96}, -1.0f, 0.0f, -1.0f, 128, 1024, 1023, 1928u, 0x40000000u},
      {false, {127, 127, 1, 2, 64, 64, 0}, 0.984375f, 0.015625f, 0.984375f, 8, 16, 512, 61685u,
       0x80000000u},
      {true, {96, 32, 127, 1, 0, 0, 192}, 0.5f, 0.5f, -0.5f, 31496, 248, 0, 1928u, 0u},
      {true, {64, 64, 0, 0, 0, 0, 128}, 0.0f, 1.0f, 0.0f, 0, 0, 0, 1928u, 0x80000000u},
  };
  for (const Case& c : cases) {
    ModDelay& d = c.global ? s().globalDelay : chorus();
    modDelaySet(d, c.q.data(), rate44100());
    SCOPED_TRACE(c.q[0]);
    EXPECT_EQ(d.wet, c.wet);
    EXPECT_EQ(d.dry, c.dry);
    EXPECT_EQ(d.feedback, c.feedback);
    EXPECT_EQ(d.delayL, c.delayL);
    EXPECT_EQ(d.delayR, c.delayR);
    EXPECT_EQ(d.lfoDepth, c.depth);
    EXPECT_EQ(d.lfoStep, c.step);
    EXPECT_EQ(d.lfoPhaseOffset, c.offset);
  }
}

TEST_F(ModDelayTest, SetLeavesLinesPhaseAndPositionAlone) {
  ModDelay& d = chorus();
  d.lineL[5] = 0.25f;
  d.lineR[2047] = -0.5f;
  d.writePos = 77;
  d.lfoPhase = 12345;
  const Params q = {0, 100, 30, 40, 90, 60, 10};
  modDelaySet(d, q.data(), rate44100());
  EXPECT_EQ(d.lineL[5], 0.25f);
  EXPECT_EQ(d.lineR[2047], -0.5f);
  EXPECT_EQ(d.writePos, 77);
  EXPECT_EQ(d.lfoPhase, 12345u);
  modDelayClear(d);
  EXPECT_EQ(d.lineL[5], 0.0f);
  EXPECT_EQ(d.lineR[2047], 0.0f);
  EXPECT_EQ(d.writePos, 0);
  EXPECT_EQ(d.lfoPhase, 0u);
}

// With no modulation and no feedback the right tap is d samples long and the left
// tap one sample shorter. A left tap of 0 reads the slot about to be written, which
// still holds the sample of a whole line length ago. Inputs are multiples of 1/256,
// so interpolation is exact.
TEST_F(ModDelayTest, FixedDelayRightIsDLeftIsDMinusOne) {
  for (float q : {0.125f, 1.0f, 16.0f, 128.0f}) {
    modDelayClear(chorus());
    const Params p = {128, 64, q, q, 64, 0, 64};
    modDelaySet(chorus(), p.data(), rate44100());
    const int delay = chorus().delayR;
    ASSERT_EQ(delay, roundToInt(8.0f * q));
    std::mt19937 rng(delay);
    std::vector<float> inL(4000), inR(4000);
    for (int t = 0; t < 4000; ++t) {
      inL[t] = static_cast<float>(static_cast<int>(rng() % 513) - 256) / 256.0f;
      inR[t] = static_cast<float>(static_cast<int>(rng() % 513) - 256) / 256.0f;
    }
    for (int t = 0; t < 4000; ++t) {
      const StereoSample out = modDelayTick(chorus(), inL[t], inR[t]);
      SCOPED_TRACE(testing::Message() << "delay " << delay << " t " << t);
      ASSERT_EQ(out.right, t >= delay ? inR[t - delay] : 0.0f);
      const int left = delay == 1 ? kChorusLength : delay - 1;
      ASSERT_EQ(out.left, t >= left ? inL[t - left] : 0.0f);
    }
  }
}

TEST_F(ModDelayTest, WetDryMixAndInvertedWet) {
  struct Case {
    float amount, wet, dry;
  } cases[] = {{64, 0.0f, 1.0f}, {0, -1.0f, 0.0f}, {96, 0.5f, 0.5f}, {32, -0.5f, 0.5f}};
  for (const Case& c : cases) {
    modDelayClear(chorus());
    const Params p = {c.amount, 64, 1, 1, 64, 0, 64};  // 8-sample right tap
    modDelaySet(chorus(), p.data(), rate44100());
    for (int t = 0; t < 20; ++t) {
      const float x = t == 0 ? 1.0f : 0.0f;
      const StereoSample out = modDelayTick(chorus(), x, x);
      const float expectR = (t == 8 ? c.wet : 0.0f) + x * c.dry;
      const float expectL = (t == 7 ? c.wet : 0.0f) + x * c.dry;
      EXPECT_EQ(out.right, expectR) << c.amount << " t " << t;
      EXPECT_EQ(out.left, expectL) << c.amount << " t " << t;
    }
  }
}

TEST_F(ModDelayTest, FeedbackRepeatsEchoes) {
  const Params p = {128, 96, 1, 1, 64, 0, 64};  // feedback 0.5, 8-sample right tap
  modDelaySet(chorus(), p.data(), rate44100());
  std::vector<float> right;
  for (int t = 0; t < 40; ++t) right.push_back(modDelayTick(chorus(), 0.0f, t == 0 ? 1.0f : 0.0f).right);
  for (int t = 0; t < 40; ++t) {
    const float expect = t == 8 ? 1.0f : t == 16 ? 0.5f : t == 24 ? 0.25f : t == 32 ? 0.125f : 0.0f;
    EXPECT_EQ(right[t], expect) << t;
  }
}

// A quarter-cycle phase gives a triangle of 2^31; depth 3 then adds 1.5 samples to
// the right tap: a ramp comes out 1.5 samples late on the right, 0.5 on the left.
TEST_F(ModDelayTest, InterpolatesBetweenNeighbours) {
  ModDelay& d = chorus();
  const Params p = {128, 64, 1, 1, 64, 0, 64};
  modDelaySet(d, p.data(), rate44100());
  d.lfoDepth = 3;
  d.lfoStep = 0;
  d.lfoPhase = 0x40000000u;
  for (int t = 0; t < 64; ++t) {
    const float x = static_cast<float>(t) / 64.0f;
    const StereoSample out = modDelayTick(d, x, x);
    if (t < 12) continue;
    EXPECT_EQ(out.right, (static_cast<float>(t) - 9.5f) / 64.0f) << t;
    EXPECT_EQ(out.left, (static_cast<float>(t) - 8.5f) / 64.0f) << t;
  }
}

// Over one LFO cycle the right tap sweeps from its base delay to base + depth.
TEST_F(ModDelayTest, TriangleSweepsTheTapOverTheDepth) {
  ModDelay& d = chorus();
  const Params p = {128, 64, 16, 16, 64, 128, 96};
  modDelaySet(d, p.data(), rate44100());
  EXPECT_EQ(d.lfoPhaseOffset, 0x40000000u);
  // Over one LFO cycle a constant-slope ramp through the line shows the delay's sweep.
  float minDelay = 1e9f, maxDelay = -1e9f;
  const int cycle = static_cast<int>(4294967296.0 / d.lfoStep) + 1;
  for (int t = 0; t < 2048 + cycle; ++t) {
    const float x = static_cast<float>(t) / 1024.0f;  // one sample of delay = 1/1024
    const StereoSample out = modDelayTick(d, x, x);
    if (t < 2048) continue;
    const float delayR = (x - out.right) * 1024.0f;
    minDelay = std::min(minDelay, delayR);
    maxDelay = std::max(maxDelay, delayR);
  }
  EXPECT_NEAR(minDelay, 128.0f, 0.05f);
  EXPECT_NEAR(maxDelay, 128.0f + 1023.0f, 0.05f);
}

// Any parameter value, however far outside 0..128, addresses inside the lines.
TEST_F(ModDelayTest, ExtremeParametersStayInsideTheLines) {
  const Params cases[] = {
      {255, 255, 255, 255, 255, 255, 255},
      {-50, -50, -50, -50, -50, -50, -50},
      {1e9f, 1e9f, 1e9f, 1e9f, 1e9f, 1e9f, 1e9f},
      {-1e9f, 0, -1e9f, 1e9f, 128, -1e9f, 0},
  };
  for (const Params& p : cases) {
    for (ModDelay* d : {&chorus(), &s().globalDelay}) {
      modDelaySet(*d, p.data(), rate44100());
      for (int t = 0; t < 300; ++t) modDelayTick(*d, 0.1f, -0.1f);
      EXPECT_GE(d->writePos, 0);
      EXPECT_LE(d->writePos, d->mask);
    }
  }
}

}  // namespace

namespace {

// The block forms give the bits of their ticks: the chorus's in place with the guard
// on both inputs, the global delay's wet echoes of the guarded mono input added into
// the bus; lines, positions and phases end where the ticks leave them.
TEST_F(ModDelayTest, BlocksGiveTheBitsOfTheirTicks) {
  const Params q = {100, 110, 3, 5, 100, 90, 30};
  for (const bool global : {false, true}) {
    ModDelay& d = global ? s().globalDelay : chorus();
    modDelaySet(d, q.data(), rate44100());
    modDelayClear(d);
    const int length = global ? kGlobalDelayLength : kChorusLength;
    std::vector<float> lineL(length, 0.0f), lineR(length, 0.0f);
    ModDelay ticks = d;
    ticks.lineL = lineL.data();
    ticks.lineR = lineR.data();
    for (int block = 0; block < 40; ++block) {
      const int n = block % 4 == 0 ? 5 : 128;
      const std::vector<float> in = noise(n, 0.6f, static_cast<unsigned>(block));
      std::vector<float> out = noise(n, 0.2f, 1000u + static_cast<unsigned>(block));
      std::vector<float> expected = global ? out : in;
      if (global) {
        modDelayAddWetGuarded(d, in.data(), out.data(), n);
      } else {
        out = in;
        modDelayRenderGuarded(d, out.data(), n);
      }
      for (int i = 0; i < n; ++i) {
        if (global) {
          const float x = in[i] + kGuard;
          const StereoSample y = modDelayTickWet(ticks, x, x);
          expected[2 * i] += y.left;
          expected[2 * i + 1] += y.right;
        } else {
          const StereoSample y = modDelayTick(ticks, in[2 * i] + kGuard, in[2 * i + 1] + kGuard);
          expected[2 * i] = y.left;
          expected[2 * i + 1] = y.right;
        }
      }
      ASSERT_EQ(std::memcmp(out.data(), expected.data(), sizeof(float) * out.size()), 0)
          << (global ? "global delay" : "chorus") << ", block " << block;
    }
    EXPECT_EQ(d.writePos, ticks.writePos);
    EXPECT_EQ(d.lfoPhase, ticks.lfoPhase);
    EXPECT_TRUE(std::equal(lineL.begin(), lineL.end(), d.lineL));
    EXPECT_TRUE(std::equal(lineR.begin(), lineR.end(), d.lineR));
  }
}

}  // namespace
