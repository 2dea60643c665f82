// The speech voice's schedule (steps, multipliers, waits, text switches), its blends
// between elements, the formant scale and the per-sample ramp of speechRender.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "synth/speech.h"

using namespace orl::synth;

namespace {

constexpr double kRate = 44100.0;

// Resonance frequency of a designed triple, in Hz (B = 2r cos w, C = -r^2).
double frequencyOf(const ResonatorTriple& t) {
  const double r = std::sqrt(-static_cast<double>(t.c));
  return std::acos(static_cast<double>(t.b) / (2.0 * r)) * kRate / (2.0 * M_PI);
}

double poleRadiusOf(const ResonatorTriple& t) { return std::sqrt(-static_cast<double>(t.c)); }

bool sameFrame(const SpeechFrame& a, const SpeechFrame& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

using Runs = std::vector<std::pair<int, int>>;  // (element, Frames)

class SpeechVoiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    speechSetSampleRate(sv, 44100);
    speechInit(sv);
  }

  void select(int slot, const char* text) {
    sv.texts[slot] = text;
    speechControl(sv, 4, static_cast<uint32_t>(slot));
  }

  // Ticks `frames` times and returns the runs of the element being spoken.
  Runs tickRuns(int frames) {
    Runs runs;
    for (int i = 0; i < frames; ++i) {
      speechTick(sv);
      if (runs.empty() || runs.back().first != sv.currentElement) {
        runs.push_back({sv.currentElement, 1});
      } else {
        ++runs.back().second;
      }
    }
    return runs;
  }

  // freq2 of the target after each of `frames` ticks.
  std::vector<double> tickFreq2(int frames) {
    std::vector<double> f;
    for (int i = 0; i < frames; ++i) {
      speechTick(sv);
      f.push_back(frequencyOf(speechTarget(sv).resonator[2]));
    }
    return f;
  }

  SpeechVoice sv{};
};

TEST_F(SpeechVoiceTest, InitStartsSilentOnTheEmptyText) {
  EXPECT_EQ(sv.speed, 3);
  EXPECT_EQ(sv.formantScale, 1.0f);
  ASSERT_NE(sv.textPos, nullptr);
  EXPECT_EQ(*sv.textPos, 0);
  EXPECT_EQ(sv.textStart, sv.textPos);
  EXPECT_EQ(sv.slot, 4);
  EXPECT_EQ(sv.currentElement, 18);
  EXPECT_EQ(sv.previousElement, 18);
  EXPECT_TRUE(sameFrame(sv.current, speechTarget(sv)));
  // Designed before the formant scale is set: every resonator sits at 0 Hz.
  for (const ResonatorTriple& t : sv.current.resonator) EXPECT_EQ(t.b, 2.0f * static_cast<float>(poleRadiusOf(t)));
  for (int k = 0; k < 7; ++k) EXPECT_EQ(sv.resonators[k].coefficients, &sv.current.resonator[k]);
  const ResonatorTriple& outputCoefficients = sv.outputCoefficients;
  EXPECT_EQ(sv.outputResonator.coefficients, &outputCoefficients);
  EXPECT_NEAR(frequencyOf(outputCoefficients), 12000.0, 0.5);
  EXPECT_NEAR(outputCoefficients.a / (1.0f - outputCoefficients.b - outputCoefficients.c), 2.0f, 1e-5f);
  EXPECT_NEAR(poleRadiusOf(outputCoefficients), std::exp(-M_PI * 4000.0 / kRate), 1e-6);
}

TEST_F(SpeechVoiceTest, LevelsConvertSixUnitsPerDoubling) {
  EXPECT_EQ(levelToGain(70.0f), 1.0f);
  EXPECT_NEAR(levelToGain(64.0f), 0.5f, 1e-7f);
  EXPECT_NEAR(levelToGain(76.0f), 2.0f, 2e-7f);
  EXPECT_NEAR(levelToGain(0.0f), 0.00030760f, 1e-8f);
}

TEST_F(SpeechVoiceTest, ElementsLastStepsTimesSpeedFrames) {
  struct Case {
    const char* text;
    uint32_t speedValue;  // controller 4 value, 0 keeps the default speed 3
    Runs runs;
  } cases[] = {
      // After a wrap-around the first step of the first phoneme lasts one Frame.
      {"aaae", 0, {{4, 45}, {1, 15}, {4, 43}, {1, 15}}},
      {"2aaae", 0, {{4, 90}, {1, 15}, {4, 88}}},
      // Elements of duration 0 (8 and 51) still last one step.
      {"bae", 0, {{6, 36}, {7, 3}, {8, 3}, {1, 15}, {6, 34}}},
      {"aeqaa", 0, {{1, 15}, {51, 3}, {4, 45}, {1, 13}}},
      {"aaae", 64, {{4, 15}, {1, 5}, {4, 15}, {1, 5}}},
      // 63 would mean zero Frames per step; it is held at one.
      {"aaae", 63, {{4, 15}, {1, 5}, {4, 15}, {1, 5}}},
      {"aaae", 65, {{4, 30}, {1, 10}, {4, 29}, {1, 10}}},
      {"", 0, {{18, 100}}},
  };
  for (const Case& c : cases) {
    SetUp();
    if (c.speedValue != 0) speechControl(sv, 4, c.speedValue);
    select(1, c.text);
    int total = 0;
    for (const auto& run : c.runs) total += run.second;
    EXPECT_EQ(tickRuns(total), c.runs) << '"' << c.text << "\" at " << c.speedValue;
  }
}

TEST_F(SpeechVoiceTest, TheEmptyTextHoldsThePause) {
  select(1, "");
  tickRuns(50);
  SpeechFrame pause;
  speechSetTarget(sv, 18, 18, 0.0f, pause);
  EXPECT_TRUE(sameFrame(speechTarget(sv), pause));
}

TEST_F(SpeechVoiceTest, HugeMultipliersStayInRange) {
  select(1, "99999999999999b");
  speechTick(sv);
  EXPECT_EQ(sv.multiplier, 9999);
  EXPECT_EQ(sv.stepsLeft, 9999 * 12 - 1);
  EXPECT_GT(sv.stepScale, 0.0f);
}

TEST_F(SpeechVoiceTest, ANoteOnReleasesTheBangWait) {
  select(1, "!aa");
  EXPECT_EQ(tickRuns(20), (Runs{{18, 20}}));
  EXPECT_EQ(sv.waitNoteOn, 1);
  const SpeechFrame held = speechTarget(sv);
  speechNoteOff(sv);  // the wrong release changes nothing
  tickRuns(5);
  EXPECT_TRUE(sameFrame(speechTarget(sv), held));
  speechNoteOn(sv);
  EXPECT_EQ(tickRuns(45), (Runs{{4, 45}}));
  // Then the wrap-around yields one pause before the "!" stops the reading again.
  EXPECT_EQ(tickRuns(30), (Runs{{18, 30}}));
  EXPECT_EQ(sv.waitNoteOn, 1);
}

TEST_F(SpeechVoiceTest, ANoteOffReleasesTheUnderscoreWait) {
  select(1, "ae_aa");
  EXPECT_EQ(tickRuns(25), (Runs{{1, 25}}));
  EXPECT_EQ(sv.waitNoteOff, 1);
  speechNoteOn(sv);
  EXPECT_EQ(tickRuns(5), (Runs{{1, 5}}));
  speechNoteOff(sv);
  EXPECT_EQ(tickRuns(45), (Runs{{4, 45}}));
}

TEST_F(SpeechVoiceTest, ANoteOnWithoutAPendingWaitChangesNothing) {
  select(1, "aaae");
  SpeechVoice other = sv;
  for (int i = 0; i < 100; ++i) {
    if (i == 30 || i == 31) speechNoteOn(other);
    speechTick(sv);
    speechTick(other);
    ASSERT_TRUE(sameFrame(speechTarget(sv), speechTarget(other))) << i;
    ASSERT_EQ(sv.currentElement, other.currentElement);
  }
}

// The target is set only when the voice renders (speechTarget): it must be the one
// the last tick asked for, whatever happened since: more ticks, a wait, a new
// formant scale from a controller.
TEST_F(SpeechVoiceTest, ATargetSetLaterIsTheLastTicksTarget) {
  select(1, "aa!ae");
  SpeechVoice eager = sv;
  for (int i = 0; i < 120; ++i) {
    speechTick(sv);
    speechTick(eager);
    const SpeechFrame expected = speechTarget(eager);
    if (i == 40) {
      speechControl(sv, 5, 20);
      speechControl(eager, 5, 20);
    }
    if (i == 100) {
      speechNoteOn(sv);
      speechNoteOn(eager);
    }
    if (i % 7 == 0 || i == 40) {
      ASSERT_TRUE(sameFrame(speechTarget(sv), expected)) << i;
    }
  }
  EXPECT_EQ(eager.waitNoteOn, 0);
}

TEST_F(SpeechVoiceTest, ATextSwitchDuringAWaitStartsAfterTheNoteOn) {
  select(1, "!aa");
  tickRuns(3);
  select(2, "ae");
  EXPECT_EQ(tickRuns(10), (Runs{{18, 10}}));
  speechNoteOn(sv);
  EXPECT_EQ(tickRuns(15), (Runs{{1, 15}}));
}

TEST_F(SpeechVoiceTest, ATextSwitchLetsTheInterruptedElementRunOutSilently) {
  select(1, "2aa");
  EXPECT_EQ(tickRuns(10), (Runs{{4, 10}}));
  select(2, "ae");
  EXPECT_EQ(tickRuns(95), (Runs{{18, 80}, {1, 15}}));
}

TEST_F(SpeechVoiceTest, ANullEntrySelectsTheEmptyTextAndANullPositionIdles) {
  select(1, "aa");
  tickRuns(10);
  speechControl(sv, 4, 5);  // entry 5 is null
  ASSERT_NE(sv.textPos, nullptr);
  EXPECT_EQ(*sv.textPos, 0);

  sv.textPos = nullptr;
  SpeechVoice before = sv;
  tickRuns(10);
  EXPECT_TRUE(sameFrame(speechTarget(sv), speechTarget(before)));
  EXPECT_EQ(sv.countdown, before.countdown);
  EXPECT_EQ(sv.stepsLeft, before.stepsLeft);
}

// freq2 over an element that follows another: ranks 2 -> 2 blend linearly, 10 -> 2
// and 2 -> 10 along x^5 and x^0.2, and 2 -> 26 switches at once.
TEST_F(SpeechVoiceTest, BlendsFollowTheRankRatio) {
  struct Case {
    const char* text;
    int skip;      // Frames of the first element
    int frames;    // Frames of the second element
    double from;   // freq2 of the first element
    double to;     // freq2 of the second element
    double e;      // exponent of the blend; 0 for no blend
  } cases[] = {
      {"aaae", 45, 15, 880.0, 1780.0, 1.0},
      {"raa", 33, 45, 1180.0, 880.0, 5.0},
      {"aar", 45, 33, 880.0, 1180.0, 0.2},
      {"aab", 45, 36, 880.0, 760.0, 0.0},
  };
  for (const Case& c : cases) {
    SetUp();
    select(1, c.text);
    tickRuns(c.skip);
    const std::vector<double> f = tickFreq2(c.frames);
    for (int j = 0; j < c.frames; ++j) {
      const double x = static_cast<double>(c.frames - 1 - j) / c.frames;
      const double t = c.e == 0.0 ? 0.0 : std::pow(x, c.e);
      EXPECT_NEAR(f[j], c.to + (c.from - c.to) * t, 0.5) << c.text << " Frame " << j;
    }
  }
}

TEST_F(SpeechVoiceTest, FormantScaleMovesEveryResonatorButNoBandwidth) {
  const double tabled[7] = {270, 790, 880, 2500, 3200, 4000, 6000};
  struct Case {
    uint32_t value;
    double factor;
  } cases[] = {{64, 1.0}, {0, std::pow(2.0, -0.5)}, {127, std::pow(2.0, 63.0 / 128.0)}};
  double radius[7] = {};
  for (const Case& c : cases) {
    SetUp();
    speechControl(sv, 5, c.value);
    select(1, "aa");
    tickRuns(45);  // the element's own values in its last Frame
    for (int k = 0; k < 7; ++k) {
      const ResonatorTriple& t = speechTarget(sv).resonator[k];
      EXPECT_NEAR(frequencyOf(t) / (tabled[k] * c.factor), 1.0, 1e-4) << "resonator " << k << " at " << c.value;
      if (c.value == 64) radius[k] = poleRadiusOf(t);
      EXPECT_NEAR(poleRadiusOf(t), radius[k], 1e-6) << "resonator " << k << " at " << c.value;
    }
  }
}

TEST_F(SpeechVoiceTest, RenderRampsToTheTargetAndWritesBothSides) {
  select(1, "aa");
  speechTick(sv);
  std::vector<float> buffer(2 * 128);
  for (int i = 0; i < 128; ++i) {
    buffer[2 * i] = (i % 40) / 20.0f - 1.0f;
    buffer[2 * i + 1] = 7.0f;
  }
  const SpeechFrame before = sv.current;

  std::vector<float> untouched = buffer;
  speechRender(sv, buffer.data(), 0);
  EXPECT_EQ(buffer, untouched);
  EXPECT_TRUE(sameFrame(sv.current, before));

  speechRender(sv, buffer.data(), 128);
  const float* cur = &sv.current.resonator[0].a;
  const float* tgt = &speechTarget(sv).resonator[0].a;
  for (int v = 0; v < 25; ++v) EXPECT_NEAR(cur[v], tgt[v], 1e-5f * (1.0f + std::fabs(tgt[v]))) << v;
  float energy = 0.0f;
  for (int i = 0; i < 128; ++i) {
    EXPECT_EQ(buffer[2 * i], buffer[2 * i + 1]) << i;
    EXPECT_TRUE(std::isfinite(buffer[2 * i]));
    energy += buffer[2 * i] * buffer[2 * i];
  }
  EXPECT_GT(energy, 0.0f);
}

TEST_F(SpeechVoiceTest, NoiseIsLowPassedWithinUnitRange) {
  double sum = 0.0, lagProduct = 0.0, square = 0.0, last = 0.0;
  constexpr int kDraws = 200000;
  for (int i = 0; i < kDraws; ++i) {
    const double n = speechNoise(sv);
    ASSERT_LE(std::fabs(n), 1.0);
    sum += n;
    square += n * n;
    lagProduct += n * last;
    last = n;
  }
  EXPECT_NEAR(sum / kDraws, 0.0, 0.01);
  EXPECT_NEAR(lagProduct / square, 0.75, 0.02);  // one-pole memory of 0.75
}

}  // namespace
