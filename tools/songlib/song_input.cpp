/*
 * Sorts the bytes of a user's file by content and turns them into a song image. sniffSong tests
 * for the MIDI signature, then asks the image loader, then looks at the first word of text;
 * songFromBytes acts on that answer. An image is taken over as it is, while text and MIDI are
 * compiled and takeCompiled splits the result into image, warnings and error text.
 */
#include "tools/songlib/song_input.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "player/song_image.h"
#include "tools/songlib/midi_import.h"

using namespace orl;

namespace {

// `a/b` gives `a`, `b` gives `.` and `/b` gives `/`, so the result is not empty even for a bare
// name.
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
  // A zero byte anywhere rules text out, even when the file opens with a statement word.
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

bool takeCompiled(CompileResult&& result, SongInput& input, std::string& error) {
  for (const Diagnostic& d : result.diagnostics) {
    if (d.warning) input.warnings.push_back(d.format());
  }
  if (!result.ok()) {
    for (const Diagnostic& d : result.diagnostics) {
      if (!d.warning) error += (error.empty() ? "" : "\n") + d.format();
    }
    return false;
  }
  // The image moves over only when no diagnostic is an error; on failure `input.image` keeps the
  // empty value songFromBytes gave it.
  input.image = std::move(result.image);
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

bool songFromBytes(std::vector<uint8_t> bytes, const std::string& path, const SourceFiles* files, SongInput& input,
                   std::string& error, bool dryMidi) {
  input = SongInput{};
  // takeCompiled appends to `error`, so it has to start empty.
  error.clear();
  input.kind = sniffSong(bytes.data(), bytes.size());
  switch (input.kind) {
    case SongKind::kImage:
      input.image = std::move(bytes);
      return true;
    case SongKind::kMidi:
      // Imported from the file itself, as `midi "file"` in a song text would.
      return takeCompiled(files ? compileMidiBytes(bytes, path, dryMidi) : compileMidiFile(path, dryMidi), input, error);
    case SongKind::kText: {
      const std::string text(bytes.begin(), bytes.end());
      return takeCompiled(compileSongSource(text, path, directoryOf(path), files), input, error);
    }
    case SongKind::kNone:
      break;
  }
  error = "'" + path + "': not a song image, song text or MIDI file";
  // A file that is not text may be a damaged image: say what the loader found.
  const bool text = !bytes.empty() && std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) {
    // Bytes from 0x80 up also count as text, so a mistyped song with UTF-8 letters does not get
    // the loader's reason added.
    return b >= 0x20 || b == '\t' || b == '\n' || b == '\r';
  });
  std::string reason;
  auto song = std::make_unique<LoadedSong>();
  if (!text && !loadSongImage(*song, bytes.data(), bytes.size(), &reason))
    error += " (read as a song image: " + reason + ")";
  return false;
}
