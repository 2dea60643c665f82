// Fuzz target: orlundfey-songc --decompile on arbitrary bytes: an image read into a
// Song, written as song text and compiled back.
//
// What the decompiler promises: every image it accepts (readSongImage and the
// expressibility check) becomes text that compiles, and that text, decompiled again
// from its own image, is the same text (image -> text is a fixed point after one turn).
#include <cstdlib>
#include <string>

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
  if (!again.ok()) std::abort();  // the decompiled text does not compile
  std::string second;
  if (!decompile(again.image.data(), again.image.size(), second)) std::abort();
  if (second != text) std::abort();
  return 0;
}
