#include <gtest/gtest.h>

#include <functional>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <map>
#include <thread>

#include "output/sound_output.h"
#include "tests/player/fixture.h"

namespace {

// A few seconds of notes at uneven ticks, with a tempo change, so that intervals carry
// remainders and the seek lands inside intervals.
std::vector<uint8_t> seekSong() {
  Song s = basicSong();
  s.tempo = {{0, 371519}, {700, 452000}};
  for (uint32_t t = 0, k = 0; t < 1500; t += 13 + (k % 5) * 7, ++k) {
    s.channels[k % 3].notes.push_back({t, static_cast<uint8_t>(48 + k % 12), static_cast<uint8_t>(k % 2 ? 0 : 100)});
  }
  return writeSongImage(s);
}

std::unique_ptr<Player> opened(const std::vector<uint8_t>& image) {
  auto p = newPlayer();
  EXPECT_TRUE(p->open(image.data(), image.size(), 44100)) << p->transport.error;
  return p;
}

// Renders frame by frame and records, for every tick reached, its sample position
// counted from the song's start: a call that starts with no samples left ticks before
// it renders its frame, any other call after it.
std::map<uint32_t, uint64_t> tickPositions(Player& p, uint64_t start) {
  std::map<uint32_t, uint64_t> at;
  float frame[2];
  uint64_t position = start;
  uint32_t last = p.sequencer.now;
  while (p.isPlaying()) {
    const uint64_t tickAt = p.sequencer.samplesToNextEvent == 0 ? position : position + 1;
    p.renderBlock(frame, 1, false);
    ++position;
    if (p.sequencer.now != last) {
      at.emplace(p.sequencer.now, tickAt);
      last = p.sequencer.now;
    }
  }
  return at;
}

TEST(Transport, OpenMeasuresTheSong) {
  const auto image = seekSong();
  auto p = opened(image);
  EXPECT_TRUE(p->transport.ready);
  EXPECT_EQ(p->transport.state, kStopped);
  EXPECT_FALSE(p->isPlaying());
  EXPECT_EQ(p->transport.lengthMs, p->transport.lengthSamples / 44100 * 1000);
  EXPECT_GT(p->transport.lengthSamples, 44100u * 3);
}

TEST(Transport, PlayFromZeroTicksBeforeRenderingAnything) {
  Song s = basicSong();
  s.channels[0].notes = {{96, 60, 100}, {200, 60, 0}};
  const auto image = writeSongImage(s);
  auto p = opened(image);
  p->playFrom(0);
  EXPECT_TRUE(p->isPlaying());
  float frame[2] = {5, 5};
  p->renderBlock(frame, 1, false);
  EXPECT_EQ(p->sequencer.now, 96u);
}

// A play from a position inside an interval renders up to the next event tick first,
// so every later event falls on the same sample as in a play from the start.
TEST(Transport, SeekKeepsEverySampleOfLaterEvents) {
  const auto image = seekSong();
  auto p = opened(image);
  p->playFrom(0);
  const auto fromStart = tickPositions(*p, 0);
  ASSERT_GT(fromStart.size(), 50u);
  for (int32_t ms : {1, 999, 1234, 2500}) {
    p->playFrom(ms);
    const uint64_t target = static_cast<uint64_t>(ms) * 44100 / 1000;
    const auto fromSeek = tickPositions(*p, target);
    ASSERT_GT(fromSeek.size(), 10u) << ms;
    for (const auto& [tick, position] : fromSeek) {
      ASSERT_TRUE(fromStart.count(tick)) << ms << " tick " << tick;
      EXPECT_EQ(position, fromStart.at(tick)) << ms << " tick " << tick;
    }
  }
}

TEST(Transport, PositionBeyondTheEndLeavesEnded) {
  const auto image = seekSong();
  auto p = opened(image);
  for (int32_t ms : {static_cast<int32_t>(p->transport.lengthSamples / 44 + 100), 2147483647}) {
    p->playFrom(ms);
    EXPECT_FALSE(p->isPlaying()) << ms;
    EXPECT_EQ(p->transport.state, kEnded) << ms;
    EXPECT_TRUE(p->transport.ready) << ms;
  }
  // A negative position plays from the start.
  p->playFrom(-5000);
  EXPECT_TRUE(p->isPlaying());
  EXPECT_EQ(p->sequencer.samplesToNextEvent, 0u);
}

TEST(Transport, FadeOfOneSecondEndsAfterExactlyOneSecondOfFrames) {
  const auto image = seekSong();
  auto p = opened(image);
  p->playFrom(0);
  p->stopWithFade(1000);
  EXPECT_FLOAT_EQ(p->transport.fadeStep, 1.0f / 44100.0f);
  std::vector<float> block(2 * 44099);
  p->renderBlock(block.data(), 44099, false);
  EXPECT_GT(p->transport.fadeLevel, 0.0f);
  EXPECT_TRUE(p->isPlaying());
  float frame[2];
  p->renderBlock(frame, 1, false);
  EXPECT_EQ(p->transport.fadeLevel, 0.0f);
  EXPECT_EQ(p->transport.state, kStopped);
  EXPECT_FALSE(p->isPlaying());
}

TEST(Transport, FadeScalesFramesLinearly) {
  const auto image = seekSong();
  auto p = opened(image);
  // A stopped player with the add flag leaves the buffer as it is, so the fade shows
  // on the caller's ones.
  p->playFrom(0);
  p->stopWithFade(0);
  p->stopWithFade(1);  // 44 frames
  std::vector<float> ones(2 * 50, 1.0f);
  p->renderBlock(ones.data(), 50, true);
  for (int i = 0; i < 44; ++i) {
    EXPECT_NEAR(ones[2 * i], 1.0f - i / 44.0f, 1e-5f) << i;
    EXPECT_EQ(ones[2 * i], ones[2 * i + 1]) << i;
  }
  for (int i = 44; i < 50; ++i) EXPECT_EQ(ones[2 * i], 0.0f) << i;
  EXPECT_EQ(p->transport.state, kStopped);
}

TEST(Transport, StopAtOnceAndRenderBlockEdges) {
  const auto image = seekSong();
  auto p = opened(image);
  p->playFrom(0);
  p->stopWithFade(0);
  EXPECT_EQ(p->transport.state, kStopped);
  EXPECT_FALSE(p->isPlaying());
  std::vector<float> block(64, 7.0f);
  p->renderBlock(block.data(), 32, false);
  for (float x : block) EXPECT_EQ(x, 0.0f);
  // With the add flag a stopped player leaves the buffer alone.
  std::vector<float> kept(64, 7.0f);
  p->renderBlock(kept.data(), 32, true);
  for (float x : kept) EXPECT_EQ(x, 7.0f);

  // A null buffer does nothing at all, not even the fade; 0 frames still end a fade
  // whose level is already 0.
  p->playFrom(0);
  p->stopWithFade(1000);
  p->transport.fadeLevel = 0.0f;
  p->renderBlock(nullptr, 100, false);
  EXPECT_EQ(p->transport.state, kPlaying);
  float none[2];
  p->renderBlock(none, 0, false);
  EXPECT_EQ(p->transport.state, kStopped);
}

TEST(Transport, NotReadyPlaysSilenceAndIgnoresTransport) {
  auto p = newPlayer();
  std::vector<float> block(20, 3.0f);
  p->renderBlock(block.data(), 10, false);
  for (float x : block) EXPECT_EQ(x, 0.0f);
  p->playFrom(0);
  p->stopWithFade(100);
  EXPECT_FALSE(p->isPlaying());
  EXPECT_FALSE(p->transport.ready);

  const auto image = seekSong();
  ASSERT_TRUE(p->open(image.data(), image.size(), 44100));
  p->unload();
  EXPECT_FALSE(p->transport.ready);
  p->playFrom(0);
  EXPECT_FALSE(p->isPlaying());
}

TEST(Transport, OpenRejectsWhatCannotBeCounted) {
  struct Case {
    const char* name;
    std::function<void(Song&)> change;
    const char* reason;
  };
  const Case cases[] = {
      {"tempo too slow for 32 bits",
       [](Song& s) {
         s.tempo = {{0, 9739154}, {10, 9739155}};
         s.channels[0].notes = {{0, 60, 1}};
       },
       "tempo track: entry 2 has 9739155 microseconds per quarter note"},
      {"an interval beyond 32 bits of samples",
       [](Song& s) {
         s.timeDivision = 1;
         s.lengthTicks = 0xFFFFFFFF;
         s.channels[0].notes = {{0, 60, 1}, {16777215, 60, 0}};
       },
       "the interval from tick 0 to tick 16777215 lasts more than"},
      {"a song beyond 32 bits of samples",
       [](Song& s) {
         s.timeDivision = 1;
         s.lengthTicks = 0xFFFFFFFF;
         s.channels[0].notes = {{0, 60, 1}, {150000, 60, 0}, {300000, 60, 1}};
       },
       "the song lasts more than 4294967295 samples"},
      {"a bad image", [](Song& s) { s.timeDivision = 0; }, "header: time division 0"},
  };
  for (const Case& c : cases) {
    Song s = basicSong();
    c.change(s);
    const auto image = writeSongImage(s);
    auto p = newPlayer();
    EXPECT_FALSE(p->open(image.data(), image.size(), 44100)) << c.name;
    EXPECT_EQ(std::string(p->transport.error).rfind(c.reason, 0), 0u) << c.name << ": " << p->transport.error;
    EXPECT_FALSE(p->transport.ready) << c.name;
  }
  const auto image = seekSong();
  auto p = newPlayer();
  EXPECT_FALSE(p->open(image.data(), image.size(), 0));
  EXPECT_STREQ(p->transport.error, "sample rate 0 is outside 1..96468");
  EXPECT_FALSE(p->open(image.data(), image.size(), 96469));
}

}  // namespace

namespace {

// A feeder renders inside the sound output's lock while the control thread seeks,
// stops, fades and exports: every rebuild waits for a render in progress, and a
// render never sees a half-built sequencer.
TEST(Transport, FeederAndControlThreadStayApart) {
  const auto image = seekSong();
  auto p = opened(image);
  p->transport.exclusive = soundOutputExclusive;
  std::atomic<bool> run{true};
  std::atomic<uint64_t> blocks{0};
  std::thread feeder([&] {
    std::vector<float> buffer(2 * 512);
    while (run) {
      soundOutputLock();
      p->renderBlock(buffer.data(), 512, false);
      soundOutputUnlock();
      ++blocks;
      for (float x : buffer) EXPECT_TRUE(std::isfinite(x));
    }
  });
  const std::string wave = testing::TempDir() + "orl-feeder-test.wav";
  for (int round = 0; round < 20; ++round) {
    p->playFrom(round * 97);
    const uint64_t seen = blocks;
    while (blocks < seen + 3) std::this_thread::yield();  // let the feeder render some
    p->stopWithFade(round % 3 == 0 ? 0 : 20);
    if (round % 5 == 0) {
      EXPECT_TRUE(p->renderToWave(wave.c_str(), nullptr)) << p->transport.error;
    }
  }
  run = false;
  feeder.join();
  std::remove(wave.c_str());
  EXPECT_TRUE(p->transport.ready);
}

}  // namespace
