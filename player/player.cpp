#include "player/player.h"

// Not yet built: stubs behind the final names.
bool playerInit(const uint8_t*, size_t, uint32_t, WindowHandle) { return false; }
void playerPlay(int32_t) {}
bool playerIsPlaying() { return false; }
void playerStop(int32_t) {}
bool playerRenderWave(const char*, RenderProgress) { return false; }
void playerRenderCallback(void*, float* buffer, uint32_t frames) {
  for (uint32_t i = 0; i < 2 * frames; ++i) buffer[i] = 0.0f;
}
