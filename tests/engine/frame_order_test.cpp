// Order of the stages inside a Frame, seen through the real voice and channel blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "engine_fixture.h"
#include "synth/seed_clock.h"

using namespace orl::synth;

namespace {

PatchDesc silentPatch() {
  PatchDesc p = defaultPatch();
  for (int base : {kOsc1Mode, kOsc2Mode, kOsc3Mode}) {
    p.voice[base] = 0;
    p.voice[base + 5] = 0;  // level
  }
  return p;
}

void render(Engine& e, int frames) {
  std::vector<float> out(2 * 128 * frames);
  engineRender(e.get(), out.data(), 128 * frames, nullptr, 0);
}

TEST(FrameOrder, AuxSendsReachOnlyHigherNumberedChannels) {
  PatchDesc sender = defaultPatch();
  sender.channel[kChAuxSendA] = 127;
  PatchDesc listener = silentPatch();
  listener.channel[kChAuxReturnA] = 127;
  PatchDesc quiet = silentPatch();
  Engine e({sender, listener, quiet}, 44100, fixedSeed(7));
  const std::array<uint8_t, 23> globals = defaultGlobals();
  engineSetGlobals(e.get(), globals.data());
  // Listeners below and above the sender, and a silent channel above it that does
  // not return the bus.
  e.send({0xC3, 1, 0xC9, 1, 0xCC, 2, 0x93, 60, 100, 0x99, 60, 100, 0x9C, 60, 100, 0x95, 60, 100});
  for (int v = 0; v < 4; ++v) ASSERT_GE(e.s().voiceChannel[v], 0);
  render(e, 8);
  const EngineState& s = e.s();
  ASSERT_GT(s.channelLevels[5][0], 1e-3f) << "the sender must sound for this test";
  EXPECT_GT(s.channelLevels[9][0], 1e-3f);
  EXPECT_LT(s.channelLevels[3][0], 1e-5f);
  EXPECT_LT(s.channelLevels[12][0], 1e-5f);
}

TEST(FrameOrder, ChannelWithoutVoicesKeepsItsEffectStateFrozen) {
  PatchDesc p = defaultPatch();
  p.channel[kChChorusAmount] = 100;
  p.channel[kChChorusDepth] = 60;
  p.channel[kChCompressorMode] = 1;
  Engine e({p}, 44100, fixedSeed(7));
  const std::array<uint8_t, 23> globals = defaultGlobals();
  engineSetGlobals(e.get(), globals.data());
  e.send({0x92, 60, 100});
  render(e, 4);
  e.send({0xB2, 120, 0});  // all sound off: the channel has no voice from the next Frame on
  render(e, 1);
  EXPECT_EQ(e.s().channelLevels[2][0], 0.0f);
  auto channel = std::make_unique<Channel>();
  std::memcpy(static_cast<void*>(channel.get()), &e.s().channels[2], sizeof(Channel));
  std::vector<float> lines(&e.s().channelDelayLines[2][0][0], &e.s().channelDelayLines[2][0][0] + 2 * kChorusLength);
  render(e, 6);
  EXPECT_EQ(std::memcmp(channel.get(), &e.s().channels[2], sizeof(Channel)), 0);
  EXPECT_EQ(std::memcmp(lines.data(), e.s().channelDelayLines[2], sizeof(float) * lines.size()), 0);
}

}  // namespace
