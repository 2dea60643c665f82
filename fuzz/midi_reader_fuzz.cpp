// Fuzz target: the Standard MIDI File reader alone (chunks, variable-length numbers,
// running status, metas, sysex) on arbitrary bytes. fuzz_midi covers the whole import,
// but renders part of every imported song to measure it and compiles the result; this
// one reaches the reader's corners thousands of times faster.
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/songlib/midi_file.h"
#include "tools/songlib/song.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    (void)readMidiFile(std::vector<uint8_t>(data, data + size));
  } catch (const SongError& e) {
    if (std::string(e.what()).empty()) std::abort();
  }
  return 0;
}
