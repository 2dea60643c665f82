// Hostile MIDI files: what a file could do to make the import and compile take
// unbounded time or memory. Each is either refused with a reason or becomes a song
// the player loads; neither the file's tick span nor its event count may make the
// work grow beyond the events it holds (a ctest timeout catches a hang).
#include <gtest/gtest.h>

#include <memory>

#include "player/song_image.h"
#include "tests/tools/midi_test_util.h"
#include "tools/songlib/midi_import.h"
#include "tools/songlib/song_text.h"

using namespace orl;

namespace {

using namespace miditest;

// Import, write as song text and compile, as `orlundfey play file.mid` does: "" when the
// result loads into the player, else the reason it was refused.
std::string importAndCompile(const Bytes& file) {
  std::vector<std::string> warnings;
  Song song;
  try {
    song = importMidiSong(file, warnings);
    checkTextExpressible(song);
  } catch (const SongError& e) {
    EXPECT_STRNE(e.what(), "");
    return e.what();
  }
  const CompileResult compiled = compileSongSource(songToText(song), "hostile.song", ".");
  if (!compiled.ok()) {
    std::string why;
    for (const Diagnostic& d : compiled.diagnostics) why += d.format() + "\n";
    EXPECT_NE(why, "");
    return why;
  }
  auto loaded = std::make_unique<LoadedSong>();
  std::string reason;
  EXPECT_TRUE(loadSongImage(*loaded, compiled.image.data(), compiled.image.size(), &reason)) << reason;
  return "";
}

TEST(MidiHostile, LongGapsMillionNoteTicksAndRepeatedTracksStayBounded) {
  constexpr uint32_t kLongestDelta = (1u << 28) - 1;  // the largest four-byte delta

  // A note held across a 2^28-tick gap, and a note after it.
  Track gap;
  gap.at(0, {0x90, 60, 100}).at(kLongestDelta, {0x80, 60, 0}).at(kLongestDelta, {0x90, 62, 100}).at(96, {0x80, 62, 0});

  // A million note-ons on one tick (running status: two bytes each), then their note-offs.
  Track crowd;
  crowd.at(0, {0x90, 60, 100});
  for (int i = 1; i < 1000000; ++i) crowd.at(0, {static_cast<uint8_t>(36 + i % 48), 100});
  crowd.at(96, {0x80, 60, 0});

  // One busy track, repeated in twenty tracks of a format 1 file.
  Track busy;
  busy.at(0, tempoMeta(500000));
  for (int i = 0; i < 2000; ++i) busy.at(i % 4 == 0 ? 24 : 0, {0x90, static_cast<uint8_t>(48 + i % 24), 90});
  std::vector<Track> twenty(20, busy);

  const struct {
    const char* what;
    Bytes file;
  } cases[] = {
      {"a 2^28-tick gap", smf(0, 96, {gap})},
      {"a million notes on one tick", smf(0, 96, {crowd})},
      {"a track repeated 20 times", smf(1, 96, twenty)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string outcome = importAndCompile(c.file);
    // Either outcome is fine; what matters is that it came, and said why when refused.
    SUCCEED() << (outcome.empty() ? "compiled" : outcome);
  }
}

}  // namespace
