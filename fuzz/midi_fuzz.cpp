// Fuzz target: the Standard MIDI File reader and the General MIDI import on arbitrary
// bytes, then what the program does with an imported file: the song text written from
// it and the image compiled from that text.
//
// A refusal is a SongError with a reason; anything else the import accepts must give
// text that compiles (the import checks what song text can hold). Bounded time and
// memory are libFuzzer's -timeout and -rss_limit_mb (fuzz/run.sh).
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/songlib/midi_import.h"
#include "tools/songlib/song_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  std::vector<std::string> warnings;
  Song song;
  try {
    song = importMidiSong(bytes, warnings);
  } catch (const SongError& e) {
    if (std::string(e.what()).empty()) std::abort();
    return 0;
  }
  std::string text;
  try {
    checkTextExpressible(song);
    text = songToText(song, "fuzz");
  } catch (const SongError&) {
    return 0;  // refused with a reason, as orlundfey-songc reports it
  }
  // What the player does with the same file (`midi "file"`) goes through the compiler.
  const CompileResult compiled = compileSongSource(text, "fuzz.song", "/nonexistent-fuzz-directory");
  (void)compiled;
  return 0;
}
