// Song text: the readable source form of a song (see tools/README.md), its compiler
// and its writer.
//
// The compiler turns source files into a Song and its image, refusing with
// "file:line: problem" everything the image or the player cannot hold. The writer
// turns any Song back into source in a canonical form (patches list only what differs
// from the defaults, each channel's events as one list at absolute ticks), so that
// image -> text -> image gives the same bytes.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tools/songlib/song.h"

struct Diagnostic {
  std::string file;  // empty when the problem belongs to no file
  int line = 0;      // 0 when it belongs to the file as a whole
  std::string message;
  bool warning = false;
  // "file:line: message", "file:line: warning: message".
  std::string format() const;
};

// A `section "name"` mark of the order list: where the row after it starts. Sections
// are for tools that measure or navigate the piece; the image does not hold them.
struct SongSection {
  std::string name;
  uint32_t tick = 0;
  double seconds = 0.0;  // the tick's time under the song's tempo entries
};

struct CompileResult {
  Song song;
  std::vector<SongSection> sections;    // in order-list order
  std::vector<uint8_t> image;           // empty unless ok()
  std::vector<Diagnostic> diagnostics;  // errors and warnings in the order found
  std::vector<std::string> inputs;      // every file read (sources, includes, MIDI files)
  bool ok() const;
};

// Compiles the source file at `path`; includes and MIDI files resolve relative to the
// file that names them.
CompileResult compileSongFile(const std::string& path);
// Included texts and MIDI files held in memory, by the path the text names joined to
// its folder and made plain ("./a/../tune.mid" is "tune.mid"): how a host without a
// file system (the web page) hands the compiler the files a user dropped.
using SourceFiles = std::map<std::string, std::vector<uint8_t>>;

// Compiles source held in memory; `name` is used in messages, and relative includes
// resolve against `baseDir`. With `files`, includes and MIDI files are looked up there
// and nowhere else.
CompileResult compileSongSource(const std::string& text, const std::string& name, const std::string& baseDir = ".",
                                const SourceFiles* files = nullptr);

// True for the words that begin a top-level statement of song text (`timeDivision`,
// `patch`, ...): what a text file must start with to be taken for song text.
bool isSongStatement(const std::string& word);

// Seconds from the start to `tick` as the player times it (120 bpm until the first
// tempo entry).
double secondsAt(const Song& song, uint32_t tick);

// The source text of a song, canonical form. `comment` (may be empty) heads the file.
std::string songToText(const Song& song, const std::string& comment = "");

// Checks that a Song holds only what song text can express (values 0..127 or the
// parameter's default, 23 global bytes, canonical blocks); throws SongError naming the
// first thing that does not fit.
void checkTextExpressible(const Song& song);
