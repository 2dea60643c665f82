// A song text's written `length` is how long the player plays it: the song lasts to
// that tick even when its last event comes earlier, at every tempo, over gaps longer
// than one delta, and the images made that way still decompile to the same bytes.
// Without a written length the song ends at its last event, as the built-in one does.
#include <gtest/gtest.h>

#include <memory>

#include "player/player_object.h"
#include "tests/tools/song_test_util.h"

using namespace orl;

using songtest::allDiagnostics;
using songtest::compileText;
using songtest::expectRoundTrip;

namespace {

struct Measured {
  uint32_t samples;
  uint32_t endTick;  // where the sequencer stopped
};

Measured measure(const std::vector<uint8_t>& image) {
  auto player = std::make_unique<Player>();
  EXPECT_TRUE(player->open(image.data(), image.size(), 44100)) << player->transport.error;
  return {player->transport.lengthSamples, player->sequencer.now};
}

std::string oneNote(const std::string& head) {
  return head + "patch 0\nend\npattern p\n  step 1/4\n  0 program 0\n  0 C4 100 1\nend\norder\n  1:p\nend\n";
}

struct LengthCase {
  const char* name;
  std::string source;
  uint32_t endTick;
  uint32_t samples;
};

void PrintTo(const LengthCase& c, std::ostream* os) { *os << c.name; }

class WrittenLength : public ::testing::TestWithParam<LengthCase> {};

TEST_P(WrittenLength, DecidesHowLongThePlayerPlays) {
  const LengthCase& c = GetParam();
  const CompileResult r = compileText(c.source);
  ASSERT_TRUE(r.ok()) << allDiagnostics(r);
  const Measured m = measure(r.image);
  EXPECT_EQ(m.endTick, c.endTick);
  EXPECT_EQ(m.samples, c.samples);
  expectRoundTrip(r.image);
}

INSTANTIATE_TEST_SUITE_P(
    Table, WrittenLength,
    ::testing::Values(
        // 1920 ticks at 120 bpm, 96 per quarter: 10 s, although the note ends at tick 96.
        LengthCase{"BeyondTheLastEvent", oneNote("timeDivision 96\ntempo 120bpm\nlength 1920\n"), 1920, 441000},
        // No tempo entry at all: the default 120 bpm holds, and still 10 s.
        LengthCase{"WithoutTempoEntries", oneNote("timeDivision 96\nlength 1920\n"), 1920, 441000},
        // The tempo in force at the end is kept: 60 bpm doubles the time.
        LengthCase{"AtAnotherTempo", oneNote("timeDivision 96\ntempo 60bpm\nlength 1920\n"), 1920, 882000},
        // More than one 24-bit delta after the last event: 2^24 + 100 ticks of 1/960
        // quarter at 120 bpm is 8737.6 s.
        LengthCase{"LongerThanOneDelta", oneNote("timeDivision 960\nlength 16777316\n"), 16777316, 385353976},
        // Exactly at the last event (the note-off at tick 96): nothing added.
        LengthCase{"AtTheLastEvent", oneNote("timeDivision 96\nlength 96\n"), 96, 22050},
        // Without `length`, the pattern's end does not lengthen the song: it ends at the
        // note-off, as the built-in song does.
        LengthCase{"NotWritten",
                   "timeDivision 96\npatch 0\nend\npattern p\n  step 1/4\n  length 16\n  0 program 0\n"
                   "  0 C4 100 1\nend\norder\n  1:p\nend\n",
                   96, 22050}));

TEST(WrittenLength, AddsOnlyTempoRepeatsAtAndBeforeTheEnd) {
  const CompileResult r = compileText(oneNote("timeDivision 96\ntempo 90bpm 3/4\nlength 1920\n"));
  ASSERT_TRUE(r.ok()) << allDiagnostics(r);
  ASSERT_EQ(r.song.tempo.size(), 2u);
  EXPECT_EQ(r.song.tempo[1].tick, 1920u);
  EXPECT_EQ(r.song.tempo[1].microsecondsPerQuarter, r.song.tempo[0].microsecondsPerQuarter);
  EXPECT_EQ(r.song.tempo[1].timeSigNumerator, 3);
  EXPECT_EQ(r.song.lengthTicks, 1920u);
}

}  // namespace
