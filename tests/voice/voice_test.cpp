#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "synth/params.h"
#include "synth/voice.h"
#include "tests/support/rate_fixture.h"

using namespace orl::synth;

namespace {

using Params = std::array<float, kVoiceParamCount>;

// The parameter defaults: oscillator 1 a full-level triangle, envelope 1 instant
// attack with sustain 128 and amplify 128, filters and distortion off.
Params defaultParams() {
  Params p{};
  for (const ParamInfo& info : voiceParamTable()) p[info.index] = info.defaultValue;
  return p;
}

class VoiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    params = defaultParams();
  }

  Voice fresh() {
    Voice v{};
    voiceInit(v, kFreeSeed);
    return v;
  }

  // Note on as the engine does it: parameters first.
  void noteOn(Voice& v, int note, int velocity = 100) {
    voiceSetParameters(v, params.data(), rate44100());
    voiceNoteOn(v, note, velocity, rate44100());
  }

  // One Frame of the engine's cycle for a single voice; the channel buffer is cleared
  // first unless `accumulate`. Returns the interleaved Frame.
  std::vector<float> frame(Voice& v, bool accumulate = false, const Params* with = nullptr) {
    const int n = rate44100().frameSize;
    if (!accumulate) clearChannel();
    voiceSetParameters(v, with ? with->data() : params.data(), rate44100());
    voiceTick(v, rate44100());
    voiceRender(v, voiceBuffer1(*engine), voiceBuffer2(*engine), AuxBuses{engine->auxBusA, engine->auxBusB},
                engine->channelBuffer, n, rate44100(), testLanes());
    return std::vector<float>(engine->channelBuffer, engine->channelBuffer + 2 * n);
  }

  void clearChannel() {
    for (float& x : engine->channelBuffer) x = 0.0f;
  }

  // Left side of `frames` Frames, guard removed.
  std::vector<float> renderLeft(Voice& v, int frames) {
    std::vector<float> out;
    for (int f = 0; f < frames; ++f) {
      const std::vector<float> buf = frame(v);
      for (size_t i = 0; i < buf.size(); i += 2) out.push_back(buf[i] - kGuard);
    }
    return out;
  }

  HeapEngine engine;
  Params params;
};

TEST_F(VoiceTest, FilterRoutingSelectsSingleParallelOrSerial) {
  struct Case {
    float value;
    int32_t routing;
  } cases[] = {{0, 0}, {1, 1}, {2, 2}, {2.4f, 2}, {3, 3}, {64, 64}, {128, 128}};
  for (const Case& c : cases) {
    Voice v = fresh();
    params[kFilterRouting] = c.value;
    voiceSetParameters(v, params.data(), rate44100());
    EXPECT_EQ(v.filterRouting, c.routing) << c.value;
  }
}

TEST_F(VoiceTest, RoutingOneAndThreeUpwardRenderInSeries) {
  // Filter 1 low-pass, filter 2 band-pass with different settings and an uneven
  // balance, so every routing sounds different unless it is the same path.
  params[kOsc1Mode] = 2;  // Pulse, rich in harmonics
  params[kFilter1Mode] = 1;
  params[kFilter1Cutoff] = 80;
  params[kFilter1Resonance] = 60;
  params[kFilter2Mode] = 2;
  params[kFilter2Cutoff] = 60;
  params[kFilter2Resonance] = 30;
  params[kFilterBalance] = 40;
  auto render = [&](float routing) {
    params[kFilterRouting] = routing;
    Voice v = fresh();
    noteOn(v, 57);
    return renderLeft(v, 3);
  };
  const std::vector<float> serial = render(1);
  for (float r : {3.0f, 4.0f, 17.0f, 100.0f, 127.0f, 128.0f}) EXPECT_EQ(render(r), serial) << r;
  EXPECT_NE(render(0), serial);
  EXPECT_NE(render(2), serial);
  EXPECT_NE(render(0), render(2));

  // Single is filter 1 alone: the same as Serial with filter 2 off.
  const std::vector<float> single = render(0);
  params[kFilter2Mode] = 0;
  EXPECT_EQ(render(1), single);
}

TEST_F(VoiceTest, ParallelBalanceExtremesSelectOneFilter) {
  params[kOsc1Mode] = 2;
  params[kFilter1Mode] = 1;
  params[kFilter1Cutoff] = 70;
  params[kFilter2Mode] = 3;
  params[kFilter2Cutoff] = 90;
  params[kFilter2Resonance] = 40;
  auto render = [&](float routing, float balance) {
    params[kFilterRouting] = routing;
    params[kFilterBalance] = balance;
    Voice v = fresh();
    noteOn(v, 64);
    return renderLeft(v, 3);
  };
  // Balance 0: filter 2 weighs 0, the result is filter 1 alone.
  EXPECT_EQ(render(2, 0), render(0, 64));
  // Balance 128: filter 1 weighs 0; compare with filter 2's settings in filter 1.
  const std::vector<float> second = render(2, 128);
  params[kFilter1Mode] = 3;
  params[kFilter1Cutoff] = 90;
  params[kFilter1Resonance] = 40;
  EXPECT_EQ(second, render(0, 64));
}

TEST_F(VoiceTest, ParallelWithBothFiltersOffDoublesTheOscillators) {
  auto render = [&](float routing) {
    params[kFilterRouting] = routing;
    Voice v = fresh();
    noteOn(v, 60);
    return renderLeft(v, 4);
  };
  const std::vector<float> single = render(0);
  const std::vector<float> parallel = render(2);
  float peak = 0.0f;
  for (size_t i = 0; i < single.size(); ++i) {
    // The DC blocker's guard rounding is not scale-exact, hence the tolerance.
    EXPECT_NEAR(parallel[i], 2.0f * single[i], 1e-6f) << i;
    peak = std::max(peak, std::fabs(single[i]));
  }
  EXPECT_GT(peak, 0.5f);
}

TEST_F(VoiceTest, FilterBalanceGains) {
  struct Case {
    float balance, gain1, gain2;
  } cases[] = {
      {64, 1.0f, 1.0f},
      {0, 1.0f, 0.0f},
      {128, 0.0f, 1.0f},
      {32, 1.0f, 0.5f},
      {96, 0.5f, 1.0f},
      {63.7f, 1.0f - (63.7f - 64.0f) / 64.0f, 1.0f},  // rounds to 0: filter 1 above 1
      {63.4f, 1.0f, 1.0f + (63.4f - 64.0f) / 64.0f},
  };
  for (const Case& c : cases) {
    Voice v = fresh();
    params[kFilterBalance] = c.balance;
    voiceSetParameters(v, params.data(), rate44100());
    EXPECT_EQ(v.filter1Gain, c.gain1) << c.balance;
    EXPECT_EQ(v.filter2Gain, c.gain2) << c.balance;
  }
  EXPECT_NEAR(1.0f - (63.7f - 64.0f) / 64.0f, 1.0f + 0.3f / 64.0f, 1e-7f);
}

TEST_F(VoiceTest, PanningIsEqualPower) {
  struct Case {
    float panning, left, right;
  } cases[] = {{0, 1.0f, 0.0f}, {128, 0.0f, 1.0f}, {64, 0.70710677f, 0.70710677f}, {32, 0.8660254f, 0.5f}};
  for (const Case& c : cases) {
    Voice v = fresh();
    params[kPanning] = c.panning;
    voiceSetParameters(v, params.data(), rate44100());
    EXPECT_EQ(v.panLeft, c.left) << c.panning;
    EXPECT_EQ(v.panRight, c.right) << c.panning;
  }
  // Rendered: hard left leaves only the guard on the right.
  params[kPanning] = 0;
  Voice v = fresh();
  noteOn(v, 60);
  frame(v);
  const std::vector<float> buf = frame(v);
  float leftPeak = 0.0f;
  for (size_t i = 0; i < buf.size(); i += 2) {
    EXPECT_EQ(buf[i + 1], kGuard) << i;
    leftPeak = std::max(leftPeak, std::fabs(buf[i]));
  }
  EXPECT_GT(leftPeak, 0.5f);
}

TEST_F(VoiceTest, TransposeSetsEveryOscillatorsBasePitch) {
  Voice v = fresh();
  params[kTranspose] = 76;
  noteOn(v, 48);
  for (const Oscillator& osc : v.osc) EXPECT_EQ(osc.basePitch, 60.0f);
  params[kTranspose] = 52;
  voiceSetParameters(v, params.data(), rate44100());
  for (const Oscillator& osc : v.osc) EXPECT_EQ(osc.basePitch, 36.0f);
  // The phase step follows the new pitch in the same call.
  Voice ref = fresh();
  params[kTranspose] = 64;
  noteOn(ref, 36);
  EXPECT_EQ(v.osc[0].phaseStep, ref.osc[0].phaseStep);
}

TEST_F(VoiceTest, RetriggerFreeKeepsPhasesAndLevels) {
  params[kRetriggerMode] = 0;
  params[kEnv1Attack] = 64;
  Voice v = fresh();
  noteOn(v, 60);
  for (int f = 0; f < 10; ++f) frame(v);
  voiceNoteOff(v);
  frame(v);
  const uint32_t phase = v.osc[0].phase;
  const float level = v.env[0].level;
  const float amplitude = v.amplitude;
  ASSERT_NE(phase, 0u);
  ASSERT_GT(level, 0.0f);
  EXPECT_EQ(v.env[0].state, kEnvRelease);
  noteOn(v, 60);
  EXPECT_EQ(v.osc[0].phase, phase);
  EXPECT_EQ(v.env[0].level, level);
  EXPECT_EQ(v.env[0].state, kEnvAttack);
  EXPECT_EQ(v.env[1].state, kEnvAttack);
  EXPECT_EQ(v.amplitude, amplitude);
  EXPECT_EQ(v.gate, 1);
  // The next tick attacks from the level it had.
  frame(v);
  EXPECT_EQ(v.env[0].level, level + 2.0f);
}

TEST_F(VoiceTest, RetriggerResetPhaseRestartsOscillatorsOnly) {
  for (float mode : {1.0f, 3.0f, 7.0f}) {  // any value but 0 and 2 acts as 1
    params[kRetriggerMode] = mode;
    params[kEnv1Attack] = 64;
    Voice v = fresh();
    noteOn(v, 60);
    for (int f = 0; f < 10; ++f) frame(v);
    const float level = v.env[0].level;
    const float amplitude = v.amplitude;
    const float low = v.osc[0].noiseLow;
    noteOn(v, 67);
    for (const Oscillator& osc : v.osc) EXPECT_EQ(osc.phase, 0u) << mode;
    EXPECT_EQ(v.env[0].level, level) << mode;
    EXPECT_EQ(v.amplitude, amplitude) << mode;
    EXPECT_EQ(v.osc[0].noiseLow, low) << mode;
    EXPECT_EQ(v.dcBlocker.xL, 0.0f);
    EXPECT_EQ(v.dcBlocker.yL, 0.0f);
  }
}

TEST_F(VoiceTest, RetriggerRestartStartsFromSilenceAndRepeatsNoise) {
  params[kRetriggerMode] = 2;
  params[kOsc1Mode] = 4;  // noise
  params[kOsc1Color] = 40;
  params[kOsc2Mode] = 4;
  params[kOsc2Level] = 64;
  params[kFilter1Mode] = 6;
  params[kFilter1Cutoff] = 90;
  params[kFilter1Resonance] = 50;
  params[kDistortionMode] = 4;  // decimator: has memory too
  params[kDistortionParam1] = 80;
  Voice v = fresh();
  noteOn(v, 60);
  const std::vector<float> first = renderLeft(v, 2);
  EXPECT_EQ(first[0], 0.0f);  // gain 0 at the first sample, ramping up over the Frame
  EXPECT_EQ(v.amplitude, 1.0f);
  for (int f = 0; f < 5; ++f) frame(v);
  voiceNoteOff(v);
  frame(v);
  noteOn(v, 60);
  EXPECT_EQ(v.amplitude, 0.0f);
  EXPECT_EQ(v.env[0].level, 0.0f);
  EXPECT_EQ(v.env[1].level, 0.0f);
  EXPECT_EQ(renderLeft(v, 2), first);

  // ResetPhase does not restart the noise generators.
  params[kRetriggerMode] = 1;
  Voice w = fresh();
  noteOn(w, 60);
  const std::vector<float> once = renderLeft(w, 2);
  noteOn(w, 60);
  EXPECT_NE(renderLeft(w, 2), once);
}

TEST_F(VoiceTest, SilentAmplitudeEnvelopeRendersOnlyTheGuard) {
  params[kEnv1Amplify] = 0;
  params[kEnv1Release] = 0;
  Voice v = fresh();
  noteOn(v, 60);
  for (int f = 0; f < 20; ++f) {
    if (f == 10) voiceNoteOff(v);
    const std::vector<float> buf = frame(v);
    if (v.env[0].state == kEnvOff) break;  // the engine would free it now
    for (float x : buf) ASSERT_EQ(x, kGuard) << "frame " << f;
  }
  EXPECT_EQ(v.env[0].state, kEnvOff);
}

TEST_F(VoiceTest, EachVoiceLeavesOneGuardInEverySample) {
  params[kEnv1Amplify] = 0;
  Voice quiet[3] = {fresh(), fresh(), fresh()};
  for (Voice& q : quiet) noteOn(q, 60);
  clearChannel();
  for (Voice& q : quiet) frame(q, true);
  for (int i = 0; i < 2 * rate44100().frameSize; ++i) ASSERT_EQ(engine->channelBuffer[i], 3.0f * kGuard) << i;

  // A sounding voice between two silent ones: its own output plus 2 g.
  const Params silent = params;
  params[kEnv1Amplify] = 128;
  Voice loud = fresh();
  noteOn(loud, 60);
  Voice alone = loud;
  const std::vector<float> solo = frame(alone);
  clearChannel();
  frame(quiet[0], true, &silent);
  frame(loud, true);
  frame(quiet[1], true, &silent);
  for (int i = 0; i < 2 * rate44100().frameSize; ++i) {
    ASSERT_NEAR(engine->channelBuffer[i], solo[i] + 2.0f * kGuard, 1e-7f) << i;
  }
}

TEST_F(VoiceTest, GainRampsLinearlyTowardsTheEnvelope) {
  params[kEnv1Attack] = 64;  // +2 per Frame
  Voice v = fresh();
  noteOn(v, 60);
  frame(v);
  EXPECT_EQ(v.env[0].output, 2.0f);
  EXPECT_EQ(v.amplitudeStep, (2.0f / 128.0f) / 128.0f);
  EXPECT_EQ(v.amplitude, 2.0f / 128.0f);
  for (int f = 1; f < 64; ++f) frame(v);
  EXPECT_EQ(v.env[0].state, kEnvDecay);
  EXPECT_EQ(v.amplitude, 1.0f);
  // Amplify scales the envelope output, and so the gain.
  params[kEnv1Amplify] = 32;
  voiceSetParameters(v, params.data(), rate44100());
  voiceTick(v, rate44100());
  EXPECT_EQ(v.amplitudeStep, (0.25f - 1.0f) / 128.0f);
}

TEST_F(VoiceTest, VelocityAloneChangesNothing) {
  Voice soft = fresh();
  Voice hard = fresh();
  noteOn(soft, 60, 1);
  noteOn(hard, 60, 127);
  EXPECT_EQ(soft.velocity, 1.0f);
  EXPECT_EQ(hard.velocity, 127.0f);
  EXPECT_EQ(renderLeft(soft, 3), renderLeft(hard, 3));
}

TEST_F(VoiceTest, InitResetsBlocksButKeepsNoteState) {
  Voice v = fresh();
  params[kFilter1Mode] = 1;
  params[kDistortionMode] = 4;
  params[kDistortionParam1] = 100;
  noteOn(v, 70, 90);
  for (int f = 0; f < 4; ++f) frame(v);
  const float amplitude = v.amplitude;
  voiceInit(v, kFreeSeed);
  EXPECT_EQ(v.note, 70);
  EXPECT_EQ(v.velocity, 90.0f);
  EXPECT_EQ(v.gate, 1);
  EXPECT_EQ(v.amplitude, amplitude);
  EXPECT_EQ(v.env[0].state, kEnvOff);
  EXPECT_EQ(v.osc[0].phase, 0u);
  EXPECT_EQ(v.osc[1].noiseSeed, 0xBAADF00Du);
  EXPECT_EQ(v.filter[0].low, 0.0f);
  EXPECT_EQ(v.filter[0].stride, 1);
  EXPECT_EQ(v.distortion.holdPhase, 0u);
  EXPECT_EQ(v.dcBlocker.yL, 0.0f);
}

// Frequency from linearly interpolated upward zero crossings.
double measureFrequency(const std::vector<float>& s, size_t from, size_t to) {
  double first = -1.0, last = -1.0;
  int count = 0;
  for (size_t i = from + 1; i < to; ++i) {
    if (s[i - 1] < 0.0f && s[i] >= 0.0f) {
      const double t = (i - 1) + s[i - 1] / (double(s[i - 1]) - s[i]);
      if (first < 0.0) first = t;
      last = t;
      ++count;
    }
  }
  return count > 1 ? (count - 1) * 44100.0 / (last - first) : 0.0;
}

float peakIn(const std::vector<float>& s, size_t from, size_t to) {
  float peak = 0.0f;
  for (size_t i = from; i < to; ++i) peak = std::max(peak, std::fabs(s[i]));
  return peak;
}

TEST_F(VoiceTest, MiddleNoteSoundsAt130HzWithItsEnvelope) {
  params[kOsc1Mode] = 3;  // sine
  params[kEnv1Attack] = 64;  // 64 Frames to full level
  params[kEnv1Release] = 64;
  Voice v = fresh();
  noteOn(v, 60);
  const int held = 300;  // Frames before note off
  std::vector<float> out;
  int endFrame = -1;
  for (int f = 0; f < 2000 && endFrame < 0; ++f) {
    if (f == held) voiceNoteOff(v);
    const std::vector<float> buf = frame(v);
    if (v.env[0].state == kEnvOff) endFrame = f;
    for (size_t i = 0; i < buf.size(); i += 2) out.push_back(buf[i] - kGuard);
  }
  const size_t n = 128;
  EXPECT_NEAR(measureFrequency(out, 100 * n, held * n), 130.81279, 0.01);

  // Linear attack over 64 Frames, then full level, panned to the middle (the DC
  // blocker costs about 1% at 130 Hz).
  const float pan = 0.70710677f;
  EXPECT_NEAR(peakIn(out, 31 * n, 33 * n), 0.5f * pan, 0.02f);
  EXPECT_NEAR(peakIn(out, 100 * n, 110 * n), pan, 0.01f);
  EXPECT_LT(peakIn(out, 0, 4 * n), 0.07f * pan);

  // Release 64: factor 1 - 2^-5.5 per Frame; ends when 128 * factor^k reaches 2^-13.
  const double factor = 1.0 - std::exp2(-11.0 * 64.0 / 128.0);
  const int expectedFrames = static_cast<int>(std::ceil(std::log(0x1p-20) / std::log(factor)));
  EXPECT_NEAR(endFrame - held, expectedFrames, 1);
  const size_t releaseStart = held * n;
  const double at300 = peakIn(out, releaseStart + 299 * n, releaseStart + 301 * n) / pan;
  EXPECT_NEAR(20.0 * std::log10(at300), 20.0 * 300 * std::log10(factor), 1.0);
}

TEST_F(VoiceTest, DistortionRunsOnTheVoiceSignal) {
  // Clip at drive 64 with level 32 turns the triangle into a square of +-0.25. At
  // 4186 Hz the DC blocker barely tilts it: the mean magnitude is close to the peak
  // (a triangle's would be half of it).
  params[kDistortionMode] = 2;
  params[kDistortionDrive] = 128;
  params[kDistortionParam1] = 32;
  Voice v = fresh();
  noteOn(v, 120);
  const std::vector<float> out = renderLeft(v, 20);
  const size_t from = 10 * 128;
  const float peak = peakIn(out, from, out.size());
  double mean = 0.0;
  for (size_t i = from; i < out.size(); ++i) mean += std::fabs(out[i]);
  mean /= static_cast<double>(out.size() - from);
  EXPECT_NEAR(peak, 0.25f * 0.70710677f, 0.01f);
  EXPECT_GT(mean, 0.75 * peak);
}

}  // namespace

namespace {

// The mix of a voice into its channel, sample by sample: x = signal * amplitude, each
// side gets x * pan + guard, and the amplitude takes one step after each sample.
// Held amplitudes (steps too small to move them), moving ones and signed zeros, over
// lengths with and without a remainder of four, added into a channel or written.
TEST(VoiceMix, GivesTheBitsOfOneSampleAtATime) {
  struct Case {
    float amplitude, step;
  } cases[] = {{0.5f, 0.0f}, {0.5f, 1e-12f}, {0.7f, -0.001f}, {-0.0f, 0.0f}, {0.0f, -0.0f}, {0.25f, 0.25f / 128.0f}};
  for (const Case& c : cases) {
    for (const int n : {1, 4, 7, 128, 281}) {
      for (const bool add : {false, true}) {
        Voice v{};
        v.amplitude = c.amplitude;
        v.amplitudeStep = c.step;
        v.panLeft = 0.6f;
        v.panRight = -0.8f;
        std::vector<float> signal(n), out(2 * n), expected(2 * n);
        for (int i = 0; i < n; ++i) signal[i] = std::sin(0.37f * static_cast<float>(i)) * (i % 5 == 0 ? -1.0f : 1.0f);
        for (int i = 0; i < 2 * n; ++i) out[i] = expected[i] = 0.01f * static_cast<float>(i % 13);
        float amplitude = c.amplitude;
        for (int i = 0; i < n; ++i) {
          const float x = signal[i] * amplitude;
          const float l = x * v.panLeft + kGuard;
          const float r = x * v.panRight + kGuard;
          expected[2 * i] = add ? expected[2 * i] + l : l;
          expected[2 * i + 1] = add ? expected[2 * i + 1] + r : r;
          amplitude += c.step;
        }
        if (add) {
          voiceMix(v, signal.data(), out.data(), n);
        } else {
          voiceMixTerms(v, signal.data(), out.data(), n);
        }
        EXPECT_EQ(std::memcmp(out.data(), expected.data(), sizeof(float) * out.size()), 0)
            << c.amplitude << " + " << c.step << ", " << n << (add ? " added" : " written");
        EXPECT_EQ(std::memcmp(&v.amplitude, &amplitude, sizeof amplitude), 0) << c.amplitude << " + " << c.step;
      }
    }
  }
}

}  // namespace
