// Shared pieces of the fuzz targets and the seed writer: the engine set-up of the
// event target and the layout of its inputs.
//
// The event target drives a bare engine with a bank in which every program number
// has a patch (the interpreter masks programs to 7 bits and the engine trusts the
// bank), built from the patches of the song the program carries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "player/song_image.h"
#include "song/embedded_song.h"
#include "synth/patch_bank.h"

namespace fuzz {

// Input of the event target: a series of steps, each
//   one length byte L, then L stream bytes (fewer when the input ends), handed to
//   engineProcessEvents with 0xFD appended;
//   one render byte R: R * kFramesPerRenderUnit frames are rendered.
constexpr uint32_t kFramesPerRenderUnit = 4;
// Caps the audio of one input so that a single run stays short.
constexpr uint32_t kMaxEventInputFrames = 8192;

struct EngineSetup {
  LoadedSong song{};
  std::vector<uint8_t> bank;  // 128 programs
  bool ok = false;
};

// Loads the song the program carries and widens its bank to all 128 programs:
// program p plays the song's patch p modulo its patch count.
inline EngineSetup makeEngineSetup() {
  EngineSetup setup;
  if (!loadSongImage(setup.song, kEmbeddedSong, kEmbeddedSongSize)) return setup;
  const uint8_t* bank = setup.song.patchBank;
  const uint32_t size = setup.song.patchBankSize;
  if (size < 4) return setup;
  const uint32_t count = orl::synth::patchOffset(bank, 0) / 4;  // the offset table ends where the first patch starts
  if (count == 0 || count > 128 || 4 * count > size) return setup;
  const uint32_t shift = 4 * (128 - count);
  setup.bank.resize(4 * 128 + size - 4 * count);
  for (uint32_t p = 0; p < 128; ++p) {
    const uint32_t offset = orl::synth::patchOffset(bank, p % count) + shift;
    for (int i = 0; i < 4; ++i) setup.bank[4 * p + i] = static_cast<uint8_t>(offset >> (8 * i));
  }
  std::memcpy(setup.bank.data() + 4 * 128, bank + 4 * count, size - 4 * count);
  setup.ok = true;
  return setup;
}

}  // namespace fuzz
