// The command line's parsers: positions as users write them, and songs told apart by
// content whatever their names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/position.h"
#include "app/song_source.h"
#include "song/embedded_song.h"
#include "tools/songlib/song_text.h"

namespace {

// One row of the position table. When ok is false, ms is never compared, so the refused rows just
// carry 0 there.
struct PositionCase {
  const char* text;
  bool ok;
  int32_t ms;
};

// The first field has no upper bound of 60, so 90:00 is 5400000 ms, while later fields must stay
// below 60. For example, 1:02:03.25 is 3600000 + 120000 + 3000 + 250 = 3723250. The largest
// accepted position is the int32_t maximum, 2147483647 ms, which is 596:31:23.647; one millisecond
// more is refused in either notation.
TEST(Position, AcceptsMillisecondsSecondsAndClockTimes) {
  const PositionCase cases[] = {
      {"0", true, 0},
      {"90000", true, 90000},
      {"90s", true, 90000},
      {"1.5s", true, 1500},
      {"0.25s", true, 250},
      {"1:30", true, 90000},
      {"1:30.5", true, 90500},
      {"0:00.001", true, 1},
      {"2:47.002", true, 167002},
      {"90:00", true, 5400000},
      {"1:02:03", true, 3723000},
      {"1:02:03.25", true, 3723250},
      {"2147483647", true, 2147483647},
      {"596:31:23.647", true, 2147483647},
      // Refused: empty, signs, units we do not know, seconds or minutes of 60 and
      // more after a colon, single-digit fields, more than milliseconds, trailing text.
      {"", false, 0},
      {"-5", false, 0},
      {"+5", false, 0},
      {"1:75", false, 0},
      {"1:60", false, 0},
      {"1:5", false, 0},
      {"1:60:00", false, 0},
      {"1:30.", false, 0},
      {"1:30.1234", false, 0},
      {"1.5", false, 0},
      {"90m", false, 0},
      {"90 s", false, 0},
      {"1:30s", false, 0},
      {"1::30", false, 0},
      {"1:02:03:04", false, 0},
      {"s", false, 0},
      {"2147483648", false, 0},
      {"99999999999999999999999999", false, 0},
      {"596:31:23.648", false, 0},
  };
  for (const PositionCase& c : cases) {
    // Starts at a value no accepted row expects, so a parser that reports success without storing
    // a result fails even for "0".
    int32_t ms = -1;
    std::string error;
    EXPECT_EQ(parsePosition(c.text, ms, error), c.ok) << "'" << c.text << "': " << error;
    if (c.ok) {
      EXPECT_EQ(ms, c.ms) << c.text;
    } else {
      // A refusal must quote the text as typed, between single quotes; for the empty text that is
      // just the two quotes.
      EXPECT_NE(error.find(std::string("'") + c.text + "'"), std::string::npos) << error;
    }
  }
}

// A malformed position must be answered with an example of a valid form, and one out of range with
// a message of its own. The second text has twenty digits, too many even for an unsigned 64-bit
// integer, so the overflow has to be noticed while the digits are read.
TEST(Position, SaysWhichFormsItTakesAndWhenTooFar) {
  int32_t ms = 0;
  std::string error;
  EXPECT_FALSE(parsePosition("1:75", ms, error));
  EXPECT_NE(error.find("1:30.5"), std::string::npos) << error;
  EXPECT_FALSE(parsePosition("99999999999999999999", ms, error));
  EXPECT_NE(error.find("too far"), std::string::npos) << error;
}

// Copies by the string's length, so NUL bytes survive. A literal containing NULs must reach it as
// a std::string built with an explicit length, otherwise it ends at the first NUL.
std::vector<uint8_t> bytesOf(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

struct SniffCase {
  const char* name;
  std::vector<uint8_t> bytes;
  SongKind kind;
};

TEST(SongSniffing, TellsKindsApartByContent) {
  const CompileResult small = compileSongSource("patch 0\nend\npattern p\n  0 C4 100 1\nend\norder\n  1:p\nend\n",
                                                "small.song");
  // Stops the test here on failure, because the table below uses small.image.
  ASSERT_TRUE(small.ok());
  // The start of a real image with the rest cut off. It must come out as kNone, so a matching
  // beginning alone does not make an image, unlike the five MIDI bytes below.
  std::vector<uint8_t> truncated(kEmbeddedSong, kEmbeddedSong + 200);
  std::vector<uint8_t> midiThenJunk = bytesOf("MThd");
  midiThenJunk.push_back(0);
  const SniffCase cases[] = {
      {"built-in image", std::vector<uint8_t>(kEmbeddedSong, kEmbeddedSong + kEmbeddedSongSize), SongKind::kImage},
      {"compiled image", small.image, SongKind::kImage},
      {"MIDI header", bytesOf(std::string("MThd\0\0\0\6\0\0\0\1\0\x60", 14)), SongKind::kMidi},
      // A broken MIDI file is still a MIDI file: the import names what is wrong.
      {"MIDI cut short", midiThenJunk, SongKind::kMidi},
      {"text", bytesOf("timeDivision 96\n"), SongKind::kText},
      {"text after comments", bytesOf("# My song\n\n   # more\n\tinclude \"patches.song\"\n"), SongKind::kText},
      {"text with a byte order mark", bytesOf("\xEF\xBB\xBFpatch 0\nend\n"), SongKind::kText},
      {"text with a comment on the line", bytesOf("tempo#fast\n"), SongKind::kText},
      // Text with mistakes is still song text; the compiler reports them.
      {"text with errors", bytesOf("pattern p\n  nonsense\n"), SongKind::kText},
      {"prose", bytesOf("Just some notes.\n"), SongKind::kNone},
      {"only comments", bytesOf("# nothing here\n"), SongKind::kNone},
      {"empty", {}, SongKind::kNone},
      {"statement word with a NUL", bytesOf(std::string("patch 0\0", 8)), SongKind::kNone},
      {"damaged image", truncated, SongKind::kNone},
      {"wave file", bytesOf(std::string("RIFF\x24\0\0\0WAVEfmt ", 16)), SongKind::kNone},
  };
  for (const SniffCase& c : cases) {
    // The empty row passes a size of 0 with a data pointer that may be null, so sniffSong must
    // cope with both. The casts make a failure print plain numbers.
    EXPECT_EQ(static_cast<int>(sniffSong(c.bytes.data(), c.bytes.size())), static_cast<int>(c.kind)) << c.name;
  }
}

// Only the last extension of the last path component is replaced: the dot in /a.b and the leading
// dot of .hidden do not count. An empty song name gives a fixed file name.
TEST(SongSniffing, DefaultWaveNameSitsBesideTheSong) {
  const std::pair<const char*, const char*> cases[] = {
      {"tune.mid", "tune.wav"},
      {"dir/tune.song", "dir/tune.wav"},
      {"/a.b/tune", "/a.b/tune.wav"},
      {"dir/.hidden", "dir/.hidden.wav"},
      {"tune.v2.bin", "tune.v2.wav"},
      {"", "Vastmerel - Orlundfey.wav"},
  };
  for (const auto& [song, wave] : cases) EXPECT_EQ(defaultWaveName(song), wave) << song;
}

}  // namespace

#include "app/progress_line.h"

using namespace orl;

namespace {

// The progress line is redrawn with a carriage return: it must never reach the
// terminal's last column, or it wraps and scrolls instead of being redrawn.
TEST(ProgressLine, FitsEveryTerminalWidthAndShortensInOrder) {
  struct Case {
    int columns;
    const char* expected;
  };
  // The bar takes the room the texts leave, up to 30 cells. At 50 columns the texts need 27
  // characters and the bar gets 19 cells. At 40 the speed is dropped and the bar grows to 26; at
  // 20 the bar goes too, and at 8 the remaining text is cut to 7 characters.
  const Case cases[] = {
      {80, "[###############...............]  50%  0:03  45.1x real time"},
      {50, "[#########..........]  50%  0:03  45.1x real time"},
      {40, "[#############.............]  50%  0:03"},
      {25, "[#####......]  50%  0:03"},
      {20, " 50%  0:03"},
      {8, " 50%  0"},
      {1, ""},
      {0, ""},
  };
  for (const Case& c : cases) {
    const std::string line = progressLine(0.5, " 50%", "0:03", "  45.1x real time", c.columns);
    EXPECT_EQ(line, c.expected) << c.columns << " columns";
    // Strictly less keeps the last column free. The lower limit of 1 lets the empty line pass at 0
    // columns, where no size could be smaller.
    EXPECT_LT(static_cast<int>(line.size()), std::max(c.columns, 1)) << c.columns << " columns";
  }
}

}  // namespace
