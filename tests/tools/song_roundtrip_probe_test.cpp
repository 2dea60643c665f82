// Round trips of generated images: random but accepted by the player's loader, with
// blocks no song text lists (odd globals sizes, banks laid out by hand, bytes on no
// scale, route bytes above 127, oversized or hand-laid speech blocks, bytes after
// the speech block). Each must decompile and recompile to the same bytes.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

#include "player/song_image.h"
#include "synth/patch_bank.h"
#include "tests/tools/song_test_util.h"
#include "tools/songlib/song_reader.h"
#include "tools/songlib/song_text.h"

using namespace orl::synth;

using songtest::expectRoundTrip;

namespace {

constexpr int kProbes = 300;

struct Probe {
  std::mt19937 rng;
  uint32_t upTo(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n)(rng); }
  bool chance(int percent) { return upTo(99) < static_cast<uint32_t>(percent); }
  std::vector<uint8_t> bytes(size_t n) {
    std::vector<uint8_t> out(n);
    for (uint8_t& b : out) b = static_cast<uint8_t>(upTo(255));
    return out;
  }
};

// A bank of `programs` patches at hand-chosen offsets, some shared, some pointing
// past gaps of junk, every polyphony at least 1 so any program may be selected.
std::vector<uint8_t> handLaidBank(Probe& p, uint32_t programs) {
  std::vector<uint8_t> bank(4 * programs);
  std::vector<uint32_t> own;
  for (uint32_t prog = 0; prog < programs; ++prog) {
    uint32_t offset;
    if (!own.empty() && p.chance(30)) {
      offset = own[p.upTo(static_cast<uint32_t>(own.size() - 1))];
    } else {
      const std::vector<uint8_t> gap = p.bytes(p.chance(30) ? p.upTo(5) : 0);
      bank.insert(bank.end(), gap.begin(), gap.end());
      offset = static_cast<uint32_t>(bank.size());
      std::vector<uint8_t> patch = p.bytes(kPatchHeaderBytes);
      if (p.chance(50)) {
        for (int i = 0; i < kPatchPolyphonyByte; ++i) patch[i] = static_cast<uint8_t>(p.upTo(128));
      }
      patch[kPatchPolyphonyByte] = static_cast<uint8_t>(1 + p.upTo(p.chance(80) ? 126 : 254));
      patch[kPatchRouteCountByte] = static_cast<uint8_t>(p.upTo(4));
      const std::vector<uint8_t> routes = p.bytes(kPatchRouteBytes * patch[kPatchRouteCountByte]);
      patch.insert(patch.end(), routes.begin(), routes.end());
      bank.insert(bank.end(), patch.begin(), patch.end());
      own.push_back(offset);
    }
    for (int i = 0; i < 4; ++i) bank[4 * prog + i] = static_cast<uint8_t>(offset >> (8 * i));
  }
  if (p.chance(20)) {
    const std::vector<uint8_t> tail = p.bytes(p.upTo(8));
    bank.insert(bank.end(), tail.begin(), tail.end());
  }
  return bank;
}

std::vector<uint8_t> generatedImage(Probe& p) {
  Song s;
  s.timeDivision = p.chance(90) ? 1 + p.upTo(1000) : 1 + p.upTo(kMaxTimeDivision - 1);
  s.lengthTicks = p.upTo(p.chance(80) ? 3000 : 0xFFFFFFFFu);
  for (uint32_t i = p.upTo(3); i > 0; --i) {
    TempoEvent t;
    t.tick = p.upTo(2000);
    t.microsecondsPerQuarter = 1 + p.upTo(kMaxMicrosecondsPerQuarter - 1);
    t.timeSigNumerator = static_cast<uint8_t>(p.upTo(255));
    t.timeSigDenominator = static_cast<uint8_t>(p.upTo(255));
    t.thirtySecondsPerQuarter = static_cast<uint8_t>(p.upTo(255));
    s.tempo.push_back(t);
  }
  const uint32_t programs = 1 + p.upTo(5);
  for (uint32_t c = 0; c < 16; ++c) {
    if (!p.chance(30)) continue;
    ChannelEvents& ch = s.channels[c];
    for (uint32_t i = 1 + p.upTo(6); i > 0; --i) {
      ch.notes.push_back({p.upTo(2000), static_cast<uint8_t>(p.upTo(127)), static_cast<uint8_t>(p.upTo(127))});
    }
    for (uint32_t i = p.upTo(2); i > 0; --i) {
      ch.programs.push_back({p.upTo(2000), static_cast<uint8_t>(p.upTo(programs - 1))});
    }
    for (uint32_t i = p.upTo(2); i > 0; --i) {
      ch.bends.push_back({p.upTo(2000), static_cast<uint8_t>(p.upTo(127)), static_cast<uint8_t>(p.upTo(127))});
    }
    for (auto& list : ch.controllers) {
      if (p.chance(20)) list.push_back({p.upTo(2000), static_cast<uint8_t>(p.upTo(127))});
    }
  }
  if (p.chance(50)) {
    s.rawGlobals = p.bytes(p.chance(50) ? kGlobalParamsBytes : kGlobalParamsBytes + p.upTo(40));
  } else {
    for (uint8_t& g : s.globals) g = static_cast<uint8_t>(p.upTo(128));
  }
  if (p.chance(60)) {
    s.rawPatchBank = handLaidBank(p, programs);
  } else {
    for (uint32_t prog = 0; prog < programs; ++prog) {
      PatchDesc d = defaultPatch();
      for (uint8_t& v : d.voice) v = static_cast<uint8_t>(p.upTo(128));
      for (int i = p.upTo(3); i > 0; --i) {
        const std::vector<uint8_t> route = p.bytes(kPatchRouteBytes);
        d.routes.push_back({route[0], route[1], route[2]});
      }
      if (prog > 0 && s.patches[0].sameAs < 0 && p.chance(20)) d.sameAs = 0;
      s.patches.push_back(d);
    }
  }
  const uint32_t speech = p.upTo(3);
  if (speech == 1) {
    s.speechTexts = {"hEH2lOW", "", "\x01\xFF"};
  } else if (speech == 2) {
    // Hand-laid: one text, found at an offset past some junk.
    std::vector<uint8_t> block = {1, 0, 0, 0, 11, 0, 0, 0, 0xAA, 0xBB, 0xCC, 'h', 'i', 0};
    if (p.chance(50)) block.resize(kSpeechBlockLimit + p.upTo(10), 0x55);  // ignored by the loader
    s.rawSpeechBlock = block;
  } else if (speech == 3) {
    s.rawSpeechBlock = std::vector<uint8_t>{0, 0, 0, 0};
  }
  if (p.chance(20)) s.trailer = p.bytes(1 + p.upTo(20));
  return writeSongImage(s);
}

TEST(SongRoundTrip, EveryAcceptedGeneratedImageRecompilesByteForByte) {
  Probe p{std::mt19937(20261213)};
  int accepted = 0;
  std::map<std::string, int> seen;
  for (int i = 0; i < kProbes; ++i) {
    const std::vector<uint8_t> image = generatedImage(p);
    LoadedSong loaded{};
    if (!loadSongImage(loaded, image.data(), image.size())) continue;
    ++accepted;
    SCOPED_TRACE("probe " + std::to_string(i));
    expectRoundTrip(image);
    if (testing::Test::HasFailure()) break;
    const std::string text = songToText(readSongImage(image.data(), image.size()));
    for (const char* kind : {"bytes globals", "bytes patchBank", "bytes speechBlock", "bytes trailer", "patch 0\n"}) {
      if (text.find(kind) != std::string::npos) ++seen[kind];
    }
  }
  // Every way of writing a block was taken many times.
  for (const auto& [kind, count] : seen) EXPECT_GT(count, 10) << kind;
  EXPECT_EQ(seen.size(), 5u);
  // Most probes are valid by construction; a generator that drifted into making
  // refused images would test nothing.
  EXPECT_GT(accepted, kProbes * 3 / 4);
}

}  // namespace
