/*
 * Takes MIDI bytes to a compiled song by way of song text: the import fills a Song, patches and
 * globals are added, and the result is written as text for the ordinary song compiler. A SongError
 * on the way ends in a result holding that one error.
 */
#include "tools/songlib/midi_song.h"

#include "tools/songlib/midi_import.h"

CompileResult compileMidi(const std::vector<uint8_t>& bytes, const std::string& name) {
  CompileResult failed;
  auto fail = [&](const std::string& message) {
    failed.diagnostics.push_back(Diagnostic{name, 0, message, false});
    return failed;
  };
  std::vector<std::string> warnings;
  Song song;
  std::string text;
  try {
    song = importMidi(bytes, warnings);
    // Programs the file never selects share patch 0 and cost no bytes.
    std::vector<bool> used(1, true);
    for (const ChannelEvents& ch : song.channels) {
      for (const ValueEvent& p : ch.programs) {
        if (p.value >= used.size()) used.resize(p.value + 1, false);
        used[p.value] = true;
      }
    }
    // The bank runs from program 0 to the highest one selected: with 0 and 5 in use, entries 1 to
    // 4 only point at patch 0.
    for (size_t program = 0; program < used.size(); ++program) {
      song.patches.push_back(defaultPatch());
      if (!used[program]) song.patches.back().sameAs = 0;
    }
    song.globals = defaultGlobals();
    checkTextExpressible(song);
    text = songToText(song);
  } catch (const SongError& e) {
    return fail(e.what());
  }
  CompileResult result = compileSongSource(text, name, ".");
  std::vector<Diagnostic> imported;
  for (const std::string& w : warnings) imported.push_back(Diagnostic{name, 0, w, true});
  // Import warnings go ahead of the compiler's own diagnostics.
  result.diagnostics.insert(result.diagnostics.begin(), imported.begin(), imported.end());
  return result;
}
