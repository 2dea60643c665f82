/*
 * Turns a binary song image into a Song that a text can express. The engine's loader checks the
 * image first, and its refusal leaves here as a SongError. Column-wise lists then become events
 * with absolute ticks, while parameters, patches and speech are tried in readable form with raw
 * bytes as the fallback. The loader's pointers lead into the caller's image, which must stay alive
 * during the call.
 */
#include "tools/songlib/song_reader.h"

#include <algorithm>
#include <map>
#include <memory>
#include <string>

#include "orlundfey/engine.h"
#include "player/song_image.h"

using namespace orl;

namespace {

bool onScale(uint8_t v) { return v <= 128; }

// Decodes a column-wise list: absolute ticks and running values per value column.
template <class Make>
void decodeList(const uint8_t* list, uint32_t count, int valueColumns, Make make) {
  // The list holds 3 * count bytes of tick deltas, then count bytes per value column; running has
  // room for two columns.
  uint32_t tick = 0;
  uint8_t running[2] = {0, 0};
  for (uint32_t i = 0; i < count; ++i) {
    tick += listDelta(list, count, i);
    for (int c = 0; c < valueColumns; ++c) {
      // Value bytes are differences that wrap at 256: 60, 4, 252 decode to 60, 64 and 316 - 256 =
      // 60.
      running[c] = static_cast<uint8_t>(running[c] + list[static_cast<size_t>(3 + c) * count + i]);
    }
    make(tick, running[0], running[1]);
  }
}

std::vector<ValueEvent> valueList(const uint8_t* list, uint32_t count) {
  std::vector<ValueEvent> out;
  decodeList(list, count, 1, [&](uint32_t tick, uint8_t v, uint8_t) { out.push_back({tick, v}); });
  return out;
}

std::vector<PatchDesc> readPatchBank(const uint8_t* bank, uint32_t size) {
  std::vector<PatchDesc> patches;
  // The bank stores no count: its offset table ends where the first patch begins.
  uint64_t tableEnd = size;
  std::vector<uint32_t> offsets;
  // Patches need not lie in program order, so each offset may pull the table's end down. With a
  // first offset of 8 the end drops to 8: a second entry fits (8 <= 8), a third does not (12 > 8),
  // giving two programs.
  while (4 * (offsets.size() + 1) <= tableEnd) {
    const uint32_t offset = imageU32(bank + 4 * offsets.size());
    if (offset < 4 * (offsets.size() + 1)) {
      throw SongError("PatchBank block: program " + std::to_string(offsets.size()) +
                      " points into the bank's own offset table");
    }
    tableEnd = std::min<uint64_t>(tableEnd, offset);
    offsets.push_back(offset);
  }
  if (offsets.size() > orl::kPatchPrograms) {
    throw SongError("PatchBank block: " + std::to_string(offsets.size()) +
                    " program entries, more than the 128 a program change can select");
  }
  std::map<uint32_t, int> firstAt;
  for (size_t prog = 0; prog < offsets.size(); ++prog) {
    const uint32_t offset = offsets[prog];
    PatchDesc p;
    // Programs sharing an offset refer to the first of them: offsets 12, 40, 12 give program 2 a
    // sameAs of 0.
    if (auto it = firstAt.find(offset); it != firstAt.end()) {
      p.sameAs = it->second;
      patches.push_back(p);
      continue;
    }
    firstAt[offset] = static_cast<int>(prog);
    // The header must be known to fit before its route count byte is read, so the order of the
    // tests matters. The 64-bit sums keep a huge offset from wrapping.
    if (static_cast<uint64_t>(offset) + orl::kPatchHeaderBytes > size ||
        static_cast<uint64_t>(offset) + orl::kPatchHeaderBytes + orl::kPatchRouteBytes * bank[offset + orl::kPatchRouteCountByte] > size) {
      throw SongError("PatchBank block: the patch of program " + std::to_string(prog) + " ends outside the bank");
    }
    const uint8_t* b = bank + offset;
    std::copy(b, b + kPatchVoiceBytes, p.voice.begin());
    std::copy(b + kPatchVoiceBytes, b + kPatchVoiceBytes + kPatchChannelBytes, p.channel.begin());
    p.maxPolyphony = b[orl::kPatchPolyphonyByte];
    for (int r = 0; r < b[orl::kPatchRouteCountByte]; ++r) {
      const uint8_t* route = b + orl::kPatchHeaderBytes + orl::kPatchRouteBytes * r;
      p.routes.push_back({route[0], route[1], route[2]});
    }
    patches.push_back(p);
  }
  return patches;
}

// What a `patch` block can write: parameters on their 0..128 scale and a polyphony of
// 1..127. Routes take any byte.
bool namedPatch(const PatchDesc& p) {
  // A shared program carries no values of its own; the entry it refers to is judged in its own
  // turn.
  if (p.sameAs >= 0) return true;
  return std::all_of(p.voice.begin(), p.voice.end(), onScale) && std::all_of(p.channel.begin(), p.channel.end(), onScale) &&
         p.maxPolyphony >= 1 && p.maxPolyphony <= 127;
}

}  // namespace

Song readSongImage(const uint8_t* image, size_t size) {
  auto loaded = std::make_unique<LoadedSong>();
  std::string reason;
  if (!loadSongImage(*loaded, image, size, &reason)) throw SongError("not a playable song image: " + reason);
  const LoadedSong& ls = *loaded;

  Song song;
  song.timeDivision = ls.timeDivision;
  song.lengthTicks = ls.lengthTicks;
  const uint32_t n = ls.tempoCount;
  uint32_t tick = 0;
  for (uint32_t i = 0; i < n; ++i) {
    tick += listDelta(ls.tempoTrack, n, i);
    TempoEvent t;
    t.tick = tick;
    // Tempos are stored whole, not as differences. With n = 2, deltas fill bytes 0 to 5, tempos 6
    // to 13, and the single-byte columns start at 14, 16 and 18.
    t.microsecondsPerQuarter = imageU32(ls.tempoTrack + 3 * static_cast<size_t>(n) + 4 * static_cast<size_t>(i));
    t.timeSigNumerator = ls.tempoTrack[7 * static_cast<size_t>(n) + i];
    t.timeSigDenominator = ls.tempoTrack[8 * static_cast<size_t>(n) + i];
    t.thirtySecondsPerQuarter = ls.tempoTrack[9 * static_cast<size_t>(n) + i];
    song.tempo.push_back(t);
  }

  for (int c = 0; c < 16; ++c) {
    const ChannelTrack& src = ls.channels[c];
    // Without notes the channel stays empty in the Song, its other lists unread.
    if (src.noteCount == 0) continue;
    ChannelEvents& ch = song.channels[c];
    decodeList(src.noteList, src.noteCount, 2,
               [&](uint32_t t, uint8_t key, uint8_t velocity) { ch.notes.push_back({t, key, velocity}); });
    ch.programs = valueList(src.programList, src.programCount);
    decodeList(src.bendList, src.bendCount, 2,
               [&](uint32_t t, uint8_t d1, uint8_t d2) { ch.bends.push_back({t, d1, d2}); });
    for (int k = 0; k < 7; ++k) ch.controllers[k] = valueList(src.controllerList[k], src.controllerCount[k]);
  }

  // Each block comes back as named settings, patches or texts when those write exactly
  // its bytes again, and as its bytes otherwise, so every image the loader accepts
  // has a song text.
  const std::vector<uint8_t> globals(ls.globalParams, ls.globalParams + ls.globalParamsSize);
  if (globals.size() == kGlobalParamsBytes && std::all_of(globals.begin(), globals.end(), onScale)) {
    std::copy(globals.begin(), globals.end(), song.globals.begin());
  } else {
    song.globals = defaultGlobals();
    song.rawGlobals = globals;
  }

  const std::vector<uint8_t> bank(ls.patchBank, ls.patchBank + ls.patchBankSize);
  try {
    song.patches = readPatchBank(ls.patchBank, ls.patchBankSize);
    // These throws only lead to the catch below, which also takes the errors of readPatchBank, so
    // a bank that cannot be split still ends up as raw bytes.
    if (!std::all_of(song.patches.begin(), song.patches.end(), namedPatch) || writePatchBank(song.patches) != bank) {
      throw SongError("");
    }
    // The loader finds a program beyond the offset table inside the bank's other bytes;
    // a text can say such a bank only as its bytes.
    for (const ChannelEvents& ch : song.channels) {
      for (const ValueEvent& p : ch.programs) {
        // Only the low 7 bits select a program: a value of 130 means program 2.
        if ((p.value & 127u) >= song.patches.size()) throw SongError("");
      }
    }
  } catch (const SongError&) {
    song.patches.clear();
    song.rawPatchBank = bank;
  }

  // The speech block follows the bank; the loader ignores an oversized one.
  const uint8_t* speechField = ls.patchBank + ls.patchBankSize;
  const uint8_t* speech = speechField + 4;
  const std::vector<uint8_t> speechBytes(speech, speech + imageU32(speechField));
  // Without a block the text list stays empty, and the comparison below keeps the bytes raw unless
  // an empty list writes the same ones.
  if (ls.speechBlock) {
    const uint32_t count = imageU32(ls.speechBlock);
    for (uint32_t i = 0; i < count; ++i) song.speechTexts.push_back(ls.speechTexts[i]);
  }
  if (speechBlockBytes(song.speechTexts) != speechBytes) {
    song.speechTexts.clear();
    song.rawSpeechBlock = speechBytes;
  }
  // Whatever follows the speech block is kept unchanged.
  song.trailer.assign(speech + speechBytes.size(), image + size);
  return song;
}
