// The player facade: the plain functions of player/player.h on the one global Player.
#include "output/sound_output.h"
#include "player/player_object.h"

namespace {

// Static storage starts zeroed: before playerInit, ready is 0, the hand-over hooks are null and
// the error text is empty, so the queries below already have defined answers.
Player gPlayer;

}  // namespace

Player& globalPlayer() { return gPlayer; }

bool playerInit(const uint8_t* image, size_t imageSize, uint32_t sampleRate, WindowHandle window) {
  Player& p = gPlayer;
  p.transport.timeUnitsPerSecond = kMillisecondsPerSecond;
  // Clears ready before open replaces the song. On a repeated playerInit this goes through the
  // hooks set by the earlier call, so a render in progress finishes first.
  p.beginRebuild(false);
  p.open(image, imageSize, sampleRate == 0 ? 44100 : sampleRate);
  p.transport.exclusive = soundOutputExclusive;  // from here on the output renders
  p.transport.atCopy = soundOutputAtCopy;
  // The lambdas capture nothing and so convert to plain function pointers; the player reaches them
  // as the context. That pointer stays valid because gPlayer lives as long as the program.
  const SoundSource source{
      [](void* context, float* buffer, uint32_t frames) {
        return static_cast<Player*>(context)->renderAhead(buffer, frames);
      },
      [](void* context, float* buffer, uint32_t frames) { static_cast<Player*>(context)->finishAhead(buffer, frames); },
      playerRenderCallback, &p};
  return soundOutputInitAhead(source, window);
}

void playerFixSeed(uint32_t seed) { gPlayer.fixSeed(seed); }
void playerPlay(int32_t positionMs) { gPlayer.playFrom(positionMs); }
bool playerIsPlaying() { return gPlayer.isPlaying(); }
void playerStop(int32_t fadeMs) { gPlayer.stopWithFade(fadeMs); }
bool playerRenderWave(const char* fileName, RenderProgress progress) {
  return gPlayer.renderToWave(fileName, progress);
}
void playerRenderCallback(void* context, float* buffer, uint32_t frames) {
  // false makes the block replace the buffer's contents instead of adding to them.
  static_cast<Player*>(context)->renderBlock(buffer, frames, false);
}
const char* playerLastError() { return gPlayer.transport.error; }
// ready is tested first because lengthMs belongs to an open song and may be stale or half rebuilt
// while ready is clear.
uint32_t playerLengthMs() { return gPlayer.transport.ready.load() ? gPlayer.transport.lengthMs : 0; }
