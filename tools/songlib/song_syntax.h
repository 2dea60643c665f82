// Syntax records: what the parser reads from song text, before any placement. Positions
// are in pattern steps; every record keeps the file and line it came from.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tools/songlib/compiler_diagnostics.h"
#include "tools/songlib/song.h"

namespace songtext {

namespace fs = std::filesystem;

enum class EventKind { Note, Program, Controller, Bend, Tempo };

struct EventSpec {
  EventKind kind = EventKind::Note;
  uint64_t pos = 0;     // in steps of the pattern (ticks for top-level tempo entries)
  int a = 0;            // note key, program, controller number, 14-bit bend
  int b = 0;            // note velocity, controller value
  uint64_t length = 0;  // note length in steps; 0: no note-off is generated
  TempoEvent tempo{};
  Loc loc;
};

struct StepSpec {
  uint64_t num = 1;
  uint64_t den = 0;  // 0: num is a tick count; otherwise num/den of a whole note
  Loc loc;
};

struct PatternDef {
  std::string name;
  Loc loc;
  StepSpec step;
  std::optional<uint64_t> length;  // in steps
  std::vector<EventSpec> events;
  bool used = false;
  uint64_t stepTicks = 1;
  uint64_t lengthTicks = 0;
};

struct OrderItem {
  int channel = 0;  // 0..15
  std::string pattern;
  Loc loc;
};

struct OrderRow {
  std::vector<OrderItem> items;
  uint64_t repeat = 1;
  Loc loc;
};

struct SectionMark {
  std::string name;
  size_t row = 0;  // index of the order row it starts
  Loc loc;
};

struct PatchDef {
  int program = 0;
  Loc loc;
  PatchDesc desc = defaultPatch();
  std::map<int, Loc> setAt;  // patch byte (88 = maxPolyphony) -> where it was set
  int sameAs = -1;           // `patch N = M`
};

struct TextDef {
  int index = 0;
  std::string text;
  Loc loc;
};

struct MidiDef {
  fs::path path;
  std::string shown;
  Loc loc;
  bool dry = false;  // the import's mix without hall reverb and echo
};

struct Ast {
  std::optional<uint32_t> timeDivision;
  Loc timeDivisionLoc;
  std::optional<uint64_t> length;
  Loc lengthLoc;
  std::vector<EventSpec> tempos;  // top level, pos in ticks
  std::array<uint8_t, orl::kGlobalParamsBytes> globals = defaultGlobals();
  std::map<int, Loc> globalsSetAt;
  std::vector<PatchDef> patches;
  std::vector<TextDef> texts;
  std::vector<PatternDef> patterns;
  std::vector<OrderRow> order;
  std::vector<SectionMark> sections;
  std::vector<MidiDef> midis;
  // `bytes <block>`: contents given byte for byte, with where each was opened.
  std::map<std::string, std::vector<uint8_t>> rawBlocks;
  std::map<std::string, Loc> rawBlockAt;
  // Where includes and MIDI files are read from: the file system when null.
  const SourceFiles* files = nullptr;
};

// Reads an included text or MIDI file from `files`, or from the file system when that
// is null; false when it cannot be read.
bool readSourceFile(const SourceFiles* files, const fs::path& path, std::vector<uint8_t>& bytes);

// The blocks `bytes` can give: the three image blocks and the trailer after them.
inline const std::vector<std::string>& rawBlockNames() {
  static const std::vector<std::string> names = {"globals", "patchBank", "speechBlock", "trailer"};
  return names;
}

}  // namespace songtext
