// Fuzz target: a user's file taken by content, as the web page takes a dropped file and
// the command line takes a song argument: a song image, song text or MIDI file turned
// into an image (songFromBytes, with no folder to resolve includes or MIDI files in, as
// on the page), then opened and played for a moment as the page's worklet plays it,
// from the start and from the middle.
//
// Beyond memory safety: a refusal says why, a conversion that succeeds gives an image,
// and a player that cannot open that image says why.
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "player/player_object.h"
#include "synth/seed_clock.h"
#include "tools/songlib/song_input.h"

using namespace orl::synth;

namespace {

constexpr uint32_t kQuantum = 128;  // the frames an AudioWorklet asks for at a time
constexpr int kQuantaPerPlace = 16;

float gBlock[2 * kQuantum];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const SourceFiles none;
  SongInput input;
  std::string error;
  if (!songFromBytes(std::vector<uint8_t>(data, data + size), "dropped.song", &none, input, error)) {
    if (error.empty()) std::abort();
    return 0;
  }
  if (input.image.empty() || input.kind == SongKind::kNone) std::abort();

  static auto player = std::make_unique<Player>();
  player->fixSeed(1);
  if (!player->open(input.image.data(), input.image.size(), 44100)) {
    if (player->transport.error[0] == 0) std::abort();
    return 0;
  }
  for (const uint32_t place : {0u, 2u}) {
    player->playFrom(static_cast<int32_t>(static_cast<uint64_t>(player->transport.lengthMs) * place / 4));
    for (int q = 0; q < kQuantaPerPlace; ++q) player->renderBlock(gBlock, kQuantum, false);
  }
  player->unload();
  return 0;
}
