// The module's door for the page's scripts: plain C functions over a Player the script
// owns, and the song toolchain's conversion of a user's file into a song image.
//
// One module instance serves one script: the AudioWorklet keeps a Player that renders
// the blocks it plays; the Worker keeps one for Render Wave and compiles dropped files.
// Memory the script hands in (song bytes, names, sample buffers) comes from orl_alloc.
// Nothing here runs on its own: every call returns when its work is done.
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "player/player_object.h"
#include "song/embedded_song.h"
#include "tools/songlib/song_input.h"

#define ORL_EXPORT(name) extern "C" __attribute__((export_name(name)))
#define ORL_IMPORT(name) __attribute__((import_module("env"), import_name(name)))

extern "C" {
ORL_IMPORT("orl_progress") void orlProgress(float fraction);
}

namespace {

// The last conversion of a file: its image and what the compiler said.
struct Conversion {
  SongInput input;
  std::string message;
};

Conversion& conversion() {
  static Conversion c;
  return c;
}

int reportProgress(float fraction) {
  orlProgress(fraction);
  return 0;
}

}  // namespace

ORL_EXPORT("orl_alloc") void* orlAlloc(uint32_t bytes) { return std::malloc(bytes == 0 ? 1 : bytes); }
ORL_EXPORT("orl_free") void orlFree(void* p) { std::free(p); }

ORL_EXPORT("orl_builtin_song") const uint8_t* orlBuiltinSong() { return kEmbeddedSong; }
ORL_EXPORT("orl_builtin_song_size") uint32_t orlBuiltinSongSize() { return static_cast<uint32_t>(kEmbeddedSongSize); }


// Converts the bytes of a file named `name` (a song image, song text or MIDI file) into
// a song image. 1 on success; then orl_song_image holds the image and orl_song_message
// the warnings, one a line. 0 on failure; orl_song_message says why.
ORL_EXPORT("orl_song_from_bytes") int orlSongFromBytes(const uint8_t* data, uint32_t size, const char* name) {
  Conversion& c = conversion();
  std::vector<uint8_t> bytes(data, data + size);
  // A page has no folders: a text's includes and MIDI files would have to be dropped
  // with it, and a single file holds none.
  const SourceFiles none;
  std::string error;
  const bool ok = songFromBytes(std::move(bytes), name, &none, c.input, error);
  c.message = ok ? std::string() : error;
  for (const std::string& w : c.input.warnings) c.message += (c.message.empty() ? "" : "\n") + w;
  return ok ? 1 : 0;
}
ORL_EXPORT("orl_song_image") const uint8_t* orlSongImage() { return conversion().input.image.data(); }
ORL_EXPORT("orl_song_image_size") uint32_t orlSongImageSize() {
  return static_cast<uint32_t>(conversion().input.image.size());
}
ORL_EXPORT("orl_song_kind") int orlSongKind() { return static_cast<int>(conversion().input.kind); }
ORL_EXPORT("orl_song_message") const char* orlSongMessage() { return conversion().message.c_str(); }

ORL_EXPORT("orl_player_new") Player* orlPlayerNew() { return new (std::nothrow) Player(); }
ORL_EXPORT("orl_player_delete") void orlPlayerDelete(Player* p) { delete p; }
// Fixes the seed of the sample-and-hold LFOs from the next play or export on (as
// --seed does), so two renders are the same.
ORL_EXPORT("orl_player_fix_seed") void orlPlayerFixSeed(Player* p, uint32_t seed) { p->fixSeed(seed); }

// Opens an image, which must stay in place while the player uses it. 0 on failure;
// orl_player_error says why.
ORL_EXPORT("orl_player_open") int orlPlayerOpen(Player* p, const uint8_t* image, uint32_t size, uint32_t rate) {
  return p->open(image, size, rate) ? 1 : 0;
}
ORL_EXPORT("orl_player_error") const char* orlPlayerError(Player* p) { return p->transport.error; }
ORL_EXPORT("orl_player_length_ms") uint32_t orlPlayerLengthMs(Player* p) { return p->transport.lengthMs; }
ORL_EXPORT("orl_player_length_samples") uint32_t orlPlayerLengthSamples(Player* p) {
  return p->transport.lengthSamples;
}
ORL_EXPORT("orl_player_play") void orlPlayerPlay(Player* p, int32_t ms) { p->playFrom(ms); }
ORL_EXPORT("orl_player_stop") void orlPlayerStop(Player* p, int32_t fadeMs) { p->stopWithFade(fadeMs); }
ORL_EXPORT("orl_player_is_playing") int orlPlayerIsPlaying(Player* p) { return p->isPlaying() ? 1 : 0; }
// 0 stopped (or not ready), 1 ended and ringing on, 2 playing.
ORL_EXPORT("orl_player_state") int orlPlayerState(Player* p) {
  if (!p->transport.ready.load(std::memory_order_relaxed)) return kStopped;
  return static_cast<int>(p->transport.state.load(std::memory_order_relaxed));
}
// Interleaved stereo frames, as the sound output asks for them.
ORL_EXPORT("orl_player_render") void orlPlayerRender(Player* p, float* buffer, uint32_t frames) {
  p->renderBlock(buffer, frames, false);
}
// The whole song as a WAV file, its bytes handed to the page through the output's
// imports; progress through orl_progress. 0 on failure; orl_player_error says why.
ORL_EXPORT("orl_player_render_wave") int orlPlayerRenderWave(Player* p) {
  return p->renderToWave("Vastmerel - Orlundfey.wav", reportProgress) ? 1 : 0;
}
