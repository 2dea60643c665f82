/*
 * Serializes a Song into the binary image, with integers lowest byte first, and supplies the
 * default parameter bytes. writeSongImage appends to one vector in a fixed order: time division
 * and length, tempo entries, sixteen channels, the size-prefixed globals, patch bank and speech
 * blocks, then the trailer. Event lists are sorted by tick and stored column by column, with ticks
 * as differences. A raw block carried by the Song replaces the encoded one. Whatever the checks
 * refuse throws SongError, so no partial image is returned.
 */
#include <algorithm>
#include <cstring>

#include "orlundfey/engine.h"
#include "tools/songlib/song.h"

using namespace orl;

namespace {

// 0x01020304 goes out as 04 03 02 01.
void putU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

template <class Event>
std::vector<Event> sortedByTick(const std::vector<Event>& events) {
  std::vector<Event> sorted = events;
  std::stable_sort(sorted.begin(), sorted.end(), [](const Event& a, const Event& b) { return a.tick < b.tick; });
  return sorted;
}

// Needs its input sorted by tick, or the unsigned subtraction would wrap. The first delta counts
// from tick 0: ticks 480, 960, 960 give 480, 480, 0. The limit is what the three bytes of
// putDeltaColumns can hold.
template <class Event>
std::vector<uint32_t> deltasOf(const std::vector<Event>& sorted, const char* what) {
  std::vector<uint32_t> deltas;
  uint32_t previous = 0;
  for (const Event& e : sorted) {
    const uint32_t delta = e.tick - previous;
    if (delta > 0xFFFFFF) {
      throw SongError(std::string(what) + " at tick " + std::to_string(e.tick) +
                      ": more than 16777215 ticks after the previous event of its list");
    }
    deltas.push_back(delta);
    previous = e.tick;
  }
  return deltas;
}

// Writes all low bytes, then all middle bytes, then all high bytes: deltas 480 and 1 give E0 01,
// 01 00, 00 00.
void putDeltaColumns(std::vector<uint8_t>& out, const std::vector<uint32_t>& deltas) {
  for (int c = 0; c < 3; ++c) {
    for (uint32_t d : deltas) out.push_back(static_cast<uint8_t>(d >> (8 * c)));
  }
}

// A value column stores each value as its difference from the previous one, mod 256.
template <class Event, class Get>
void putValueColumn(std::vector<uint8_t>& out, const std::vector<Event>& sorted, Get get) {
  // Each column starts again from 0, and the cast wraps negative differences: 60, 64, 62 is stored
  // as 60, 4, 254.
  uint8_t running = 0;
  for (const Event& e : sorted) {
    const uint8_t value = get(e);
    out.push_back(static_cast<uint8_t>(value - running));
    running = value;
  }
}

// Writes the count, the delta columns, then one value column per getter in argument order. An
// empty list is just a zero count.
template <class Event, class... Getters>
void putList(std::vector<uint8_t>& out, const std::vector<Event>& events, const char* what, Getters... getters) {
  const std::vector<Event> sorted = sortedByTick(events);
  putU32(out, static_cast<uint32_t>(sorted.size()));
  putDeltaColumns(out, deltasOf(sorted, what));
  (putValueColumn(out, sorted, getters), ...);
}

void putBlock(std::vector<uint8_t>& out, const std::vector<uint8_t>& block) {
  putU32(out, static_cast<uint32_t>(block.size()));
  out.insert(out.end(), block.begin(), block.end());
}


}  // namespace

// Offsets count from the start of the block. For "ab" and "c" they are 4 + 8 = 12 and 12 + 3 = 15,
// and the block is 17 bytes long. No texts give an empty block, not a zero count.
std::vector<uint8_t> speechBlockBytes(const std::vector<std::string>& texts) {
  std::vector<uint8_t> block;
  if (texts.empty()) return block;
  putU32(block, static_cast<uint32_t>(texts.size()));
  uint32_t offset = static_cast<uint32_t>(4 + 4 * texts.size());
  for (const std::string& t : texts) {
    putU32(block, offset);
    offset += static_cast<uint32_t>(t.size() + 1);
  }
  for (const std::string& t : texts) {
    block.insert(block.end(), t.begin(), t.end());
    block.push_back(0);
  }
  return block;
}

std::vector<uint8_t> writeSongImage(const Song& song) {
  std::vector<uint8_t> out;
  putU32(out, song.timeDivision);
  putU32(out, song.lengthTicks);

  const std::vector<TempoEvent> tempo = sortedByTick(song.tempo);
  putU32(out, static_cast<uint32_t>(tempo.size()));
  putDeltaColumns(out, deltasOf(tempo, "tempo entry"));
  for (const TempoEvent& t : tempo) putU32(out, t.microsecondsPerQuarter);
  for (const TempoEvent& t : tempo) out.push_back(t.timeSigNumerator);
  for (const TempoEvent& t : tempo) out.push_back(t.timeSigDenominator);
  for (const TempoEvent& t : tempo) out.push_back(t.thirtySecondsPerQuarter);

  for (int c = 0; c < 16; ++c) {
    const ChannelEvents& ch = song.channels[c];
    // Such a channel is stored as a zero note count and nothing else, which leaves no place for
    // its other lists; they are refused rather than dropped.
    if (ch.notes.empty()) {
      bool other = !ch.programs.empty() || !ch.bends.empty();
      for (const auto& list : ch.controllers) other = other || !list.empty();
      if (other) {
        throw SongError("channel " + std::to_string(c + 1) +
                        " has program, bend or controller events but no notes; a channel without notes "
                        "can carry no other events");
      }
      putU32(out, 0);
      continue;
    }
    putList(out, ch.notes, "note", [](const NoteEvent& e) { return e.key; },
            [](const NoteEvent& e) { return e.velocity; });
    putList(out, ch.programs, "program change", [](const ValueEvent& e) { return e.value; });
    putList(out, ch.bends, "pitch bend", [](const BendEvent& e) { return e.data1; },
            [](const BendEvent& e) { return e.data2; });
    for (const auto& list : ch.controllers) {
      putList(out, list, "controller", [](const ValueEvent& e) { return e.value; });
    }
  }

  putBlock(out, song.rawGlobals ? *song.rawGlobals : std::vector<uint8_t>(song.globals.begin(), song.globals.end()));
  putBlock(out, song.rawPatchBank ? *song.rawPatchBank : writePatchBank(song.patches));
  putBlock(out, song.rawSpeechBlock ? *song.rawSpeechBlock : speechBlockBytes(song.speechTexts));
  // No size goes before the trailer: it is whatever follows the speech block.
  out.insert(out.end(), song.trailer.begin(), song.trailer.end());
  return out;
}

std::vector<uint8_t> writePatchBank(const std::vector<PatchDesc>& patches) {
  std::vector<uint8_t> bank;
  // The first pass places each stored patch after the offset table, so with three programs the
  // first lands at 12; a sharing program copies an offset already worked out. The sizes added here
  // must match the bytes the second pass writes.
  std::vector<uint32_t> offsets(patches.size());
  uint32_t offset = static_cast<uint32_t>(4 * patches.size());
  for (size_t i = 0; i < patches.size(); ++i) {
    const PatchDesc& p = patches[i];
    if (p.sameAs >= 0) {
      if (static_cast<size_t>(p.sameAs) >= i || patches[p.sameAs].sameAs >= 0) {
        throw SongError("program " + std::to_string(i) + " shares program " + std::to_string(p.sameAs) +
                        ", which is not an earlier program with a patch of its own");
      }
      offsets[i] = offsets[p.sameAs];
      continue;
    }
    offsets[i] = offset;
    offset += static_cast<uint32_t>(orl::kPatchHeaderBytes + orl::kPatchRouteBytes * p.routes.size());
  }
  for (uint32_t o : offsets) putU32(bank, o);
  for (const PatchDesc& p : patches) {
    if (p.sameAs >= 0) continue;
    // The count is stored in one byte. Each route then goes out as source, amount, destination,
    // which is not the order song text uses.
    if (p.routes.size() > 255) throw SongError("a patch holds at most 255 modulation routes");
    bank.insert(bank.end(), p.voice.begin(), p.voice.end());
    bank.insert(bank.end(), p.channel.begin(), p.channel.end());
    bank.push_back(p.maxPolyphony);
    bank.push_back(static_cast<uint8_t>(p.routes.size()));
    for (const ModRouteDesc& r : p.routes) {
      bank.push_back(r.source);
      bank.push_back(r.amount);
      bank.push_back(r.destination);
    }
  }
  return bank;
}

// maxPolyphony is not in the parameter tables, so it is set separately. Song text leaves out
// values equal to these defaults, so changing one changes what existing text means.
PatchDesc defaultPatch() {
  PatchDesc p;
  for (const ParamInfo& info : voiceParamTable()) p.voice[info.index] = info.defaultValue;
  for (const ParamInfo& info : channelParamTable()) p.channel[info.index] = info.defaultValue;
  p.maxPolyphony = kDefaultPolyphony;
  return p;
}

// A byte without a table entry stays 0.
std::array<uint8_t, kGlobalParamsBytes> defaultGlobals() {
  std::array<uint8_t, kGlobalParamsBytes> g{};
  for (const ParamInfo& info : globalParamTable()) g[info.index] = info.defaultValue;
  return g;
}
