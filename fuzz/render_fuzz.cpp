// Fuzz target: a song played by the player for a quarter of a second from its start,
// then briefly from the middle and through a fade, with a fixed sample-and-hold seed
// so that every finding reproduces.
//
// An input whose first byte is odd is not an image: the rest of it overwrites the
// global parameters and then the patch bytes (parameters, polyphony, routes) of the
// song the program carries, so that the engine meets every parameter byte, route and
// polyphony with real notes. Any other input is a whole song image.
#include <cstdlib>
#include <vector>

#include "player/player_object.h"
#include "song/embedded_song.h"
#include "synth/patch_bank.h"
#include "synth/seed_clock.h"

using namespace orl::synth;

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

// The carried song with the input's bytes over its globals and patches.
std::vector<uint8_t> overlaidSong(const uint8_t* data, size_t size) {
  std::vector<uint8_t> image(kEmbeddedSong, kEmbeddedSong + kEmbeddedSongSize);
  LoadedSong song{};
  if (!loadSongImage(song, image.data(), image.size())) std::abort();
  size_t next = 0;
  auto take = [&](uint8_t& b) {
    if (next < size) b = data[next++];
  };
  uint8_t* globals = image.data() + (song.globalParams - image.data());
  for (uint32_t i = 0; i < kGlobalParamsBytes && i < song.globalParamsSize; ++i) take(globals[i]);
  uint8_t* bank = image.data() + (song.patchBank - image.data());
  const uint32_t patches = patchOffset(bank, 0) / 4;
  for (uint32_t p = 0; p < patches && next < size; ++p) {
    uint8_t* patch = bank + patchOffset(bank, p);
    for (int i = 0; i < kPatchRouteCountByte; ++i) take(patch[i]);
    patch[kPatchPolyphonyByte] = static_cast<uint8_t>(patch[kPatchPolyphonyByte] % 16 + 1);
    for (int i = 0; i < kPatchRouteBytes * patch[kPatchRouteCountByte]; ++i) take(patch[kPatchHeaderBytes + i]);
  }
  return image;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Player* player = new Player();
  static std::vector<uint8_t> image;
  Player& p = *player;
  p.fixSeed(0x5eed);
  p.unload();
  const uint8_t* song = data;
  size_t songSize = size;
  if (size > 0 && (data[0] & 1)) {
    image = overlaidSong(data + 1, size - 1);
    song = image.data();
    songSize = image.size();
  }
  if (!p.open(song, songSize, 44100)) return 0;
  p.playFrom(0);
  renderFrames(p, kStartFrames);
  p.playFrom(static_cast<int32_t>(p.transport.lengthMs / 2));
  p.stopWithFade(20);
  renderFrames(p, kSeekFrames);
  return 0;
}
