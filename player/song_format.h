// The song image format: its limits and readers, shared by the loader, the sequencer
// and the toolchain that writes images.
//
// An image is a 12-byte header (time division, length in ticks, tempo entry count,
// each a little-endian u32), the tempo track (per entry a 24-bit delta in three
// columns and a u32 of microseconds per quarter note), per channel a note count and,
// when it is not 0, ten column-wise lists (notes, programs, bends, controllers 1..7;
// each a u32 count and its events column by column: three delta bytes and one or two
// running value bytes), then three blocks each led by a u32 size: GlobalParams (one
// byte per global parameter of orlundfey/engine.h's table), PatchBank (the bank
// Engine::loadInstruments takes) and SpeechBlock (a u32 text count, u32 offsets and
// zero-terminated texts).
#pragma once

#include <cstddef>
#include <cstdint>


constexpr uint32_t kImageHeaderBytes = 12;
constexpr uint32_t kTempoEntryBytes = 10;  // three delta columns and a u32
// The sequencer's tempo denominator is timeDivision * kTempoUnitsPerTick in 32 bits.
constexpr uint32_t kTempoUnitsPerTick = 10000;
constexpr uint32_t kMaxTimeDivision = 0xFFFFFFFFu / kTempoUnitsPerTick;  // 429496
// The tempo numerator is microseconds per quarter note times the rate in hundreds of
// samples per second in 32 bits; the toolchain checks it at 44100 Hz.
constexpr uint32_t kToolchainSampleRate = 44100;
constexpr uint32_t kMaxMicrosecondsPerQuarter = 0xFFFFFFFFu / (kToolchainSampleRate / 100);  // 9739154
constexpr uint32_t kMaxDelta = 0xFFFFFF;      // deltas are 24 bits
constexpr uint64_t kMaxTick = 0xFFFFFFFFu;    // absolute ticks are 32 bits

constexpr int kListsPerChannel = 10;
// Bytes per event of each list: three delta bytes and the value columns.
constexpr int kListWidths[kListsPerChannel] = {5, 4, 5, 4, 4, 4, 4, 4, 4, 4};

constexpr uint32_t kGlobalParamsLimit = 16384;
constexpr uint32_t kPatchBankLimit = 1048576;
// A speech block of this size or more is ignored: every text then speaks a space.
constexpr uint32_t kSpeechBlockLimit = 8192;
constexpr int kSpeechTextTable = 256;

// The sequencer gathers the events of one tick into one stream of this many bytes.
// Per channel it holds at most 2 (program) + 15 (controllers) + 3 (bend) + 1 (note
// status) bytes, 2 bytes per note and the end byte.
constexpr uint32_t kEventBufferBytes = 4096;
constexpr uint32_t kStreamBytesPerChannel = 21;
constexpr uint32_t kMaxNotesPerTick = (kEventBufferBytes - 1 - 16 * kStreamBytesPerChannel) / 2;  // 1879
// Every message of a stream takes at least two bytes (running status), so a tick
// hands the engine at most this many events.
constexpr uint32_t kMaxEventsPerTick = kEventBufferBytes / 2;
// The byte that ends a tick's stream.
constexpr uint8_t kEventStreamEnd = 0xFD;

// A little-endian u32 of the image.
inline uint32_t imageU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// The 24-bit delta of event i of a column-wise list of count events.
inline uint32_t listDelta(const uint8_t* list, uint32_t count, uint32_t i) {
  return static_cast<uint32_t>(list[i]) | static_cast<uint32_t>(list[count + i]) << 8 |
         static_cast<uint32_t>(list[2 * count + i]) << 16;
}
