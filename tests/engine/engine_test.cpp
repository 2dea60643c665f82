// Engine state, rate constants, the Frame cycle and the level meters.
#include <gtest/gtest.h>

#include <array>
#include <cfenv>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine_fixture.h"
#include "player/worker_pool.h"
#include "synth/seed_clock.h"

using namespace orl::synth;

namespace {

TEST(RateConstants, FrameSizeIsTheCeilingOfTheScaledRate) {
  struct Case {
    int32_t rate;
    int32_t frameSize;
  } cases[] = {{44100, 128}, {48000, 140}, {22050, 64}, {96000, 279}, {96468, 280}, {1, 1}, {32000, 93}};
  for (const Case& c : cases) {
    Engine e({defaultPatch()}, c.rate);
    EXPECT_EQ(engineFrameSize(e.get()), c.frameSize) << c.rate;
    EXPECT_EQ(e.s().sampleRate, c.rate);
    EXPECT_EQ(e.s().rate.frameSizeInverse, 1.0f / static_cast<float>(c.frameSize)) << c.rate;
  }
}

TEST(RateConstants, RatesOutsideTheSupportedRangeAreClamped) {
  struct Case {
    int32_t rate;
    int32_t stored;
    int32_t frameSize;
  } cases[] = {{0, 1, 1}, {-44100, 1, 1}, {96469, 96468, 280}, {192000, 96468, 280}};
  for (const Case& c : cases) {
    Engine e({defaultPatch()}, c.rate);
    EXPECT_EQ(e.s().sampleRate, c.stored) << c.rate;
    EXPECT_EQ(e.s().rate.frameSize, c.frameSize) << c.rate;
    std::vector<float> out(2 * 600, 1.0f);
    engineRender(e.get(), out.data(), 600, nullptr, 0);  // must stay inside the Frame buffers
  }
}

// The engine's own 2^x equals the C library's, rounded to float, wherever it answers
// by itself; the library answers at the ends. A stride through the floats keeps the
// test short (the sweep over every float in range found no difference either).
TEST(Numeric, Exp2SetEqualsTheLibrarysExp2RoundedToFloat) {
  auto library = [](float x) { return static_cast<float>(std::exp2(static_cast<double>(x))); };
#ifdef __GLIBC__
  for (uint32_t sign : {0u, 0x80000000u}) {
    for (uint32_t bits = 0; bits <= 0x43000000u; bits += 997) {
      const float x = bitsFloat(sign | bits);
      if (!(x >= -149.0f && x <= 127.0f)) continue;
      ASSERT_EQ(floatBits(exp2Set(x)), floatBits(library(x))) << x;
    }
  }
#endif
  for (float x : {0.0f, 1.0f, -1.0f, 0.5f, 127.0f, -126.0f, -149.0f, -149.5f, -150.0f, 127.5f, 128.0f, -1000.0f}) {
    EXPECT_EQ(floatBits(exp2Set(x)), floatBits(library(x))) << x;
  }
  EXPECT_TRUE(std::isnan(exp2Set(std::nanf(""))));
}

TEST(RateConstants, MiddleCAndFiltersAt44100) {
  Engine e({defaultPatch()}, 44100);
  // The oscillator's step at transpose 0 is round(2^0 * middleCPhaseStep).
  const RateConstants& rate = e.s().rate;
  EXPECT_EQ(roundToInt(exp2Set(0.0f) * rate.middleCPhaseStep), 12740060);
  EXPECT_EQ(rate.rateRatio, 1.0f);
  EXPECT_EQ(rate.dcPole, 1.0f - 126.0f / 44100.0f);
  EXPECT_NEAR(rate.sin150, std::sin(2.0 * M_PI * 150.0 / 44100.0), 1e-6);
  EXPECT_NEAR(rate.cos150, std::cos(2.0 * M_PI * 150.0 / 44100.0), 1e-6);
}

TEST(EngineInit, StartsFromAKnownStateWhateverTheBlockHeld) {
  std::vector<uint8_t> bank = buildBank({defaultPatch()});
  auto state = std::make_unique<EngineState>();
  std::memset(static_cast<void*>(state.get()), 0xA5, sizeof(EngineState));
  engineInit(state.get(), bank.data(), 44100, kFreeSeed);
  const EngineState& s = *state;
  EXPECT_EQ(engineStateSize(), sizeof(EngineState));
  EXPECT_EQ(s.patchBank, bank.data());
  EXPECT_EQ(s.runningStatus, 0);
  EXPECT_EQ(s.noteOnCounter, 0u);
  EXPECT_EQ(s.frameSamplesLeft, 0);
  EXPECT_EQ(s.meterMode, 0);
  for (int v = 0; v < kVoiceCount; ++v) EXPECT_EQ(s.voiceChannel[v], -1) << v;
  for (int c = 0; c < kChannelCount; ++c) {
    EXPECT_EQ(s.channelControls[c].program, 0) << c;
    for (int k = 0; k < 6; ++k) EXPECT_EQ(s.channelControls[c].controllers[k], 0) << c << " cc" << k + 1;
    EXPECT_EQ(s.channelControls[c].controllers[6], 127) << c;
    EXPECT_EQ(s.channelLastVoice[c], 0) << c;
    EXPECT_EQ(s.channels[c].chorus.lineL, s.channelDelayLines[c][0]);
    EXPECT_EQ(s.channels[c].chorus.lineR, s.channelDelayLines[c][1]);
    EXPECT_EQ(s.channels[c].chorus.mask, 2047);
    EXPECT_EQ(s.channelLevels[c][0], 0.0f);
  }
  EXPECT_EQ(s.globalDelay.lineL, s.globalDelayLines[0]);
  EXPECT_EQ(s.globalDelay.lineR, s.globalDelayLines[1]);
  EXPECT_EQ(s.globalDelay.mask, 32767);
  EXPECT_EQ(s.mainLevels[0], 0.0f);
  int32_t counts[17];
  engineGetVoiceCounts(&s, counts);
  for (int32_t n : counts) EXPECT_EQ(n, 0);
  int32_t programs[16];
  engineGetPrograms(&s, programs);
  for (int32_t p : programs) EXPECT_EQ(p, 0);
  EXPECT_EQ(engineSpeechVoice(state.get()), &state->speechVoice);
}

// Every stage with memory of its own: chorus in both orders, channel compressors of
// both detectors, sends into the reverb, the delay and an aux bus that a channel takes
// back, the master compressor and the global delay.
std::vector<float> renderEveryStage(EngineState* state, int threads) {
  PatchDesc chorused = defaultPatch();
  chorused.voice[kOsc1Mode] = 3;
  chorused.channel[kChChorusAmount] = 100;
  chorused.channel[kChChorusFeedback] = 90;
  chorused.channel[kChChorusDepth] = 60;
  chorused.channel[kChCompressorMode] = 2;  // RMS
  chorused.channel[kChCompressorLookahead] = 3;
  chorused.channel[kChReverbSend] = 90;
  chorused.channel[kChAuxSendA] = 80;
  PatchDesc returning = defaultPatch();
  returning.channel[kChFxOrder] = 1;
  returning.channel[kChChorusAmount] = 20;
  returning.channel[kChCompressorMode] = 1;  // peak
  returning.channel[kChCompressorStereo] = 1;
  returning.channel[kChAuxReturnA] = 100;
  returning.channel[kChDelaySend] = 100;
  const std::vector<uint8_t> bank = buildBank({chorused, returning});
  WorkerPool pool;
  workerPoolSetThreads(pool, threads);
  engineSetExecutor(state, EngineExecutor{workerPoolExecute, &pool, workerPoolThreads(pool)});
  engineInit(state, bank.data(), 44100, fixedSeed(7));
  state->aheadMinVoiceFrames = 0;  // with threads, every batch goes ahead
  std::array<uint8_t, kGlobalParamsBytes> globals = defaultGlobals();
  globals[kGDelayAmount] = 100;
  globals[kGDelayFeedback] = 100;
  globals[kGCompressorMode] = 2;
  globals[kGCompressorLookahead] = 5;
  engineSetGlobals(state, globals.data());
  const uint8_t notes[] = {0xC1, 1, 0x90, 48, 100, 0x90, 55, 90, 0x91, 60, 110, 0xFD};
  engineProcessEvents(state, notes);
  std::vector<float> out(2 * 128 * 40);
  engineRender(state, out.data(), 128 * 20, nullptr, 0);
  const uint8_t offs[] = {0x80, 48, 0, 0x81, 60, 0, 0xFD};
  engineProcessEvents(state, offs);
  engineRender(state, out.data() + 2 * 128 * 20, 128 * 20, nullptr, 0);
  engineSetExecutor(state, EngineExecutor{});
  return out;
}

// engineInit leaves some memory for the blocks to clear when they first run, and each
// Frame's buffers unwritten: nothing the block held before, nor an earlier song's
// lines, may reach the output.
TEST(EngineInit, RendersTheSameWhateverTheBlockHeld) {
  auto zeroed = std::make_unique<EngineState>();
  const std::vector<float> expected = renderEveryStage(zeroed.get(), 1);
  for (const int threads : {1, 2}) {
    for (const int fill : {0xFF, 0xA5, 0x7F}) {
      auto state = std::make_unique<EngineState>();
      std::memset(static_cast<void*>(state.get()), fill, sizeof(EngineState));
      const std::vector<float> first = renderEveryStage(state.get(), threads);
      EXPECT_EQ(std::memcmp(first.data(), expected.data(), sizeof(float) * expected.size()), 0)
          << "fill " << fill << ", " << threads << " threads";
      // Again on the same block, whose lines now hold the first render's sound.
      const std::vector<float> again = renderEveryStage(state.get(), threads);
      EXPECT_EQ(std::memcmp(again.data(), expected.data(), sizeof(float) * expected.size()), 0)
          << "fill " << fill << ", " << threads << " threads, second render";
    }
  }
}

TEST(EngineInit, WithoutABankNotesAreIgnoredAndFramesStillRender) {
  auto state = std::make_unique<EngineState>();
  engineInit(state.get(), nullptr, 44100, kFreeSeed);
  const uint8_t events[] = {0x90, 60, 100, 0xC1, 3, 0xFD};
  engineProcessEvents(state.get(), events);
  EXPECT_EQ(state->voiceChannel[0], -1);
  EXPECT_EQ(state->channelControls[1].program, 3);
  std::vector<float> out(2 * 256, 1.0f);
  engineRender(state.get(), out.data(), 256, nullptr, 0);
  EXPECT_EQ(state->frameSamplesLeft, 0);
}

TEST(EngineRender, ZeroSamplesStartsNoFrame) {
  Engine e({defaultPatch()});
  e.s().mainLevels[0] = e.s().mainLevels[1] = 1.0f;
  float sentinel[4] = {7.0f, 7.0f, 7.0f, 7.0f};
  engineRender(e.get(), sentinel, 0, nullptr, 0);
  engineRender(e.get(), sentinel, 0, sentinel + 2, 1);
  EXPECT_EQ(e.s().frameSamplesLeft, 0);
  EXPECT_EQ(e.s().mainLevels[0], 1.0f);  // no Frame, no meter decay
  for (float f : sentinel) EXPECT_EQ(f, 7.0f);
}

TEST(EngineRender, FramesStartOnlyWhenASampleIsNeeded) {
  Engine e({defaultPatch()});
  struct Step {
    int32_t request;
    int32_t leftAfter;
  } steps[] = {{1, 127}, {126, 1}, {1, 0}, {300, 84}, {84, 0}, {128, 0}, {129, 127}};
  std::vector<float> out(2 * 300);
  for (const Step& st : steps) {
    engineRender(e.get(), out.data(), st.request, nullptr, 0);
    EXPECT_EQ(e.s().frameSamplesLeft, st.leftAfter) << st.request;
  }
}

// A running engine: globals set, notes on several channels including the speech
// channel, and non-zero meter levels that decay with every rendered sample frame.
void startSong(Engine& e) {
  const std::array<uint8_t, 23> globals = defaultGlobals();
  engineSetGlobals(e.get(), globals.data());
  engineSetMeterMode(e.get(), 0);
  e.send({0x90, 60, 100, 64, 90, 0x95, 48, 127, 0x9F, 67, 80, 0xB5, 1, 90});
  e.s().mainLevels[0] = 1.0f;
  e.s().mainLevels[1] = 0.5f;
  for (int c = 0; c < kChannelCount; ++c) e.s().channelLevels[c][0] = 1.0f;
}

TEST(EngineRender, OutputDoesNotDependOnHowRequestsAreSplit) {
  const int total = 300;
  Engine whole({defaultPatch()}, 44100, fixedSeed(12345));
  startSong(whole);
  std::vector<float> expected(2 * total);
  engineRender(whole.get(), expected.data(), total, nullptr, 0);

  const std::vector<std::vector<int>> splits = {{100, 200}, {1, 127, 128, 44}, {299, 1}, {7, 0, 93, 0, 200}};
  for (const std::vector<int>& split : splits) {
    Engine pieces({defaultPatch()}, 44100, fixedSeed(12345));
    startSong(pieces);
    std::vector<float> got(2 * total, -3.0f);
    float* at = got.data();
    for (int k : split) {
      engineRender(pieces.get(), at, k, nullptr, 0);
      at += 2 * k;
    }
    EXPECT_EQ(std::memcmp(got.data(), expected.data(), sizeof(float) * got.size()), 0) << split.size();
    EXPECT_EQ(pieces.s().frameSamplesLeft, whole.s().frameSamplesLeft);
    EXPECT_EQ(pieces.s().mainLevels[0], whole.s().mainLevels[0]);
    EXPECT_EQ(pieces.s().mainLevels[1], whole.s().mainLevels[1]);
    EXPECT_LT(pieces.s().mainLevels[0], 1.0f);  // three Frames were rendered
    for (int c = 0; c < kChannelCount; ++c) EXPECT_EQ(pieces.s().channelLevels[c][0], whole.s().channelLevels[c][0]);
  }
}

// The Frame meters all channels and the main bus side by side; each level must be what
// the one-buffer meter gives on that buffer from the level before the Frame.
TEST(EngineRender, PeakMetersOfAFrameEqualTheMeterOfEachBuffer) {
  Engine e({defaultPatch()}, 44100, fixedSeed(7));
  startSong(e);
  std::vector<float> out(2 * 128);
  for (int frame = 0; frame < 6; ++frame) {
    float channels[kChannelCount][2];
    float main[2] = {e.s().mainLevels[0], e.s().mainLevels[1]};
    std::memcpy(channels, e.s().channelLevels, sizeof channels);
    engineRender(e.get(), out.data(), 128, nullptr, 0);
    int sounding = 0;
    for (int c = 0; c < kChannelCount; ++c) {
      if (e.s().channelLevels[c][0] == 0.0f && e.s().channelLevels[c][1] == 0.0f) continue;  // silent: cleared
      updateLevelMeter(e.s(), e.s().channelFrames[c], 128, channels[c]);
      EXPECT_EQ(floatBits(e.s().channelLevels[c][0]), floatBits(channels[c][0])) << frame << " " << c;
      EXPECT_EQ(floatBits(e.s().channelLevels[c][1]), floatBits(channels[c][1])) << frame << " " << c;
      ++sounding;
    }
    EXPECT_GE(sounding, 3) << frame;
    updateLevelMeter(e.s(), e.s().mainBus, 128, main);
    EXPECT_EQ(floatBits(e.s().mainLevels[0]), floatBits(main[0])) << frame;
    EXPECT_EQ(floatBits(e.s().mainLevels[1]), floatBits(main[1])) << frame;
  }
}

// Marks the rest of the current Frame in mainBus so that the copy-out can be traced.
float markLeft(int i) { return static_cast<float>(i) + 0.25f; }
float markRight(int i) { return -static_cast<float>(i) - 0.5f; }

void markFrame(EngineState& s) {
  for (int i = 0; i < kMaxFrameSize; ++i) {
    s.mainBus[2 * i] = markLeft(i);
    s.mainBus[2 * i + 1] = markRight(i);
  }
}

TEST(EngineRender, InterleavedOrSplitOutputReplacesOrAdds) {
  struct Case {
    bool split;
    int32_t add;
  } cases[] = {{false, 0}, {false, 1}, {true, 0}, {true, 1}};
  const int k = 5;
  for (const Case& c : cases) {
    Engine e({defaultPatch()});
    float dummy[2];
    engineRender(e.get(), dummy, 1, nullptr, 0);  // start a Frame, deliver its first sample
    markFrame(e.s());
    std::vector<float> left(2 * k + 1, 10.0f);
    std::vector<float> right(k + 1, 20.0f);
    engineRender(e.get(), left.data(), k, c.split ? right.data() : nullptr, c.add);
    for (int i = 0; i < k; ++i) {
      const float l = markLeft(1 + i);
      const float r = markRight(1 + i);
      if (c.split) {
        EXPECT_EQ(left[i], c.add ? 10.0f + l : l) << i;
        EXPECT_EQ(right[i], c.add ? 20.0f + r : r) << i;
      } else {
        EXPECT_EQ(left[2 * i], c.add ? 10.0f + l : l) << i;
        EXPECT_EQ(left[2 * i + 1], c.add ? 10.0f + r : r) << i;
      }
    }
    // Nothing past the request is touched.
    EXPECT_EQ(left[c.split ? k : 2 * k], 10.0f);
    EXPECT_EQ(right[k], 20.0f);
  }
}

TEST(EngineRender, APieceAcrossAFrameBoundaryContinuesInTheNextFrame) {
  Engine e({defaultPatch()});
  float dummy[2];
  engineRender(e.get(), dummy, 1, nullptr, 0);
  markFrame(e.s());
  std::vector<float> left(130, 0.0f), right(130, 0.0f);
  engineRender(e.get(), left.data(), 130, right.data(), 0);
  for (int i = 0; i < 127; ++i) {
    ASSERT_EQ(left[i], markLeft(1 + i)) << i;
    ASSERT_EQ(right[i], markRight(1 + i)) << i;
  }
  EXPECT_EQ(e.s().frameSamplesLeft, 125);
  // The new Frame was rendered afresh, not left over from the marks.
  EXPECT_NE(left[127], markLeft(0));
}

TEST(FrameStart, FreesVoicesWhoseAmplitudeEnvelopeHasEnded) {
  Engine e({defaultPatch()});
  e.send({0x93, 60, 100, 62, 100});
  ASSERT_EQ(e.countOn(3), 2);
  e.send({0x83, 60, 0});  // released, and its envelope has run out
  e.s().voices[0].env[0].state = kEnvOff;
  float out[2];
  engineRender(e.get(), out, 1, nullptr, 0);
  EXPECT_EQ(e.s().voiceChannel[0], -1);
  EXPECT_EQ(e.s().voices[0].note, 60);  // freed, not reset
  EXPECT_EQ(e.s().channelLastVoice[3], 1);
}

TEST(FrameStart, ChannelWithoutVoicesReadsZeroLevels) {
  Engine e({defaultPatch()});
  for (int c = 0; c < kChannelCount; ++c) e.s().channelLevels[c][0] = e.s().channelLevels[c][1] = 0.75f;
  float out[2];
  engineRender(e.get(), out, 1, nullptr, 0);
  for (int c = 0; c < kChannelCount; ++c) {
    float l = -1.0f, r = -1.0f;
    engineGetChannelLevels(e.get(), c, &l, &r);
    EXPECT_EQ(l, 0.0f) << c;
    EXPECT_EQ(r, 0.0f) << c;
  }
}

TEST(LevelMeter, PeakHoldDecaysOnEverySampleFrame) {
  Engine e({defaultPatch()});
  std::vector<float> buffer(2 * 128, 0.0f);
  buffer[0] = 1.0f;
  buffer[1] = -0.5f;
  float levels[2] = {0.0f, 0.0f};
  updateLevelMeter(e.s(), buffer.data(), 1, levels);
  EXPECT_EQ(levels[0], 0.9999f);
  EXPECT_EQ(levels[1], 0.5f * 0.9999f);
  updateLevelMeter(e.s(), buffer.data() + 2, 127, levels);
  float expected = 0.9999f;
  for (int i = 0; i < 127; ++i) expected *= 0.9999f;
  EXPECT_EQ(levels[0], expected);

  // The decay applies right after a new peak too, and a smaller sample does not lift it.
  float seq[6] = {0.5f, 0.0f, 0.3f, 0.0f, 0.6f, 0.0f};
  float held[2] = {0.0f, 0.0f};
  updateLevelMeter(e.s(), seq, 3, held);
  EXPECT_EQ(held[0], 0.6f * 0.9999f);
  float twoSteps[2] = {0.0f, 0.0f};
  updateLevelMeter(e.s(), seq, 2, twoSteps);
  EXPECT_EQ(twoSteps[0], 0.5f * 0.9999f * 0.9999f);
}

TEST(LevelMeter, MeanSquareReplacesTheLevel) {
  Engine e({defaultPatch()});
  engineSetMeterMode(e.get(), 1);
  EXPECT_EQ(e.s().meterMode, 1);
  std::vector<float> buffer(2 * 128);
  for (int i = 0; i < 128; ++i) {
    buffer[2 * i] = (i & 1) ? 0.5f : -0.5f;
    buffer[2 * i + 1] = 0.25f;
  }
  float levels[2] = {7.0f, 7.0f};
  updateLevelMeter(e.s(), buffer.data(), 128, levels);
  EXPECT_EQ(levels[0], 0.25f);
  EXPECT_EQ(levels[1], 0.0625f);
}

// The mean square is taken when asked for: of the last Frame the caller received, and
// 0 for a channel that had no voice in it.
TEST(LevelMeter, MeanSquareIsOfTheLastFrame) {
  Engine e({defaultPatch()}, 44100, fixedSeed(5));
  const std::array<uint8_t, 23> globals = defaultGlobals();
  engineSetGlobals(e.get(), globals.data());
  engineSetMeterMode(e.get(), 1);
  e.send({0x92, 60, 100});
  std::vector<float> out(2 * 128 * 3);
  engineRender(e.get(), out.data(), 128 * 3, nullptr, 0);
  float expected[2] = {0.0f, 0.0f};
  updateLevelMeter(e.s(), out.data() + 2 * 128 * 2, 128, expected);
  float left = -1.0f, right = -1.0f;
  engineGetMainLevels(e.get(), &left, &right);
  EXPECT_GT(left, 0.0f);
  EXPECT_EQ(left, expected[0]);
  EXPECT_EQ(right, expected[1]);
  engineGetChannelLevels(e.get(), 2, &left, &right);
  EXPECT_GT(left, 0.0f);
  engineGetChannelLevels(e.get(), 3, &left, &right);
  EXPECT_EQ(left, 0.0f);
  EXPECT_EQ(right, 0.0f);
}

TEST(NumericMode, EntriesComputeToNearestAndRestoreTheCaller) {
  // 22051 Hz: 64.0029 + 0.5 rounds to 65 to nearest, to 64 toward zero.
  std::vector<uint8_t> bank = buildBank({defaultPatch()});
  auto state = std::make_unique<EngineState>();
  std::fesetround(FE_TOWARDZERO);
  engineInit(state.get(), bank.data(), 22051, kFreeSeed);  // runs in the caller's mode
  EXPECT_EQ(state->rate.frameSize, 64);
  const uint8_t reset[] = {0xFF, 0xFD};
  engineProcessEvents(state.get(), reset);  // the reset runs in the engine's mode
  EXPECT_EQ(std::fegetround(), FE_TOWARDZERO);
  EXPECT_EQ(state->rate.frameSize, 65);
  float out[2 * 70];
  engineRender(state.get(), out, 70, nullptr, 0);
  EXPECT_EQ(std::fegetround(), FE_TOWARDZERO);
  EXPECT_EQ(state->frameSamplesLeft, 60);
  std::fesetround(FE_TONEAREST);
}

}  // namespace
