// Round trips: source -> image -> source -> image gives the same bytes, for the song
// the program carries, for a song that uses every feature of the format, and for
// images built directly with writeSongImage in orders no source would write.
#include <gtest/gtest.h>

#include "song/embedded_song.h"
#include "synth/params.h"
#include "tests/tools/song_test_util.h"

using namespace orl::synth;

using songtest::allDiagnostics;
using songtest::compileText;
using songtest::expectRoundTrip;

namespace {

TEST(SongRoundTrip, CarriedSongIsBuiltFromItsSources) {
  const CompileResult r = compileSongFile(std::string(ORL_SOURCE_DIR) + "/song/orlundfey.song");
  ASSERT_TRUE(r.ok()) << allDiagnostics(r);
  // Stricter than ok(): the carried sources must compile without a single diagnostic.
  EXPECT_TRUE(r.diagnostics.empty()) << allDiagnostics(r);
  // The copy takes its length from kEmbeddedSongSize, so the vector comparison catches a wrong
  // size as well as wrong bytes.
  const std::vector<uint8_t> embedded(kEmbeddedSong, kEmbeddedSong + kEmbeddedSongSize);
  EXPECT_EQ(r.image, embedded) << "the embedded song is not the compiled song sources";
  EXPECT_GE(r.song.patches.size(), 2u);
  EXPECT_FALSE(r.song.speechTexts.empty());
  expectRoundTrip(r.image);
}

// Being a raw string, the backslash escapes in the speech lines reach the song compiler undecoded.
// The counts and indices in EveryFeatureSurvives are worked out from this text, so an edit here
// usually needs one there.
const char* const kEverything = R"(# Every feature of the format.
timeDivision 120
tempo 500000us 4/4 8
tempo 90bpm 3/4 8 at 240
tempo 80bpm at 240
tempo 9739154us 7/8 12 at 600

globals
  reverbDecay = 100
  compressorMode = RMS
  reserved = 5
end

patch 1 "lead"
  osc1Mode = FM
  lfo2Mode = 7
  filterRouting = Parallel
  distortionMode = 15
  channel:fxOrder = ChorusFirst
  channel:compressorStereo = Independent
  maxPolyphony = 16
  velocity -> env1Amplify 127
  controller1 -> lfo1Amplify 100
  key -> channel:bassBoost 10
  13 -> 88 0
  lfo2 -> transpose 64
end
patch 3 = 1
patch 5
  osc3Mode = Noise
  channel:volume = 0
end

speech 0 "!hEH2lOW_"
speech 1 "quote \" backslash \\ tab \t bytes \xC3\xA9 #not a comment"
speech 2 ""

pattern all
  step 1/16
  0 program 1, cc1 0, cc2 1, cc3 2, cc4 3, cc5 4, cc6 5, cc7 127, bend 0
  0 C-1 1 1, G9 127 1
  1 bend 16383
  1 bend 8192
  2 program 5
  2 program 3
  4 C4 100
  4 C4 off
  5 tempo 100bpm
end

pattern voice
  0 program 5, cc4 1
  0 A3 60 3
end

order
  1:all 16:voice 9:voice
  2:all x2
end
)";

TEST(SongRoundTrip, EveryFeatureSurvives) {
  const CompileResult r = compileText(kEverything);
  ASSERT_TRUE(r.ok()) << allDiagnostics(r);
  // A fatal failure inside the helper returns only from the helper, so the checks below still run.
  expectRoundTrip(r.image);

  // Spot checks that the features are really in the image, not lost on both sides.
  const Song back = readSongImage(r.image.data(), r.image.size());
  EXPECT_EQ(back.timeDivision, 120u);
  ASSERT_EQ(back.tempo.size(), 7u);  // 4 top-level entries and one per placement of `all`
  // Tempo entries from patterns are merged with the top-level ones by tick. At 120 ticks per
  // quarter a 1/16 step is 30 ticks, so the change at step 5 of `all` falls on 150, ahead of the
  // two entries at 240.
  EXPECT_EQ(back.tempo[1].tick, 150u);
  EXPECT_EQ(back.tempo[6].tick, 600u);
  EXPECT_EQ(back.tempo[6].microsecondsPerQuarter, 9739154u);
  EXPECT_EQ(back.tempo[6].timeSigDenominator, 8);
  EXPECT_EQ(back.tempo[6].thirtySecondsPerQuarter, 12);
  EXPECT_EQ(back.globals[kGCompressorMode], 2);
  EXPECT_EQ(back.globals[kGReserved], 5);
  // The highest patch named is 5, so the bank has slots 0 to 5, including 0, 2 and 4, which the
  // source never mentions.
  ASSERT_EQ(back.patches.size(), 6u);
  EXPECT_EQ(back.patches[3].sameAs, 1);
  EXPECT_EQ(back.patches[1].routes.size(), 5u);
  EXPECT_EQ(back.patches[1].voice[kDistortionMode], 15);
  ASSERT_EQ(back.speechTexts.size(), 3u);
  EXPECT_EQ(back.speechTexts[1], "quote \" backslash \\ tab \t bytes \xC3\xA9 #not a comment");
  EXPECT_EQ(back.speechTexts[2], "");
  const ChannelEvents& ch1 = back.channels[0];
  // Controllers are stored from index 0, so cc1 is controllers[0]. Setting cc1 to 0 still has to
  // leave an event.
  for (int k = 0; k < 7; ++k) EXPECT_EQ(ch1.controllers[k].size(), 1u) << "controller " << k + 1;
  ASSERT_EQ(ch1.bends.size(), 3u);
  // A bend is split into two 7-bit halves: 16383 = 127 * 128 + 127.
  EXPECT_EQ(ch1.bends[1].data1, 127);
  EXPECT_EQ(ch1.bends[1].data2, 127);
  ASSERT_EQ(ch1.programs.size(), 3u);
  // Both changes fall on step 2, and source order decides: 5 stays before 3 rather than being
  // sorted by number.
  EXPECT_EQ(ch1.programs[1].value, 5);
  EXPECT_EQ(ch1.programs[2].value, 3);
  // Channel 2 plays `all` twice (x2), channel 1 once.
  EXPECT_EQ(back.channels[1].notes.size(), 2 * ch1.notes.size());
  // Channel 9 is index 8. The single note of `voice` gives two events, its start and its end.
  EXPECT_EQ(back.channels[8].notes.size(), 2u);
  EXPECT_EQ(back.channels[15].notes.size(), 2u);
}

// Images written directly: same-tick orders that only an explicit list can express,
// the 24-bit delta limit, and channels in any order.
TEST(SongRoundTrip, HandBuiltImages) {
  Song song;
  song.timeDivision = 960;
  song.lengthTicks = 20000000;
  song.patches.push_back(defaultPatch());
  song.patches.push_back(defaultPatch());
  song.patches[1].sameAs = 0;
  song.patches.push_back(defaultPatch());
  song.patches[2].routes = {{12, 0, 87}, {0, 127, 0}, {127, 64, 127}};
  song.patches[2].voice[kOsc1Level] = 0;
  ChannelEvents& ch = song.channels[5];
  // Note 60 has velocity 0 and then 127 on the same tick, so sorting by anything but list position
  // would change the result. The last gap is 16777220 - 5 = 16777215, the largest 24-bit value.
  ch.notes = {{0, 60, 0}, {0, 60, 127}, {0, 61, 5}, {5, 61, 0}, {16777220, 62, 1}};
  // The second change to program 2 must not be merged with the first. Three patches exist, so 2 is
  // the highest valid program.
  ch.programs = {{3, 2}, {3, 1}, {3, 2}};
  ch.bends = {{9, 127, 0}, {9, 0, 127}};
  ch.controllers[6] = {{0, 127}, {1, 0}, {1, 127}};
  // Here the limit is reached by the first event of a channel, counted from tick 0.
  song.channels[15].notes = {{16777215, 0, 0}};
  song.speechTexts = {"a", "\x01\x7F\xFF"};
  expectRoundTrip(writeSongImage(song));

  // No notes, tempo entries or speech: just one default patch.
  Song empty;
  empty.patches.push_back(defaultPatch());
  expectRoundTrip(writeSongImage(empty));
}

// What song text cannot write is refused by name instead of decompiled wrongly.
TEST(SongRoundTrip, DecompilerRefusesWhatTextCannotHold) {
  Song song;
  song.patches.push_back(defaultPatch());
  song.patches[0].voice[kOsc2Level] = 200;
  try {
    checkTextExpressible(song);
    // FAIL returns from the test instead of throwing, so the handler below sees only what
    // checkTextExpressible throws.
    FAIL() << "a byte of 200 was accepted";
  } catch (const SongError& e) {
    EXPECT_NE(std::string(e.what()).find("program 0: osc2Level is 200"), std::string::npos) << e.what();
  }
  Song slow;
  slow.patches.push_back(defaultPatch());
  // One microsecond above the slowest tempo in kEverything, which does survive, so the two tests
  // together pin the limit from both sides.
  slow.tempo.push_back({0, 9739155});
  EXPECT_THROW(checkTextExpressible(slow), SongError);

  const std::vector<uint8_t> junk = {1, 2, 3};
  try {
    readSongImage(junk.data(), junk.size());
    FAIL() << "a three-byte image was read";
  } catch (const SongError& e) {
    EXPECT_NE(std::string(e.what()).find("not a playable song image"), std::string::npos) << e.what();
  }
}

}  // namespace
