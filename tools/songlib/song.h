// Song: an in-memory description of a song image, with absolute ticks and plain
// values, and the writer that turns it into the column-wise, delta-coded image bytes.
//
// Used by the song compiler (text and MIDI in), the decompiler (image back to text)
// and by tests, which build small images to exercise the loader, the sequencer and
// the engine. Ticks are absolute; the writer sorts each list stably by tick and
// stores 24-bit deltas. Values are stored as running-byte deltas modulo 256.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "orlundfey/params.h"

struct NoteEvent {
  uint32_t tick;
  uint8_t key;
  uint8_t velocity;  // 0 = note-off
};

struct ValueEvent {  // program change or controller value
  uint32_t tick;
  uint8_t value;
};

struct BendEvent {
  uint32_t tick;
  uint8_t data1;
  uint8_t data2;
};

struct TempoEvent {
  uint32_t tick;
  uint32_t microsecondsPerQuarter;
  uint8_t timeSigNumerator = 4;
  uint8_t timeSigDenominator = 4;
  uint8_t thirtySecondsPerQuarter = 8;
};

struct ChannelEvents {
  std::vector<NoteEvent> notes;
  std::vector<ValueEvent> programs;
  std::vector<BendEvent> bends;
  std::array<std::vector<ValueEvent>, 7> controllers;  // controllers 1..7
};

struct ModRouteDesc {
  uint8_t source;
  uint8_t amount;  // 64 = no effect
  uint8_t destination;
};

struct PatchDesc {
  std::array<uint8_t, orl::kPatchVoiceBytes> voice{};
  std::array<uint8_t, orl::kPatchChannelBytes> channel{};
  uint8_t maxPolyphony = orl::kDefaultPolyphony;
  std::vector<ModRouteDesc> routes;
  // When 0 or more, this program stores no bytes of its own: its bank entry points at
  // the patch of that (lower) program. Fills unused program numbers without waste.
  int sameAs = -1;
};

struct Song {
  uint32_t timeDivision = 128;
  uint32_t lengthTicks = 0;
  std::vector<TempoEvent> tempo;
  std::array<ChannelEvents, 16> channels;
  std::array<uint8_t, orl::kGlobalParamsBytes> globals{};
  std::vector<PatchDesc> patches;
  std::vector<std::string> speechTexts;

  // A whole block's contents (the bytes after its size field) given as they are: for
  // blocks that no parameter list or text list describes, and for tests that need
  // malformed blocks.
  std::optional<std::vector<uint8_t>> rawGlobals;
  std::optional<std::vector<uint8_t>> rawPatchBank;
  std::optional<std::vector<uint8_t>> rawSpeechBlock;
  // Bytes after the speech block, which the player ignores.
  std::vector<uint8_t> trailer;
};

struct SongError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Throws SongError for what the format cannot hold (a delta beyond 24 bits, ...).
std::vector<uint8_t> writeSongImage(const Song& song);
// The PatchBank block alone: the offset table, then the patches.
std::vector<uint8_t> writePatchBank(const std::vector<PatchDesc>& patches);
// The SpeechBlock alone: the text count, the offsets and the texts; empty for no texts.
std::vector<uint8_t> speechBlockBytes(const std::vector<std::string>& texts);
// A patch with every parameter at its table default.
PatchDesc defaultPatch();
// The global parameter block with every byte at its table default.
std::array<uint8_t, orl::kGlobalParamsBytes> defaultGlobals();
