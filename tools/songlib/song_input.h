// A song given as the bytes of a file: a song image, a song text or a Standard MIDI
// File, told apart by content, not by name. A Standard MIDI File starts with "MThd"; a
// song image is what the player's loader accepts; song text is text whose first
// statement is one of the song compiler's. Texts and MIDI files are compiled in
// memory. Every host that takes a user's file (the command line, the web page) goes
// through here, so a file means the same song everywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/songlib/song_text.h"

enum class SongKind { kNone, kImage, kText, kMidi };

// What the bytes of a file are, by content alone.
SongKind sniffSong(const uint8_t* data, size_t size);

struct SongInput {
  SongKind kind = SongKind::kNone;
  std::vector<uint8_t> image;         // the image as read, or as compiled
  std::vector<std::string> warnings;  // from compiling a text or importing a MIDI file
};

// Turns the bytes of the file `path` into a song image. Includes and MIDI files named
// by a text resolve against the text's folder: in `files` when given, else on disk.
// On false, error names the file and the problem (for a text or MIDI file that does
// not compile, the compiler's diagnostics, one a line).
// dryMidi imports a MIDI file without the import's reverb and echo.
bool songFromBytes(std::vector<uint8_t> bytes, const std::string& path, const SourceFiles* files, SongInput& input,
                   std::string& error, bool dryMidi = false);
