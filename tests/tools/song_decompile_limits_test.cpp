// Found by fuzz_song_roundtrip: an image whose gap between two events lasts more than
// 2^32 samples is read by the decompiler but refused by the player; its decompiled
// text must then fail to compile with the reason, never compile into something else.
#include <gtest/gtest.h>

#include <memory>

#include "player/player_object.h"
#include "tools/songlib/song_reader.h"
#include "tools/songlib/song_text.h"

namespace {

TEST(SongDecompileLimits, AGapBeyondThirtyTwoBitsOfSamplesIsRefusedWithItsReason) {
  Song song;
  song.timeDivision = 1;
  song.lengthTicks = 16777215;
  song.tempo.push_back({0, 9000000});  // 9 s per tick: the gap lasts about 6.7e12 samples
  song.channels[0].notes = {{0, 60, 100}, {16777215, 60, 0}};
  song.globals = defaultGlobals();
  song.patches.push_back(defaultPatch());
  const std::vector<uint8_t> image = writeSongImage(song);

  auto player = std::make_unique<Player>();
  EXPECT_FALSE(player->open(image.data(), image.size(), 44100));

  const Song read = readSongImage(image.data(), image.size());
  checkTextExpressible(read);
  const CompileResult again = compileSongSource(songToText(read), "decompiled.song", ".");
  ASSERT_FALSE(again.ok());
  bool named = false;
  for (const Diagnostic& d : again.diagnostics) named = named || d.message.find("samples") != std::string::npos;
  EXPECT_TRUE(named);
}

}  // namespace
