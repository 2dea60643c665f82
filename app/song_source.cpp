#include "app/song_source.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "player/player_object.h"
#include "player/song_image.h"
#include "shell/player_window.h"
#include "song/embedded_song.h"
#include "tools/songlib/midi_import.h"
#include "tools/songlib/song_text.h"

namespace {

// Far more than any song needs (the lists and blocks stay well below this), and small
// enough to read into memory without thought.
constexpr size_t kMaxSongBytes = 256u << 20;

std::string directoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Song text starts, after blank lines and comments, with a statement word.
bool looksLikeSongText(const uint8_t* data, size_t size) {
  size_t i = 0;
  if (size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) i = 3;  // a UTF-8 byte order mark
  for (size_t k = i; k < size; ++k) {
    if (data[k] == 0) return false;
  }
  while (i < size) {
    while (i < size && (data[i] == ' ' || data[i] == '\t' || data[i] == '\r' || data[i] == '\n')) ++i;
    if (i < size && data[i] == '#') {
      while (i < size && data[i] != '\n') ++i;
      continue;
    }
    std::string word;
    while (i < size && data[i] > ' ' && data[i] != '#') word += static_cast<char>(data[i++]);
    return isSongStatement(word);
  }
  return false;
}

bool readWhole(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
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
    if (bytes.size() + n > kMaxSongBytes) {
      std::fclose(f);
      error = "cannot read " + quoted + ": larger than " + std::to_string(kMaxSongBytes >> 20) +
              " MiB, too large for a song";
      return false;
    }
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  const bool failed = std::ferror(f) != 0;
  const int savedErrno = errno;
  std::fclose(f);
  if (failed) {
    error = "cannot read " + quoted + ": " + std::strerror(savedErrno);
    return false;
  }
  return true;
}

bool takeCompiled(CompileResult&& result, SongSource& source, std::string& error) {
  for (const Diagnostic& d : result.diagnostics) {
    if (d.warning) source.warnings.push_back(d.format());
  }
  if (!result.ok()) {
    for (const Diagnostic& d : result.diagnostics) {
      if (!d.warning) error += (error.empty() ? "" : "\n") + d.format();
    }
    return false;
  }
  source.bytes = std::move(result.image);
  return true;
}

}  // namespace

SongKind sniffSong(const uint8_t* data, size_t size) {
  if (size >= 4 && std::memcmp(data, "MThd", 4) == 0) return SongKind::kMidi;
  auto song = std::make_unique<LoadedSong>();
  if (loadSongImage(*song, data, size)) return SongKind::kImage;
  if (looksLikeSongText(data, size)) return SongKind::kText;
  return SongKind::kNone;
}

bool loadSongSource(const std::string& path, SongSource& source, std::string& error) {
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
  source.kind = sniffSong(bytes.data(), bytes.size());
  switch (source.kind) {
    case SongKind::kImage:
      source.bytes = std::move(bytes);
      break;
    case SongKind::kMidi:
      // Imported from the file itself, as `midi "file"` in a song text would.
      if (!takeCompiled(compileMidiFile(path), source, error)) return false;
      break;
    case SongKind::kText: {
      const std::string text(bytes.begin(), bytes.end());
      if (!takeCompiled(compileSongSource(text, path, directoryOf(path)), source, error)) return false;
      break;
    }
    case SongKind::kNone: {
      error = "'" + path + "': not a song image, song text or MIDI file";
      // A file that is not text may be a damaged image: say what the loader found.
      const bool text = !bytes.empty() && std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) {
        return b >= 0x20 || b == '\t' || b == '\n' || b == '\r';
      });
      std::string reason;
      auto song = std::make_unique<LoadedSong>();
      if (!text && !loadSongImage(*song, bytes.data(), bytes.size(), &reason))
        error += " (read as a song image: " + reason + ")";
      return false;
    }
  }
  source.data = source.bytes.data();
  source.size = source.bytes.size();
  return true;
}

void loadSongOrThrow(const std::string& path, const char* command, SongSource& source) {
  std::string error;
  const bool loaded = loadSongSource(path, source, error);
  for (const std::string& w : source.warnings) std::fprintf(stderr, "%s\n", w.c_str());
  if (!loaded) {
    // Compiler diagnostics already name the file and line, one per line.
    if (source.kind == SongKind::kText || source.kind == SongKind::kMidi) {
      std::fprintf(stderr, "%s\norlundfey: %s: cannot compile '%s'\n", error.c_str(), command, path.c_str());
    } else {
      std::fprintf(stderr, "orlundfey: %s: %s\n", command, error.c_str());
    }
    throw CLI::RuntimeError(2);
  }
}

std::unique_ptr<Player, void (*)(Player*)> openSongOrThrow(const std::string& path, const char* command,
                                                           SongSource& source, uint32_t sampleRate) {
  loadSongOrThrow(path, command, source);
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

std::string defaultWaveName(const std::string& songPath) {
  if (songPath.empty()) return kWaveFileName;
  const size_t slash = songPath.rfind('/');
  const size_t dot = songPath.rfind('.');
  // A dot that starts the base name (".tune") is part of the name, not an extension.
  const size_t baseStart = slash == std::string::npos ? 0 : slash + 1;
  const bool hasExtension = dot != std::string::npos && dot > baseStart;
  return (hasExtension ? songPath.substr(0, dot) : songPath) + ".wav";
}
