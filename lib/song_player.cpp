// The public song player: the player's own Player object (sequencer and engine) over a
// private copy of the image, rewound to tick 0 with a fixed seed, stepped as the WAV
// export steps it. It lives in its own target (orl_song_player) because the player
// links the engine library, not the other way round.
#include <cstring>
#include <new>
#include <vector>

#include "orlundfey/engine.h"
#include "player/player_object.h"

namespace orl {

struct SongPlayer::Instance {
  std::vector<uint8_t> image;  // the player reads the image in place
  Player player;
  bool ended = false;
};

std::unique_ptr<SongPlayer> SongPlayer::open(const uint8_t* image, size_t size, uint32_t seed, std::string* error) {
  auto fail = [&](const char* reason) {
    if (error) *error = reason;
    return nullptr;
  };
  if (image == nullptr && size != 0) return fail("song image: no bytes");
  Instance* instance = new (std::nothrow) Instance;
  if (instance == nullptr) return fail("not enough memory for a song player");
  std::unique_ptr<SongPlayer> songPlayer(new (std::nothrow) SongPlayer(instance));
  if (!songPlayer) {
    delete instance;
    return fail("not enough memory for a song player");
  }
  instance->image.assign(image, image + size);
  Player& p = instance->player;
  if (!p.open(instance->image.data(), instance->image.size(), kSampleRate)) {
    if (error) *error = p.transport.error;
    return nullptr;
  }
  p.fixSeed(seed);
  p.beginRebuild(true);
  rewindSong(p);
  return songPlayer;
}

SongPlayer::SongPlayer(Instance* instance) : instance_(instance) {}
SongPlayer::~SongPlayer() { delete instance_; }

uint64_t SongPlayer::lengthFrames() const { return instance_->player.transport.lengthSamples; }

uint32_t SongPlayer::render(float* out, uint32_t frames) {
  Instance& i = *instance_;
  uint32_t done = 0;
  while (done < frames && !i.ended) {
    const PlayerStep step = renderStep(i.player, out + 2 * static_cast<size_t>(done), frames - done);
    done += step.frames;
    i.ended = step.ended;
  }
  return done;
}

}  // namespace orl
