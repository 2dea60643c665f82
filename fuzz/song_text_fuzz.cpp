// Fuzz target: the song text compiler (lexer, parser, builder, checks, image writer)
// on arbitrary text. Includes and `midi "..."` lines resolve against a folder that does
// not exist, so they fail as a missing file would.
//
// Beyond memory safety: a compile that fails says why, and one that succeeds gives an
// image the player's loader accepts.
#include <cstdlib>
#include <memory>
#include <string>

#include "player/song_image.h"
#include "tools/songlib/song_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const CompileResult result = compileSongSource(text, "fuzz.song", "/nonexistent-fuzz-directory");
  if (!result.ok()) {
    bool said = false;
    for (const Diagnostic& d : result.diagnostics) said = said || (!d.warning && !d.message.empty());
    if (!said) std::abort();
    return 0;
  }
  static auto song = std::make_unique<LoadedSong>();
  *song = LoadedSong{};
  std::string reason;
  if (!loadSongImage(*song, result.image.data(), result.image.size(), &reason)) std::abort();
  return 0;
}
