#include "app/song_source.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <CLI/CLI.hpp>

#include "player/player_object.h"
#include "song/embedded_song.h"

namespace {

// Far more than any song image needs (the lists and blocks stay well below this),
// and small enough to read into memory without thought.
constexpr size_t kMaxImageBytes = 256u << 20;

}  // namespace

bool loadSongSource(const std::string& path, SongSource& source, std::string& error) {
  source = SongSource{};
  if (path.empty()) {
    source.name = "the built-in song";
    source.data = kEmbeddedSong;
    source.size = kEmbeddedSongSize;
    return true;
  }
  source.name = path;
  const std::string quoted = "'" + path + "'";
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    error = "cannot read " + quoted + ": " + std::strerror(errno);
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    error = "cannot read " + quoted + ": it is a directory";
    return false;
  }
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    error = "cannot read " + quoted + ": " + std::strerror(errno);
    return false;
  }
  char chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
    if (source.bytes.size() + n > kMaxImageBytes) {
      std::fclose(f);
      error = "cannot read " + quoted + ": larger than " + std::to_string(kMaxImageBytes >> 20) +
              " MiB, too large for a song image";
      return false;
    }
    source.bytes.insert(source.bytes.end(), chunk, chunk + n);
  }
  const bool failed = std::ferror(f) != 0;
  const int savedErrno = errno;
  std::fclose(f);
  if (failed) {
    error = "cannot read " + quoted + ": " + std::strerror(savedErrno);
    return false;
  }
  source.data = source.bytes.data();
  source.size = source.bytes.size();
  return true;
}

std::unique_ptr<Player, void (*)(Player*)> openSongOrThrow(const std::string& path, const char* command,
                                                           SongSource& source, uint32_t sampleRate) {
  std::string error;
  if (!loadSongSource(path, source, error)) {
    std::fprintf(stderr, "orlundfey %s: %s\n", command, error.c_str());
    throw CLI::RuntimeError(2);
  }
  std::unique_ptr<Player, void (*)(Player*)> player(new Player(), [](Player* p) { delete p; });
  if (!player->open(source.data, source.size, sampleRate)) {
    const std::string name = path.empty() ? source.name : "'" + path + "'";
    std::fprintf(stderr, "orlundfey %s: cannot play %s: %s\n", command, name.c_str(), player->transport.error);
    throw CLI::RuntimeError(2);
  }
  return player;
}
