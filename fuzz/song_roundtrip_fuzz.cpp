// Fuzz target: orlundfey-songc --decompile on arbitrary bytes: an image read into a
// Song, written as song text and compiled back.
//
// What the decompiler promises: every image the player plays becomes text that
// compiles (an image the reader takes but the player refuses, such as one whose gap
// between two events lasts more than 2^32 samples, may fail to compile, with a
// reason), and that text, decompiled again from its own image, is the same text
// (image -> text is a fixed point after one turn).
#include <cstdlib>
#include <memory>
#include <string>

#include "player/player_object.h"

#include "tools/songlib/song_reader.h"
#include "tools/songlib/song_text.h"

namespace {

bool decompile(const uint8_t* data, size_t size, std::string& text) {
  try {
    const Song song = readSongImage(data, size);
    checkTextExpressible(song);
    text = songToText(song, "fuzz");
    return true;
  } catch (const SongError&) {
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text;
  if (!decompile(data, size, text)) return 0;
  const CompileResult again = compileSongSource(text, "fuzz.song", "/nonexistent-fuzz-directory");
  if (!again.ok()) {
    bool said = false;
    for (const Diagnostic& d : again.diagnostics) said = said || (!d.warning && !d.message.empty());
    if (!said) std::abort();
    auto player = std::make_unique<Player>();
    if (player->open(data, size, 44100)) std::abort();  // a song the player plays does not decompile
    return 0;
  }
  std::string second;
  if (!decompile(again.image.data(), again.image.size(), second)) std::abort();
  if (second != text) std::abort();
  return 0;
}
