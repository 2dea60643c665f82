// Fuzz target: an image opened by the player and played for a quarter of a second
// from its start, then briefly from the middle and through a fade, with a fixed
// sample-and-hold seed so that every finding reproduces.
#include <cstdlib>

#include "player/player_object.h"
#include "synth/seed_clock.h"

namespace {

constexpr uint32_t kBlockFrames = 1024;
constexpr uint32_t kStartFrames = 11025;  // 250 ms
constexpr uint32_t kSeekFrames = 2048;

float gBlock[2 * kBlockFrames];

void renderFrames(Player& p, uint32_t frames) {
  while (frames > 0) {
    const uint32_t n = frames < kBlockFrames ? frames : kBlockFrames;
    p.renderBlock(gBlock, n, false);
    frames -= n;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Player* player = new Player();
  seedClockFix(0x5eed);
  Player& p = *player;
  p.unload();
  if (!p.open(data, size, 44100)) return 0;
  p.playFrom(0);
  renderFrames(p, kStartFrames);
  p.playFrom(static_cast<int32_t>(p.lengthMs / 2));
  p.stopWithFade(20);
  renderFrames(p, kSeekFrames);
  return 0;
}
