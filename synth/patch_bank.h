// The patch bank: a table of little-endian u32 offsets, one per program from 0, each
// to a patch of kPatchHeaderBytes bytes (the voice parameters, the channel
// parameters, the maximum polyphony and the route count) followed by its modulation
// routes of kPatchRouteBytes each (source, amount, destination). The engine reads
// the bank in place and indexes it without range checks: the loader checks every
// program a song can select before the engine sees the bank.
#pragma once

#include <cstdint>

#include "synth/params.h"

namespace orl::synth {

// A little-endian u32, the byte order of every multi-byte field of a song image.
inline uint32_t loadU32le(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// The offset of the patch of `program` within the bank.
inline uint32_t patchOffset(const uint8_t* bank, uint32_t program) { return loadU32le(bank + 4 * program); }

// The patch of `program`.
inline const uint8_t* patchOf(const uint8_t* bank, uint32_t program) { return bank + patchOffset(bank, program); }

}  // namespace orl::synth
