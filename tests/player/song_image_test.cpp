/*
 * Builds song images in memory, loads them with loadSongImage and checks the parsed fields, the
 * size limits and the reasons given for refusals. An image usually starts as basicSong with a
 * change, passed through writeSongImage; for contents the writer would not produce, a raw block
 * replaces the written one, or finished bytes are overwritten or cut off. The header comes first,
 * then the channel tracks, the globals, the patch bank and the speech block. A LoadedSong points
 * into its image, so the image must stay alive while the song is read, and speech slots can still
 * point into an image loaded earlier.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "player/song_image.h"
#include "synth/params.h"
#include "tests/player/fixture.h"

using namespace orl::synth;

namespace {

// Writes the low byte first whatever the host's byte order: 100000 becomes A0 86 01 00. The vector
// must already hold at + 4 bytes, as nothing here grows it.
void putU32At(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  for (int i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(x >> (8 * i));
}

// A bank of `size` bytes: one offset, program 0's patch at offset 4, zero padding.
std::vector<uint8_t> paddedBank(size_t size) {
  std::vector<uint8_t> bank(size, 0);
  putU32At(bank, 0, 4);
  // A patch that allows no voices is refused, so the zero fill alone would not give a loadable
  // bank.
  bank[4 + kPatchPolyphonyByte] = 8;
  return bank;
}

// Lays out a text count, one 4-byte offset per text counted from the block's start, and the texts
// where the offsets say. The caller picks offsets past the table, 4 + 4 * count, and a size that
// holds each text with its zero. The 'x' filling supplies no terminators of its own.
std::vector<uint8_t> speechBlock(uint32_t size, std::vector<std::pair<uint32_t, std::string>> texts) {
  std::vector<uint8_t> b(size, 'x');
  putU32At(b, 0, static_cast<uint32_t>(texts.size()));
  for (size_t i = 0; i < texts.size(); ++i) {
    putU32At(b, 4 + 4 * i, texts[i].first);
    std::memcpy(b.data() + texts[i].first, texts[i].second.c_str(), texts[i].second.size() + 1);
  }
  return b;
}

TEST(SongImage, EmptyChannelTakesFourBytesAndTheNextTrackFollows) {
  Song s = basicSong();
  s.channels[1].notes = {{0, 60, 100}};
  const auto image = writeSongImage(s);
  LoadedSong song{};
  std::string reason;
  ASSERT_TRUE(loadSongImage(song, image.data(), image.size(), &reason)) << reason;
  EXPECT_EQ(song.timeDivision, 128u);
  // 128 * 10000. This product also explains the largest time division accepted below: 429496 gives
  // 4294960000, which fits 32 bits, while 429497 gives 4294970000, which does not.
  EXPECT_EQ(song.tempoDenominator, 1280000u);
  EXPECT_EQ(song.tempoCount, 0u);
  EXPECT_EQ(song.channels[0].noteCount, 0u);
  EXPECT_EQ(song.channels[1].noteCount, 1u);
  // 12 header bytes, 4 for channel 0's note count of zero, 4 for channel 1's own count. An empty
  // channel stores no further lists, so nothing else lies between.
  EXPECT_EQ(song.channels[1].noteList, image.data() + 12 + 4 + 4);
  // The single note takes 5 bytes, three of them its delta, and the program count 4 more. The
  // pointer is set although the program list is empty.
  EXPECT_EQ(song.channels[1].programList, image.data() + 12 + 4 + 4 + 5 + 4);
  EXPECT_EQ(song.globalParamsSize, 23u);
}

TEST(SongImage, BlockSizeLimits) {
  struct Case {
    const char* name;
    std::function<void(Song&)> change;
    bool accepted;
    const char* reason;
  };
  const Case cases[] = {
      {"globals at 16384", [](Song& s) { s.rawGlobals = std::vector<uint8_t>(16384, 64); }, true, ""},
      {"globals at 16385", [](Song& s) { s.rawGlobals = std::vector<uint8_t>(16385, 64); }, false,
       "GlobalParams block: 16385 bytes, more than 16384"},
      {"bank at 1 MiB", [](Song& s) { s.rawPatchBank = paddedBank(1048576); }, true, ""},
      {"bank at 1 MiB + 1", [](Song& s) { s.rawPatchBank = paddedBank(1048577); }, false,
       "PatchBank block: 1048577 bytes, more than 1048576"},
  };
  for (const Case& c : cases) {
    Song s = basicSong();
    c.change(s);
    const auto image = writeSongImage(s);
    LoadedSong song{};
    std::string reason;
    EXPECT_EQ(loadSongImage(song, image.data(), image.size(), &reason), c.accepted) << c.name;
    // Compared whole, so an accepted image must also leave the reason empty.
    EXPECT_EQ(reason, c.reason) << c.name;
  }
}

TEST(SongImage, SpeechBlockSizesAndTextTable) {
  LoadedSong song{};
  for (const char* t : song.speechTexts) EXPECT_EQ(t, nullptr);

  // 8191 bytes are read: the two texts land in slots 0 and 1, the rest stay as they were.
  Song s = basicSong();
  // Offset 12 is the first byte after the count and two offsets: 4 + 2 * 4.
  s.rawSpeechBlock = speechBlock(8191, {{12, "hello"}, {8000, "there"}});
  const auto read = writeSongImage(s);
  ASSERT_TRUE(loadSongImage(song, read.data(), read.size()));
  EXPECT_STREQ(song.speechTexts[0], "hello");
  EXPECT_STREQ(song.speechTexts[1], "there");
  EXPECT_EQ(song.speechTexts[2], nullptr);
  EXPECT_NE(song.speechBlock, nullptr);

  // A valid block with textCount 0 changes no entry.
  s.rawSpeechBlock = speechBlock(4, {});
  const auto none = writeSongImage(s);
  ASSERT_TRUE(loadSongImage(song, none.data(), none.size()));
  // Compares addresses, not text: the slot must still point into the earlier image, whose last
  // 8191 bytes are the speech block. That image therefore has to outlive this load.
  EXPECT_EQ(song.speechTexts[0], reinterpret_cast<const char*>(read.data()) + (read.size() - 8191 + 12));
  EXPECT_EQ(song.speechTexts[2], nullptr);

  // One text replaces slot 0 only: the fields persist across loads.
  s.rawSpeechBlock = std::nullopt;
  // With the raw block cleared, the writer builds the block from these texts.
  s.speechTexts = {"solo"};
  const auto one = writeSongImage(s);
  ASSERT_TRUE(loadSongImage(song, one.data(), one.size()));
  EXPECT_STREQ(song.speechTexts[0], "solo");
  EXPECT_STREQ(song.speechTexts[1], "there");

  // 8192 bytes and the empty block are ignored: every slot speaks a single space.
  for (uint32_t size : {8192u, 0u}) {
    // Unlike oversized globals or banks, an oversized speech block does not make the load fail.
    s.rawSpeechBlock = size ? speechBlock(size, {{8, "never"}}) : std::vector<uint8_t>{};
    const auto ignored = writeSongImage(s);
    ASSERT_TRUE(loadSongImage(song, ignored.data(), ignored.size())) << size;
    for (const char* t : song.speechTexts) EXPECT_STREQ(t, " ") << size;
    EXPECT_EQ(song.speechBlock, nullptr);
  }
}

TEST(SongImage, TrailingBytesAreIgnored) {
  auto image = writeSongImage(basicSong());
  image.insert(image.end(), {1, 2, 3});
  LoadedSong song{};
  EXPECT_TRUE(loadSongImage(song, image.data(), image.size()));
}

// Images a file could hold that reach outside themselves or that the sequencer and
// engine cannot play; each is refused with a reason naming the list or block.
TEST(SongImage, Rejections) {
  struct Case {
    const char* name;
    std::function<std::vector<uint8_t>()> image;
    const char* reason;  // expected start of the reason
  };
  // Returns a builder that runs only when its case is reached. It captures change by value because
  // the parameter is gone by then.
  auto with = [](std::function<void(Song&)> change) {
    return [change] {
      Song s = basicSong();
      change(s);
      return writeSongImage(s);
    };
  };
  // Cuts count back from the end: 4 bytes of speech size, 94 of bank, 4 of bank size, then the
  // globals. Cutting 1 breaks the speech size, 5 leaves 93 bank bytes, and 104 leaves 21 of the 23
  // globals bytes.
  auto truncated = [](std::function<void(Song&)> change, size_t cut) {
    return [change, cut] {
      Song s = basicSong();
      change(s);
      auto image = writeSongImage(s);
      image.resize(image.size() - cut);
      return image;
    };
  };
  auto noChange = [](Song&) {};
  const Case cases[] = {
      {"short header", [] { return std::vector<uint8_t>(11, 0); }, "header: the image is 11 bytes"},
      {"time division 0", with([](Song& s) { s.timeDivision = 0; }), "header: time division 0 is outside 1..429496"},
      {"time division too large", with([](Song& s) { s.timeDivision = 429497; }),
       "header: time division 429497 is outside"},
      {"tempo track beyond the image",
       [] {
         auto image = writeSongImage(basicSong());
         // The tempo count is the header's last field, at bytes 8 to 11; each entry takes 10
         // bytes.
         putU32At(image, 8, 100000);
         return image;
       },
       "tempo track: 100000 entries need 1000000 bytes"},
      {"note count beyond the image",
       [] {
         auto image = writeSongImage(basicSong());
         // Keeps the header and only two of the four bytes of the first note count.
         image.resize(14);
         return image;
       },
       "channel 1 note list: its count lies beyond the end of the image"},
      {"note list beyond the image",
       [] {
         auto image = writeSongImage(basicSong());
         // Three empty channels of 4 bytes each come before channel 4's count.
         putU32At(image, 12 + 4 * 3, 0x40000000);
         return image;
       },
       "channel 4 note list: 1073741824 events need"},
      {"key above 127", with([](Song& s) { s.channels[2].notes = {{0, 60, 1}, {5, 128, 1}}; }),
       "channel 3 note list: value 1 of event 2 decodes to 128"},
      {"velocity above 127", with([](Song& s) { s.channels[0].notes = {{0, 60, 200}}; }),
       "channel 1 note list: value 2 of event 1 decodes to 200"},
      {"program above 127",
       with([](Song& s) {
         // The note is needed for the program list to be stored at all; the bend and controller
         // cases add one for the same reason.
         s.channels[0].notes = {{0, 60, 1}};
         s.channels[0].programs = {{0, 255}};
       }),
       "channel 1 program list: value 1 of event 1 decodes to 255"},
      {"bend above 127",
       with([](Song& s) {
         s.channels[5].notes = {{0, 60, 1}};
         s.channels[5].bends = {{0, 0, 130}};
       }),
       "channel 6 bend list: value 2 of event 1"},
      {"controller above 127",
       with([](Song& s) {
         s.channels[15].notes = {{0, 60, 1}};
         s.channels[15].controllers[6] = {{0, 10}, {1, 140}};
       }),
       "channel 16 controller 7 list: value 1 of event 2 decodes to 140"},
      {"event beyond tick 2^32",
       [] {
         Song s = basicSong();
         for (uint32_t i = 0; i < 300; ++i) s.channels[0].notes.push_back({i, 60, 1});
         auto image = writeSongImage(s);
         // A list stores all its deltas ahead of its keys, so this touches nothing else. 256
         // deltas add up to 4294967040, still within 32 bits; the 257th passes the limit.
         std::memset(image.data() + 12 + 4, 0xFF, 3 * 300);  // every delta 16777215
         return image;
       },
       "channel 1 note list: event 257 lies beyond tick 4294967295"},
      {"globals beyond the image", truncated(noChange, 2 + 4 + 94 + 4), "GlobalParams block: 23 bytes declared"},
      {"globals shorter than the engine reads", with([](Song& s) { s.rawGlobals = std::vector<uint8_t>(21, 0); }),
       "GlobalParams block: 21 bytes, fewer than the 22"},
      {"bank beyond the image", truncated(noChange, 5), "PatchBank block: 94 bytes declared, only 93 remain"},
      {"speech size beyond the image", truncated(noChange, 1), "SpeechBlock: its size field lies beyond"},
      {"empty bank", with([](Song& s) { s.patches.clear(); }),
       "PatchBank block: the offset of program 0 lies outside the 0-byte bank"},
      {"program without a patch",
       with([](Song& s) {
         s.channels[1].notes = {{0, 60, 1}};
         // The bank has a single offset, so program 5's place in the table, bytes 20 to 23, falls
         // inside patch 0. The bytes there read as 0x404040, which is 4210752.
         s.channels[1].programs = {{10, 5}};
       }),
       "PatchBank block: the patch of program 5 (offset 4210752) lies outside the 94-byte bank"},
      {"patch offset outside the bank",
       with([](Song& s) {
         auto bank = paddedBank(94);
         // A patch at 4 just fits in 94 bytes; at 10 it is six bytes short.
         putU32At(bank, 0, 10);
         s.rawPatchBank = bank;
       }),
       "PatchBank block: the patch of program 0 (offset 10) lies outside the 94-byte bank"},
      {"routes outside the bank",
       with([](Song& s) {
         auto bank = paddedBank(100);
         // Only 6 bytes follow the patch, too few for three routes.
         bank[4 + kPatchRouteCountByte] = 3;
         s.rawPatchBank = bank;
       }),
       "PatchBank block: the 3 modulation routes of program 0 end outside"},
      {"polyphony 0",
       with([](Song& s) {
         s.patches.push_back(defaultPatch());
         s.patches[1].maxPolyphony = 0;
         s.channels[3].notes = {{0, 60, 1}};
         // Program 0 stays valid, so the refusal comes from the program this channel selects.
         s.channels[3].programs = {{0, 1}};
       }),
       "PatchBank block: the patch of program 1 allows no voices"},
      {"speech block too short", with([](Song& s) { s.rawSpeechBlock = std::vector<uint8_t>(3, 0); }),
       "SpeechBlock: 3 bytes, too short"},
      {"too many texts",
       with([](Song& s) {
         std::vector<uint8_t> b(2000, 0);
         // 257 offsets need 1032 bytes and would fit in 2000, so it is the limit on the count that
         // refuses this block.
         putU32At(b, 0, 257);
         s.rawSpeechBlock = b;
       }),
       "SpeechBlock: 257 texts, more than the 256"},
      {"text offsets outside the block",
       with([](Song& s) {
         std::vector<uint8_t> b(8, 0);
         // Two offsets would end at byte 12 of an 8-byte block.
         putU32At(b, 0, 2);
         s.rawSpeechBlock = b;
       }),
       "SpeechBlock: the offsets of its 2 texts end outside"},
      {"text offset outside the block",
       with([](Song& s) {
         std::vector<uint8_t> b(20, 0);
         putU32At(b, 0, 1);
         // 20 is one past the last byte, the smallest offset outside the block.
         putU32At(b, 4, 20);
         s.rawSpeechBlock = b;
       }),
       "SpeechBlock: text 1 (offset 20) is not zero-terminated"},
      {"unterminated text",
       with([](Song& s) {
         auto b = speechBlock(20, {{8, "abc"}});
         // Overwrites the text's zero and everything up to the block's end.
         std::memset(b.data() + 8, 'a', 12);
         s.rawSpeechBlock = b;
       }),
       "SpeechBlock: text 1 (offset 8) is not zero-terminated"},
      {"too many notes at one tick",
       with([](Song& s) {
         // Spread over 16 channels and half of them with velocity 0: the limit counts the notes of
         // all channels together, note-offs included.
         for (int n = 0; n < 1880; ++n) s.channels[n % 16].notes.push_back({7, 60, static_cast<uint8_t>(n % 2)});
       }),
       "note lists: tick 7 carries 1880 notes, more than the 1879"},
  };
  for (const Case& c : cases) {
    const auto image = c.image();
    LoadedSong song{};
    std::string reason;
    EXPECT_FALSE(loadSongImage(song, image.data(), image.size(), &reason)) << c.name;
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix
    // and details after it may vary.
    EXPECT_EQ(reason.rfind(c.reason, 0), 0u) << c.name << ": " << reason;
  }
}

TEST(SongImage, MostNotesOneStreamHoldsAreAccepted) {
  Song s = basicSong();
  for (int n = 0; n < 1879; ++n) s.channels[n % 16].notes.push_back({7, 60, 1});
  // One more note at the next tick is allowed, as the limit applies to each tick separately.
  s.channels[0].notes.push_back({8, 60, 1});
  const auto image = writeSongImage(s);
  LoadedSong song{};
  std::string reason;
  EXPECT_TRUE(loadSongImage(song, image.data(), image.size(), &reason)) << reason;
}

}  // namespace
