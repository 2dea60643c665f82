// The song a command works on: the image in a file given with --song, or the song
// the program carries. File images are read whole into memory and stay there for
// the life of the SongSource, as the player reads them in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct SongSource {
  std::string name;             // the file name, or "the built-in song"
  std::vector<uint8_t> bytes;   // the file's contents; empty for the built-in song
  const uint8_t* data = nullptr;
  size_t size = 0;
};

// Loads `path`, or the built-in song when path is empty. On false, error names the
// file and the problem.
bool loadSongSource(const std::string& path, SongSource& source, std::string& error);

struct Player;

// Reads the song and opens it in a new Player at `sampleRate`. On failure prints
// "orlundfey <command>: <file>: <reason>" on stderr and throws CLI::RuntimeError(2).
// The Player reads the image in place: keep `source` alive while it is used.
std::unique_ptr<Player, void (*)(Player*)> openSongOrThrow(const std::string& path, const char* command,
                                                           SongSource& source, uint32_t sampleRate = 44100);
