#include <gtest/gtest.h>

#include <random>

#include "tests/player/fixture.h"

namespace {

// Images damaged at random (bytes changed, cut short) are either refused with a
// reason or play to their end: the loader's checks keep the sequencer and the
// engine inside the image. Run under the address sanitizer this finds any read
// outside it.
TEST(SongImageMutations, DamagedImagesAreRefusedOrPlaySafely) {
  Song s = basicSong();
  s.lengthTicks = 2000;
  s.tempo = {{0, 400000}, {300, 300000}};
  s.patches.assign(3, defaultPatch());
  s.patches[1].routes = {{0, 80, 37}, {7, 70, 59}};
  s.speechTexts = {"!hEH2lOW_", "w3ER2ld"};
  for (uint32_t t = 0; t < 600; t += 20) {
    s.channels[t % 3].notes.push_back({t, static_cast<uint8_t>(40 + t % 30), static_cast<uint8_t>(t % 40 ? 90 : 0)});
  }
  s.channels[0].programs = {{0, 1}, {200, 2}};
  s.channels[1].bends = {{100, 0, 64}};
  s.channels[2].controllers[6] = {{0, 100}, {50, 90}};
  const auto original = writeSongImage(s);

  std::mt19937 random(20240601);
  int accepted = 0;
  auto p = newPlayer();
  std::vector<float> block(2 * 4096);
  std::vector<std::unique_ptr<uint8_t[]>> kept;
  for (int round = 0; round < 400; ++round) {
    std::vector<uint8_t> image = original;
    const int changes = 1 + static_cast<int>(random() % 4);
    for (int c = 0; c < changes; ++c) image[random() % image.size()] = static_cast<uint8_t>(random());
    if (random() % 4 == 0) image.resize(random() % image.size());
    // A copy on the heap of exactly the image's size, so reads past it are caught. The
    // copies stay alive: speech slots a later image does not fill keep pointing into
    // the image loaded before it.
    kept.emplace_back(new uint8_t[image.size()]);
    std::copy(image.begin(), image.end(), kept.back().get());
    if (!p->open(kept.back().get(), image.size(), 44100)) {
      EXPECT_NE(p->transport.error[0], 0) << round;
      continue;
    }
    ++accepted;
    p->playFrom(0);
    for (int b = 0; b < 64 && p->isPlaying(); ++b) p->renderBlock(block.data(), 4096, false);
    p->unload();
  }
  EXPECT_GT(accepted, 20);
}

}  // namespace
