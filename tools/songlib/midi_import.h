// Standard MIDI File import: format 0 and 1 files into the events of a Song.
//
// Kept: notes (a note-off, or a note-on of velocity 0, becomes a velocity-0 note),
// program changes, controllers 1 to 7, pitch bends, tempo, and time signatures (stored
// with the tempo entries). The file's own time division is kept, so ticks stay as they
// are. Everything else is dropped, and each kind of dropped event is named once in
// `warnings` with its count. Patches, globals and speech texts are left empty.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/songlib/song.h"

// Throws SongError for a file that is not a format 0 or 1 SMF with a ticks-per-quarter
// division, or that is cut short or malformed (naming the byte offset).
Song importMidi(const std::vector<uint8_t>& bytes, std::vector<std::string>& warnings);
