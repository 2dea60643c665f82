// Instances are independent: each renders the same bits alone, beside others on other
// threads, and whatever rate its neighbours run at.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "orlundfey/engine.h"
#include "song/embedded_song.h"

namespace {

constexpr uint32_t kFrames = 3 * 4096;
constexpr uint32_t kBlock = 512;

// One block of a fixed little performance: notes on several channels (channel 16
// speaks), a program change and a controller.
void playBlock(orl::Engine& engine, float* out, uint32_t block) {
    const uint8_t key = static_cast<uint8_t>(48 + block % 12);
    const orl::MidiEvent events[] = {
        {0, 3, {0x90, key, 100}},          {37, 3, {0x93, static_cast<uint8_t>(key + 7), 90}},
        {100, 3, {0x9F, 60, 100}},         {200, 3, {0xB3, 1, static_cast<uint8_t>(block * 9 % 128)}},
        {300, 3, {0x80, key, 0}},          {400, 2, {0xC5, static_cast<uint8_t>(block % 4), 0}},
        {450, 3, {0x95, 36, 127}},         {500, 3, {0x8F, 60, 0}},
    };
  engine.process(out, nullptr, kBlock, events, 8);
}

// A fixed little performance: notes on several channels (channel 16 speaks), a program
// change and controllers, spread over the blocks.
std::vector<float> perform(uint32_t rate, uint32_t seed) {
  orl::EngineConfig config;
  // A build without the resampler runs every instance at 44.1 kHz.
  config.sampleRate = rate <= orl::maxSampleRate() ? rate : 44100;
  config.fixedSeed = true;
  config.seed = seed;
  auto engine = orl::Engine::create(config);
  EXPECT_NE(engine, nullptr);
  if (!engine) return {};
  EXPECT_TRUE(engine->loadSongImage(kEmbeddedSong, kEmbeddedSongSize)) << engine->lastError();
  std::vector<float> out(2 * static_cast<size_t>(kFrames));
  for (uint32_t done = 0, block = 0; done < kFrames; done += kBlock, ++block) {
    playBlock(*engine, out.data() + 2 * static_cast<size_t>(done), block);
  }
  return out;
}

struct InstanceRun {
  uint32_t rate;
  uint32_t seed;
};

TEST(Instances, SideBySideOnThreadsEachRenderWhatItRendersAlone) {
  const InstanceRun runs[] = {{44100, 1}, {48000, 2}, {96000, 3}, {44100, 4}, {48000, 5}, {96000, 6}, {44100, 7}, {48000, 8}};
  std::vector<std::vector<float>> alone;
  for (const InstanceRun& r : runs) alone.push_back(perform(r.rate, r.seed));
  for (size_t count : {size_t{2}, size_t{8}}) {
    std::vector<std::vector<float>> together(count);
    std::vector<std::thread> threads;
    for (size_t k = 0; k < count; ++k) {
      threads.emplace_back([&, k] { together[k] = perform(runs[k].rate, runs[k].seed); });
    }
    for (std::thread& t : threads) t.join();
    for (size_t k = 0; k < count; ++k) {
      ASSERT_EQ(alone[k].size(), together[k].size());
      EXPECT_EQ(0, std::memcmp(alone[k].data(), together[k].data(), sizeof(float) * alone[k].size()))
          << count << " instances, instance " << k << " at " << runs[k].rate << " Hz";
    }
  }
}

// An instance created and run at another rate between two blocks of a 44.1 kHz one
// leaves the 44.1 kHz output unchanged.
TEST(Instances, AnotherRateBetweenBlocksChangesNothing) {
  const std::vector<float> expected = perform(44100, 1);
  orl::EngineConfig config;
  config.fixedSeed = true;
  config.seed = 1;
  auto a = orl::Engine::create(config);
  ASSERT_TRUE(a->loadSongImage(kEmbeddedSong, kEmbeddedSongSize));
  std::vector<float> got(expected.size());
  for (uint32_t done = 0, block = 0; done < kFrames; done += kBlock, ++block) {
    playBlock(*a, got.data() + 2 * static_cast<size_t>(done), block);
    if (block == 2) {
      orl::EngineConfig other;
      other.sampleRate = orl::maxSampleRate() >= 48000 ? 48000 : 44100;
      auto b = orl::Engine::create(other);
      ASSERT_TRUE(b->loadSongImage(kEmbeddedSong, kEmbeddedSongSize));
      std::vector<float> scratch(2 * 1000);
      const orl::MidiEvent note{0, 3, {0x9F, 64, 100}};
      b->process(scratch.data(), nullptr, 1000, &note, 1);
    }
  }
  EXPECT_EQ(0, std::memcmp(expected.data(), got.data(), sizeof(float) * got.size()));
}

}  // namespace
