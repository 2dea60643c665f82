/*
 * Turns the song argument into image bytes and, for commands that play, into an opened Player.
 * loadSongSource resets the SongSource, then either points it at the embedded song or reads the
 * file and has songFromBytes recognise and convert it. loadSongOrThrow wraps that with messages on
 * stderr and exit code 2, and openSongOrThrow adds the Player on top. The remaining functions
 * declare the shared command-line options and derive the output name.
 */
#include "app/song_source.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "player/player_object.h"
#include "player/song_image.h"
#include "shell/player_window.h"
#include "song/embedded_song.h"

using namespace orl;

namespace {

// Far more than any song needs (the lists and blocks stay well below this), and small
// enough to read into memory without thought.
constexpr size_t kMaxSongBytes = 256u << 20;

bool readWhole(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
  const std::string quoted = "'" + path + "'";
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    error = "cannot read " + quoted + ": " + std::strerror(errno);
    return false;
  }
  // Opening a directory for reading can succeed on Linux and fail only at the first read, so it is
  // caught here with a plainer message.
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
    // Counts the bytes actually read rather than trusting st_size, and checks before appending, so
    // the vector never holds more than 256 MiB.
    if (bytes.size() + n > kMaxSongBytes) {
      std::fclose(f);
      error = "cannot read " + quoted + ": larger than " + std::to_string(kMaxSongBytes >> 20) +
              " MiB, too large for a song";
      return false;
    }
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  const bool failed = std::ferror(f) != 0;
  // fclose may overwrite errno, so the read's own error is kept for the message below.
  const int savedErrno = errno;
  std::fclose(f);
  if (failed) {
    error = "cannot read " + quoted + ": " + std::strerror(savedErrno);
    return false;
  }
  return true;
}

}  // namespace

bool loadSongSource(const std::string& path, SongSource& source, std::string& error, bool dryMidi) {
  // Starting afresh means that after a failed read data is null, size is 0 and kind is still
  // kImage, whatever the caller passed in.
  source = SongSource{};
  error.clear();
  if (path.empty()) {
    source.name = "the built-in song";
    source.data = kEmbeddedSong;
    source.size = kEmbeddedSongSize;
    return true;
  }
  source.name = path;
  std::vector<uint8_t> bytes;
  if (!readWhole(path, bytes, error)) return false;
  SongInput input;
  const bool ok = songFromBytes(std::move(bytes), path, nullptr, input, error, dryMidi);
  // Kind and warnings are handed over before ok is tested: loadSongOrThrow prints the warnings and
  // picks its message form by kind even when the song fails.
  source.kind = input.kind;
  source.warnings = std::move(input.warnings);
  if (!ok) return false;
  source.bytes = std::move(input.image);
  // Points into this object's own vector, so changing bytes afterwards, or using a copy once the
  // original is gone, would leave data dangling.
  source.data = source.bytes.data();
  source.size = source.bytes.size();
  return true;
}

void loadSongOrThrow(const std::string& path, const char* command, SongSource& source, bool dryMidi) {
  std::string error;
  const bool loaded = loadSongSource(path, source, error, dryMidi);
  for (const std::string& w : source.warnings) std::fprintf(stderr, "%s\n", w.c_str());
  if (!loaded) {
    // Compiler diagnostics already name the file and line, one per line.
    if (source.kind == SongKind::kText || source.kind == SongKind::kMidi) {
      std::fprintf(stderr, "%s\norlundfey: %s: cannot compile '%s'\n", error.c_str(), command, path.c_str());
    } else {
      // Also taken when the file could not be read at all, since kind then keeps its default.
      std::fprintf(stderr, "orlundfey: %s: %s\n", command, error.c_str());
    }
    throw CLI::RuntimeError(2);
  }
}

std::unique_ptr<Player, void (*)(Player*)> openSongOrThrow(const std::string& path, const char* command,
                                                           SongSource& source, uint32_t sampleRate, bool dryMidi) {
  loadSongOrThrow(path, command, source, dryMidi);
  // The deleter is a plain function pointer because the header only forward-declares Player;
  // callers can then hold and destroy the pointer without the full type.
  std::unique_ptr<Player, void (*)(Player*)> player(new Player(), [](Player* p) { delete p; });
  if (!player->open(source.data, source.size, sampleRate)) {
    const std::string name = path.empty() ? source.name : "'" + path + "'";
    std::fprintf(stderr, "orlundfey: %s: cannot play %s: %s\n", command, name.c_str(), player->transport.error);
    throw CLI::RuntimeError(2);
  }
  return player;
}

void addSongArgument(CLI::App* command, std::string& path) {
  CLI::Option* positional = command->add_option("FILE", path,
                   "Song to use instead of the built-in song: a song image, a song text or a Standard MIDI File, "
                   "recognised by its content");
  positional->type_name("");
  // Both would name one song and the last would silently win.
  positional->excludes(command->add_option("--song", path, "The same as FILE")->type_name("FILE"));
}

void addDryOption(CLI::App* command, bool& dry) {
  command->add_flag("--dry", dry,
                    "For a MIDI file: mix it without the import's hall reverb and echo (other songs play as they are)");
}

std::string defaultWaveName(const std::string& songPath) {
  if (songPath.empty()) return kWaveFileName;
  const size_t slash = songPath.rfind('/');
  const size_t dot = songPath.rfind('.');
  // A dot that starts the base name (".tune") is part of the name, not an extension.
  const size_t baseStart = slash == std::string::npos ? 0 : slash + 1;
  // A dot in a folder name does not count either: in "a.b/tune" the dot is at 1 and the base name
  // starts at 4, so the result is "a.b/tune.wav".
  const bool hasExtension = dot != std::string::npos && dot > baseStart;
  return (hasExtension ? songPath.substr(0, dot) : songPath) + ".wav";
}
