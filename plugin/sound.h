// Sound: what the instrument plays with, in one fixed-size record that the audio thread
// can own, copy and edit without allocating: a patch bank in which every program has
// bytes of its own (so editing one program never changes another), the global effect
// settings and the speech texts of channel 16.
//
// Everything that reads files, compiles song text or builds song images lives here and
// runs off the audio thread: in the worker, in state save and restore, in the Turtle
// generator. A Sound is always made whole or not at all; a failure leaves a one-line
// reason naming the file and the problem.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orlplug {

constexpr int kPrograms = 128;
constexpr int kPatchBytesMax = 90 + 3 * 255;  // header and 255 routes
constexpr size_t kBankBytesMax = 4 * kPrograms + size_t{kPrograms} * kPatchBytesMax;
constexpr int kGlobalBytes = 23;
constexpr int kTextsMax = 256;
constexpr size_t kTextBytesMax = 8192 + kTextsMax;  // the texts and their terminators

struct Sound {
  uint32_t bankSize = 0;
  uint32_t programCount = 0;  // programs with a patch: 0..programCount-1
  uint8_t bank[kBankBytesMax];
  uint8_t globals[kGlobalBytes];
  uint32_t textCount = 0;
  uint32_t textOffset[kTextsMax];
  char textData[kTextBytesMax];
};

// Offset of a program's patch in the bank, or -1 when the program has none.
long patchOffset(const Sound& sound, int program);

// Loads a song image, song text or Standard MIDI File (told apart by content) into
// `out`. False with `error` set ("'file': problem") when it cannot.
bool soundFromFile(const std::string& path, Sound& out, std::string& error);
// A song image's instruments; `what` names the source in the error.
bool soundFromImage(const uint8_t* image, size_t size, Sound& out, std::string& error, const std::string& what);
// The built-in song's instruments ("song") or the General MIDI set ("gm").
bool soundBuiltin(const std::string& name, Sound& out, std::string& error);

// The sound as a song image without events: what state saves and export compiles.
std::vector<uint8_t> soundToImage(const Sound& sound);
// Writes the sound as song text to `path` (whole or not at all). False with `error`.
bool exportSongText(const Sound& sound, const std::string& path, std::string& error);

}  // namespace orlplug
