// Voices rendered several Frames ahead on worker threads give the bits of the Frame
// cycle on one thread: voices that end, voices whose modulation moves an oscillator
// onto an aux bus and back, channels split between parts, and channel parameters
// that read the channel's latest voice.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine_fixture.h"
#include "synth/seed_clock.h"
#include "player/worker_pool.h"

using namespace orl::synth;

namespace {

std::vector<PatchDesc> aheadPatches() {
  PatchDesc plain = defaultPatch();
  plain.voice[kEnv1Release] = 8;  // ends within a few Frames of its note-off
  plain.voice[kFilter1Mode] = 1;
  plain.voice[kFilter1Cutoff] = 70;
  plain.routes.push_back({kSrcEnv1, 80, static_cast<uint8_t>(kPatchVoiceBytes + kChVolume)});
  PatchDesc wandering = defaultPatch();
  // A slow second envelope sweeps oscillator 1 through every mode, the aux ones too.
  wandering.voice[kOsc1Mode] = 3;
  wandering.voice[kEnv2Attack] = 90;
  wandering.voice[kEnv2Amplify] = 128;
  wandering.voice[kFilter1Mode] = 6;
  wandering.voice[kFilter1Cutoff] = 90;
  wandering.routes.push_back({kSrcEnv2, 127, kOsc1Mode});
  wandering.routes.push_back({kSrcLfo1, 100, static_cast<uint8_t>(kPatchVoiceBytes + kChVolume)});
  PatchDesc sender = defaultPatch();
  sender.channel[kChAuxSendA] = 100;
  sender.voice[kOsc2Mode] = 2;
  return {plain, wandering, sender};
}

struct Step {
  std::vector<uint8_t> events;
  int frames;  // sample frames rendered after the events
};

std::vector<float> renderSteps(int threads, int32_t minVoiceFrames, const std::vector<Step>& steps,
                               std::vector<int32_t>* channels, const std::vector<PatchDesc>& patches = aheadPatches()) {
  WorkerPool pool;
  workerPoolSetThreads(pool, threads);
  Engine e(patches, 44100, fixedSeed(3));
  engineSetExecutor(e.get(), EngineExecutor{workerPoolExecute, &pool, workerPoolThreads(pool)});
  e.s().aheadMinVoiceFrames = minVoiceFrames;
  const std::array<uint8_t, 23> globals = defaultGlobals();
  engineSetGlobals(e.get(), globals.data());
  std::vector<float> out;
  for (const Step& step : steps) {
    std::vector<uint8_t> stream(step.events);
    stream.push_back(0xFD);
    engineProcessEvents(e.get(), stream.data());
    std::vector<float> piece(2 * static_cast<size_t>(step.frames));
    engineRender(e.get(), piece.data(), step.frames, nullptr, 0);
    out.insert(out.end(), piece.begin(), piece.end());
    for (int v = 0; v < kVoiceCount; ++v) channels->push_back(e.s().voiceChannel[v]);
  }
  return out;
}

TEST(VoicesAhead, RenderTheBitsOfOneThread) {
  std::vector<Step> steps;
  std::vector<uint8_t> chord{0xC1, 1, 0xC2, 2};
  // Twenty voices on channel 0, more than a pass of lanes: the channel is split.
  for (int k = 0; k < 20; ++k) {
    chord.push_back(0x90);
    chord.push_back(static_cast<uint8_t>(40 + k));
    chord.push_back(90);
  }
  for (int k = 0; k < 6; ++k) {
    chord.push_back(0x91);
    chord.push_back(static_cast<uint8_t>(50 + 3 * k));
    chord.push_back(100);
  }
  chord.insert(chord.end(), {0x92, 60, 100, 0x92, 67, 100});
  steps.push_back({chord, 128 * 9 + 17});
  steps.push_back({{0x80, 40, 0, 0x80, 41, 0, 0x80, 42, 0, 0x81, 50, 0}, 128 * 20 + 5});
  steps.push_back({{}, 37});
  steps.push_back({{0x90, 70, 80, 0x80, 45, 0}, 128 * 30});
  steps.push_back({{0xB0, 123, 0, 0x81, 53, 0, 0x81, 56, 0}, 128 * 40 + 100});
  steps.push_back({{0x91, 61, 100}, 128 * 64});

  std::vector<int32_t> oneChannels;
  std::vector<int32_t> aheadChannels;
  const std::vector<float> one = renderSteps(1, kMinAheadVoiceFrames, steps, &oneChannels);
  for (int threads : {2, 3}) {
    aheadChannels.clear();
    const std::vector<float> ahead = renderSteps(threads, 0, steps, &aheadChannels);
    ASSERT_EQ(one.size(), ahead.size());
    EXPECT_EQ(std::memcmp(one.data(), ahead.data(), sizeof(float) * one.size()), 0) << threads << " threads";
    EXPECT_EQ(oneChannels, aheadChannels) << threads << " threads";
  }
}

// Frames heavy enough to go out one at a time (each request starts one Frame, so none
// is rendered ahead), in parts of about a pass of lanes that the threads claim as
// they come.
TEST(VoicesAhead, HeavyFramesHandedOutOneAtATimeRenderTheBitsOfOneThread) {
  std::vector<PatchDesc> patches = aheadPatches();
  for (PatchDesc& p : patches) p.maxPolyphony = 24;
  std::vector<uint8_t> chord{0xC1, 1, 0xC2, 2};
  const struct {
    uint8_t status;
    int notes;
  } channels[] = {{0x90, 24}, {0x91, 8}, {0x92, 16}};
  for (const auto& c : channels) {
    for (int k = 0; k < c.notes; ++k) chord.insert(chord.end(), {c.status, static_cast<uint8_t>(36 + 2 * k), 100});
  }
  std::vector<Step> steps{{chord, 128}};
  for (int k = 0; k < 40; ++k) steps.push_back({{}, 128});
  // Voices end one by one, down to fewer than go out.
  for (int k = 0; k < 24; ++k) steps.push_back({{0x80, static_cast<uint8_t>(36 + 2 * k), 0}, 128});
  for (int k = 0; k < 30; ++k) steps.push_back({{}, 128});

  std::vector<int32_t> oneChannels;
  const std::vector<float> one = renderSteps(1, kMinAheadVoiceFrames, steps, &oneChannels, patches);
  for (int threads : {2, 3}) {
    std::vector<int32_t> spreadChannels;
    const std::vector<float> spread = renderSteps(threads, kMinAheadVoiceFrames, steps, &spreadChannels, patches);
    ASSERT_EQ(one.size(), spread.size());
    EXPECT_EQ(std::memcmp(one.data(), spread.data(), sizeof(float) * one.size()), 0) << threads << " threads";
    EXPECT_EQ(oneChannels, spreadChannels) << threads << " threads";
  }
}

}  // namespace
