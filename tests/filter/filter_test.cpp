#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "synth/filter.h"
#include "tests/support/rate_fixture.h"

using namespace orl::synth;

namespace {

class FilterTest : public ::testing::Test {
 protected:
  void SetUp() override {}

  static Filter makeFilter(float mode, float cutoff, float resonance) {
    Filter f{};
    filterReset(f);
    const float q[3] = {mode, cutoff, resonance};
    filterSet(f, q, rate44100());
    return f;
  }

  // Runs a constant input long enough to settle and returns the last output.
  static float settle(Filter& f, float x, int samples = 20000) {
    std::vector<float> buf(samples, x);
    filterRender(f, buf.data(), buf.data(), samples);
    return buf.back();
  }
};

TEST_F(FilterTest, OffPassesTheSignalInPlaceAndCopying) {
  Filter f = makeFilter(0, 50, 100);
  std::vector<float> in = {0.5f, -0.25f, 1e-30f, 3.0f, -7.5f, 0.0f};
  std::vector<float> work = in;
  filterRender(f, work.data(), work.data(), 6);
  EXPECT_EQ(work, in);
  std::vector<float> out(6, 99.0f);
  filterRender(f, in.data(), out.data(), 6);
  EXPECT_EQ(out, in);
  // With stride 2 only every other value is touched.
  std::vector<float> dst(6, 99.0f);
  f.stride = 2;
  filterRender(f, in.data(), dst.data(), 3);
  EXPECT_EQ(dst, (std::vector<float>{0.5f, 99.0f, 1e-30f, 99.0f, -7.5f, 99.0f}));
}

TEST_F(FilterTest, ModesOfEightAndAboveActAsOff) {
  for (float mode : {8.0f, 11.0f, 14.0f, 15.0f, 128.0f}) {
    Filter f = makeFilter(mode, 64, 64);
    std::vector<float> buf = {0.5f, -0.25f, 0.75f};
    filterRender(f, buf.data(), buf.data(), 3);
    EXPECT_EQ(buf, (std::vector<float>{0.5f, -0.25f, 0.75f})) << mode;
  }
}

TEST_F(FilterTest, SetComputesOnlyTheCoefficientsOfItsFamily) {
  Filter f{};
  const float svf[3] = {1, 128, 32};
  filterSet(f, svf, rate44100());
  EXPECT_EQ(f.mode, 1);
  EXPECT_EQ(f.frequency, 1.0f);
  EXPECT_EQ(f.damping, 0.75f);
  EXPECT_EQ(f.ladderP, 0.0f);
  const float ladder[3] = {6, 128, 64};
  filterSet(f, ladder, rate44100());
  EXPECT_EQ(f.frequency, 1.0f);  // untouched
  EXPECT_EQ(f.damping, 0.75f);
  // h = 1/4: P = 0.25 + 0.8*0.25*0.75, F = 1 - 2P, k = 2*(1 + 0.375*(5.6*0.5625 + 0.25)).
  EXPECT_FLOAT_EQ(f.ladderP, 0.4f);
  EXPECT_FLOAT_EQ(f.ladderF, 0.2f);
  EXPECT_FLOAT_EQ(f.ladderK, 2.0f * (1.0f + 0.375f * (5.6f * 0.5625f + 0.25f)));
  const float low[3] = {1, 0, 128};
  filterSet(f, low, rate44100());
  EXPECT_EQ(f.frequency, 0x1p-10f);
  EXPECT_EQ(f.damping, 0.0f);
  // The cutoff scales with the rate.
  RateConstants halfRatio = rate44100();
  halfRatio.rateRatio = 0.5f;
  filterSet(f, svf, halfRatio);
  EXPECT_EQ(f.frequency, 0.5f);
}

TEST_F(FilterTest, ResetClearsMemoryButKeepsCoefficients) {
  Filter f = makeFilter(1, 100, 30);
  settle(f, 0.5f, 100);
  f.stride = 2;
  const Filter before = f;
  filterReset(f);
  EXPECT_EQ(f.low, 0.0f);
  EXPECT_EQ(f.band, 0.0f);
  EXPECT_EQ(f.b4, 0.0f);
  EXPECT_EQ(f.stride, 1);
  EXPECT_EQ(f.mode, before.mode);
  EXPECT_EQ(f.frequency, before.frequency);
  EXPECT_EQ(f.damping, before.damping);
}

TEST_F(FilterTest, StateVariableLowPassPassesDcWithUnitGain) {
  Filter f = makeFilter(1, 128, 0);
  EXPECT_NEAR(settle(f, 0.5f), 0.5f, 1e-5f);
  // The guard's -g in the first pass leaves B = g/(2f) at rest, so a low cutoff
  // settles at x + g - q*g/(2f): a small, deliberate offset.
  Filter g = makeFilter(1, 40, 0);
  const double rest = -0.3 + kGuard - kGuard / (2.0 * g.frequency);
  EXPECT_NEAR(settle(g, -0.3f, 100000), rest, 1e-6);
  EXPECT_NEAR(settle(g, -0.3f, 100000), -0.3f, 3e-4f);
}

TEST_F(FilterTest, StateVariableModesAtDc) {
  // After settling on a constant: low-pass passes it, band-pass and high-pass block
  // it, notch passes it, peak passes it (H + B + L = L with H, B gone).
  struct Case {
    float mode;
    float expected;
  } cases[] = {{1, 0.5f}, {2, 0.0f}, {3, 0.0f}, {4, 0.5f}, {5, 0.5f}};
  for (const Case& c : cases) {
    Filter f = makeFilter(c.mode, 90, 40);
    EXPECT_NEAR(settle(f, 0.5f), c.expected, 1e-4f) << c.mode;
  }
}

TEST_F(FilterTest, StateVariableFirstSamplesFollowTheTwoPassRecursion) {
  // An impulse through f = 1, q = 1, worked by hand with the guard. Sample 0:
  // u = 1+g; pass 1: L = -g, H = 1+2g, B = 1+2g; pass 2: L = 1+g, H = -(1+2g), B = 0.
  // Sample 1: u = g; pass 1: L = 1, H = -(1-g), B = -(1-g); pass 2: L = g, H = 1-g, B = 0.
  struct Case {
    float mode, out0, out1;
  } cases[] = {
      {1, 1.0f + kGuard, kGuard},
      {2, 0.0f, 0.0f},
      {3, -(1.0f + 2.0f * kGuard), 1.0f - kGuard},
      {4, -(1.0f + 2.0f * kGuard) + (1.0f + kGuard), (1.0f - kGuard) + kGuard},
      {5, -(1.0f + 2.0f * kGuard) + (1.0f + kGuard), (1.0f - kGuard) + kGuard},
  };
  for (const Case& c : cases) {
    Filter f = makeFilter(c.mode, 128, 0);
    const float x[2] = {1.0f, 0.0f};
    float y[2];
    filterRender(f, x, y, 2);
    EXPECT_EQ(y[0], c.out0) << c.mode;
    EXPECT_EQ(y[1], c.out1) << c.mode;
    EXPECT_EQ(f.low, kGuard);
    EXPECT_EQ(f.band, 0.0f);
  }
}

TEST_F(FilterTest, UndampedStateVariableRingsAtItsCutoff) {
  // Resonance 128 gives q = 0: an impulse rings on without decay. Two passes per
  // sample put the ring near f * 2 * SR / (2 pi) for small f.
  Filter f = makeFilter(2, 64, 128);
  const int n = 44100;
  std::vector<float> buf(n, 0.0f);
  buf[0] = 1.0f;
  filterRender(f, buf.data(), buf.data(), n);
  float early = 0.0f, late = 0.0f;
  for (int i = 0; i < 2000; ++i) early = std::max(early, std::fabs(buf[i]));
  for (int i = n - 2000; i < n; ++i) late = std::max(late, std::fabs(buf[i]));
  EXPECT_GT(early, 0.01f);
  EXPECT_NEAR(late / early, 1.0f, 0.05f);
  int crossings = 0;
  for (int i = 1; i < n; ++i) crossings += (buf[i - 1] < 0.0f) != (buf[i] < 0.0f);
  const double expected = 0x1p-5 * 2.0 * 44100.0 / (2.0 * M_PI);
  EXPECT_NEAR(crossings / 2.0, expected, expected * 0.01);
}

TEST_F(FilterTest, StateVariableModesAtTheCutoff) {
  // A tone at the cutoff (f = 1/32 at 88.2 kHz, the two passes: 438.7 Hz) with
  // q = 0.5: band-pass and peak lift it to about 1/q, notch removes it, low-pass and
  // high-pass pass it at about 1/q with a quarter-cycle shift each way.
  const double hz = 2.0 * std::asin(1.0 / 64.0) * 88200.0 / (2.0 * M_PI);
  struct Case {
    float mode, gain, tolerance;
  } cases[] = {{1, 2.0f, 0.2f}, {2, 2.0f, 0.2f}, {3, 2.0f, 0.2f}, {4, 0.0f, 0.1f}, {5, 2.0f, 0.2f}};
  for (const Case& c : cases) {
    Filter f = makeFilter(c.mode, 64, 64);
    std::vector<float> buf(20000);
    for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<float>(std::sin(2.0 * M_PI * hz * i / 44100.0));
    filterRender(f, buf.data(), buf.data(), static_cast<int>(buf.size()));
    float peak = 0.0f;
    for (size_t i = 10000; i < buf.size(); ++i) peak = std::max(peak, std::fabs(buf[i]));
    EXPECT_NEAR(peak, c.gain, c.tolerance) << c.mode;
  }
}

// Steady state of the ladder on a constant x: every stage settles at
// (drive + x)/2 because b0 holds the raw input, then the last stage's soft clip.
double ladderFixedPoint(const Filter& f, double x) {
  const double g = kGuard, p = f.ladderP, k = f.ladderK;
  double b4 = x / (1.0 + k / 2.0);
  for (int i = 0; i < 10000; ++i) {
    const double b3 = ((x + g - k * b4) + x) / 2.0;
    const double pre = 2.0 * p * b3 + (1.0 - 2.0 * p) * b4;
    b4 = 0.5 * b4 + 0.5 * (pre - pre * pre * pre / 6.0 - g);
  }
  return b4;
}

TEST_F(FilterTest, LadderSettlesWithHalfWeightFeedback) {
  struct Case {
    float cutoff, resonance, x;
  } cases[] = {{128, 0, 0.5f}, {128, 32, 0.02f}, {128, 64, 0.02f}, {100, 40, -0.3f}, {128, 16, 0.8f}};
  for (const Case& c : cases) {
    Filter lp = makeFilter(6, c.cutoff, c.resonance);
    Filter hp = makeFilter(7, c.cutoff, c.resonance);
    const float y = settle(lp, c.x, 40000);
    const double expected = ladderFixedPoint(lp, c.x);
    EXPECT_NEAR(y, expected, 2e-5) << c.cutoff << " " << c.resonance;
    EXPECT_NEAR(settle(hp, c.x, 40000), c.x - expected, 2e-5) << c.cutoff << " " << c.resonance;
    // Small inputs: the soft clip vanishes and the gain is 1 / (1 + k/2).
    if (std::fabs(c.x) < 0.05f) {
      EXPECT_NEAR(y, c.x / (1.0f + lp.ladderK / 2.0f), 2e-5);
    }
  }
  // Resonance 0: close to x - x^3/6; the soft clip inside the last stage's recursion
  // makes it about x - x^3/(6*2P), slightly lower below the top cutoff.
  Filter lp = makeFilter(6, 128, 0);
  const float y = settle(lp, 0.5f, 40000);
  EXPECT_NEAR(y, 0.5f - 0.125f / 6.0f, 0.01f);
  EXPECT_LT(y, 0.5f);
}

TEST_F(FilterTest, LadderLowPassAttenuatesAboveCutoff) {
  // A Nyquist-rate square wave through a low cutoff nearly vanishes; the high-pass
  // passes it.
  Filter lp = makeFilter(6, 40, 0);
  Filter hp = makeFilter(7, 40, 0);
  std::vector<float> a(4096), b(4096);
  for (int i = 0; i < 4096; ++i) a[i] = b[i] = (i & 1) ? 0.5f : -0.5f;
  filterRender(lp, a.data(), a.data(), 4096);
  filterRender(hp, b.data(), b.data(), 4096);
  EXPECT_LT(std::fabs(a[4095]), 1e-3f);
  EXPECT_NEAR(std::fabs(b[4095]), 0.5f, 1e-3f);
}

TEST_F(FilterTest, StrideTwoRendersOneSideOnly) {
  Filter mono = makeFilter(1, 80, 60);
  Filter side = mono;
  side.stride = 2;
  std::vector<float> input(64), interleaved(128, 7.0f), monoOut(64);
  for (int i = 0; i < 64; ++i) input[i] = std::sin(i * 0.3f);
  for (int i = 0; i < 64; ++i) interleaved[2 * i + 1] = input[i];
  filterRender(mono, input.data(), monoOut.data(), 64);
  filterRender(side, interleaved.data() + 1, interleaved.data() + 1, 64);
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(interleaved[2 * i + 1], monoOut[i]) << i;
    EXPECT_EQ(interleaved[2 * i], 7.0f) << i;
  }
}

TEST_F(FilterTest, MemoryOfBothFamiliesSurvivesModeSwitches) {
  Filter f = makeFilter(1, 90, 20);
  settle(f, 0.5f, 2000);
  const float low = f.low;
  const float q[3] = {6, 90, 20};
  filterSet(f, q, rate44100());
  settle(f, 0.25f, 2000);
  EXPECT_EQ(f.low, low);
  EXPECT_NE(f.b4, 0.0f);
}

// ---------------------------------------------------------------------------

DistortionStage makeStage(float mode, float drive, float p1, float p2) {
  DistortionStage d{};
  distortionReset(d);
  const float q[4] = {mode, drive, p1, p2};
  distortionSet(d, q, rate44100());
  return d;
}

float shapeOne(DistortionStage& d, float x) {
  distortionRenderMono(d, &x, 1);
  return x;
}

TEST(Distortion, OverdriveFollowsTheArctangentThenFoldsBack) {
  DistortionStage d = makeStage(1, 32, 128, 64);
  EXPECT_EQ(d.drive, 1.0f);
  EXPECT_EQ(d.bias, 0.0f);
  struct Case {
    float in, out, tolerance;
  } cases[] = {
      {1.0f, 1.0f, 1e-5f},      {-1.0f, -1.0f, 1e-5f},   {1.999f, 1.4094f, 1e-4f}, {2.0f, 1.3911f, 1e-4f},
      {8.0f, 1.0095f, 1e-4f},   {64.0f, 0.1468f, 1e-4f}, {-64.0f, -0.1468f, 1e-4f}, {0.0f, 0.0f, 0.0f},
  };
  for (const Case& c : cases) EXPECT_NEAR(shapeOne(d, c.in), c.out, c.tolerance) << c.in;
}

TEST(Distortion, OverdriveLevelAndOffset) {
  // q2 sets the level for a full-scale input; q3 offsets the input by (q3-64)/64 * drive.
  DistortionStage d = makeStage(1, 48, 64, 96);
  EXPECT_EQ(d.drive, 2.0f);
  EXPECT_EQ(d.bias, 1.0f);
  EXPECT_FLOAT_EQ(d.outLevel, 0.5f / std::atan(2.0f));
  EXPECT_FLOAT_EQ(shapeOne(d, 0.0f), atanApprox(1.0f) * d.outLevel);
}

TEST(Distortion, AtanApproxTracksTheArctangentBelowTwo) {
  for (float x = -1.995f; x < 2.0f; x += 0.01f) EXPECT_NEAR(atanApprox(x), std::atan(x), 2e-5f) << x;
  // The direct form above 2: peak near 3, then about 7.4/|x|.
  EXPECT_NEAR(atanApprox(3.0f), 1.1626f, 1e-3f);
  EXPECT_NEAR(atanApprox(8.0f), 0.79f, 0.01f);
  EXPECT_NEAR(atanApprox(14.0f), 0.50f, 0.01f);
  EXPECT_NEAR(atanApprox(64.0f), 0.12f, 0.01f);
  // The step at the switch of forms.
  EXPECT_NEAR(atanApprox(1.999f), 1.1069f, 1e-4f);
  EXPECT_NEAR(atanApprox(2.0f), 1.0925f, 1e-4f);
}

TEST(Distortion, AtanApproxReferenceValues) {
  // Both forms to within a few ulp; the reciprocal form's constant (0.431597974)
  // moves the values in [1, 2) by about 100 ulp if mistaken.
  struct Case {
    float in, out;
  } cases[] = {
      {0.5f, 0.463649482f},  {1.0f, 0.785394609f}, {1.25f, 0.896050036f}, {1.5f, 0.982796133f},
      {1.999f, 1.1069448f},  {2.0f, 1.09252286f},  {3.0f, 1.16255605f},   {64.0f, 0.115325615f},
  };
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(atanApprox(c.in), c.out) << c.in;
    EXPECT_FLOAT_EQ(atanApprox(-c.in), -c.out) << c.in;
  }
}

TEST(Distortion, ClipAtDrive64) {
  DistortionStage d = makeStage(2, 128, 96, 64);
  EXPECT_EQ(d.drive, 64.0f);
  EXPECT_EQ(d.outLevel, 0.75f);
  struct Case {
    float in, out;
  } cases[] = {{0.02f, 0.75f}, {-0.02f, -0.75f}, {0.9f, 0.75f}, {-5.0f, -0.75f}, {1.0f / 128.0f, 0.375f}, {0.0f, 0.0f}};
  for (const Case& c : cases) EXPECT_EQ(shapeOne(d, c.in), c.out) << c.in;
}

TEST(Distortion, BitCrusherQuantisesClampsAndFlips) {
  DistortionStage d16 = makeStage(3, 32, 0, 0);
  EXPECT_EQ(d16.crushStep, 1);
  EXPECT_EQ(d16.crushXor, 0);
  struct Case {
    float in, out;
  } cases[] = {
      {0.3f, std::nearbyint(0.3f * 32768.0f) / 32768.0f},
      {-0.7f, std::nearbyint(-0.7f * 32768.0f) / 32768.0f},
      {1.5f / 32768.0f, 2.0f / 32768.0f},   // ties to even
      {2.5f / 32768.0f, 2.0f / 32768.0f},
      {1.0f, 32767.0f / 32768.0f},           // clamped
      {-3.0f, -32767.0f / 32768.0f},
  };
  for (const Case& c : cases) EXPECT_EQ(shapeOne(d16, c.in), c.out) << c.in;

  DistortionStage coarse = makeStage(3, 32, 127, 0);
  EXPECT_EQ(coarse.crushStep, 32513);
  EXPECT_EQ(shapeOne(coarse, 0.4f), 0.0f);
  EXPECT_EQ(shapeOne(coarse, 0.6f), 32513.0f / 32768.0f);

  DistortionStage flip = makeStage(3, 32, 0, 64);
  EXPECT_EQ(flip.crushXor, 64 << 9);
  EXPECT_EQ(shapeOne(flip, 0.0f), 1.0f);  // beyond the clamp, after it
  EXPECT_EQ(shapeOne(flip, -1.0f / 32768.0f), -32769.0f / 32768.0f);
}

TEST(Distortion, BitCrusherProductWrapsAt32Bits) {
  // Step 257 at drive 64: scale 64*32768/257. An input of 2000 gives v = 16320000 (rounded
  // from 2000*8160.249), whose product with 257 wraps past 2^31 to a negative value.
  DistortionStage d = makeStage(3, 128, 1, 0);
  EXPECT_EQ(d.crushStep, 257);
  const float scaled = 2000.0f * d.crushScale;
  const int64_t v = std::llrint(scaled);
  const int64_t wrapped = static_cast<int32_t>(static_cast<uint32_t>(v * 257));
  ASSERT_LT(wrapped, -32767);
  EXPECT_EQ(shapeOne(d, 2000.0f), -32767.0f / 32768.0f);
}

TEST(Distortion, DecimatorHoldRates) {
  struct Case {
    float q2;
    int period;
  } cases[] = {{0, 1024}, {64, 32}, {128, 0}};
  for (const Case& c : cases) {
    DistortionStage d = makeStage(4, 99, c.q2, 99);
    d.heldLeft = -1.0f;
    const int n = 4096;
    std::vector<float> buf(n);
    for (int i = 0; i < n; ++i) buf[i] = static_cast<float>(i);
    distortionRenderMono(d, buf.data(), n);
    for (int i = 0; i < n; ++i) {
      float expected = -1.0f;
      if (c.period) {
        const int k = (i + 1) / c.period;  // carries after period, 2*period, ... steps
        if (k > 0) expected = static_cast<float>(k * c.period - 1);
      }
      ASSERT_EQ(buf[i], expected) << c.q2 << " at " << i;
    }
  }
  // Just below 128 nearly every sample is taken.
  DistortionStage fast = makeStage(4, 0, 127.9f, 0);
  EXPECT_GT(fast.holdStep, 0xFD000000u);
}

TEST(Distortion, OffAndUnusedModesLeaveTheSignal) {
  for (float mode : {0.0f, 12.0f, 13.0f, 14.0f, 15.0f, 16.0f}) {
    DistortionStage d = makeStage(mode, 128, 64, 64);
    float mono[3] = {0.5f, -2.0f, 0.01f};
    distortionRenderMono(d, mono, 3);
    EXPECT_EQ(mono[1], -2.0f) << mode;
    float stereo[4] = {0.5f, -2.0f, 0.01f, 3.0f};
    distortionRenderStereo(d, stereo, 2);
    EXPECT_EQ(stereo[3], 3.0f) << mode;
  }
  // Mode is masked to 4 bits: 17 is Overdrive.
  DistortionStage d = makeStage(17, 32, 128, 64);
  EXPECT_NEAR(shapeOne(d, 1.0f), 1.0f, 1e-5f);
}

TEST(Distortion, FilterModesUseTheStageFilters) {
  for (int mode = 5; mode <= 11; ++mode) {
    DistortionStage d = makeStage(mode, 0, 70, 50);
    EXPECT_EQ(d.filterLeft.mode, mode - 4);
    EXPECT_EQ(d.filterRight.mode, mode - 4);
    Filter reference{};
    filterReset(reference);
    const float q[3] = {static_cast<float>(mode - 4), 70, 50};
    filterSet(reference, q, rate44100());
    std::vector<float> a(300), b(300);
    for (int i = 0; i < 300; ++i) a[i] = b[i] = std::sin(i * 0.05f) + ((i / 20) & 1 ? 0.3f : -0.3f);
    distortionRenderMono(d, a.data(), 300);
    filterRender(reference, b.data(), b.data(), 300);
    EXPECT_EQ(a, b) << mode;
    EXPECT_EQ(d.filterLeft.stride, 1);
  }
}

TEST(Distortion, StereoFilterModesRunTheSidesIndependently) {
  for (int mode = 5; mode <= 11; ++mode) {
    DistortionStage stereo = makeStage(mode, 0, 90, 70);
    DistortionStage monoL = makeStage(mode, 0, 90, 70);
    DistortionStage monoR = makeStage(mode, 0, 90, 70);
    const int n = 256;
    std::vector<float> buf(2 * n), left(n), right(n);
    for (int i = 0; i < n; ++i) {
      left[i] = buf[2 * i] = (i == 3) ? 1.0f : 0.0f;      // impulse on the left
      right[i] = buf[2 * i + 1] = 0.4f * std::sin(i * 0.2f);  // tone on the right
    }
    distortionRenderStereo(stereo, buf.data(), n);
    distortionRenderMono(monoL, left.data(), n);
    distortionRenderMono(monoR, right.data(), n);
    for (int i = 0; i < n; ++i) {
      ASSERT_EQ(buf[2 * i], left[i]) << mode << " left " << i;
      ASSERT_EQ(buf[2 * i + 1], right[i]) << mode << " right " << i;
    }
    EXPECT_EQ(stereo.filterLeft.stride, 2);
    EXPECT_EQ(stereo.filterRight.stride, 2);
    distortionReset(stereo);
    EXPECT_EQ(stereo.filterLeft.stride, 1);
  }
}

TEST(Distortion, StereoShapersAndDecimatorTreatBothSides) {
  DistortionStage clip = makeStage(2, 128, 128, 64);
  float buf[4] = {0.5f, -0.5f, 0.001f, -0.001f};
  distortionRenderStereo(clip, buf, 2);
  EXPECT_EQ(buf[0], 1.0f);
  EXPECT_EQ(buf[1], -1.0f);
  EXPECT_EQ(buf[2], 0.064f);
  EXPECT_EQ(buf[3], -0.064f);

  DistortionStage dec = makeStage(4, 0, 64, 0);  // every 32 stereo samples
  std::vector<float> s(2 * 64);
  for (int i = 0; i < 64; ++i) {
    s[2 * i] = static_cast<float>(i);
    s[2 * i + 1] = static_cast<float>(-i);
  }
  distortionRenderStereo(dec, s.data(), 64);
  EXPECT_EQ(s[2 * 30], 0.0f);
  EXPECT_EQ(s[2 * 31], 31.0f);
  EXPECT_EQ(s[2 * 31 + 1], -31.0f);
  EXPECT_EQ(s[2 * 62 + 1], -31.0f);
  EXPECT_EQ(s[2 * 63], 63.0f);
  EXPECT_EQ(s[2 * 63 + 1], -63.0f);
}

// The shapers run in vector lanes (stereo: both sides in one register; mono: four
// samples at a time). Each value must get the bits of the scalar shaper, also where a
// lane form could differ from it (signed zeros, NaN, infinities, the arctangent's
// switch of forms at 1 and its fold past 2, clipping and crushing limits), and the
// stereo decimator both sides of the mono one.
TEST(Distortion, LanesGiveTheBitsOfTheScalarShapers) {
  std::vector<float> left = {0.0f, -0.0f, 1.0f, -1.0f, 0.99999994f, 1.0000001f, 1.9999999f, 2.0f, -2.0f, 1e-40f,
                             -1e-40f, 3e38f, -3e38f, INFINITY, -INFINITY, NAN, -NAN, 0.3f, -0.7f, 64.0f};
  for (int i = 0; i < 301; ++i) left.push_back(std::sin(0.37f * static_cast<float>(i)) * (0.01f * i));
  std::vector<float> right(left.rbegin(), left.rend());
  const int n = static_cast<int>(left.size());
  struct Case {
    float mode, drive, p1, p2;
  } cases[] = {{1, 32, 128, 64}, {1, 100, 90, 20}, {2, 128, 96, 64}, {2, 70, 128, 10},
               {3, 90, 60, 70}, {3, 128, 127, 127}, {4, 40, 64, 0}};
  for (const Case& c : cases) {
    DistortionStage stereo = makeStage(c.mode, c.drive, c.p1, c.p2);
    DistortionStage monoL = stereo, monoR = stereo, scalar = stereo;
    auto shape = [&](float x) {
      switch (static_cast<int>(c.mode)) {
        case 1:
          return distortionOverdrive(scalar, x);
        case 2:
          return distortionClip(scalar, x);
        default:
          return distortionBitCrush(scalar, x);
      }
    };
    std::vector<float> s(2 * n), l = left, r = right;
    for (int i = 0; i < n; ++i) {
      s[2 * i] = left[i];
      s[2 * i + 1] = right[i];
    }
    distortionRenderStereo(stereo, s.data(), n);
    distortionRenderMono(monoL, l.data(), n);
    distortionRenderMono(monoR, r.data(), n);
    for (int i = 0; i < n; ++i) {
      const float el = c.mode == 4 ? l[i] : shape(left[i]);
      const float er = c.mode == 4 ? r[i] : shape(right[i]);
      ASSERT_EQ(std::memcmp(&s[2 * i], &el, 4), 0) << "mode " << c.mode << ", stereo left " << left[i];
      ASSERT_EQ(std::memcmp(&s[2 * i + 1], &er, 4), 0) << "mode " << c.mode << ", stereo right " << right[i];
      ASSERT_EQ(std::memcmp(&l[i], &el, 4), 0) << "mode " << c.mode << ", mono " << left[i];
    }
  }
}

TEST(Distortion, ResetClearsHoldAndFilters) {
  DistortionStage d = makeStage(4, 0, 64, 0);
  float buf[64];
  for (float& v : buf) v = 1.0f;
  distortionRenderMono(d, buf, 64);
  d.heldRight = 2.0f;
  d.filterLeft.low = 1.0f;
  d.filterRight.b4 = 1.0f;
  distortionReset(d);
  EXPECT_EQ(d.holdPhase, 0u);
  EXPECT_EQ(d.heldLeft, 0.0f);
  EXPECT_EQ(d.heldRight, 0.0f);
  EXPECT_EQ(d.filterLeft.low, 0.0f);
  EXPECT_EQ(d.filterRight.b4, 0.0f);
  EXPECT_NE(d.holdStep, 0u);  // settings stay
}

// ---------------------------------------------------------------------------

TEST(DcBlocker, MonoRemovesDcAndFollowsTheRecursion) {
  DcBlocker dc{};
  const float r = rate44100().dcPole;
  std::vector<float> buf(44100, 0.5f);
  dcBlockerRenderMono(dc, buf.data(), static_cast<int>(buf.size()), rate44100().dcPole);
  EXPECT_EQ(buf[0], 0.5f);
  EXPECT_EQ(buf[1], ((r * 0.5f - 0.5f) + 0.5f + kGuard) - kGuard);
  // Rounding of R*y against the +-0.5 terms stalls the decay just above 5e-6.
  EXPECT_LT(std::fabs(buf.back()), 1e-5f);
  EXPECT_EQ(dc.xL, 0.5f);
  EXPECT_EQ(dc.yL, buf.back());
  EXPECT_EQ(dc.xR, 0.0f);  // mono form keeps off the right side
  EXPECT_EQ(dc.yR, 0.0f);
}

TEST(DcBlocker, GuardFlushesTinyValuesToZero) {
  DcBlocker dc{};
  float buf[4] = {0x1p-44f, 0x1p-44f, -0x1p-50f, 0.0f};
  dcBlockerRenderMono(dc, buf, 4, rate44100().dcPole);
  for (float v : buf) EXPECT_EQ(v, 0.0f);
  // A pass-band tone keeps its amplitude.
  DcBlocker tone{};
  std::vector<float> s(8820);
  for (size_t i = 0; i < s.size(); ++i) s[i] = std::sin(kTwoPi * 1000.0f * i / 44100.0f);
  dcBlockerRenderMono(tone, s.data(), static_cast<int>(s.size()), rate44100().dcPole);
  float peak = 0.0f;
  for (size_t i = 4410; i < s.size(); ++i) peak = std::max(peak, std::fabs(s[i]));
  EXPECT_NEAR(peak, 1.0f, 0.01f);
}

TEST(DcBlocker, MonoMatchesTheLeftSideOfTheStereoForm) {
  DcBlocker mono{}, stereo{};
  std::vector<float> m(200), s(400);
  for (int i = 0; i < 200; ++i) {
    m[i] = s[2 * i] = std::sin(i * 0.1f) + 0.25f;
    s[2 * i + 1] = -1.0f;
  }
  dcBlockerRenderMono(mono, m.data(), 200, rate44100().dcPole);
  dcBlockerRender(stereo, s.data(), s.data(), 200, rate44100().dcPole);
  for (int i = 0; i < 200; ++i) ASSERT_EQ(m[i], s[2 * i]) << i;
}

}  // namespace
