// Song -> canonical song text. Patches and globals list only values that differ from
// the parameter tables' defaults; each channel's events form one pattern at absolute
// ticks (step 1), all started by a single order row. A written `length` makes the song
// last that long, so it is written only when it does not reach beyond the last event;
// a longer lengthTicks, after which the song still ends at its last event, is carried
// by the first pattern's length instead.
#include <algorithm>
#include <cstdio>
#include <sstream>

#include "player/song_format.h"
#include "tools/songlib/song_names.h"
#include "tools/songlib/song_text.h"

using namespace orl;

namespace {

// Names are looked up by value; a value past the end of `valueNames` is written as a number, so a
// parameter with no names is numeric throughout.
std::string valueText(const ParamInfo& info, uint8_t v) {
  if (v < info.valueNames.size()) return info.valueNames[v];
  return std::to_string(v);
}

// Keeps the result on one line of printable ASCII: quotes and backslashes get a backslash, and
// bytes outside 0x20..0x7E become hex escapes, so a newline is written as \x0A.
std::string quoteText(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || u >= 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", u);
      out += hex;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Searches by `index`, so the table needs no particular order; a source with no entry is written
// as its number.
std::string sourceName(uint8_t s) {
  for (const ParamInfo& p : modSourceTable()) {
    if (p.index == s) return p.name;
  }
  return std::to_string(s);
}

// Destinations number the voice bytes first and the channel bytes after them, so d ==
// kPatchVoiceBytes is channel entry 0. The tables are read by position here, which needs each
// entry's position to equal its parameter index. Higher values are written as numbers.
std::string destinationName(uint8_t d) {
  if (d < kPatchVoiceBytes) return voiceParamTable()[d].name;
  if (d < kPatchVoiceBytes + kPatchChannelBytes) {
    return patchParamName(PatchParamRef{&channelParamTable()[d - kPatchVoiceBytes], true});
  }
  return std::to_string(d);
}

// A shared patch is one line, such as `patch 5 = 2`, and nothing of its own is written. A stored
// patch lists its differences from the same table defaults that defaultPatch() fills in, which is
// where a parsed PatchDef starts; routes keep their list order.
void writePatch(std::ostringstream& out, int program, const PatchDesc& p) {
  if (p.sameAs >= 0) {
    out << "patch " << program << " = " << p.sameAs << "\n";
    return;
  }
  out << "patch " << program << "\n";
  for (const ParamInfo& info : voiceParamTable()) {
    const uint8_t v = p.voice[info.index];
    if (v != info.defaultValue) out << "  " << info.name << " = " << valueText(info, v) << "\n";
  }
  for (const ParamInfo& info : channelParamTable()) {
    const uint8_t v = p.channel[info.index];
    if (v != info.defaultValue) {
      out << "  " << patchParamName(PatchParamRef{&info, true}) << " = " << valueText(info, v) << "\n";
    }
  }
  if (p.maxPolyphony != kDefaultPolyphony) out << "  maxPolyphony = " << int(p.maxPolyphony) << "\n";
  for (const ModRouteDesc& r : p.routes) {
    out << "  " << sourceName(r.source) << " -> " << destinationName(r.destination) << " " << int(r.amount) << "\n";
  }
  out << "end\n";
}

// A block's contents byte for byte, 32 to a line.
void writeBytes(std::ostringstream& out, const char* block, const std::vector<uint8_t>& bytes) {
  out << "\nbytes " << block << "\n";
  char hex[4];
  // Each byte brings its own leading space, so a row starts with two. 70 bytes give rows of 32, 32
  // and 6; an empty block leaves only the opening line and `end`.
  for (size_t i = 0; i < bytes.size(); i += 32) {
    out << " ";
    for (size_t j = i; j < bytes.size() && j < i + 32; ++j) {
      std::snprintf(hex, sizeof hex, " %02X", bytes[j]);
      out << hex;
    }
    out << "\n";
  }
  out << "end\n";
}

struct Line {
  uint32_t tick;
  int rank;  // the order in which the sequencer sends a tick's lists
  std::string text;
};

// Stable, so events at one tick keep their list order, as in the image writer's sortedByTick.
template <class Event>
std::vector<Event> byTick(const std::vector<Event>& events) {
  std::vector<Event> sorted = events;
  std::stable_sort(sorted.begin(), sorted.end(), [](const Event& a, const Event& b) { return a.tick < b.tick; });
  return sorted;
}

// Parameters take the whole 0..128 parameter scale; everything else is a MIDI data byte.
void checkByte(uint8_t v, const std::string& what, int limit = 127) {
  if (v > limit) {
    throw SongError(what + " is " + std::to_string(v) + ", beyond the 0.." + std::to_string(limit) +
                    " that song text can write");
  }
}

}  // namespace

void checkTextExpressible(const Song& song) {
  if (song.timeDivision < 1 || song.timeDivision > kMaxTimeDivision) {
    throw SongError("timeDivision " + std::to_string(song.timeDivision) + " is outside 1.." +
                    std::to_string(kMaxTimeDivision));
  }
  for (const TempoEvent& t : song.tempo) {
    if (t.microsecondsPerQuarter < 1 || t.microsecondsPerQuarter > kMaxMicrosecondsPerQuarter) {
      throw SongError("the tempo entry at tick " + std::to_string(t.tick) + " (" +
                      std::to_string(t.microsecondsPerQuarter) + " microseconds per quarter) does not fit the player");
    }
  }
  // Parameters that a raw block replaces are not checked, since songToText writes the raw bytes in
  // their place; the patch loop below follows the same rule.
  if (!song.rawGlobals) {
    for (const ParamInfo& info : globalParamTable()) {
      checkByte(song.globals[info.index], std::string("global parameter ") + info.name, 128);
    }
  }
  for (size_t prog = 0; !song.rawPatchBank && prog < song.patches.size(); ++prog) {
    const PatchDesc& p = song.patches[prog];
    const std::string where = "program " + std::to_string(prog) + ": ";
    if (p.sameAs >= 0) {
      // The target must come earlier and have a patch of its own, which rules out self-reference,
      // forward references and chains: with `3 = 2`, `5 = 2` passes but `5 = 3` is refused. The
      // range test stands first because it guards the lookup.
      if (static_cast<size_t>(p.sameAs) >= prog || song.patches[p.sameAs].sameAs >= 0) {
        throw SongError(where + "shares a patch that is not an earlier stored patch");
      }
      continue;
    }
    for (const ParamInfo& info : voiceParamTable()) checkByte(p.voice[info.index], where + info.name, 128);
    for (const ParamInfo& info : channelParamTable()) {
      checkByte(p.channel[info.index], where + "channel:" + info.name, 128);
    }
    if (p.maxPolyphony == 0) throw SongError(where + "maxPolyphony is 0");
    checkByte(p.maxPolyphony, where + "maxPolyphony");
    if (p.routes.size() > 255) throw SongError(where + "more than 255 routes");
  }
  if (song.speechTexts.size() > kSpeechTextTable) {
    throw SongError("more than " + std::to_string(kSpeechTextTable) + " speech texts");
  }
  // A raw block stands in for the texts, so they are not searched then. Otherwise a zero byte is
  // refused, because the speech block ends each text with one.
  for (const std::string& t : song.rawSpeechBlock ? std::vector<std::string>{} : song.speechTexts) {
    if (t.find('\0') != std::string::npos) throw SongError("a speech text holds a zero byte");
  }
  for (int c = 0; c < 16; ++c) {
    const ChannelEvents& ch = song.channels[c];
    const std::string where = "channel " + std::to_string(c + 1) + ": ";
    for (const NoteEvent& e : ch.notes) {
      checkByte(e.key, where + "a note key");
      checkByte(e.velocity, where + "a note velocity");
    }
    for (const ValueEvent& e : ch.programs) checkByte(e.value, where + "a program number");
    // Both halves must fit seven bits, because songToText packs them into one 14-bit number.
    for (const BendEvent& e : ch.bends) {
      checkByte(e.data1, where + "a bend's first data byte");
      checkByte(e.data2, where + "a bend's second data byte");
    }
    for (int k = 0; k < 7; ++k) {
      for (const ValueEvent& e : ch.controllers[k]) checkByte(e.value, where + "a controller " + std::to_string(k + 1) + " value");
    }
  }
}

std::string songToText(const Song& song, const std::string& comment) {
  std::ostringstream out;
  if (!comment.empty()) {
    std::istringstream lines(comment);
    std::string line;
    while (std::getline(lines, line)) out << "# " << line << "\n";
    out << "\n";
  }
  out << "timeDivision " << song.timeDivision << "\n";
  // What the sequencer plays: the tempo track and the channels that have notes.
  uint32_t last = 0;
  for (const TempoEvent& t : song.tempo) last = std::max(last, t.tick);
  for (const ChannelEvents& ch : song.channels) {
    // Channels without notes get no pattern below, so their other events must not extend `last`.
    if (ch.notes.empty()) continue;
    for (const NoteEvent& e : ch.notes) last = std::max(last, e.tick);
    for (const ValueEvent& e : ch.programs) last = std::max(last, e.tick);
    for (const BendEvent& e : ch.bends) last = std::max(last, e.tick);
    for (const auto& list : ch.controllers) {
      for (const ValueEvent& e : list) last = std::max(last, e.tick);
    }
  }
  // With the last event at 960, a lengthTicks of 1920 goes into a pattern, while 960 or less
  // becomes a `length` line.
  const bool lengthByPattern = song.lengthTicks > last;
  if (!lengthByPattern) out << "length " << song.lengthTicks << "\n";

  const std::vector<TempoEvent> tempo = byTick(song.tempo);
  if (!tempo.empty()) out << "\n";
  for (const TempoEvent& t : tempo) {
    out << "tempo " << t.microsecondsPerQuarter << "us " << int(t.timeSigNumerator) << "/" << int(t.timeSigDenominator)
        << " " << int(t.thirtySecondsPerQuarter) << " at " << t.tick << "\n";
  }

  if (song.rawGlobals) writeBytes(out, "globals", *song.rawGlobals);
  bool anyGlobal = false;
  for (const ParamInfo& info : globalParamTable()) anyGlobal = anyGlobal || song.globals[info.index] != info.defaultValue;
  if (anyGlobal && !song.rawGlobals) {
    out << "\nglobals\n";
    for (const ParamInfo& info : globalParamTable()) {
      const uint8_t v = song.globals[info.index];
      if (v != info.defaultValue) out << "  " << info.name << " = " << valueText(info, v) << "\n";
    }
    out << "end\n";
  }

  if (song.rawPatchBank) {
    writeBytes(out, "patchBank", *song.rawPatchBank);
  } else {
    // Each program is written even when it equals the defaults, then as a bare `patch N` and
    // `end`, which keeps the number of programs in the text.
    for (size_t prog = 0; prog < song.patches.size(); ++prog) {
      out << "\n";
      writePatch(out, static_cast<int>(prog), song.patches[prog]);
    }
  }

  if (song.rawSpeechBlock) {
    writeBytes(out, "speechBlock", *song.rawSpeechBlock);
  } else {
    if (!song.speechTexts.empty()) out << "\n";
    for (size_t i = 0; i < song.speechTexts.size(); ++i) out << "speech " << i << " " << quoteText(song.speechTexts[i]) << "\n";
  }
  if (!song.trailer.empty()) writeBytes(out, "trailer", song.trailer);

  std::vector<int> used;
  for (int c = 0; c < 16; ++c) {
    const ChannelEvents& ch = song.channels[c];
    if (ch.notes.empty()) continue;
    used.push_back(c);
    std::vector<Line> lines;
    // Ranks are 0 for programs, 1 to 7 for controllers, 8 for bends and 9 for notes, so a note
    // follows the other changes of its own tick.
    for (const ValueEvent& e : byTick(ch.programs)) lines.push_back({e.tick, 0, "program " + std::to_string(e.value)});
    for (int k = 0; k < 7; ++k) {
      for (const ValueEvent& e : byTick(ch.controllers[k])) {
        lines.push_back({e.tick, 1 + k, "cc" + std::to_string(k + 1) + " " + std::to_string(e.value)});
      }
    }
    // The first data byte is the low seven bits: 0 and 64 give 64 << 7 = 8192.
    for (const BendEvent& e : byTick(ch.bends)) lines.push_back({e.tick, 8, "bend " + std::to_string(e.data1 | e.data2 << 7)});
    for (const NoteEvent& e : byTick(ch.notes)) {
      // A note event with velocity 0 is written as `off`; starts and ends stay separate lines,
      // with no note lengths worked out.
      lines.push_back({e.tick, 9, keyName(e.key) + " " + (e.velocity == 0 ? std::string("off") : std::to_string(e.velocity))});
    }
    // Stability keeps events of equal tick and rank, such as the notes of a chord, in the order
    // byTick gave them.
    std::stable_sort(lines.begin(), lines.end(),
                     [](const Line& a, const Line& b) { return a.tick != b.tick ? a.tick < b.tick : a.rank < b.rank; });
    out << "\npattern channel" << c + 1 << "\n  step 1\n";
    // True only for the first channel with notes, which was pushed to `used` just above. One
    // pattern is enough to carry the length, as they all start together.
    if (lengthByPattern && used.size() == 1) out << "  length " << song.lengthTicks << "\n";
    for (const Line& l : lines) out << "  " << l.tick << " " << l.text << "\n";
    out << "end\n";
  }
  if (!used.empty()) {
    out << "\norder\n ";
    for (int c : used) out << " " << c + 1 << ":channel" << c + 1;
    out << "\nend\n";
  } else if (lengthByPattern) {
    // No channel has notes, so an empty pattern on channel 1 carries the length. When `length` was
    // written instead, neither a pattern nor an order list follows.
    out << "\npattern rest\n  step 1\n  length " << song.lengthTicks << "\nend\n\norder\n  1:rest\nend\n";
  }
  return out.str();
}
