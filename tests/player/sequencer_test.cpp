#include <gtest/gtest.h>

#include "tests/player/fixture.h"

namespace {

std::unique_ptr<Player> opened(const std::vector<uint8_t>& image) {
  auto p = newPlayer();
  EXPECT_TRUE(p->open(image.data(), image.size(), 44100)) << p->transport.error;
  return p;
}

void expectSteps(const std::vector<Step>& got, const std::vector<Step>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].now, want[i].now) << "step " << i;
    EXPECT_EQ(got[i].samples, want[i].samples) << "step " << i;
    EXPECT_EQ(got[i].stream, want[i].stream) << "step " << i;
  }
}

constexpr std::nullopt_t kEnd = std::nullopt;

TEST(Sequencer, StreamOrderRunningStatusAndSameTickEvents) {
  Song s = basicSong();
  s.patches.assign(4, defaultPatch());
  ChannelEvents& a = s.channels[0];
  a.programs = {{0, 1}, {0, 2}};  // the second waits for the next stream at the same tick
  a.notes = {{0, 48, 127}, {0, 52, 127}, {10, 48, 0}, {10, 52, 0}};
  ChannelEvents& b = s.channels[1];
  b.notes = {{0, 60, 100}};
  b.programs = {{0, 3}};
  b.controllers[0] = {{0, 16}};
  b.controllers[2] = {{0, 32}};
  b.bends = {{0, 0, 64}};
  const auto image = writeSongImage(s);
  auto p = opened(image);
  // 10 ticks at 120 quarter notes per minute: 10 * 220500000 / 1280000 = 1722.66 samples.
  expectSteps(stepAll(*p), {
                               {0, 0, "C0 01 90 30 7F 34 7F C1 03 B1 01 10 03 20 E1 00 40 91 3C 64 FD"},
                               {0, 1722, "C0 02 FD"},
                               {10, kEnd, "90 30 00 34 00 FD"},
                           });
}

// A silenced channel's notes reach the engine with velocity 0 (note-ons and note-offs
// alike) and keep their place; its other events and every other channel stay as
// they were, so a stem is the song minus that channel's sound.
TEST(Sequencer, SilencedChannelsSendVelocityZero) {
  Song s = basicSong();
  s.patches.assign(4, defaultPatch());
  s.channels[0].notes = {{0, 48, 127}, {0, 52, 90}, {10, 48, 0}, {10, 52, 0}};
  s.channels[0].controllers[6] = {{0, 100}};
  s.channels[15].notes = {{0, 60, 100}, {10, 60, 0}};
  const auto image = writeSongImage(s);
  auto p = opened(image);
  const std::vector<Step> all = stepAll(*p);
  expectSteps(all, {{0, 1722, "B0 07 64 90 30 7F 34 5A 9F 3C 64 FD"}, {10, kEnd, "90 30 00 34 00 9F 3C 00 FD"}});
  p->sequencer.silencedChannels = 1;  // channel 1
  expectSteps(stepAll(*p), {{0, 1722, "B0 07 64 90 30 00 34 00 9F 3C 64 FD"}, {10, kEnd, "90 30 00 34 00 9F 3C 00 FD"}});
  p->sequencer.silencedChannels = 0x7FFF;  // all but channel 16
  expectSteps(stepAll(*p), {{0, 1722, "B0 07 64 90 30 00 34 00 9F 3C 64 FD"}, {10, kEnd, "90 30 00 34 00 9F 3C 00 FD"}});
  p->sequencer.silencedChannels = 0x8000;  // channel 16
  expectSteps(stepAll(*p), {{0, 1722, "B0 07 64 90 30 7F 34 5A 9F 3C 00 FD"}, {10, kEnd, "90 30 00 34 00 9F 3C 00 FD"}});
  p->sequencer.silencedChannels = 0;
  expectSteps(stepAll(*p), all);
}

// Tempo entries produce streams of their own (just the end byte), one entry per tick,
// and a pending entry is never jumped over by a tick that applies none.
TEST(Sequencer, TempoEntriesApplyOnePerTickAndAreNeverSkipped) {
  Song s = basicSong();
  s.tempo = {{0, 371519}, {50, 500000}, {100, 600000}, {100, 250000}};
  s.channels[0].notes = {{0, 60, 100}, {20, 60, 0}, {120, 60, 100}};
  const auto image = writeSongImage(s);
  auto p = opened(image);
  expectSteps(stepAll(*p), {
                               {0, 2559, "90 3C 64 FD"},   // 20 ticks at 163839879 / 1280000
                               {20, 3839, "90 3C 00 FD"},  // up to the tempo entry at tick 50
                               {50, 8613, "FD"},           // 50 ticks at 220500000 / 1280000
                               {100, 0, "FD"},             // 600000: the next entry has delta 0
                               {100, 1722, "FD"},          // 250000 rules the interval
                               {120, kEnd, "90 3C 64 FD"},
                           });
}

// At 371519 microseconds per quarter note and 128 ticks per quarter, one tick lasts
// 127.9999 samples: every one-tick interval gets 127, and the one in which the summed
// remainders wrap past 2^32 gets 128.
TEST(Sequencer, RemaindersCarryOnlyWhenTheirSumWraps) {
  Song s = basicSong();
  s.tempo = {{0, 371519}};
  for (uint32_t t = 0; t <= 4000; ++t) s.channels[0].notes.push_back({t, 60, static_cast<uint8_t>(t % 2 ? 0 : 90)});
  const auto image = writeSongImage(s);
  auto p = opened(image);
  const auto steps = stepAll(*p);
  ASSERT_EQ(steps.size(), 4001u);
  uint64_t sum = 0;
  for (size_t i = 0; i < 4000; ++i) {
    EXPECT_EQ(*steps[i].samples, i == 3355 ? 128u : 127u) << "interval " << i;
    sum += *steps[i].samples;
  }
  EXPECT_EQ(sum, 508001u);
  EXPECT_EQ(p->transport.lengthSamples, 508001u);
  EXPECT_EQ(p->transport.tickCount, 4001u);
  EXPECT_EQ(p->transport.lengthMs, 11000u);  // 11.5 seconds keep whole seconds only
}

TEST(Sequencer, LengthTicksEndsTheSong) {
  struct Case {
    const char* name;
    uint32_t lengthTicks;
    std::vector<NoteEvent> notes;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"an event at lengthTicks is played and ends the song",
       50,
       {{0, 60, 100}, {50, 60, 0}},
       {{0, 8613, "90 3C 64 FD"}, {50, kEnd, "90 3C 00 FD"}}},
      {"an event beyond lengthTicks is never played",
       50,
       {{0, 60, 100}, {40, 60, 0}, {51, 62, 100}},
       {{0, 6890, "90 3C 64 FD"}, {40, kEnd, "90 3C 00 FD"}}},
      {"the first tick jumps to the earliest event", 1000, {{96, 60, 100}}, {{96, kEnd, "90 3C 64 FD"}}},
      {"a first event beyond lengthTicks is not played either", 50, {{96, 60, 100}}, {{0, kEnd, "FD"}}},
      {"a song without events ends at the first tick", 50, {}, {{0, kEnd, "FD"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Song s = basicSong();
    s.lengthTicks = c.lengthTicks;
    s.channels[0].notes = c.notes;
    const auto image = writeSongImage(s);
    auto p = opened(image);
    expectSteps(stepAll(*p), c.steps);
  }
}

TEST(Sequencer, ResetRewindsCursorsAndRunningValues) {
  Song s = basicSong();
  s.channels[2].notes = {{3, 60, 100}, {7, 64, 0}};
  const auto image = writeSongImage(s);
  auto p = opened(image);
  const auto first = stepAll(*p);
  const auto second = stepAll(*p);
  ASSERT_EQ(first.size(), 2u);
  expectSteps(second, first);
  EXPECT_EQ(first[1].stream, "92 40 00 FD");
}

}  // namespace
