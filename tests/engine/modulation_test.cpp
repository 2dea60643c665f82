// Parameter evaluation: patch bytes plus modulation routes, clamped to 0..128.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "engine_fixture.h"
#include "synth/modulation.h"

using namespace orl::synth;

namespace {

constexpr int kVoiceDest = kFilter1Cutoff;           // a voice parameter
constexpr int kChannelDest = kChVolume;              // a channel parameter
// Voice and channel parameters share one destination byte: a voice parameter is addressed by its
// own index, a channel parameter by 59 plus its index.
constexpr int kChannelDestByte = 59 + kChannelDest;  // its destination number

// The default base byte of 64 is halfway through 0..128, so a route can move the parameter by up
// to 64 either way before the clamp takes effect.
PatchDesc patchWithRoutes(std::vector<ModRouteDesc> routes, uint8_t voiceByte = 64, uint8_t channelByte = 64) {
  PatchDesc p = defaultPatch();
  p.voice[kVoiceDest] = voiceByte;
  p.channel[kChannelDest] = channelByte;
  p.routes = std::move(routes);
  return p;
}

// Engine with one voice (voice 0) allocated on channel 0 playing `note`.
struct OneVoice {
  explicit OneVoice(const PatchDesc& patch, int note = 60) : e({patch}) {
    e.send({0x90, static_cast<uint8_t>(note), 100});
  }
  // Evaluates afresh on each call, because tests write controllers and envelope outputs after the
  // note on has already filled the voice's values.
  float voiceValue(int index = kVoiceDest) {
    evaluateVoiceParams(e.s(), 0);
    return e.s().voiceParamValues[0][index];
  }
  float channelValue(int index = kChannelDest) {
    evaluateChannelParams(e.s(), 0);
    return e.s().channelParamValues[0][index];
  }
  Engine e;
};

TEST(Modulation, WithoutRoutesTheBytesPassUnchanged) {
  PatchDesc p = defaultPatch();
  for (int i = 0; i < kVoiceParamCount; ++i) p.voice[i] = static_cast<uint8_t>(i * 4 + 11);
  for (int i = 0; i < kChannelParamCount; ++i) p.channel[i] = static_cast<uint8_t>(255 - i * 3);
  OneVoice one(p);
  evaluateVoiceParams(one.e.s(), 0);
  evaluateChannelParams(one.e.s(), 0);
  for (int i = 0; i < kVoiceParamCount; ++i) EXPECT_EQ(one.e.s().voiceParamValues[0][i], float(i * 4 + 11)) << i;
  // Parameters that no route reaches are not clamped, even above 128.
  for (int i = 0; i < kChannelParamCount; ++i) EXPECT_EQ(one.e.s().channelParamValues[0][i], float(255 - i * 3)) << i;
}

// The amount byte is centred on 64: the factor is (amount - 64) / 64, from -1 at 0 to 63/64 at
// 127. Byte 0 with controller and amount 127 gives 127 * 63 / 64 = 125.015625; from byte 64 the
// same route would reach 189.015625 and stops at 128.
TEST(Modulation, AmountScalesTheSourceAndTheSumIsClamped) {
  struct Case {
    uint8_t byte;
    uint8_t amount;
    uint8_t controller;
    float expected;
  } cases[] = {
      {64, 64, 127, 64.0f},      {64, 0, 127, 0.0f},        {100, 0, 27, 73.0f},
      {0, 127, 127, 125.015625f}, {64, 127, 127, 128.0f},    {10, 96, 64, 42.0f},
      {200, 64, 127, 128.0f},     // a reached parameter is clamped even when the route adds 0
  };
  for (const Case& c : cases) {
    OneVoice one(patchWithRoutes({{kSrcController1, c.amount, kVoiceDest}, {kSrcController1, c.amount, kChannelDestByte}},
                                 c.byte, c.byte));
    one.e.s().channelControls[0].controllers[0] = c.controller;
    EXPECT_EQ(one.voiceValue(), c.expected) << int(c.byte) << " " << int(c.amount);
    EXPECT_EQ(one.channelValue(), c.expected) << int(c.byte) << " " << int(c.amount);
  }
}

// Controller 64 at amount 127 adds 64 * 63 / 64 = 63, which must land in one family only.
// Destinations 88, 200 and 255 must leave both parameters at their byte.
TEST(Modulation, DestinationsSelectTheFamily) {
  struct Case {
    uint8_t destination;
    float voice;    // value of the voice parameter kVoiceDest
    float channel;  // value of the channel parameter kChannelDest
  } cases[] = {
      {kVoiceDest, 64.0f + 63.0f, 64.0f},
      {kChannelDestByte, 64.0f, 64.0f + 63.0f},
      {88, 64.0f, 64.0f},
      {200, 64.0f, 64.0f},
      {255, 64.0f, 64.0f},
  };
  for (const Case& c : cases) {
    OneVoice one(patchWithRoutes({{kSrcController1, 127, c.destination}}));
    one.e.s().channelControls[0].controllers[0] = 64;
    EXPECT_EQ(one.voiceValue(), c.voice) << int(c.destination);
    EXPECT_EQ(one.channelValue(), c.channel) << int(c.destination);
    // Nothing else moved.
    for (int i = 0; i < kVoiceParamCount; ++i) {
      if (i == kVoiceDest) continue;
      EXPECT_EQ(one.e.s().voiceParamValues[0][i], float(defaultPatch().voice[i])) << i;
    }
  }
}

// The key value is 2 * (note - 48), so note 48 is neutral at any amount. Note 60 at amount 127
// adds 24 * 63 / 64 = 23.625, and note 0 at amount 80 subtracts 96 * 0.25 = 24.
TEST(Modulation, KeyTrackingForEverySourceFrom12Up) {
  struct Case {
    int note;
    uint8_t amount;
    float expected;  // from a byte of 64
  } cases[] = {{48, 0, 64.0f}, {48, 127, 64.0f}, {60, 127, 64.0f + 23.625f}, {112, 96, 128.0f},
               {112, 80, 64.0f + 32.0f}, {0, 80, 64.0f - 24.0f}, {0, 127, 0.0f}};
  for (const Case& c : cases) {
    OneVoice one(patchWithRoutes({{kSrcKey, c.amount, kVoiceDest}}), c.note);
    // Changing the route in place lets one engine serve all 244 source values. This relies on
    // evaluation reading the route from the bank bytes each time.
    uint8_t* sourceByte = one.e.bankBytes() + 4 + kPatchHeaderBytes;  // the only route's source
    // The counter is an int because a uint8_t would wrap from 255 to 0 and never leave the loop.
    for (int source = 12; source <= 255; ++source) {
      *sourceByte = static_cast<uint8_t>(source);
      ASSERT_EQ(one.voiceValue(), c.expected) << "note " << c.note << " source " << source;
    }
  }
}

// With base byte 0, each result is half its source: velocity 100 gives 50. The first LFO at -8
// gives -4, which clamps to 0. Controller 7 is not written below, so its 63.5 depends on the
// engine starting it at 127.
TEST(Modulation, EachSourceReadsItsOwnValue) {
  struct Case {
    uint8_t source;
    float expected;  // byte 0, amount 96 (factor 0.5)
  } cases[] = {
      {kSrcVelocity, 50.0f}, {1, 5.0f}, {2, 10.0f}, {6, 30.0f}, {kSrcController7, 63.5f},
      {kSrcEnv1, 20.0f},     {kSrcEnv2, 30.0f},     {kSrcLfo1, 0.0f}, {kSrcLfo2, 60.0f},
  };
  for (const Case& c : cases) {
    OneVoice one(patchWithRoutes({{c.source, 96, kVoiceDest}}, 0));
    EngineState& s = one.e.s();
    for (int k = 0; k < 6; ++k) s.channelControls[0].controllers[k] = static_cast<uint8_t>(10 * (k + 1));
    s.voices[0].velocity = 100.0f;
    s.voices[0].env[0].output = 40.0f;
    s.voices[0].env[1].output = 60.0f;
    s.voices[0].lfo[0].output = -8.0f;
    s.voices[0].lfo[1].output = 120.0f;
    EXPECT_EQ(one.voiceValue(), c.expected) << int(c.source);
  }
}

// From byte 100, adding first is cut to 128 and then falls to 78, while subtracting first passes
// through 50 and returns to 100. A single clamp on the final sum would give 100 for both orders.
TEST(Modulation, RoutesApplyInOrderAndClampAtEachStep) {
  // Controller 1 = 64 with amount 114 adds +50; controller 2 = 50 with amount 0 adds -50.
  const ModRouteDesc plus = {kSrcController1, 114, kVoiceDest};
  const ModRouteDesc minus = {2, 0, kVoiceDest};
  struct Case {
    std::vector<ModRouteDesc> routes;
    float expected;
  } cases[] = {{{plus, minus}, 78.0f}, {{minus, plus}, 100.0f}, {{minus, minus, plus}, 50.0f}};
  for (const Case& c : cases) {
    OneVoice one(patchWithRoutes(c.routes, 100));
    one.e.s().channelControls[0].controllers[0] = 64;
    one.e.s().channelControls[0].controllers[1] = 50;
    EXPECT_EQ(one.voiceValue(), c.expected);
  }
}

// The sign bit picks the bound: -0, -inf and a negative NaN become +0, while +inf and a positive
// NaN become 128. Comparing bits matters because an ordinary float comparison would accept -0
// where +0 is required.
TEST(Modulation, ClampWorksOnTheBitPatterns) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float in;
    float out;
  } cases[] = {
      {-0.0f, 0.0f},   {0.0f, 0.0f},        {-1e-30f, 0.0f}, {-inf, 0.0f},   {-nan, 0.0f},
      {128.0f, 128.0f}, {128.00002f, 128.0f}, {inf, 128.0f},  {nan, 128.0f},  {1e-40f, 1e-40f},
      {127.99999f, 127.99999f},
  };
  for (const Case& c : cases) {
    const float got = clampParameter(c.in);
    EXPECT_EQ(floatBits(got), floatBits(c.out)) << c.in;
  }
  // Through a route: an envelope output that is not finite lands on a bound.
  struct Source {
    float value;
    float expected;
  } sources[] = {{inf, 128.0f}, {-inf, 0.0f}, {nan, 128.0f}, {-nan, 0.0f}};
  for (const Source& src : sources) {
    // The source is scaled by 63/64 and added to 64 before the clamp. Infinities and NaNs survive
    // that arithmetic, and their sign then chooses the bound.
    OneVoice one(patchWithRoutes({{kSrcEnv1, 127, kVoiceDest}}));
    one.e.s().voices[0].env[0].output = src.value;
    EXPECT_EQ(floatBits(one.voiceValue()), floatBits(src.expected)) << src.value;
  }
}

// Velocity and envelopes belong to voices, so a channel route needs a voice to read them from.
// Both routes have factor 0.5 on a base byte of 0, which makes each result half its source.
TEST(Modulation, ChannelSourcesComeFromTheChannelsLatestVoice) {
  PatchDesc p = patchWithRoutes({{kSrcVelocity, 96, kChannelDestByte}, {kSrcEnv1, 96, 59 + kChReverbSend}}, 0, 0);
  p.channel[kChReverbSend] = 0;
  Engine e({p});
  EngineState& s = e.s();
  // After initialisation voice 0 stands in for every channel.
  s.voices[0].velocity = 40.0f;
  evaluateChannelParams(s, 4);
  EXPECT_EQ(s.channelParamValues[4][kChannelDest], 20.0f);

  // The second note reuses status 0x94 by MIDI running status. Voice 1's velocity of 80 gives 40,
  // where voice 0's 100 would give 50.
  e.send({0x94, 60, 100, 62, 80});  // voices 0 and 1; voice 1 is the latest
  s.voices[1].env[0].output = 12.0f;
  evaluateChannelParams(s, 4);
  EXPECT_EQ(s.channelParamValues[4][kChannelDest], 40.0f);
  EXPECT_EQ(s.channelParamValues[4][kChReverbSend], 6.0f);

  // Still voice 1 after it has been freed, and after it moved to another channel.
  e.send({0xB4, 120, 0});
  evaluateChannelParams(s, 4);
  EXPECT_EQ(s.channelParamValues[4][kChannelDest], 40.0f);
  // Voice 1 gets velocity 126 here, so channel 4 now reads 63, although the note belongs to
  // channel 5.
  e.send({0x95, 70, 127, 72, 126});  // channel 5 takes voices 0 and 1
  ASSERT_EQ(s.voiceChannel[1], 5);
  evaluateChannelParams(s, 4);
  EXPECT_EQ(s.channelParamValues[4][kChannelDest], 63.0f);
}

// Only voice 0 is allocated, so voice 5 must be skipped. Neither a byte nor the clamp can yield
// -7, so finding it again shows that nothing was written.
TEST(Modulation, FreeVoicesAreNotEvaluated) {
  OneVoice one(patchWithRoutes({}));
  EngineState& s = one.e.s();
  s.voiceParamValues[5][kVoiceDest] = -7.0f;
  evaluateVoiceParams(s, 5);
  EXPECT_EQ(s.voiceParamValues[5][kVoiceDest], -7.0f);
}

TEST(Modulation, NoteOnEvaluatesWithThePreviousNoteThenTheFrameCatchesUp) {
  PatchDesc p = patchWithRoutes({{kSrcKey, 127, kVoiceDest}}, 0);
  // With one voice of polyphony the second note has to take over voice 0. The key value is 24 for
  // note 60 and 48 for note 72, which tells the old note from the new.
  p.maxPolyphony = 1;
  Engine e({p});
  e.send({0x90, 60, 100});
  e.send({0x90, 72, 100});  // takes over voice 0, which still holds note 60 when evaluated
  EXPECT_EQ(e.s().voiceParamValues[0][kVoiceDest], 24.0f * 63.0f / 64.0f);
  e.s().voices[0].env[0].state = kEnvAttack;  // keep it sounding across the Frame start
  float out[2];
  // One sample is enough, because the parameters are evaluated at the start of the Frame, before
  // its audio is complete.
  engineRender(e.get(), out, 1, nullptr, 0);
  EXPECT_EQ(e.s().voiceParamValues[0][kVoiceDest], 48.0f * 63.0f / 64.0f);
}

// A controller event leaves the parameters at their old value of 0 until rendering starts a Frame;
// then 64 * 63 / 64 gives 63 on channel 0.
TEST(Modulation, ControllerChangesArriveAtTheNextFrameStart) {
  const PatchDesc p = patchWithRoutes({{kSrcController1, 127, kVoiceDest}, {kSrcController1, 127, kChannelDestByte}}, 0, 0);
  Engine e({p});
  e.send({0x90, 60, 100});
  e.s().voices[0].env[0].state = kEnvAttack;
  e.send({0xB0, 1, 64, 3, 100, 0xB9, 1, 127});  // controller 3 is routed nowhere
  EXPECT_EQ(e.s().voiceParamValues[0][kVoiceDest], 0.0f);
  EXPECT_EQ(e.s().channelParamValues[9][kChannelDest], 0.0f);
  float out[2];
  engineRender(e.get(), out, 1, nullptr, 0);
  EXPECT_EQ(e.s().voiceParamValues[0][kVoiceDest], 63.0f);
  EXPECT_EQ(e.s().channelParamValues[0][kChannelDest], 63.0f);
  // Every channel is evaluated in every Frame, with or without voices.
  EXPECT_EQ(e.s().channelParamValues[9][kChannelDest], 125.015625f);
}

}  // namespace
