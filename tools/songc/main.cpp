// orlundfey-songc: the song compiler.
//
//   orlundfey-songc song.song -o song.bin           compile song text to an image
//   orlundfey-songc song.song -o song.cpp           ... or to a C++ array for the build
//   orlundfey-songc --decompile song.bin -o x.song  image back to song text
//   orlundfey-songc --import-midi piece.mid -o x.song
//   orlundfey-songc --check song.song               report problems, write nothing
//   orlundfey-songc --sections song.song            list the section marks with their times
//
// Output is written to a temporary file beside the target and renamed into place, so
// a failed run never leaves a half-written file behind.
#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "app/usage_message.h"
#include "app/version.h"
#include "player/player_object.h"
#include "player/song_image.h"
#include "tools/songlib/midi_import.h"
#include "tools/songlib/song_names.h"
#include "tools/songlib/song_reader.h"
#include "tools/songlib/song_text.h"

using namespace orl;

namespace fs = std::filesystem;

namespace {

enum class Emit { Auto, Image, Cpp, Text };

// Reads the whole input; on failure says why in one line, with the system's reason.
bool readFile(const std::string& path, std::vector<uint8_t>& bytes) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    std::fprintf(stderr, "orlundfey-songc: cannot read '%s': %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  // Directories are caught here because fopen in read mode can succeed on one, and the failure
  // would then only show at the first read.
  if (S_ISDIR(st.st_mode)) {
    std::fprintf(stderr, "orlundfey-songc: cannot read '%s': it is a directory\n", path.c_str());
    return false;
  }
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    std::fprintf(stderr, "orlundfey-songc: cannot read '%s': %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  bytes.clear();
  char chunk[65536];
  // A 100000-byte file arrives as 65536 bytes, then 34464, then 0. A count of 0 means either end
  // of file or an error, which is why ferror is asked after the loop.
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
  const bool failed = std::ferror(f) != 0;
  // Saved before fclose, which may overwrite errno. On failure the vector keeps what was read so
  // far, so callers must look at the return value before using it.
  const int error = errno;
  std::fclose(f);
  if (failed) {
    std::fprintf(stderr, "orlundfey-songc: cannot read '%s': %s\n", path.c_str(), std::strerror(error));
    return false;
  }
  return true;
}

// Text as the compiler reads it: UTF-8 without control bytes other than tab, line
// feed, carriage return and form feed.
bool looksLikeText(const std::vector<uint8_t>& bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    const uint8_t b = bytes[i];
    if (b < 0x80) {
      if ((b < 0x20 && b != '\t' && b != '\n' && b != '\r' && b != '\f') || b == 0x7F) return false;
      ++i;
      continue;
    }
    // The lead byte gives the length of the sequence. 0x80 to 0xC1 cannot start a character and
    // give 0: they are continuation bytes or the start of an overlong form. For E2 82 AC the
    // length is 3, and 82 and AC must each have 10 as their top two bits.
    const size_t length = b >= 0xF0 && b < 0xF5 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b < 0xE0 ? 2 : 0;
    // The size test has to come before the loop below, which would otherwise read past the end
    // when a file stops in the middle of a character.
    if (length == 0 || i + length > bytes.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      if ((bytes[i + k] & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

// Runs the real loader on a scratch song and keeps only its verdict. An image the loader rejects
// is therefore not recognised as one, and in Compile mode it goes on to the text test.
bool isSongImage(const std::vector<uint8_t>& bytes) {
  auto song = std::make_unique<LoadedSong>();
  return loadSongImage(*song, bytes.data(), bytes.size());
}

// The size is tested first so that memcmp never reads beyond a file shorter than four bytes. Only
// the signature is compared; whether the rest is well formed is left to the importer.
bool isMidiBytes(const std::vector<uint8_t>& bytes) { return bytes.size() >= 4 && std::memcmp(bytes.data(), "MThd", 4) == 0; }

enum class Mode { Compile, Decompile, ImportMidi };

// The input's kind against what was asked of it: one line that says what the file is
// and what to do with it, instead of the compiler's diagnoses of every line of a file
// that is no song text. Returns false after saying so.
bool inputFits(const std::string& path, Mode mode) {
  std::vector<uint8_t> bytes;
  if (!readFile(path, bytes)) return false;
  const char* name = path.c_str();
  const bool midi = isMidiBytes(bytes);
  switch (mode) {
    case Mode::Compile:
      // MIDI input is accepted without a flag, since main compiles it directly. It has to pass
      // before the text test, which its binary header would fail.
      if (midi) return true;
      if (isSongImage(bytes)) {
        std::fprintf(stderr, "orlundfey-songc: '%s' is a song image: use --decompile to turn it into song text\n", name);
        return false;
      }
      if (!looksLikeText(bytes)) {
        std::fprintf(stderr,
                     "orlundfey-songc: '%s' is not a song text, MIDI file or song image (it holds binary data)\n",
                     name);
        return false;
      }
      return true;
    case Mode::Decompile:
      if (midi) {
        std::fprintf(stderr, "orlundfey-songc: '%s' is a MIDI file, not a song image: use --import-midi\n", name);
        return false;
      }
      if (!bytes.empty() && looksLikeText(bytes)) {
        std::fprintf(stderr, "orlundfey-songc: '%s' is text, not a song image: compile it without --decompile\n",
                     name);
        return false;
      }
      return true;
    case Mode::ImportMidi:
      if (!midi) {
        std::fprintf(stderr, "orlundfey-songc: '%s' is not a Standard MIDI File (it does not begin with MThd)\n",
                     name);
        return false;
      }
      return true;
  }
  return true;
}

// Returns false on failure, and callers turn that into exit status 1. For a file it prints the
// reason itself; for "-" it prints nothing.
bool writeOutput(const std::string& path, const std::string& data) {
  if (path.empty()) return true;  // --check: nothing is written
  if (path == "-") {
    std::cout.write(data.data(), static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(std::cout.flush());
  }
  // Placing the temporary file beside the target keeps both in one directory, so the rename does
  // not have to cross file systems. A leftover file of that name is truncated.
  const std::string temp = path + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    // Closing flushes what is still buffered, so a full disk may only show here. The stream state
    // is therefore tested after the close, which also covers a failed open or write.
    out.close();
    if (!out) {
      // Copied before the removal below, which may change errno.
      const int reason = errno;
      std::error_code ignored;
      fs::remove(temp, ignored);
      std::fprintf(stderr, "orlundfey-songc: cannot write '%s': %s\n", path.c_str(), std::strerror(reason));
      return false;
    }
  }
  std::error_code error;
  fs::rename(temp, path, error);
  if (error) {
    // The message must be printed before the removal, because fs::remove reuses the same error
    // variable and would replace the reason.
    std::fprintf(stderr, "orlundfey-songc: cannot write '%s': %s\n", path.c_str(), error.message().c_str());
    fs::remove(temp, error);
    return false;
  }
  return true;
}

std::string cppArray(const std::vector<uint8_t>& image, const std::string& source) {
  std::ostringstream out;
  out << "// Generated by orlundfey-songc from " << source << ". Edit the song sources, not this file.\n";
  out << "#include \"song/embedded_song.h\"\n\n";
  out << "const uint8_t kEmbeddedSong[] = {";
  for (size_t i = 0; i < image.size(); ++i) {
    // Sixteen values go on a line, so a new line starts at i = 0, 16, 32 and so on. The cast to
    // int matters: a uint8_t sent to a stream is written as a character, not as a number.
    out << (i % 16 == 0 ? "\n   " : "") << " " << static_cast<int>(image[i]) << ",";
  }
  out << "\n};\nconst size_t kEmbeddedSongSize = sizeof kEmbeddedSong;\n";
  return out.str();
}

// An explicit --emit wins, then the extension, then "-" as text, then the caller's fallback. The
// fallback differs by mode: with no --emit, "x.bin" becomes an image when compiling but text when
// importing MIDI. Extensions are compared case-sensitively, so ".CPP" also takes the fallback.
Emit emitFor(const std::string& output, Emit requested, Emit fallback) {
  if (requested != Emit::Auto) return requested;
  const std::string ext = fs::path(output).extension().string();
  if (ext == ".cpp" || ext == ".cc") return Emit::Cpp;
  if (ext == ".song" || ext == ".txt") return Emit::Text;
  if (output == "-") return Emit::Text;
  return fallback;
}

// Goes to standard error so that warnings do not mix with a result or section list on standard
// output.
void printDiagnostics(const CompileResult& r) {
  for (const Diagnostic& d : r.diagnostics) std::cerr << d.format() << "\n";
}

// Decompiles and proves the result: the text must compile back to the same bytes.
int decompile(const std::string& input, const std::string& output) {
  std::vector<uint8_t> image;
  if (!readFile(input, image)) return 1;
  Song song;
  std::string text;
  // Reading the image, checking that text can express it and writing the text all report trouble
  // by throwing SongError, so one handler covers the three.
  try {
    song = readSongImage(image.data(), image.size());
    checkTextExpressible(song);
    text = songToText(song, "Decompiled from " + fs::path(input).filename().string() + " by orlundfey-songc.");
  } catch (const SongError& e) {
    std::cerr << input << ": " << e.what() << "\n";
    return 1;
  }
  // The label passed as the name tells the user that any diagnostics refer to the generated text,
  // not to a file on disk.
  const CompileResult again = compileSongSource(text, input + " (decompiled)", ".");
  if (!again.ok()) {
    printDiagnostics(again);
    std::cerr << input << ": the decompiled text does not compile (see above)\n";
    return 1;
  }
  // Differing bytes only warn: the text is still written and the status stays 0 if that succeeds.
  // Only text that fails to compile is refused.
  if (again.image != image) {
    std::cerr << input << ": warning: the image is not laid out as this compiler writes it; the text compiles to an "
                          "equivalent image with different bytes\n";
  }
  return writeOutput(output, text) ? 0 : 1;
}

int importMidiFile(const std::string& input, const std::string& output, Emit emit) {
  std::vector<uint8_t> bytes;
  if (!readFile(input, bytes)) return 1;
  std::vector<std::string> warnings;
  Song song;
  try {
    song = importMidiSong(bytes, warnings);
  } catch (const SongError& e) {
    std::cerr << input << ": " << e.what() << "\n";
    return 1;
  }
  // Reached only after a successful import; if importMidiSong throws, the warnings gathered up to
  // then are not printed.
  for (const std::string& w : warnings) std::cerr << input << ": warning: " << w << "\n";
  std::string text;
  try {
    checkTextExpressible(song);
    text = songToText(song, "Imported from " + fs::path(input).filename().string() +
                                " by orlundfey-songc; the patches are the General MIDI set's, to edit.");
  } catch (const SongError& e) {
    std::cerr << input << ": " << e.what() << "\n";
    return 1;
  }
  // Compiled even when only text is wanted, so a song that would not compile is reported instead
  // of written. The image and C++ outputs are made from this result, and so match what the text
  // would give.
  const CompileResult compiled = compileSongSource(text, input, ".");
  if (!compiled.ok()) {
    printDiagnostics(compiled);
    return 1;
  }
  switch (emitFor(output, emit, Emit::Text)) {
    case Emit::Image: return writeOutput(output, std::string(compiled.image.begin(), compiled.image.end())) ? 0 : 1;
    case Emit::Cpp: return writeOutput(output, cppArray(compiled.image, input)) ? 0 : 1;
    default: return writeOutput(output, text) ? 0 : 1;
  }
}

// Where the player's song ends, in seconds, as the player counts it (whole samples per
// sequencer step): at its last event, not where the order list's last pattern ends.
double playedSeconds(const std::vector<uint8_t>& image) {
  auto player = std::make_unique<Player>();
  if (!player->open(image.data(), image.size(), 44100)) return 0.0;
  return player->transport.lengthSamples / 44100.0;
}

// What was printed on standard output must have arrived: a full disk is a failure.
int finish(int status) {
  // Both layers are flushed because the section list uses printf while other output uses
  // std::cout. A failure turns status 0 into 1, but a status that already reports an error is
  // kept.
  if (std::fflush(stdout) != 0 || !std::cout.flush() || std::ferror(stdout)) {
    std::fprintf(stderr, "orlundfey-songc: cannot write standard output: %s\n", std::strerror(errno));
    return status == 0 ? 1 : status;
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "orlundfey-songc: compiles readable song text (patches, globals, speech texts, patterns) into the song image\n"
      "the player carries, and turns images and MIDI files back into song text. The text format is described in\n"
      "tools/README.md, in the source tree and in the release archives.\n\n"
      "  orlundfey-songc SONG.song -o song.bin          compile to an image (orlundfey render --song song.bin)\n"
      "  orlundfey-songc TUNE.mid -o song.bin          a MIDI file on the General MIDI set, to an image\n"
      "  orlundfey-songc SONG.song -o song.cpp          compile to a C++ array (kEmbeddedSong)\n"
      "  orlundfey-songc --check SONG.song              report problems only\n"
      "  orlundfey-songc --sections SONG.song           list the section marks: tick, seconds, name\n"
      "  orlundfey-songc --decompile song.bin -o x.song turn an image back into song text\n"
      "  orlundfey-songc --import-midi in.mid -o x.song turn a Standard MIDI File into song text\n"
      "  orlundfey-songc --list-parameters              every parameter with its range and values\n\n"
      "Exit status: 0 done, 1 the input cannot be read or has problems (each on its own line)\n"
      "or the output cannot be written, 2 usage error.",
      "orlundfey-songc"};
  app.allow_windows_style_options(false);  // a path such as /tmp/x.song is a path, not a /option
  std::string version = versionLine();
  // Swaps the first word of the version line for this tool's name: "name 1.2" becomes
  // "orlundfey-songc 1.2". Without a space, find returns npos and the whole line is replaced.
  version.replace(0, version.find(' '), "orlundfey-songc");
  app.set_version_flag("--version", version, "Print the version and the commit it was built from");
  app.failure_message(
      [](const CLI::App*, const CLI::Error& e) { return "orlundfey-songc: " + usageMessage(e) + "\n"; });
  std::string input;
  std::string output;
  bool check = false;
  bool decompileMode = false;
  bool midiMode = false;
  bool sectionsMode = false;
  std::string emitName = "auto";
  bool listParameters = false;
  app.add_option("FILE", input,
                 "Song text or a MIDI file, or an image with --decompile, or a MIDI file with --import-midi")
      ->type_name("");
  app.add_flag("--list-parameters", listParameters,
               "Print every voice, channel and global parameter with its range, values and default");
  app.add_option("-o,--output", output, "Output file ('-' for standard output); the kind follows --emit or the "
                                        "extension: .cpp/.cc C++ array, .song/.txt text, anything else an image")
      ->type_name("FILE");
  app.add_option("--emit", emitName, "Output kind: image, cpp, text or auto (by extension)")
      ->type_name("KIND")
      ->check(CLI::IsMember({"auto", "image", "cpp", "text"}).description(""));
  app.add_flag("--check", check, "Compile and report problems, write nothing");
  app.add_flag("--decompile", decompileMode, "Read a song image and write song text");
  app.add_flag("--sections", sectionsMode,
               "Compile and list the order list's section marks, one per line: start tick, start in seconds, "
               "name; then the song's end as a last line named \"end\"; write nothing else");
  app.add_flag("--import-midi", midiMode, "Read a Standard MIDI File (format 0 or 1) and write song text");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // CLI11 reports --help and --version as exceptions with exit code 0. Real usage errors have
    // codes of their own, which are replaced by the documented status 2.
    if (e.get_exit_code() == 0) return finish(app.exit(e));  // --help, --version
    app.exit(e);
    return 2;
  }
  // Handled before the input is required, since the listing needs no file.
  if (listParameters) {
    std::cout << parameterListing();
    return finish(0);
  }
  if (input.empty()) {
    std::cerr << "orlundfey-songc: no input file: name a song text (see --help)\n";
    return 2;
  }

  // IsMember has already rejected other names during parsing, so only "auto" reaches the last
  // branch.
  const Emit emit = emitName == "image" ? Emit::Image
                    : emitName == "cpp" ? Emit::Cpp
                    : emitName == "text" ? Emit::Text
                                         : Emit::Auto;
  if (decompileMode && midiMode) {
    std::cerr << "orlundfey-songc: choose one of --decompile and --import-midi\n";
    return 2;
  }
  if (!check && !sectionsMode && output.empty()) {
    std::cerr << "orlundfey-songc: no output file: add -o <file> (or --check to only check)\n";
    return 2;
  }
  if (decompileMode) {
    if (emit != Emit::Auto && emit != Emit::Text) {
      std::cerr << "orlundfey-songc: --decompile writes song text\n";
      return 2;
    }
    if (!inputFits(input, Mode::Decompile)) return 1;
    return finish(decompile(input, check ? "" : output));
  }
  if (midiMode) {
    if (!inputFits(input, Mode::ImportMidi)) return 1;
    return finish(importMidiFile(input, check ? "" : output, emit));
  }
  if (!inputFits(input, Mode::Compile)) return 1;

  // A Standard MIDI File compiles as a song text holding only `midi "file"`.
  const CompileResult result = isMidiFile(input) ? compileMidiFile(input) : compileSongFile(input);
  // Printed before the result is tested, so warnings also appear for a song that compiles.
  // Warnings alone do not change the exit status.
  printDiagnostics(result);
  if (!result.ok()) return 1;
  // Tested before check, so giving both flags still prints the list.
  if (sectionsMode) {
    for (const SongSection& s : result.sections) std::printf("%u\t%.3f\t%s\n", s.tick, s.seconds, s.name.c_str());
    // The tick of the song's last event (the lists are not necessarily in order here).
    uint32_t end = 0;
    // Keeps the largest tick seen, whatever the order: 480, 960, 240 leaves 960. A song without
    // events stays at 0.
    auto see = [&end](uint32_t tick) { end = std::max(end, tick); };
    for (const TempoEvent& e : result.song.tempo) see(e.tick);
    for (const ChannelEvents& ch : result.song.channels) {
      for (const NoteEvent& e : ch.notes) see(e.tick);
      for (const ValueEvent& e : ch.programs) see(e.tick);
      for (const BendEvent& e : ch.bends) see(e.tick);
      for (const auto& list : ch.controllers) {
        for (const ValueEvent& e : list) see(e.tick);
      }
    }
    // The tick comes from the compiled song's events, while the seconds come from the player's own
    // count of the image.
    std::printf("%u\t%.3f\tend\n", end, playedSeconds(result.image));
    return finish(0);
  }
  // Nothing has been written to standard output on this path, so there is nothing for finish to
  // verify.
  if (check) return 0;
  switch (emitFor(output, emit, Emit::Image)) {
    case Emit::Cpp: return finish(writeOutput(output, cppArray(result.image, fs::path(input).filename().string())) ? 0 : 1);
    // The text is generated anew from the compiled song, not copied from the input file.
    case Emit::Text: return finish(writeOutput(output, songToText(result.song, "Compiled from " + input + ".")) ? 0 : 1);
    default: return finish(writeOutput(output, std::string(result.image.begin(), result.image.end())) ? 0 : 1);
  }
}
