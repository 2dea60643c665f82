#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "synth/global_fx.h"
#include "tests/effects/effects_fixture.h"

using namespace orl::synth;

namespace {

using Globals = std::array<uint8_t, kGlobalParamsBytes>;

// Reverb and delay on, master filters open, a peak-linked master compressor.
Globals typicalGlobals() {
  Globals g{};
  g[kGReverbDecay] = 100;
  g[kGReverbDamping] = 40;
  g[kGReverbLowCut] = 20;
  g[kGReverbInputGain] = 100;
  g[kGDelayAmount] = 90;
  g[kGDelayFeedback] = 90;
  g[kGDelayTimeLeft] = 2;
  g[kGDelayTimeRight] = 3;
  g[kGDelayRate] = 64;
  g[kGDelayDepth] = 10;
  g[kGDelayPhase] = 80;
  g[kGMasterLowCut] = 0;
  g[kGMasterHighCut] = 127;
  g[kGCompressorMode] = 1;
  g[kGCompressorThreshold] = 64;
  g[kGCompressorRatio] = 64;
  g[kGCompressorAttack] = 32;
  g[kGCompressorRelease] = 64;
  g[kGCompressorOutputGain] = 64;
  return g;
}

class GlobalFxTest : public EffectsTest {
 protected:
  void fillInputs(unsigned seed, float amp = 0.5f) {
    const std::vector<float> main = noise(128, amp, seed);
    const std::vector<float> sends = noise(128, amp, seed + 7777);
    std::copy(main.begin(), main.end(), s().mainBus);
    std::copy(sends.begin(), sends.begin() + 128, s().reverbBus);
    std::copy(sends.begin() + 128, sends.end(), s().delayBus);
  }
  std::vector<float> mainOut() { return {s().mainBus, s().mainBus + 256}; }
};

TEST_F(GlobalFxTest, SetGlobalsConvertsBytes) {
  struct Case {
    uint8_t lowCutByte, highCutByte;
    float lowCut, highCut;
  } cases[] = {
      {0, 127, 1.0f / 16384.0f, 1.0f},
      {127, 126, 1.0f, (127.0f / 128.0f) * (127.0f / 128.0f)},
      {63, 0, 0.25f, 1.0f / 16384.0f},
      {255, 200, 1.0f, 1.0f},  // bytes above 127 are held at 127: never above 1
  };
  for (const Case& c : cases) {
    Globals g = typicalGlobals();
    g[kGMasterLowCut] = c.lowCutByte;
    g[kGMasterHighCut] = c.highCutByte;
    engineSetGlobals(&s(), g.data());
    EXPECT_EQ(s().masterFilter.lowCut, c.lowCut);
    EXPECT_EQ(s().masterFilter.highCut, c.highCut);
    for (int i = 0; i < kGlobalParamCount; ++i) EXPECT_EQ(s().globalParamValues[i], g[i]);
  }
  Globals g = typicalGlobals();
  g[kGDelayTimeLeft] = 127;
  g[kGDelayTimeRight] = 1;
  engineSetGlobals(&s(), g.data());
  EXPECT_EQ(s().globalDelay.delayL, 31496);
  EXPECT_EQ(s().globalDelay.delayR, 248);
  EXPECT_EQ(s().masterCompressor.mode, 0);
  EXPECT_EQ(s().reverb.inputGain, 100.0f / 128.0f);
}

TEST_F(GlobalFxTest, ReverbGainsFollowDecay) {
  Globals g = typicalGlobals();
  g[kGReverbDecay] = 127;
  engineSetGlobals(&s(), g.data());
  for (float c : s().reverb.combGain) {
    EXPECT_GT(c, 0.9875f);
    EXPECT_LT(c, 0.9915f);
  }
  EXPECT_NEAR(s().reverb.allpassGain[0], 0.9986f, 1e-4f);
  EXPECT_NEAR(s().reverb.allpassGain[1], 0.9995f, 1e-4f);
  g[kGReverbDecay] = 0;
  engineSetGlobals(&s(), g.data());
  for (float c : s().reverb.combGain) EXPECT_LT(c, 1e-30f);
  g[kGReverbDamping] = 64;
  g[kGReverbLowCut] = 64;
  engineSetGlobals(&s(), g.data());
  EXPECT_EQ(s().reverb.damping, 0.5f);
  EXPECT_EQ(s().reverb.outputCut, 0.0625f);
}

// Right after initialisation the high cut holds 0 and the compressor's output gain
// is 0: whatever the channels send, the global stage puts out silence.
TEST_F(GlobalFxTest, SilentUntilGlobalsAreSet) {
  for (int f = 0; f < 20; ++f) {
    fillInputs(f);
    runGlobalStage(128);
    for (float v : mainOut()) ASSERT_EQ(v, 0.0f);
  }
}

// Decay 0 makes the comb gains vanish; the combs, fed with alternating signs, then
// cancel exactly and the reverb adds nothing.
TEST_F(GlobalFxTest, ReverbAtDecayZeroAddsNothing) {
  Globals g = typicalGlobals();
  g[kGReverbDecay] = 0;
  g[kGReverbInputGain] = 127;
  engineSetGlobals(&s(), g.data());
  for (int f = 0; f < 50; ++f) {
    fillInputs(f);
    const std::vector<float> before = mainOut();
    reverbRender(s().reverb, s().reverbBus, s().mainBus, 128);
    ASSERT_EQ(mainOut(), before);
  }
}

// Input gain 0 leaves the reverb running on the guard constant alone: a constant the
// alternating comb signs all but cancel, below one step of the 16-bit output.
TEST_F(GlobalFxTest, ReverbWithoutInputStaysInaudible) {
  for (uint8_t lowCut : {uint8_t{0}, uint8_t{127}}) {
    wire(s());
    Globals g = typicalGlobals();
    g[kGReverbDecay] = 127;
    g[kGReverbInputGain] = 0;
    g[kGReverbLowCut] = lowCut;
    engineSetGlobals(&s(), g.data());
    float peak = 0.0f;
    for (int f = 0; f < 1000; ++f) {
      fillInputs(f);
      const std::vector<float> before = mainOut();
      reverbRender(s().reverb, s().reverbBus, s().mainBus, 128);
      for (int i = 0; i < 256; ++i) peak = std::max(peak, std::fabs(s().mainBus[i] - before[i]));
    }
    EXPECT_LT(peak, 1.0f / 32768.0f) << int{lowCut};  // below one step of 16-bit output
  }
}

// An impulse comes back first through the shortest comb of each side: 1309 samples
// on the left, 1327 on the right. Until then the combs cancel exactly.
TEST_F(GlobalFxTest, ReverbImpulseReturnsAfterShortestComb) {
  Globals g = typicalGlobals();
  g[kGReverbDecay] = 64;
  g[kGReverbDamping] = 128;  // no damping: the comb passes its input directly
  g[kGReverbLowCut] = 0;
  g[kGReverbInputGain] = 127;
  engineSetGlobals(&s(), g.data());
  std::vector<float> left, right;
  for (int f = 0; f < 40; ++f) {
    std::memset(s().mainBus, 0, sizeof s().mainBus);
    std::memset(s().reverbBus, 0, sizeof s().reverbBus);
    if (f == 0) s().reverbBus[0] = 1.0f;
    reverbRender(s().reverb, s().reverbBus, s().mainBus, 128);
    for (int i = 0; i < 128; ++i) {
      left.push_back(s().mainBus[2 * i]);
      right.push_back(s().mainBus[2 * i + 1]);
    }
  }
  auto firstNonZero = [](const std::vector<float>& v) {
    return std::find_if(v.begin(), v.end(), [](float x) { return x != 0.0f; }) - v.begin();
  };
  EXPECT_EQ(firstNonZero(left), 1309);
  EXPECT_EQ(firstNonZero(right), 1327);
  double early = 0, late = 0;
  for (int i = 1309; i < 1309 + 2000; ++i) early += left[i] * left[i];
  for (int i = 3000; i < 5000; ++i) late += left[i] * left[i];
  EXPECT_GT(early, 0.0);
  EXPECT_LT(late, early);
}

TEST_F(GlobalFxTest, ReverbClearsAfterUnderflow) {
  engineSetGlobals(&s(), typicalGlobals().data());
  Reverb& r = s().reverb;
  fillInputs(1);
  reverbRender(r, s().reverbBus, s().mainBus, 128);
  ASSERT_EQ(r.positions[0], 128);  // an ordinary block keeps its memory
  ASSERT_NE(r.combState[0], 0.0f);

  // A comb product too small for a normal float underflows.
  const Reverb settings = r;
  r.combGain[0] = 1e-20f;
  r.lines[r.positions[0]] = 1e-20f;  // left comb 1 is the first line
  fillInputs(2);
  reverbRender(r, s().reverbBus, s().mainBus, 128);
  EXPECT_TRUE(std::all_of(std::begin(r.positions), std::end(r.positions), [](int32_t p) { return p == 0; }));
  EXPECT_TRUE(std::all_of(std::begin(r.lines), std::end(r.lines), [](float v) { return v == 0.0f; }));
  EXPECT_TRUE(std::all_of(std::begin(r.combState), std::end(r.combState), [](float v) { return v == 0.0f; }));
  EXPECT_EQ(r.outState[0], 0.0f);
  EXPECT_EQ(r.outState[1], 0.0f);
  EXPECT_EQ(r.combGain[1], settings.combGain[1]);  // settings survive the clear
  EXPECT_EQ(r.damping, settings.damping);
  EXPECT_EQ(r.inputGain, settings.inputGain);
}

// The reverb sample by sample, one comb after another: what every block of the
// reverb must give to the bit, whatever its length and wherever its lines wrap.
struct ReverbModel {
  static constexpr int kLength[12] = {1309, 1635, 1811, 1926, 220, 74, 1327, 1631, 1833, 1901, 205, 77};
  std::vector<float> lines[12];
  int pos[12] = {};
  float comb[8] = {};
  float out[2] = {};

  ReverbModel() {
    for (int k = 0; k < 12; ++k) lines[k].assign(kLength[k], 0.0f);
  }
  float tap(int line, float value) {
    float& slot = lines[line][pos[line]];
    const float old = slot;
    slot = value;
    if (++pos[line] == kLength[line]) pos[line] = 0;
    return old;
  }
  float side(const Reverb& r, int side, float x) {
    float sum = 0.0f;
    for (int k = 0; k < 4; ++k) {
      const int line = 6 * side + k;
      const float d = lines[line][pos[line]];
      const float fed = (k & 1) ? d * r.combGain[k] - x : d * r.combGain[k] + x;
      float& e = comb[4 * side + k];
      e = e + r.damping * (fed - e);
      tap(line, e);
      sum = k == 0 ? e : sum + e;
    }
    float y = sum;
    for (int k = 0; k < 2; ++k) {
      const int line = 6 * side + 4 + k;
      const float g = r.allpassGain[k];
      const float a = lines[line][pos[line]];
      const float w = y + a * g;
      tap(line, w);
      y = a - w * g;
    }
    out[side] = out[side] + r.outputCut * (y - out[side]);
    return y - out[side];
  }
};

TEST_F(GlobalFxTest, ReverbBlocksGiveTheBitsOfOneSampleAtATime) {
  // Block lengths from one sample to longer than a Frame, cut so that the lines wrap
  // inside blocks, on a second decay and damping after a while.
  const int lengths[] = {1, 128, 7, 280, 333, 64, 1000, 3, 281, 129};
  for (const uint8_t decay : {uint8_t{100}, uint8_t{127}}) {
    wire(s());
    Globals g = typicalGlobals();
    g[kGReverbDecay] = decay;
    g[kGReverbDamping] = decay == 127 ? 128 : 40;
    engineSetGlobals(&s(), g.data());
    Reverb& r = s().reverb;
    ReverbModel model;
    unsigned seed = decay;
    for (int round = 0; round < 6; ++round) {
      for (const int n : lengths) {
        const std::vector<float> in = noise(n / 2 + 1, 0.7f, ++seed);
        std::vector<float> out(2 * static_cast<size_t>(n), 0.25f);
        std::vector<float> expected = out;
        reverbRender(r, in.data(), out.data(), n);
        for (int i = 0; i < n; ++i) {
          const float x = in[i] * r.inputGain + kGuard;
          expected[2 * i] += model.side(r, 0, x);
          expected[2 * i + 1] += model.side(r, 1, x);
        }
        ASSERT_EQ(std::memcmp(out.data(), expected.data(), sizeof(float) * out.size()), 0)
            << "decay " << int{decay} << ", round " << round << ", block of " << n;
      }
    }
  }
}

// What follows the reverb on the main bus, in one pass, gives the bits of its four
// stages one after the other: delay on and off, high cut off (coefficient 1) and on,
// the compressor bypassed, linked and per side, blocks of a Frame and shorter.
TEST_F(GlobalFxTest, MasterBusInOnePassGivesTheBitsOfItsStages) {
  struct Case {
    uint8_t delayAmount, highCut, compressorMode, compressorStereo;
  };
  const Case cases[] = {{64, 127, 1, 0}, {90, 127, 2, 0}, {90, 90, 1, 1}, {40, 0, 2, 1}, {100, 60, 0, 0}};
  int round = 0;
  for (const Case& c : cases) {
    wire(s());
    Globals g = typicalGlobals();
    g[kGDelayAmount] = c.delayAmount;
    g[kGMasterLowCut] = 30;
    g[kGMasterHighCut] = c.highCut;
    g[kGCompressorMode] = c.compressorMode;
    g[kGCompressorStereo] = c.compressorStereo;
    g[kGCompressorThreshold] = 40;
    g[kGCompressorRatio] = 100;
    g[kGCompressorLookahead] = 3;
    engineSetGlobals(&s(), g.data());
    // The stages one by one run on copies, with lines of their own.
    std::vector<float> lineL(kGlobalDelayLength), lineR(kGlobalDelayLength);
    ModDelay delay = s().globalDelay;
    delay.lineL = lineL.data();
    delay.lineR = lineR.data();
    const auto compressor = std::make_unique<Compressor>(s().masterCompressor);
    MasterFilter filter = s().masterFilter;
    DcBlocker dc = s().masterDcBlocker;
    for (int f = 0; f < 30; ++f, ++round) {
      const int n = f % 3 == 0 ? 7 : 128;
      std::vector<float> bus = noise(n, 2.0f, 40u + static_cast<unsigned>(round));
      for (float& v : bus) v += 0.3f;  // something for the DC blocker to take away
      const std::vector<float> send = noise(n, 1.0f, 900u + static_cast<unsigned>(round));
      std::vector<float> expected = bus;
      masterBusRender(s().globalDelay, send.data(), s().masterDcBlocker, s().masterFilter, s().masterCompressor,
                      bus.data(), n, rate44100().dcPole);
      globalDelayRender(delay, send.data(), expected.data(), n);
      dcBlockerRender(dc, expected.data(), expected.data(), n, rate44100().dcPole);
      masterFilterRender(filter, expected.data(), expected.data(), n);
      compressorRender(*compressor, expected.data(), n);
      ASSERT_EQ(std::memcmp(bus.data(), expected.data(), sizeof(float) * bus.size()), 0)
          << "case " << (&c - cases) << ", block " << f;
    }
    EXPECT_EQ(std::memcmp(&filter, &s().masterFilter, sizeof filter), 0);
    EXPECT_EQ(std::memcmp(&dc, &s().masterDcBlocker, sizeof dc), 0);
    EXPECT_EQ(s().globalDelay.writePos, delay.writePos);
    EXPECT_EQ(s().globalDelay.lfoPhase, delay.lfoPhase);
    EXPECT_EQ(s().masterCompressor.gainL, compressor->gainL);
    EXPECT_EQ(s().masterCompressor.gainR, compressor->gainR);
  }
}

// Amount 64 switches the delay off: nothing is added and its lines, position and
// LFO stand still, whatever the other delay bytes say.
TEST_F(GlobalFxTest, DelayOffFreezes) {
  Globals g = typicalGlobals();
  engineSetGlobals(&s(), g.data());
  for (int f = 0; f < 5; ++f) {
    fillInputs(f);
    globalDelayRender(s().globalDelay, s().delayBus, s().mainBus, 128);
  }
  g[kGDelayAmount] = 64;
  g[kGDelayFeedback] = 127;
  g[kGDelayDepth] = 127;
  engineSetGlobals(&s(), g.data());
  const ModDelay before = s().globalDelay;
  const std::vector<float> lines(&s().globalDelayLines[0][0], &s().globalDelayLines[0][0] + 2 * kGlobalDelayLength);
  for (int f = 0; f < 5; ++f) {
    fillInputs(10 + f);
    const std::vector<float> in = mainOut();
    globalDelayRender(s().globalDelay, s().delayBus, s().mainBus, 128);
    ASSERT_EQ(mainOut(), in);
  }
  EXPECT_EQ(s().globalDelay.writePos, before.writePos);
  EXPECT_EQ(s().globalDelay.lfoPhase, before.lfoPhase);
  EXPECT_TRUE(std::equal(lines.begin(), lines.end(), &s().globalDelayLines[0][0]));
}

// The delay adds only its echoes (no direct sound), inverted below amount 64.
TEST_F(GlobalFxTest, DelayAddsOnlyEchoes) {
  for (uint8_t amount : {uint8_t{127}, uint8_t{0}}) {
    wire(s());
    Globals g = typicalGlobals();
    g[kGDelayAmount] = amount;
    g[kGDelayFeedback] = 64;
    g[kGDelayTimeLeft] = 1;
    g[kGDelayTimeRight] = 1;  // 248 samples
    g[kGDelayDepth] = 0;
    engineSetGlobals(&s(), g.data());
    const float wet = s().globalDelay.wet;
    std::vector<float> left, right;
    for (int f = 0; f < 3; ++f) {
      std::memset(s().mainBus, 0, sizeof s().mainBus);
      std::memset(s().delayBus, 0, sizeof s().delayBus);
      if (f == 0) s().delayBus[0] = 1.0f;
      globalDelayRender(s().globalDelay, s().delayBus, s().mainBus, 128);
      for (int i = 0; i < 128; ++i) {
        left.push_back(s().mainBus[2 * i]);
        right.push_back(s().mainBus[2 * i + 1]);
      }
    }
    EXPECT_EQ(right[0], 0.0f);
    EXPECT_EQ(left[0], 0.0f);
    EXPECT_EQ(right[100], 0.0f);
    EXPECT_NEAR(right[248], wet * (1.0f + kGuard), 1e-6f);
    EXPECT_NEAR(left[247], wet * (1.0f + kGuard), 1e-6f);
    EXPECT_NEAR(right[300], wet * kGuard, 1e-9f);
  }
}

// High cut 127 gives exactly 1.0: the stage is bypassed and its states untouched;
// 126 filters. Low cut 127 makes the low cut (nearly) the first difference.
TEST_F(GlobalFxTest, MasterFilterBypassAndFirstDifference) {
  struct Case {
    uint8_t lowCut, highCut;
    bool bypass;
  } cases[] = {{127, 127, true}, {127, 255, true}, {127, 126, false}};
  for (const Case& c : cases) {
    wire(s());
    Globals g = typicalGlobals();
    g[kGMasterLowCut] = c.lowCut;
    g[kGMasterHighCut] = c.highCut;
    engineSetGlobals(&s(), g.data());
    s().masterFilter.highStateL = 0.125f;
    s().masterFilter.highStateR = -0.125f;
    float low[2] = {0.0f, 0.0f};  // the low cut's one-pole state, coefficient 1
    for (int f = 0; f < 4; ++f) {
      fillInputs(f, 2.0f);
      const std::vector<float> in = mainOut();
      masterFilterRender(s().masterFilter, s().mainBus, s().mainBus, 128);
      for (int i = 0; i < 256; ++i) {
        const float diff = in[i] - low[i & 1];
        low[i & 1] = low[i & 1] + 1.0f * (in[i] - low[i & 1]);
        if (c.bypass) {
          ASSERT_EQ(s().mainBus[i], diff) << i;
        } else {
          ASSERT_NE(s().mainBus[i], diff) << i;
          ASSERT_LT(std::fabs(s().mainBus[i]), 8.0f);
        }
      }
    }
    if (c.bypass) {
      EXPECT_EQ(s().masterFilter.highStateL, 0.125f);
      EXPECT_EQ(s().masterFilter.highStateR, -0.125f);
    }
  }
}

// Setting the same bytes again changes nothing audible; memories are never cleared.
TEST_F(GlobalFxTest, SetGlobalsTwiceWithSameBytesChangesNothing) {
  const Globals g = typicalGlobals();
  std::vector<std::vector<float>> out(2);
  for (int run = 0; run < 2; ++run) {
    wire(s());
    engineSetGlobals(&s(), g.data());
    for (int f = 0; f < 40; ++f) {
      if (run == 1 && f == 20) engineSetGlobals(&s(), g.data());
      fillInputs(f, 0.9f);
      runGlobalStage(128);
      out[run].insert(out[run].end(), s().mainBus, s().mainBus + 256);
    }
  }
  EXPECT_EQ(out[0], out[1]);
  EXPECT_TRUE(std::any_of(out[0].begin(), out[0].end(), [](float v) { return v != 0.0f; }));
}

TEST_F(GlobalFxTest, NewCompressorModeResetsGainsOnly) {
  Globals g = typicalGlobals();
  g[kGCompressorMode] = 2;
  engineSetGlobals(&s(), g.data());
  for (int f = 0; f < 100; ++f) {
    fillInputs(f, 3.0f);
    runGlobalStage(128);
  }
  ASSERT_LT(s().masterCompressor.gainL, 0.9f);
  const std::vector<float> reverbLines(std::begin(s().reverb.lines), std::end(s().reverb.lines));
  const int32_t reverbPos = s().reverb.positions[0];
  g[kGCompressorMode] = 1;
  engineSetGlobals(&s(), g.data());
  EXPECT_EQ(s().masterCompressor.gainL, 1.0f);
  EXPECT_EQ(s().masterCompressor.gainR, 1.0f);
  EXPECT_EQ(s().reverb.positions[0], reverbPos);
  EXPECT_TRUE(std::equal(reverbLines.begin(), reverbLines.end(), s().reverb.lines));
}

}  // namespace
