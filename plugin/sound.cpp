/*
 * Turns a song image, song text, a MIDI file or a built-in bank into a flat Sound of patch bank,
 * globals and speech texts, and turns a Sound back into an image or song text. Text and MIDI are
 * first compiled to an image, so file input reaches the Sound by way of readSongImage and then
 * fromSong, which checks sizes and copies the bytes. Failures come back as false with a one-line
 * message, and the loaders and the text export turn exceptions from the song library into such
 * messages too.
 */
#include "plugin/sound.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "song/embedded_song.h"
#include "tools/songlib/gm_set.h"
#include "tools/songlib/midi_import.h"
#include "tools/songlib/song.h"
#include "tools/songlib/song_reader.h"
#include "tools/songlib/song_text.h"

using namespace orl;

namespace orlplug {
namespace {

// A bank file larger than this is no song: the biggest image a song can make is a few
// megabytes of events around at most 110 KB of patches.
constexpr size_t kMaxFileBytes = 64u << 20;

std::string quoted(const std::string& path) { return "'" + path + "'"; }

// Reads little-endian whatever the host's byte order or the pointer's alignment: bytes 10 02 00 00
// (hex) give 0x210, which is 528.
uint32_t readU32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

bool readWhole(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    error = "cannot read " + quoted(path) + ": " + std::strerror(errno);
    return false;
  }
  // Checked before fopen, since opening a FIFO could block. stat follows symbolic links, so a link
  // to a regular file passes.
  if (!S_ISREG(st.st_mode)) {
    error = "cannot read " + quoted(path) + ": not a regular file";
    return false;
  }
  if (static_cast<size_t>(st.st_size) > kMaxFileBytes) {
    error = "cannot read " + quoted(path) + ": larger than 64 MiB, too large for a song";
    return false;
  }
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    error = "cannot read " + quoted(path) + ": " + std::strerror(errno);
    return false;
  }
  bytes.resize(static_cast<size_t>(st.st_size));
  // An empty file is a successful read of zero bytes. A file that shrank after stat gives a short
  // count and fails below.
  const size_t got = bytes.empty() ? 0 : std::fread(bytes.data(), 1, bytes.size(), f);
  const bool failed = std::ferror(f) != 0 || got != bytes.size();
  std::fclose(f);
  if (failed) {
    error = "cannot read " + quoted(path) + ": read error";
    return false;
  }
  return true;
}

// Song text starts, after blank lines and comments, with a statement word (and holds no
// NUL byte).
bool looksLikeSongText(const std::vector<uint8_t>& bytes) {
  if (std::find(bytes.begin(), bytes.end(), uint8_t{0}) != bytes.end()) return false;
  // Skips a UTF-8 byte order mark, which would otherwise become part of the first word.
  size_t i = bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF ? 3 : 0;
  while (i < bytes.size()) {
    while (i < bytes.size() && std::isspace(bytes[i])) ++i;
    if (i < bytes.size() && bytes[i] == '#') {
      while (i < bytes.size() && bytes[i] != '\n') ++i;
      continue;
    }
    // The word ends at a space, a control character or '#', so "abc#x" yields "abc". Only this
    // first word decides; the rest is left to the compiler.
    std::string word;
    while (i < bytes.size() && bytes[i] > ' ' && bytes[i] != '#') word += static_cast<char>(bytes[i++]);
    return isSongStatement(word);
  }
  return false;
}

// The first error of a failed compile, as one line.
std::string firstError(const CompileResult& result) {
  // Warnings may come before the error, so they are skipped; the fixed text serves a result that
  // failed without listing an error.
  for (const Diagnostic& d : result.diagnostics) {
    if (!d.warning) return d.format();
  }
  return "does not compile";
}

// Copies a Song's instruments into `out`. Shared programs get bytes of their own, so that
// an edit of one program never reaches another.
bool fromSong(const Song& song, Sound& out, std::string& error, const std::string& what) {
  // `out` is filled step by step: when the speech texts are refused, the bank and globals have
  // already been replaced. Callers should use `out` only after true.
  std::vector<uint8_t> bank;
  if (song.rawPatchBank) {
    // A bank laid out by hand stays as it is.
    bank = *song.rawPatchBank;
  } else {
    if (song.patches.empty()) {
      error = what + ": the song has no patches";
      return false;
    }
    std::vector<PatchDesc> own = song.patches;
    // Follows each sameAs chain to a patch with its own data. If 1 points to 0 and 2 points to 1,
    // patch 1 becomes a copy of 0 first, then 2 copies that finished patch 1.
    for (PatchDesc& p : own) {
      int source = p.sameAs;
      while (source >= 0 && own[static_cast<size_t>(source)].sameAs >= 0) source = own[static_cast<size_t>(source)].sameAs;
      if (source >= 0) {
        p = own[static_cast<size_t>(source)];
        p.sameAs = -1;
      }
    }
    // Cut only after the copies are made, so a kept program may take its data from a patch beyond
    // the limit.
    if (own.size() > static_cast<size_t>(kPrograms)) own.resize(kPrograms);
    bank = writePatchBank(own);
  }
  // At least 4 bytes are needed because the first table entry is read right below.
  if (bank.size() < 4 || bank.size() > kBankBytesMax) {
    error = what + ": the patch bank is " + std::to_string(bank.size()) + " bytes, outside 4.." +
            std::to_string(kBankBytesMax);
    return false;
  }
  out.bankSize = static_cast<uint32_t>(bank.size());
  std::memcpy(out.bank, bank.data(), bank.size());
  // The offset table ends where the first patch begins.
  const uint32_t first = readU32(out.bank);
  // Entries are 4 bytes each, so a first offset of 40 means 10 programs. Limiting by bankSize
  // keeps the table within the bank when that offset is too large.
  out.programCount = std::min<uint32_t>(kPrograms, std::min<uint32_t>(first, out.bankSize) / 4);

  std::array<uint8_t, kGlobalBytes> globals = song.globals;
  if (song.rawGlobals) {
    const std::vector<uint8_t>& raw = *song.rawGlobals;
    // Shorter raw globals replace only the leading bytes and leave the rest from song.globals;
    // longer ones are cut.
    std::copy_n(raw.begin(), std::min(raw.size(), globals.size()), globals.begin());
  }
  std::memcpy(out.globals, globals.data(), globals.size());

  out.textCount = 0;
  size_t used = 0;
  for (const std::string& t : song.speechTexts) {
    // The extra byte is the terminating NUL. Texts "hi" and "yes" get offsets 0 and 3 and use 7
    // bytes.
    if (out.textCount == kTextsMax || used + t.size() + 1 > kTextBytesMax) {
      error = what + ": the speech texts exceed " + std::to_string(kTextsMax) + " texts or 8192 bytes";
      return false;
    }
    out.textOffset[out.textCount++] = static_cast<uint32_t>(used);
    std::memcpy(out.textData + used, t.c_str(), t.size() + 1);
    used += t.size() + 1;
  }
  return true;
}

}  // namespace

// Returns the patch's byte offset in the bank, or -1 if the program is out of range or fewer than
// 90 bytes remain. With a bank of 1000 bytes, offset 910 is accepted and 911 is not.
long patchOffset(const Sound& sound, int program) {
  if (program < 0 || static_cast<uint32_t>(program) >= sound.programCount) return -1;
  const uint32_t offset = readU32(sound.bank + 4 * program);
  // The first test keeps the unsigned subtraction from wrapping.
  if (offset >= sound.bankSize || sound.bankSize - offset < 90) return -1;
  return offset;
}

bool soundFromImage(const uint8_t* image, size_t size, Sound& out, std::string& error, const std::string& what) {
  try {
    return fromSong(readSongImage(image, size), out, error, what);
  } catch (const std::exception& e) {
    error = what + ": " + e.what();
    return false;
  }
}

bool soundFromFile(const std::string& path, Sound& out, std::string& error) {
  std::vector<uint8_t> bytes;
  if (!readWhole(path, bytes, error)) return false;
  try {
    if (bytes.size() >= 4 && std::memcmp(bytes.data(), "MThd", 4) == 0) {
      const CompileResult r = compileMidiFile(path);
      if (!r.ok()) {
        error = firstError(r);
        return false;
      }
      return soundFromImage(r.image.data(), r.image.size(), out, error, quoted(path));
    }
    std::string imageError;
    // A failed try may leave `out` partly written; a later successful compile fills it again.
    if (soundFromImage(bytes.data(), bytes.size(), out, imageError, quoted(path))) return true;
    // Messages from soundFromImage begin with the quoted path and ": ", so substr drops that
    // prefix to avoid naming the path twice.
    if (!looksLikeSongText(bytes)) {
      // The loader's reason says what is wrong if it was meant to be an image.
      error = quoted(path) + ": not a song image, song text or MIDI file (as an image: " +
              imageError.substr(quoted(path).size() + 2) + ")";
      return false;
    }
    const CompileResult r = compileSongFile(path);
    if (!r.ok()) {
      error = firstError(r);
      return false;
    }
    return soundFromImage(r.image.data(), r.image.size(), out, error, quoted(path));
  } catch (const std::exception& e) {
    error = quoted(path) + ": " + e.what();
    return false;
  }
}

bool soundBuiltin(const std::string& name, Sound& out, std::string& error) {
  if (name == "song") return soundFromImage(kEmbeddedSong, kEmbeddedSongSize, out, error, "the built-in song");
  if (name == "gm") {
    try {
      Song song;
      song.globals = gmMixGlobals();
      for (int p = 0; p < kPrograms; ++p) song.patches.push_back(gmPatch(p));
      return fromSong(song, out, error, "the General MIDI set");
    } catch (const std::exception& e) {
      error = std::string("the General MIDI set: ") + e.what();
      return false;
    }
  }
  error = "no built-in bank '" + name + "' (there are 'song' and 'gm')";
  return false;
}

std::vector<uint8_t> soundToImage(const Sound& sound) {
  Song song;
  // Passing the bank as raw bytes keeps its layout, including any edits made in place.
  song.rawPatchBank = std::vector<uint8_t>(sound.bank, sound.bank + sound.bankSize);
  std::copy_n(sound.globals, kGlobalBytes, song.globals.begin());
  for (uint32_t i = 0; i < sound.textCount; ++i) song.speechTexts.emplace_back(sound.textData + sound.textOffset[i]);
  return writeSongImage(song);
}

bool exportSongText(const Sound& sound, const std::string& path, std::string& error) {
  std::string text;
  try {
    // The Song is read back from an image because the one built in soundToImage holds its patches
    // only as raw bytes. This all happens before any file is opened.
    const std::vector<uint8_t> image = soundToImage(sound);
    text = songToText(readSongImage(image.data(), image.size()),
                      "The sound of the orlundfey instrument plugin: patches, globals and speech texts.");
  } catch (const std::exception& e) {
    error = "cannot export to " + quoted(path) + ": " + e.what();
    return false;
  }
  // Written beside the target and renamed over it, so a failure leaves no half file.
  const std::string temp = path + ".tmp-" + std::to_string(getpid());
  // The same directory keeps the rename within one file system, and the process id keeps two
  // processes from sharing a temporary file.
  FILE* f = std::fopen(temp.c_str(), "wb");
  if (!f) {
    error = "cannot write " + quoted(path) + ": " + std::strerror(errno);
    return false;
  }
  const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // Closing flushes buffered data, so a full disk may show up only here. It runs even after a
  // failed write, to release the file.
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed || std::rename(temp.c_str(), path.c_str()) != 0) {
    // The message is built before remove, which could change errno.
    error = "cannot write " + quoted(path) + ": " + std::strerror(errno);
    std::remove(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace orlplug
