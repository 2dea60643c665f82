// Found by fuzz_song_roundtrip. An image whose gap between two events lasts more than
// 2^32 samples is read by the decompiler but refused by the player; its decompiled
// text must then fail to compile with the reason, never compile into something else.
// And a program change may select a program beyond the bank's offset table, whose
// offset the loader reads from the patch bytes that follow: the player plays it, so its
// text must compile back to the same image.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "player/player_object.h"
#include "tools/songlib/song_reader.h"
#include "tools/songlib/song_text.h"

using namespace orl;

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

TEST(SongDecompileLimits, AProgramBeyondTheOffsetTableKeepsTheBankAsItsBytes) {
  // The fuzzer's image: four patches, and a program change to program 39.
  std::ifstream in(ORL_SOURCE_DIR "/tests/tools/data/program-beyond-offset-table.img",
                   std::ios::binary);
  const std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(image.empty());
  auto player = std::make_unique<Player>();
  ASSERT_TRUE(player->open(image.data(), image.size(), 44100));

  const Song read = readSongImage(image.data(), image.size());
  EXPECT_TRUE(read.rawPatchBank.has_value());
  checkTextExpressible(read);
  const CompileResult again = compileSongSource(songToText(read), "decompiled.song", ".");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.image, image);
}

}  // namespace
