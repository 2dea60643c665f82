/*
 * Exercises single oscillators without a voice or a song: make() builds one from parameter values,
 * render() runs it into a buffer, and the samples are checked against a reference formula, a
 * second oscillator or known numbers. What a buffer holds before the call matters, because the
 * modes add to it, multiply it, replace it or use it as modulator; an empty one gives the
 * oscillator by itself. Rendering advances the oscillator's phase and noise state, so tests that
 * compare two renders copy the oscillator first. The aux buses belong to the fixture and have to
 * be filled before an aux mode is rendered.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "tests/support/rate_fixture.h"
#include "synth/engine.h"
#include "synth/numeric.h"
#include "synth/oscillator.h"

using namespace orl::synth;

namespace {

// The values are passed to oscillatorSet() as the mode parameter, so their order has to match the
// oscillator's own numbering.
enum Mode { kOff = 0, kTriSaw, kPulse, kSine, kNoise, kFm, kAuxA, kAuxB };

// Oscillators need the rate constants and, for the aux modes, the two aux buses.
class OscillatorTest : public ::testing::Test {
 protected:
  // gtest builds a new fixture for each test, so bus contents written by one test don't reach the
  // next.
  void SetUp() override {
    state_ = std::make_unique<EngineState>();
  }

  AuxBuses aux() const { return AuxBuses{state_->auxBusA, state_->auxBusB}; }

  // An oscillator after voice init, set from the six parameter values.
  static Oscillator make(int mode, float color = 64, float level = 128, float basePitch = 60,
                         float ring = 0, float transpose = 64, float detune = 64, int seed = 0,
                         const RateConstants& rate = rate44100()) {
    // The pitch has to be in place before oscillatorSet(), which works the phase step out from it;
    // setting basePitch afterwards would leave the old step.
    Oscillator osc{};
    oscillatorReset(osc, seed);
    osc.basePitch = basePitch;
    // The order oscillatorSet() expects, which is not the order of make()'s arguments. 64 is the
    // neutral transpose and detune, and level is in 128ths: 128 is an amplitude of 1, 96 is 0.75.
    const float q[6] = {static_cast<float>(mode), ring, transpose, detune, color, level};
    oscillatorSet(osc, q, rate);
    return osc;
  }

  // The buffer comes in by value and is cut or padded with zeros to n, so the caller's copy stays
  // as it was. The oscillator is a reference and carries on where it stopped at the next call.
  std::vector<float> render(Oscillator& osc, int n, std::vector<float> buffer = {}) {
    buffer.resize(n, 0.0f);
    oscillatorRender(osc, buffer.data(), aux(), n);
    return buffer;
  }

  std::unique_ptr<EngineState> state_;
};

// The naive waveforms at t in [0, 1), with the colour point c.
double naiveTriSaw(double t, double c, double level) {
  // Rises from -level to level over [0, c) and falls back over [c, 1). With c = 0 the first branch
  // is never taken, so nothing is divided by zero and a pure falling saw remains.
  return t < c ? -level + 2.0 * level * t / c : level - 2.0 * level * (t - c) / (1.0 - c);
}
double naivePulse(double t, double c, double level) { return t < c ? level : -level; }

// Exact mean of a piecewise-linear naive wave over [end - d, end] (cycles, may wrap):
// split at every corner and take each piece's midpoint value.
template <typename Wave>
double intervalMean(Wave wave, double end, double d, double c, double level) {
  // d must be above 0. The start may be negative, as when end is 0, and the floor() below folds it
  // back into a cycle.
  const double start = end - d;
  std::vector<double> cuts{start, end};
  // Looks one cycle beyond either end so that no corner is missed. For [0.9, 1.2] and c = 0.5 only
  // 1.0 falls inside; a pulse of level 1 then gives (0.1 * -1 + 0.2 * 1) / 0.3 = 1/3.
  for (double k = std::floor(start) - 1; k <= std::ceil(end) + 1; k += 1.0) {
    for (double corner : {k, k + c}) {
      if (corner > start && corner < end) cuts.push_back(corner);
    }
  }
  std::sort(cuts.begin(), cuts.end());
  double sum = 0;
  for (size_t i = 0; i + 1 < cuts.size(); ++i) {
    // On a straight piece the midpoint value is the mean, and it never falls on a jump, where the
    // wave has two possible values.
    const double mid = 0.5 * (cuts[i] + cuts[i + 1]);
    sum += (cuts[i + 1] - cuts[i]) * wave(mid - std::floor(mid), c, level);
  }
  return sum / d;
}

TEST_F(OscillatorTest, PhaseStepFollowsPitch) {
  struct Case {
    float basePitch, transpose, detune;
    // In units of 1/2^32 cycle a sample: 12,740,060 / 2^32 * 44,100 is 130.81 Hz.
    int32_t step;
  } cases[] = {
      {60, 64, 64, 12740060},                 // pitch 60: middle-C step over 2
      {48, 76, 64, 12740060},                 // transpose adds to the note
      {72, 64, 64, 25480120},                 // an octave doubles the step
      {60, 64, 128, 13113372},                // detune 128 is half a semitone up
      {149, 64, 64, INT32_MIN},               // beyond the int32 range
      {200, 128, 128, INT32_MIN},
  };
  for (const Case& c : cases) {
    Oscillator osc = make(kSine, 64, 128, c.basePitch, 0, c.transpose, c.detune);
    // Ordinary steps may differ by one unit from rounding, but a step that doesn't fit must be
    // exactly INT32_MIN. Pitch 149 is the first whole pitch to overflow: 89 semitones above 60
    // make a step of about 2.18e9, over the limit of 2.147e9.
    EXPECT_NEAR(osc.phaseStep, c.step, c.step == INT32_MIN ? 0 : 1)
        << c.basePitch << " " << c.transpose << " " << c.detune;
  }
  EXPECT_EQ(make(kSine).phaseStep, 12740060);
}

TEST_F(OscillatorTest, NoiseFrequencyDependsOnTransposeOnly) {
  struct Case {
    float transpose, basePitch, frequency;
  } cases[] = {{0, 60, 0x1p-10f}, {64, 60, 0x1p-5f}, {64, 20, 0x1p-5f}, {128, 60, 1.0f}};
  // The exponent rises evenly with transpose, from -10 at 0 through -5 at 64 to 0 at 128. The row
  // with pitch 20 shows that the note has no influence.
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(make(kNoise, 0, 128, c.basePitch, 0, c.transpose).noiseFrequency, c.frequency);
  }
  // Half the sample rate doubles the value, 2^-5 to 2^-4, so the band stays at the same frequency
  // in Hz.
  EXPECT_FLOAT_EQ(make(kNoise, 0, 128, 60, 0, 64, 64, 0, rateConstants(22050)).noiseFrequency, 0x1p-4f);
}

TEST_F(OscillatorTest, SineAtPitch60MeasuresAt130Hz) {
  Oscillator osc = make(kSine);
  std::vector<float> out;
  // 344 blocks of 128 are just under a second, about 130 cycles. Rendering in blocks also brings
  // any phase error between calls into the measured pitch.
  for (int frame = 0; frame < 44100 / 128; ++frame) {
    float block[128] = {};
    oscillatorRender(osc, block, aux(), 128);
    out.insert(out.end(), block, block + 128);
  }
  double first = -1, last = -1;
  int crossings = 0;
  for (size_t i = 1; i < out.size(); ++i) {
    if (out[i - 1] < 0 && out[i] >= 0) {
      const double t = (i - 1) + out[i - 1] / (out[i - 1] - out[i]);
      if (first < 0) first = t;
      last = t;
      ++crossings;
    }
  }
  // Guards the division below, which needs at least two crossings, and rejects a render that is
  // mostly silent.
  ASSERT_GT(crossings, 100);
  EXPECT_NEAR((crossings - 1) / (last - first) * 44100.0, 130.81279, 0.005);
}

TEST_F(OscillatorTest, SineModeFollowsTheSineOfThePhase) {
  Oscillator osc = make(kSine, 0, 64);  // colour has no effect
  osc.phaseStep = 0x01000000;           // 256 samples a cycle
  const std::vector<float> out = render(osc, 512);
  for (int i = 0; i < 512; ++i) {
    EXPECT_NEAR(out[i], 0.5 * std::sin(2 * M_PI * (i % 256) / 256.0), 1e-4) << i;
  }
  // 512 steps of 2^24 add up to 2^33, exactly two turns of the 32-bit phase, so it is back at 0.
  EXPECT_EQ(osc.phase, 0u);
}

TEST_F(OscillatorTest, SinApproxValues) {
  // Positive arguments of any size fold onto the sine.
  for (float x = 0; x < 40; x += 0.01f) EXPECT_NEAR(sinApprox(x), std::sin(x), 2e-4) << x;
  for (float x = 0; x > -1.5707964f; x -= 0.01f) EXPECT_NEAR(sinApprox(x), std::sin(x), 2e-4) << x;
  // Negative remainders are not folded: the polynomial leaves [-1, 1] below -pi/2.
  struct Case {
    // Each row has its own tolerance because the polynomial grows steeply away from the sine. The
    // last row uses 0: -7 must give the very same float as -7 plus one cycle.
    float x, y, tolerance;
  } cases[] = {
      {-1.5707964f, -1.0f, 1e-3f}, {-3.1415927f, 0.0416f, 2e-3f}, {-4.712389f, 2.98f, 0.01f},
      {-6.283f, 25.3f, 0.1f},      {-6.2831855f, 0.0f, 1e-6f},    // a whole negative cycle is 0
      {-7.0f, sinApprox(-7.0f + 6.2831855f), 0},
  };
  for (const Case& c : cases) EXPECT_NEAR(sinApprox(c.x), c.y, c.tolerance) << c.x;
}

TEST_F(OscillatorTest, BoxFilteredWavesAreTheExactMeanOfTheNaiveWave) {
  struct Case {
    int mode;
    float color;
    double stepCycles;
    uint32_t startPhase;
  } cases[] = {
      {kTriSaw, 64, 0.25, 0},           {kTriSaw, 64, 0.0123, 0x12345600},
      {kTriSaw, 16, 0.3, 0},            {kTriSaw, 100, 0.3, 0xC0000000},
      {kTriSaw, 1, 0.05, 0},            {kTriSaw, 127, 0.05, 0x7FFFFE00},
      {kTriSaw, 0, 0.07, 0},            {kTriSaw, 40, 0.9, 0x40000000},
      {kTriSaw, 90, 0.61, 0x00000200},  {kPulse, 64, 0.25, 0},
      {kPulse, 64, 0.0123, 0x12345600}, {kPulse, 16, 0.3, 0},
      {kPulse, 100, 0.3, 0xC0000000},   {kPulse, 1, 0.05, 0},
      {kPulse, 127, 0.05, 0},           {kPulse, 40, 0.9, 0x40000000},
      {kPulse, 90, 0.61, 0x00000200},
  };
  for (const Case& c : cases) {
    // Level 96 is the 0.75 passed to the reference waves below.
    Oscillator osc = make(c.mode, c.color, 96);
    // Steps, colours and phases on the 23-bit grid, so the reference sees the same values.
    osc.phaseStep = static_cast<int32_t>(static_cast<uint32_t>(std::lround(c.stepCycles * 0x1p23)) << 9);
    osc.phase = c.startPhase;
    const double d = fracBits(static_cast<uint32_t>(osc.phaseStep));
    const double color = fracBits(osc.colorThreshold);
    // Copied before rendering, which moves osc.phase on.
    uint32_t phase = osc.phase;
    const std::vector<float> out = render(osc, 300);
    for (int i = 0; i < 300; ++i, phase += static_cast<uint32_t>(osc.phaseStep)) {
      // Each sample is the mean over the step that leads up to its phase, not the one after it, so
      // the first sample looks back into the end of the previous cycle.
      const double end = fracBits(phase);
      const double expected = c.mode == kTriSaw ? intervalMean(naiveTriSaw, end, d, color, 0.75)
                                                : intervalMean(naivePulse, end, d, color, 0.75);
      ASSERT_NEAR(out[i], expected, 2e-5) << "mode " << c.mode << " colour " << c.color << " step "
                                          << c.stepCycles << " sample " << i;
    }
  }
}

TEST_F(OscillatorTest, PulseSquareAtAQuarterCycleStep) {
  Oscillator osc = make(kPulse, 64, 128);
  osc.phaseStep = 0x40000000;
  const std::vector<float> out = render(osc, 8);
  // Sample 0 averages the last quarter of the previous cycle, which is low; samples 1 and 2 cover
  // the high half, 3 and 4 the low half. No window holds an edge, so the values are exact.
  const float expected[8] = {-1, 1, 1, -1, -1, 1, 1, -1};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i], expected[i]) << i;
}

TEST_F(OscillatorTest, Colour128ActsLikeColour0ButUndampsTheNoise) {
  const Oscillator top = make(kTriSaw, 128);
  EXPECT_EQ(top.colorThreshold, 0u);
  // Noise damping runs the other way from colour: 1 at colour 0 and 0 at 128. This is where colour
  // 128 stops behaving like 0.
  EXPECT_EQ(top.noiseDamping, 0.0f);
  EXPECT_EQ(make(kNoise, 0).noiseDamping, 1.0f);
  for (int mode : {kTriSaw, kPulse}) {
    Oscillator a = make(mode, 128, 100, 67), b = make(mode, 0, 100, 67);
    EXPECT_EQ(render(a, 400), render(b, 400)) << mode;
  }
  Oscillator pulse = make(kPulse, 128, 64);
  // With the threshold at 0 the pulse has no high part and stays at minus its level.
  for (float y : render(pulse, 400)) ASSERT_EQ(y, -0.5f);
  // A falling saw: every step inside a cycle goes down.
  Oscillator saw = make(kTriSaw, 128, 128, 60);
  const std::vector<float> out = render(saw, 300);
  int rises = 0;
  for (int i = 1; i < 300; ++i) rises += out[i] > out[i - 1];
  // A cycle at pitch 60 lasts about 337 samples, so 300 samples from phase 0 contain only the jump
  // up at the start.
  EXPECT_LE(rises, 1);
}

TEST_F(OscillatorTest, RenderingInPiecesMatchesOneCall) {
  for (int mode : {kTriSaw, kPulse, kSine, kNoise}) {
    for (float color : {0.0f, 30.0f, 64.0f, 120.0f}) {
      // `pieces` is copied before `whole` is rendered, so both start from the same state. At pitch
      // 95 a cycle is about 45 samples, and the 280 samples hold several corners.
      Oscillator whole = make(mode, color, 128, 95), pieces = whole;
      const std::vector<float> expected = render(whole, 280);
      std::vector<float> out(280, 0.0f);
      int at = 0;
      // The lengths add up to 280 and most are uneven, so the calls begin at irregular places in
      // the wave.
      for (int n : {1, 2, 5, 17, 128, 127}) {
        oscillatorRender(pieces, out.data() + at, aux(), n);
        at += n;
      }
      EXPECT_EQ(out, expected) << mode << " " << color;
      EXPECT_EQ(pieces.phase, whole.phase);
    }
  }
}

TEST_F(OscillatorTest, TinyStepsPlayTheNaiveWave) {
  // Pitch far below the audible range: a step below 2^9 has no 23-bit fraction.
  Oscillator tri = make(kTriSaw, 64, 128, -130, 0, 0);
  ASSERT_GT(tri.phaseStep, 0);
  ASSERT_LT(tri.phaseStep, 512);
  tri.phase = 0x40000000;  // halfway up the rise
  for (float y : render(tri, 128)) EXPECT_NEAR(y, 0.0f, 1e-5);
  Oscillator pulse = make(kPulse, 64, 128, -130, 0, 0);
  // 16 units before the middle of the cycle: steps of about 5 cross the falling edge within the
  // first few samples, so the block starts high and ends low.
  pulse.phase = 0x7FFFFFF0;
  const std::vector<float> out = render(pulse, 16);
  EXPECT_EQ(out.front(), 1.0f);
  EXPECT_EQ(out.back(), -1.0f);
}

TEST_F(OscillatorTest, ThresholdBelowTheFractionGridStaysFinite) {
  // Colour a hair above 0 leaves a threshold under 2^9 that reads as c = 0.
  Oscillator tiny = make(kTriSaw, 0, 128, 100), zero = tiny;
  // 256 is not zero as an integer but becomes 0 as a 23-bit fraction. A rise divided by that width
  // would give infinity or NaN, so the output has to be the same as with a threshold of 0.
  tiny.colorThreshold = 256;
  // About 33 samples make a cycle at pitch 100, so this passes the start of a cycle, where the
  // tiny threshold lies, well over a hundred times.
  const std::vector<float> out = render(tiny, 280 * 20);
  for (float y : out) ASSERT_TRUE(std::isfinite(y));
  EXPECT_EQ(out, render(zero, 280 * 20));
}

TEST_F(OscillatorTest, CombinesByAddingReplacingOrMultiplying) {
  for (int i = 0; i < 2 * kMaxFrameSize; ++i) {
    state_->auxBusA[i] = 0.25f * std::sin(0.1f * i);
    state_->auxBusB[i] = 0.5f * std::cos(0.07f * i);
  }
  std::vector<float> earlier(200);
  // Stands for what earlier oscillators left in the buffer. FM is not in the table below because
  // it reads this content as its modulator; it has its own tests.
  for (int i = 0; i < 200; ++i) earlier[i] = 0.4f * std::sin(0.05f * i) + 0.1f;
  struct Case {
    int mode;
    bool replaces;
  } cases[] = {{kTriSaw, false}, {kPulse, false}, {kSine, false}, {kNoise, false}, {kAuxA, true}, {kAuxB, true}};
  for (const Case& c : cases) {
    Oscillator alone = make(c.mode, 40, 100, 70), adding = alone, ringing = alone;
    // 3 has bit 0 set and must act like 1.
    ringing.ringMod = 3;  // only bit 0 counts
    const std::vector<float> own = render(alone, 200);
    const std::vector<float> combined = render(adding, 200, earlier);
    const std::vector<float> ring = render(ringing, 200, earlier);
    for (int i = 0; i < 200; ++i) {
      // The aux modes discard the earlier content even without ring modulation, whereas the others
      // add to it.
      ASSERT_EQ(combined[i], c.replaces ? own[i] : earlier[i] + own[i]) << c.mode << " " << i;
      ASSERT_EQ(ring[i], earlier[i] * own[i]) << c.mode << " " << i;
    }
  }
  Oscillator off = make(kOff, 40, 100, 70, 1);
  // Only the low three bits of the mode count, so 8 is Off. The ring flag set above must not
  // matter either: the buffer stays as it was and the phase doesn't move.
  off.mode = 8;  // masked to Off
  EXPECT_EQ(render(off, 200, earlier), earlier);
  EXPECT_EQ(off.phase, 0u);
}

TEST_F(OscillatorTest, AuxModesReadTheirOwnBus) {
  for (int i = 0; i < 2 * kMaxFrameSize; ++i) {
    // The bus holds two values a frame. They differ here so that a result made from only one of
    // them would be wrong.
    state_->auxBusA[i] = (i % 2) ? 0.25f : 0.5f;
    state_->auxBusB[i] = (i % 2) ? -0.125f : -0.375f;
  }
  Oscillator a = make(kAuxA, 64, 64), b = make(kAuxB, 64, 64);
  // The two values of a frame are summed, 0.5 + 0.25 = 0.75, then scaled by the level, 0.5, and by
  // 0.6.
  for (float y : render(a, 128)) EXPECT_FLOAT_EQ(y, 0.75f * 0.5f * 0.6f);
  for (float y : render(b, 128)) EXPECT_FLOAT_EQ(y, -0.5f * 0.5f * 0.6f);
}

TEST_F(OscillatorTest, RingModulationOnTheFirstOscillatorIsSilence) {
  // Both buses are filled so that the silence of the aux modes comes from the multiplication and
  // not from empty input.
  for (int i = 0; i < 2 * kMaxFrameSize; ++i) state_->auxBusA[i] = state_->auxBusB[i] = 0.5f;
  for (int mode = kTriSaw; mode <= kAuxB; ++mode) {
    Oscillator osc = make(mode, 40, 128, 64, 1);
    // The first oscillator finds a buffer of zeros, and multiplying by it gives zero in every
    // mode. A negative zero also passes, as it compares equal.
    for (float y : render(osc, 256)) ASSERT_EQ(y, 0.0f) << mode;
  }
}

TEST_F(OscillatorTest, RingModulatedTriSawMultipliesTheFirstOscillator) {
  Oscillator first = make(kSine, 64, 128, 60), second = make(kTriSaw, 30, 100, 79, 1);
  // Taken before the first render, so the separate runs start from the same phases as the pair in
  // the voice.
  Oscillator firstAlone = first, secondAlone = second;
  secondAlone.ringMod = 0;
  std::vector<float> voice = render(first, 256);
  voice = render(second, 256, voice);
  const std::vector<float> a = render(firstAlone, 256), b = render(secondAlone, 256);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(voice[i], a[i] * b[i]) << i;
}

TEST_F(OscillatorTest, FmWithoutModulatorIsAPlainSine) {
  Oscillator fm = make(kFm, 64, 96);
  fm.phaseStep = 0x01000000;
  // FM reads its modulator from the buffer, and the zeros that render() fills in add nothing to
  // the phase.
  const std::vector<float> out = render(fm, 512);
  for (int i = 0; i < 512; ++i) EXPECT_NEAR(out[i], 0.75 * std::sin(2 * M_PI * (i % 256) / 256.0), 5e-4) << i;
}

TEST_F(OscillatorTest, FmWithAFullNegativeModulatorSpikesBeyondItsLevel) {
  Oscillator modulator = make(kSine, 64, 128, 60), fm = make(kFm, 64, 64, 67);
  std::vector<float> voice(1024, 0.0f);
  oscillatorRender(modulator, voice.data(), aux(), 1024);
  // Saved because the FM oscillator overwrites its modulator in the buffer, and the loop below
  // needs both.
  const std::vector<float> modulation = voice;
  oscillatorRender(fm, voice.data(), aux(), 1024);
  float peak = 0;
  for (int i = 0; i < 1024; ++i) {
    // A modulator of -0.25 moves the phase back by a quarter cycle, -pi/2 at most. Above that the
    // argument stays where sinApprox() follows the sine; below it the polynomial may leave [-1,
    // 1], which gives the spikes.
    if (modulation[i] > -0.25f) {
      ASSERT_LE(std::fabs(voice[i]), 0.5f + 1e-3f) << i;
    }
    peak = std::max(peak, std::fabs(voice[i]));
  }
  EXPECT_GT(peak, 2.0f);  // four times the level and more
}

TEST_F(OscillatorTest, SecondFmTakesTheFirstFmOutputAsModulator) {
  Oscillator one = make(kSine, 64, 64, 60), two = make(kFm, 64, 40, 72), three = make(kFm, 64, 100, 55);
  // Each copy is for a single render: one that had already been used would start at a later phase
  // and differ for that reason alone.
  Oscillator twoAlone = two, threeOnSum = three;
  std::vector<float> voice = render(one, 256);
  const std::vector<float> first = voice;
  voice = render(two, 256, voice);
  const std::vector<float> second = voice;
  voice = render(three, 256, voice);
  // The second FM replaced the buffer: only its output reaches the third.
  const std::vector<float> secondAlone = render(twoAlone, 256, first);
  EXPECT_EQ(second, secondAlone);
  std::vector<float> sum(256);
  for (int i = 0; i < 256; ++i) sum[i] = first[i] + second[i];
  // Shows that the test can tell the two cases apart: had the second FM added to the buffer, the
  // third would have been modulated by this sum.
  EXPECT_NE(render(threeOnSum, 256, sum), voice);
  Oscillator threeAgain = make(kFm, 64, 100, 55);
  EXPECT_EQ(render(threeAgain, 256, second), voice);
}

TEST_F(OscillatorTest, NoiseRestartRepeatsAndSeedsDiffer) {
  std::vector<float> bySeed[3];
  for (int k = 0; k < 3; ++k) {
    Oscillator osc = make(kNoise, 90, 128, 60, 0, 64, 64, k);
    bySeed[k] = render(osc, 500);
    render(osc, 300);  // the state moves on across Frames
    // Reset puts the noise and phase back to the start for the seed but keeps the parameters, as
    // oscillatorSet() is not called again before the next render.
    oscillatorReset(osc, k);
    EXPECT_EQ(render(osc, 500), bySeed[k]) << k;
  }
  EXPECT_NE(bySeed[0], bySeed[1]);
  EXPECT_NE(bySeed[1], bySeed[2]);
  EXPECT_NE(bySeed[0], bySeed[2]);
}

TEST_F(OscillatorTest, NoiseAtColour0IsWhite) {
  Oscillator osc = make(kNoise, 0, 64);
  const std::vector<float> out = render(osc, 100000);
  double sum = 0, squares = 0, lag = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    // Level 64 limits the noise to 0.5, and the small leak described below lifts it slightly over
    // that.
    ASSERT_LT(std::fabs(out[i]), 0.6f);
    sum += out[i];
    squares += out[i] * out[i];
    if (i) lag += out[i] * out[i - 1];
  }
  EXPECT_NEAR(sum / out.size(), 0.0, 0.01);
  // Uniform on [-0.5, 0.5) plus the band-pass leak f * high, about (1 + f)^2 the power.
  EXPECT_NEAR(squares / out.size(), 0.25 / 3 * (1 + 0x1p-5) * (1 + 0x1p-5), 0.002);
  // White noise has no link between neighbouring samples, so their mean product is close to 0; a
  // low-passed noise would give a clearly positive one.
  EXPECT_NEAR(lag / out.size(), 0.0, 0.003);
}

TEST_F(OscillatorTest, ResonantNoiseStaysBoundedAtTheHighestBand) {
  // Colour 128 is an undamped resonator; at the top transpose it still must not blow up.
  for (float color : {100.0f, 127.0f, 128.0f}) {
    Oscillator osc = make(kNoise, color, 128, 60, 0, 128, 128);
    // One oscillator runs through all 256,000 samples, almost 6 s at 44.1 kHz, so a resonance that
    // grows slowly has time to overflow.
    for (int frame = 0; frame < 2000; ++frame) {
      const std::vector<float> out = render(osc, 128);
      for (float y : out) ASSERT_TRUE(std::isfinite(y)) << color;
    }
  }
}

}  // namespace
