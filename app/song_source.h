// The song a command works on: a file named on the command line, or the song the
// program carries. A file is recognised by its content, not its name: a Standard MIDI
// File starts with "MThd"; a song image is what the player's loader accepts; song text
// is text whose first statement is one of the song compiler's. Texts and MIDI files
// are compiled in memory, with includes and imported MIDI files found relative to the
// text's folder. The image stays in the SongSource for its life, as the player reads
// it in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "tools/songlib/song_input.h"

struct SongSource {
  std::string name;             // the file name, or "the built-in song"
  SongKind kind = SongKind::kImage;
  std::vector<uint8_t> bytes;   // the image read or compiled; empty for the built-in song
  const uint8_t* data = nullptr;
  size_t size = 0;
  std::vector<std::string> warnings;  // from compiling a text or importing a MIDI file
};

// Loads `path`, or the built-in song when path is empty. On false, error names the
// file and the problem (for a text that does not compile, one line per diagnostic).
// With dryMidi a MIDI file imports without the hall reverb and echo of its mix.
bool loadSongSource(const std::string& path, SongSource& source, std::string& error, bool dryMidi = false);

// loadSongSource for a command: on failure prints "orlundfey <command>: <reason>" (or
// the compiler's diagnostics) on stderr and throws CLI::RuntimeError(2). Warnings are
// printed on stderr either way.
void loadSongOrThrow(const std::string& path, const char* command, SongSource& source, bool dryMidi = false);

struct Player;

// Reads the song and opens it in a new Player at `sampleRate`. On failure prints
// "orlundfey <command>: <file>: <reason>" on stderr and throws CLI::RuntimeError(2);
// compiler warnings are printed on stderr too. Keep `source` alive while the player
// is used.
std::unique_ptr<Player, void (*)(Player*)> openSongOrThrow(const std::string& path, const char* command,
                                                           SongSource& source, uint32_t sampleRate = 44100,
                                                           bool dryMidi = false);

// The song argument every command takes: a positional FILE and its synonym --song FILE.
void addSongArgument(CLI::App* command, std::string& path);
// The --dry flag of the commands that play a song: a MIDI file without its hall and echo.
void addDryOption(CLI::App* command, bool& dry);

// The WAV file that rendering `songPath` writes by default: the song's name with the
// extension .wav, beside it; for the built-in song, the window's file name.
std::string defaultWaveName(const std::string& songPath);
