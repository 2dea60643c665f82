// Song image loader.
//
// One pass over the image stores the counts and list starts the sequencer reads.
// The image may come from a file, so every count, list, block and text offset is
// checked against the image size before it is stored or followed, and what the
// sequencer and engine cannot play (running values outside 0..127, patches that
// are missing for a program the song selects, more notes at one tick than one event
// stream holds) is refused here, with a reason naming the list or block.
//
// Bytes after the speech block are ignored: the format ends there, and tools may
// pad or append their own data without harm to playback.
#include "player/song_image.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "synth/global_fx.h"
#include "synth/patch_bank.h"

using namespace orl::synth;

namespace {

const char kSpaceText[] = " ";

const char* const kListNames[kListsPerChannel] = {"note list",        "program list",     "bend list",
                                    "controller 1 list", "controller 2 list", "controller 3 list",
                                    "controller 4 list", "controller 5 list", "controller 6 list",
                                    "controller 7 list"};

bool fail(std::string* reason, const char* format, ...) __attribute__((format(printf, 2, 3)));
bool fail(std::string* reason, const char* format, ...) {
  if (reason) {
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    *reason = text;
  }
  return false;
}

// Walks the image with every read checked against its end.
struct Walker {
  const uint8_t* image;
  size_t size;
  size_t pos;

  bool has(uint64_t bytes) const { return bytes <= size - pos; }
  uint32_t u32() {
    const uint32_t v = imageU32(image + pos);
    pos += 4;
    return v;
  }
};

bool readCount(Walker& w, uint32_t& count, std::string* reason, const char* what, int channel) {
  if (!w.has(4)) {
    return channel ? fail(reason, "channel %d %s: its count lies beyond the end of the image", channel, what)
                   : fail(reason, "%s: its count lies beyond the end of the image", what);
  }
  count = w.u32();
  return true;
}

// Checks that a list of `count` events of `width` bytes lies inside the image, that
// its event ticks stay within 32 bits and that its running values stay in 0..127.
bool checkList(const Walker& w, uint32_t count, int width, std::string* reason, const char* what, int channel) {
  if (!w.has(static_cast<uint64_t>(count) * width)) {
    return fail(reason, "channel %d %s: %u events need %llu bytes, only %zu remain in the image", channel, what,
                count, static_cast<unsigned long long>(count) * width, w.size - w.pos);
  }
  const uint8_t* list = w.image + w.pos;
  uint64_t tick = 0;
  uint8_t running[2] = {0, 0};
  for (uint32_t i = 0; i < count; ++i) {
    tick += listDelta(list, count, i);
    if (tick > 0xFFFFFFFFu) {
      return fail(reason, "channel %d %s: event %u lies beyond tick 4294967295", channel, what, i + 1);
    }
    for (int c = 3; c < width; ++c) {
      uint8_t& r = running[c - 3];
      r = static_cast<uint8_t>(r + list[static_cast<size_t>(c) * count + i]);
      if (r > 127) {
        return fail(reason, "channel %d %s: value %d of event %u decodes to %d, outside 0..127", channel, what,
                    c - 2, i + 1, r);
      }
    }
  }
  return true;
}

// Program 0 and every program a program change selects must have a whole patch
// inside the bank: the engine indexes the offset table without a range check.
bool checkPatch(const LoadedSong& song, uint32_t program, std::string* reason) {
  const uint8_t* bank = song.patchBank;
  const uint32_t size = song.patchBankSize;
  if (static_cast<uint64_t>(program) * 4 + 4 > size) {
    return fail(reason, "PatchBank block: the offset of program %u lies outside the %u-byte bank", program, size);
  }
  const uint32_t offset = patchOffset(bank, program);
  if (static_cast<uint64_t>(offset) + kPatchHeaderBytes > size) {
    return fail(reason, "PatchBank block: the patch of program %u (offset %u) lies outside the %u-byte bank",
                program, offset, size);
  }
  const uint32_t routes = bank[offset + kPatchRouteCountByte];
  if (static_cast<uint64_t>(offset) + kPatchHeaderBytes + kPatchRouteBytes * routes > size) {
    return fail(reason, "PatchBank block: the %u modulation routes of program %u end outside the %u-byte bank",
                routes, program, size);
  }
  if (bank[offset + kPatchPolyphonyByte] == 0) {
    return fail(reason, "PatchBank block: the patch of program %u allows no voices (polyphony 0)", program);
  }
  return true;
}

bool checkPrograms(const LoadedSong& song, std::string* reason) {
  bool used[kPatchPrograms] = {};
  used[0] = true;  // every channel starts on program 0
  for (const ChannelTrack& ch : song.channels) {
    if (ch.noteCount == 0) continue;
    uint8_t running = 0;
    for (uint32_t i = 0; i < ch.programCount; ++i) {
      running = static_cast<uint8_t>(running + ch.programList[3 * static_cast<size_t>(ch.programCount) + i]);
      used[running & 127] = true;  // already checked to be 0..127
    }
  }
  for (uint32_t p = 0; p < kPatchPrograms; ++p) {
    if (used[p] && !checkPatch(song, p, reason)) return false;
  }
  return true;
}

// The notes of all channels due at one tick go into one event stream.
// Walks the sixteen note lists in tick order and counts the notes of each tick.
bool checkNotesPerTick(const LoadedSong& song, std::string* reason) {
  uint32_t index[16] = {};
  uint64_t tick[16] = {};
  for (int c = 0; c < 16; ++c) {
    const ChannelTrack& ch = song.channels[c];
    if (ch.noteCount > 0) tick[c] = listDelta(ch.noteList, ch.noteCount, 0);
  }
  for (;;) {
    uint64_t earliest = ~uint64_t{0};
    for (int c = 0; c < 16; ++c) {
      const ChannelTrack& ch = song.channels[c];
      if (index[c] < ch.noteCount && tick[c] < earliest) earliest = tick[c];
    }
    if (earliest == ~uint64_t{0}) return true;
    uint32_t notes = 0;
    for (int c = 0; c < 16; ++c) {
      const ChannelTrack& ch = song.channels[c];
      while (index[c] < ch.noteCount && tick[c] == earliest) {
        ++notes;
        if (++index[c] < ch.noteCount) tick[c] += listDelta(ch.noteList, ch.noteCount, index[c]);
      }
    }
    if (notes > kMaxNotesPerTick) {
      return fail(reason, "note lists: tick %llu carries %u notes, more than the %u one event stream holds",
                  static_cast<unsigned long long>(earliest), notes, kMaxNotesPerTick);
    }
  }
}

bool readBlock(Walker& w, const char* name, uint32_t& size, const uint8_t*& start, std::string* reason) {
  if (!w.has(4)) return fail(reason, "%s: its size field lies beyond the end of the image", name);
  size = w.u32();
  if (!w.has(size)) {
    return fail(reason, "%s: %u bytes declared, only %zu remain in the image", name, size, w.size - w.pos);
  }
  start = w.image + w.pos;
  w.pos += size;
  return true;
}

}  // namespace

bool loadSongImage(LoadedSong& song, const uint8_t* image, size_t imageSize, std::string* reason) {
  if (image == nullptr && imageSize != 0) return fail(reason, "header: no image");
  Walker w{image, imageSize, 0};
  if (!w.has(kImageHeaderBytes)) {
    return fail(reason, "header: the image is %zu bytes, shorter than its %u-byte header", imageSize,
                kImageHeaderBytes);
  }

  const uint32_t timeDivision = w.u32();
  if (timeDivision == 0 || timeDivision > kMaxTimeDivision) {
    return fail(reason, "header: time division %u is outside 1..%u", timeDivision, kMaxTimeDivision);
  }
  song.timeDivision = timeDivision;
  song.tempoDenominator = timeDivision * kTempoUnitsPerTick;
  song.lengthTicks = w.u32();
  const uint32_t tempoCount = w.u32();
  if (!w.has(static_cast<uint64_t>(tempoCount) * kTempoEntryBytes)) {
    return fail(reason, "tempo track: %u entries need %llu bytes, only %zu remain in the image", tempoCount,
                static_cast<unsigned long long>(tempoCount) * kTempoEntryBytes, imageSize - w.pos);
  }
  song.tempoCount = tempoCount;
  song.tempoTrack = image + w.pos;
  uint64_t tempoTick = 0;
  for (uint32_t i = 0; i < tempoCount; ++i) {
    tempoTick += listDelta(song.tempoTrack, tempoCount, i);
    if (tempoTick > 0xFFFFFFFFu) return fail(reason, "tempo track: entry %u lies beyond tick 4294967295", i + 1);
  }
  w.pos += static_cast<size_t>(tempoCount) * kTempoEntryBytes;

  for (int c = 0; c < 16; ++c) {
    ChannelTrack& ch = song.channels[c];
    uint32_t count = 0;
    if (!readCount(w, count, reason, kListNames[0], c + 1)) return false;
    ch.noteCount = count;
    if (count == 0) continue;  // no other lists follow; the old list fields are never read
    for (int l = 0; l < kListsPerChannel; ++l) {
      if (l > 0 && !readCount(w, count, reason, kListNames[l], c + 1)) return false;
      if (!checkList(w, count, kListWidths[l], reason, kListNames[l], c + 1)) return false;
      const uint8_t* start = image + w.pos;
      switch (l) {
        case 0: ch.noteList = start; break;
        case 1: ch.programCount = count; ch.programList = start; break;
        case 2: ch.bendCount = count; ch.bendList = start; break;
        default: ch.controllerCount[l - 3] = count; ch.controllerList[l - 3] = start; break;
      }
      w.pos += static_cast<size_t>(count) * kListWidths[l];
    }
  }

  uint32_t size = 0;
  const uint8_t* start = nullptr;
  if (!readBlock(w, "GlobalParams block", size, start, reason)) return false;
  if (size > kGlobalParamsLimit) {
    return fail(reason, "GlobalParams block: %u bytes, more than %u", size, kGlobalParamsLimit);
  }
  if (size < kGlobalParamCount) {
    return fail(reason, "GlobalParams block: %u bytes, fewer than the %d the engine reads", size, kGlobalParamCount);
  }
  song.globalParams = start;
  song.globalParamsSize = size;

  if (!readBlock(w, "PatchBank block", size, start, reason)) return false;
  if (size > kPatchBankLimit) return fail(reason, "PatchBank block: %u bytes, more than %u", size, kPatchBankLimit);
  song.patchBank = start;
  song.patchBankSize = size;

  if (!readBlock(w, "SpeechBlock", size, start, reason)) return false;
  if (size >= 1 && size < kSpeechBlockLimit) {
    if (size < 4) return fail(reason, "SpeechBlock: %u bytes, too short for its text count", size);
    const uint32_t textCount = imageU32(start);
    if (textCount > kSpeechTextTable) {
      return fail(reason, "SpeechBlock: %u texts, more than the %d the table holds", textCount, kSpeechTextTable);
    }
    if (4 + 4 * textCount > size) {
      return fail(reason, "SpeechBlock: the offsets of its %u texts end outside the %u-byte block", textCount, size);
    }
    for (uint32_t i = 0; i < textCount; ++i) {
      const uint32_t offset = imageU32(start + 4 + 4 * i);
      if (offset >= size || std::memchr(start + offset, 0, size - offset) == nullptr) {
        return fail(reason, "SpeechBlock: text %u (offset %u) is not zero-terminated inside the %u-byte block",
                    i + 1, offset, size);
      }
    }
    song.speechBlock = start;
    song.speechBlockSize = size;
    for (uint32_t i = 0; i < textCount; ++i) {
      song.speechTexts[i] = reinterpret_cast<const char*>(start + imageU32(start + 4 + 4 * i));
    }
  } else {
    // An empty or oversized speech block is not an error: every slot speaks a space.
    song.speechBlock = nullptr;
    song.speechBlockSize = 0;
    for (const char*& text : song.speechTexts) text = kSpaceText;
  }

  if (!checkNotesPerTick(song, reason)) return false;
  if (!checkPrograms(song, reason)) return false;
  if (reason) reason->clear();
  return true;
}
