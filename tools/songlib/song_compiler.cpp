// Song text compiler: source lines -> syntax records -> placed events -> Song -> image.
//
// Parsing keeps going after an error so one run reports every problem it can find
// (up to kMaxErrors); the build stage runs only on a clean parse. Every event keeps
// the file and line it came from, so limits that only show up after placement (a
// delta beyond 24 bits, an overfull event stream) still point at a source line.
#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "tools/songlib/midi_import.h"
#include "tools/songlib/song_names.h"
#include "tools/songlib/song_text.h"

namespace fs = std::filesystem;

std::string Diagnostic::format() const {
  std::string out = file;
  if (!file.empty() && line > 0) out += ":" + std::to_string(line);
  if (!out.empty()) out += ": ";
  if (warning) out += "warning: ";
  return out + message;
}

bool CompileResult::ok() const {
  return std::none_of(diagnostics.begin(), diagnostics.end(), [](const Diagnostic& d) { return !d.warning; });
}

namespace {

constexpr uint32_t kMaxTimeDivision = 429496;  // timeDivision x 10000 must fit in 32 bits
constexpr uint32_t kMaxMicrosecondsPerQuarter = 9739154;  // (44100 / 100) x tempo fits in 32 bits
constexpr uint32_t kMaxDelta = 0xFFFFFF;
constexpr uint64_t kMaxTick = 0xFFFFFFFF;
constexpr size_t kSpeechBlockLimit = 8192;  // the player ignores blocks of this size and more
constexpr int kMaxSpeechTexts = 256;
constexpr uint64_t kEventStreamBytes = 4096;
// Program, seven controllers, bend and one note status byte: 2 + 15 + 3 + 1.
constexpr uint64_t kStreamBytesPerChannel = 21;
constexpr int kMaxIncludeDepth = 16;
constexpr int kMaxErrors = 40;
// Far more than any playable song; stops a large `xN` from exhausting memory.
constexpr uint64_t kMaxPlacedEvents = 1u << 24;
constexpr uint32_t kDefaultTimeDivision = 128;
constexpr uint32_t kDefaultTempo = 500000;  // the sequencer's tempo before any tempo entry

const std::vector<std::string> kStatements = {"include", "timeDivision", "length", "tempo", "globals",
                                              "patch",   "speech",       "pattern", "order", "midi"};

struct Loc {
  int file = -1;
  int line = 0;
};

struct TooManyErrors {};

class Diagnostics {
 public:
  explicit Diagnostics(CompileResult& result) : result_(result) {}

  int addFile(const std::string& name) {
    files_.push_back(name);
    return static_cast<int>(files_.size()) - 1;
  }
  void error(Loc loc, const std::string& message) {
    add(loc, message, false);
    if (++errors_ >= kMaxErrors) {
      add(Loc{}, "too many errors; stopping here", false);
      throw TooManyErrors{};
    }
  }
  void warn(Loc loc, const std::string& message) { add(loc, message, true); }
  int errors() const { return errors_; }
  std::string where(Loc loc) const {
    if (loc.file < 0) return "?";
    return files_[loc.file] + ":" + std::to_string(loc.line);
  }
  const std::string& fileName(Loc loc) const { return files_[loc.file]; }

 private:
  void add(Loc loc, const std::string& message, bool warning) {
    Diagnostic d;
    if (loc.file >= 0) d.file = files_[loc.file];
    d.line = loc.line;
    d.message = message;
    d.warning = warning;
    result_.diagnostics.push_back(std::move(d));
  }
  CompileResult& result_;
  std::vector<std::string> files_;
  int errors_ = 0;
};

// ---------------------------------------------------------------------------------
// Syntax records.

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
};

struct Ast {
  std::optional<uint32_t> timeDivision;
  Loc timeDivisionLoc;
  std::optional<uint64_t> length;
  Loc lengthLoc;
  std::vector<EventSpec> tempos;  // top level, pos in ticks
  std::array<uint8_t, kGlobalParamsBytes> globals = defaultGlobals();
  std::map<int, Loc> globalsSetAt;
  std::vector<PatchDef> patches;
  std::vector<TextDef> texts;
  std::vector<PatternDef> patterns;
  std::vector<OrderRow> order;
  std::vector<SectionMark> sections;
  std::vector<MidiDef> midis;
};

// ---------------------------------------------------------------------------------
// Tokens.

struct Token {
  std::string text;
  bool quoted = false;
};

using Tokens = std::vector<Token>;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Splits one line. `=`, `,` and `->` are tokens of their own even without spaces; a
// `#` that starts a token begins a comment (so C#4 stays one token).
bool tokenize(const std::string& line, Tokens& out, std::string& problem) {
  size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (isSpace(c)) {
      ++i;
    } else if (c == '#') {
      break;
    } else if (c == '=' || c == ',') {
      out.push_back({std::string(1, c), false});
      ++i;
    } else if (c == '-' && i + 1 < line.size() && line[i + 1] == '>') {
      out.push_back({"->", false});
      i += 2;
    } else if (c == '"') {
      std::string text;
      ++i;
      bool closed = false;
      while (i < line.size()) {
        const char d = line[i++];
        if (d == '"') {
          closed = true;
          break;
        }
        if (d != '\\') {
          text += d;
          continue;
        }
        if (i == line.size()) break;
        const char e = line[i++];
        if (e == '"' || e == '\\') {
          text += e;
        } else if (e == 'n') {
          text += '\n';
        } else if (e == 't') {
          text += '\t';
        } else if (e == 'x' && i + 1 < line.size() && hexDigit(line[i]) >= 0 && hexDigit(line[i + 1]) >= 0) {
          const char byte = static_cast<char>(hexDigit(line[i]) * 16 + hexDigit(line[i + 1]));
          if (byte == 0) {
            problem = "a text cannot hold a zero byte (\\x00)";
            return false;
          }
          text += byte;
          i += 2;
        } else {
          problem = std::string("unknown escape \\") + e + " in a quoted text (use \\\", \\\\, \\n, \\t or \\xHH)";
          return false;
        }
      }
      if (!closed) {
        problem = "the quoted text is not closed: add a \" at its end";
        return false;
      }
      out.push_back({text, true});
    } else {
      const size_t start = i;
      while (i < line.size() && !isSpace(line[i]) && line[i] != '=' && line[i] != ',' && line[i] != '"' &&
             !(line[i] == '-' && i + 1 < line.size() && line[i + 1] == '>')) {
        ++i;
      }
      out.push_back({line.substr(start, i - start), false});
    }
  }
  return true;
}

bool isUnsigned(const std::string& s) {
  return !s.empty() && s.size() <= 18 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool isSigned(const std::string& s) {
  return s.size() > 1 && (s[0] == '-' || s[0] == '+') && isUnsigned(s.substr(1));
}

std::string code(const std::string& s) { return "`" + s + "`"; }

std::string hint(const std::string& nearest) {
  return nearest.empty() ? std::string() : "; did you mean " + code(nearest) + "?";
}

// ---------------------------------------------------------------------------------
// Parser: lines -> Ast.

class Parser {
 public:
  Parser(Diagnostics& diag, Ast& ast, CompileResult& result) : diag_(diag), ast_(ast), result_(result) {}

  void parseFile(const fs::path& path, const std::string& shown, Loc from, int depth) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      diag_.error(from, "cannot read " + code(shown) + (from.file < 0 ? "" : " (named here)"));
      return;
    }
    std::stringstream buffer;
    buffer << in.rdbuf();
    result_.inputs.push_back(path.string());
    parseText(buffer.str(), shown, path.parent_path(), depth);
  }

  void parseText(const std::string& text, const std::string& name, const fs::path& baseDir, int depth) {
    const int file = diag_.addFile(name);
    Block saved = block_;
    block_ = Block::None;
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
      ++number;
      const Loc loc{file, number};
      if (line.find('\0') != std::string::npos) {
        diag_.error(loc, "this line holds a zero byte; is this a song text file?");
        continue;
      }
      Tokens tokens;
      std::string problem;
      if (!tokenize(line, tokens, problem)) {
        diag_.error(loc, problem);
        continue;
      }
      if (tokens.empty()) continue;
      handleLine(tokens, loc, baseDir, depth);
    }
    if (block_ != Block::None) {
      diag_.error(blockLoc_, blockName() + " is not closed: add `end` after its last line");
    }
    block_ = saved;
  }

 private:
  enum class Block { None, Globals, Patch, Pattern, Order };

  std::string blockName() const {
    switch (block_) {
      case Block::Globals: return "the `globals` block";
      case Block::Patch: return "patch " + std::to_string(ast_.patches[current_].program);
      case Block::Pattern: return "pattern " + code(ast_.patterns[current_].name);
      case Block::Order: return "the `order` block";
      case Block::None: break;
    }
    return "the block";
  }

  void handleLine(const Tokens& t, Loc loc, const fs::path& baseDir, int depth) {
    const std::string& first = t[0].text;
    if (block_ != Block::None && !t[0].quoted) {
      if (first == "end") {
        if (t.size() > 1) diag_.error(loc, "nothing may follow `end`");
        block_ = Block::None;
        return;
      }
      const bool statement = std::find(kStatements.begin(), kStatements.end(), first) != kStatements.end();
      // `length` and `tempo` also live inside patterns (as a setting and as an event).
      const bool alsoInside = block_ == Block::Pattern && first == "length";
      if (statement && !alsoInside) {
        diag_.error(loc, code(first) + " cannot stand inside " + blockName() + " (opened at " +
                             diag_.where(blockLoc_) + "); is an `end` missing above?");
        block_ = Block::None;
      }
    }
    switch (block_) {
      case Block::None: return topLevel(t, loc, baseDir, depth);
      case Block::Globals: return globalsLine(t, loc);
      case Block::Patch: return patchLine(t, loc);
      case Block::Pattern: return patternLine(t, loc);
      case Block::Order: return orderLine(t, loc);
    }
  }

  // -- helpers ----------------------------------------------------------------------

  // A whole number within lo..hi; `what` names it in messages.
  std::optional<uint64_t> number(const Token& tok, Loc loc, const std::string& what, uint64_t lo, uint64_t hi) {
    if (!tok.quoted && isUnsigned(tok.text)) {
      const uint64_t v = std::stoull(tok.text);
      if (v >= lo && v <= hi) return v;
    } else if (tok.quoted || !isSigned(tok.text)) {
      diag_.error(loc, what + " must be a whole number from " + std::to_string(lo) + " to " + std::to_string(hi) +
                           ", not " + code(tok.text));
      return std::nullopt;
    }
    diag_.error(loc, what + " " + tok.text + " is out of range: " + std::to_string(lo) + " to " + std::to_string(hi));
    return std::nullopt;
  }

  bool expectCount(const Tokens& t, size_t count, Loc loc, const std::string& usage) {
    if (t.size() == count) return true;
    if (t.size() < count) {
      diag_.error(loc, "incomplete: write " + usage);
    } else {
      diag_.error(loc, "unexpected " + code(t[count].text) + ": write " + usage);
    }
    return false;
  }

  // A parameter value: a name from the parameter's value list or a number 0..128, the
  // parameter scale (128 is its top: full level, open cutoff, no damping).
  std::optional<uint8_t> paramValue(const ParamInfo& info, const std::string& shownName, const Token& tok, Loc loc) {
    if (!tok.quoted && isUnsigned(tok.text)) {
      const uint64_t v = std::stoull(tok.text);
      if (v <= 128) return static_cast<uint8_t>(v);
      diag_.error(loc, "value " + tok.text + " for " + shownName + " is out of range: 0 to 128");
      return std::nullopt;
    }
    if (!tok.quoted && isSigned(tok.text)) {
      diag_.error(loc, "value " + tok.text + " for " + shownName + " is out of range: 0 to 128");
      return std::nullopt;
    }
    for (size_t i = 0; i < info.valueNames.size(); ++i) {
      if (tok.text == info.valueNames[i]) return static_cast<uint8_t>(i);
    }
    if (info.valueNames.empty()) {
      diag_.error(loc, shownName + " takes a number from 0 to 128, not " + code(tok.text));
      return std::nullopt;
    }
    std::vector<std::string> names(info.valueNames.begin(), info.valueNames.end());
    diag_.error(loc, "unknown value " + code(tok.text) + " for " + shownName + hint(nearestName(tok.text, names)) +
                         " (values: " + joinValueNames(info) + ", or a number 0 to 128)");
    return std::nullopt;
  }

  // `name = value` split into its two sides; false (after a message) when malformed.
  bool assignment(const Tokens& t, Loc loc, const std::string& example) {
    if (t.size() >= 2 && t[1].text == "=" && !t[1].quoted) {
      if (t.size() == 2) {
        diag_.error(loc, "missing value after " + code(t[0].text + " =") + ": write " + example);
        return false;
      }
      if (t.size() > 3) {
        diag_.error(loc, "unexpected " + code(t[3].text) + " after the value: one setting per line");
        return false;
      }
      return true;
    }
    if (t.size() == 2) {
      diag_.error(loc, "missing `=` between " + code(t[0].text) + " and " + code(t[1].text) + ": write " +
                           t[0].text + " = " + t[1].text);
    } else {
      diag_.error(loc, "expected a setting such as " + example);
    }
    return false;
  }

  // -- top level ----------------------------------------------------------------------

  void topLevel(const Tokens& t, Loc loc, const fs::path& baseDir, int depth) {
    const std::string& k = t[0].text;
    if (t[0].quoted) {
      diag_.error(loc, "a line cannot start with a quoted text");
    } else if (k == "include" || k == "midi") {
      if (!expectCount(t, 2, loc, k + " \"file\"")) return;
      if (!t[1].quoted) {
        diag_.error(loc, "put the file name in double quotes: " + k + " \"" + t[1].text + "\"");
        return;
      }
      const fs::path path = baseDir / t[1].text;
      if (k == "midi") {
        ast_.midis.push_back({path, t[1].text, loc});
      } else if (depth >= kMaxIncludeDepth) {
        diag_.error(loc, "includes nest deeper than " + std::to_string(kMaxIncludeDepth) +
                             " files; does a file include itself?");
      } else {
        parseFile(path, t[1].text, loc, depth + 1);
      }
    } else if (k == "timeDivision") {
      if (!expectCount(t, 2, loc, "timeDivision <ticks per quarter note>")) return;
      if (ast_.timeDivision) {
        diag_.error(loc, "timeDivision is already set at " + diag_.where(ast_.timeDivisionLoc));
        return;
      }
      if (auto v = number(t[1], loc, "timeDivision", 1, kMaxTimeDivision)) {
        ast_.timeDivision = static_cast<uint32_t>(*v);
        ast_.timeDivisionLoc = loc;
      }
    } else if (k == "length") {
      if (!expectCount(t, 2, loc, "length <ticks> or length auto")) return;
      if (ast_.length) {
        diag_.error(loc, "length is already set at " + diag_.where(ast_.lengthLoc));
        return;
      }
      if (t[1].text == "auto") return;
      if (auto v = number(t[1], loc, "length", 0, kMaxTick)) {
        ast_.length = *v;
        ast_.lengthLoc = loc;
      }
    } else if (k == "tempo") {
      EventSpec e;
      e.kind = EventKind::Tempo;
      e.loc = loc;
      if (tempoArgs(t, 1, loc, e, true)) ast_.tempos.push_back(e);
    } else if (k == "globals") {
      if (expectCount(t, 1, loc, "globals (then one setting per line, then end)")) openBlock(Block::Globals, 0, loc);
    } else if (k == "patch") {
      patchHeader(t, loc);
    } else if (k == "speech") {
      speechLine(t, loc);
    } else if (k == "pattern") {
      if (!expectCount(t, 2, loc, "pattern <name>")) return;
      const std::string& name = t[1].text;
      for (const PatternDef& p : ast_.patterns) {
        if (p.name == name) {
          diag_.error(loc, "pattern " + code(name) + " is already defined at " + diag_.where(p.loc));
          break;
        }
      }
      if (name.find(':') != std::string::npos || isUnsigned(name)) {
        diag_.error(loc, "a pattern name may not be a number or hold `:`");
      }
      PatternDef p;
      p.name = name;
      p.loc = loc;
      p.step.loc = loc;
      ast_.patterns.push_back(std::move(p));
      openBlock(Block::Pattern, ast_.patterns.size() - 1, loc);
    } else if (k == "order") {
      if (expectCount(t, 1, loc, "order (then rows of channel:pattern, then end)")) openBlock(Block::Order, 0, loc);
    } else if (k == "end") {
      diag_.error(loc, "`end` without an open block");
    } else if (findPatchParam(k) || k == "maxPolyphony" || (t.size() > 1 && t[1].text == "->")) {
      diag_.error(loc, code(k) + " belongs inside a `patch` block");
    } else if (findParam(globalParamTable(), k)) {
      diag_.error(loc, code(k) + " belongs inside the `globals` block");
    } else if (isUnsigned(k)) {
      diag_.error(loc, "events belong inside a `pattern` block");
    } else {
      diag_.error(loc, "unknown statement " + code(k) + hint(nearestName(k, kStatements)));
    }
  }

  void openBlock(Block b, size_t index, Loc loc) {
    block_ = b;
    current_ = index;
    blockLoc_ = loc;
  }

  // tempo <120bpm | 500000us> [<num>/<den> [<32nds per quarter>]] [at <tick>]
  bool tempoArgs(const Tokens& t, size_t i, Loc loc, EventSpec& e, bool topLevel) {
    const std::string usage = topLevel ? "tempo 120bpm [4/4 [8]] [at <tick>]" : "tempo 120bpm [4/4 [8]]";
    if (i >= t.size()) {
      diag_.error(loc, "incomplete: write " + usage);
      return false;
    }
    const std::string& v = t[i].text;
    double us = -1;
    if (v.size() > 3 && v.ends_with("bpm")) {
      const std::string n = v.substr(0, v.size() - 3);
      char* end = nullptr;
      const double bpm = std::strtod(n.c_str(), &end);
      if (end == n.c_str() + n.size() && bpm > 0 && std::isfinite(bpm)) us = std::round(60000000.0 / bpm);
    } else if (v.size() > 2 && v.ends_with("us") && isUnsigned(v.substr(0, v.size() - 2))) {
      us = static_cast<double>(std::stoull(v.substr(0, v.size() - 2)));
    }
    if (us < 0) {
      diag_.error(loc, "a tempo is written as beats per minute (120bpm) or microseconds per quarter note "
                       "(500000us), not " + code(v));
      return false;
    }
    if (us < 1 || us > kMaxMicrosecondsPerQuarter) {
      diag_.error(loc, "tempo " + v + " does not fit: a quarter note may last from 1 to " +
                           std::to_string(kMaxMicrosecondsPerQuarter) + " microseconds (about 6.2bpm at the slowest)");
      return false;
    }
    e.tempo.microsecondsPerQuarter = static_cast<uint32_t>(us);
    ++i;
    if (i < t.size() && t[i].text.find('/') != std::string::npos) {
      const std::string& sig = t[i].text;
      const size_t slash = sig.find('/');
      const std::string a = sig.substr(0, slash), b = sig.substr(slash + 1);
      if (!isUnsigned(a) || !isUnsigned(b) || std::stoull(a) > 255 || std::stoull(b) > 255) {
        diag_.error(loc, "a time signature is written like 4/4 or 6/8 (numbers up to 255), not " + code(sig));
        return false;
      }
      e.tempo.timeSigNumerator = static_cast<uint8_t>(std::stoull(a));
      e.tempo.timeSigDenominator = static_cast<uint8_t>(std::stoull(b));
      ++i;
      if (i < t.size() && t[i].text != "at") {
        auto n = number(t[i], loc, "thirty-second notes per quarter", 0, 255);
        if (!n) return false;
        e.tempo.thirtySecondsPerQuarter = static_cast<uint8_t>(*n);
        ++i;
      }
    }
    if (topLevel && i < t.size() && t[i].text == "at") {
      if (i + 1 >= t.size()) {
        diag_.error(loc, "missing tick after `at`");
        return false;
      }
      auto tick = number(t[i + 1], loc, "tick", 0, kMaxTick);
      if (!tick) return false;
      e.pos = *tick;
      i += 2;
    }
    if (i < t.size()) {
      diag_.error(loc, "unexpected " + code(t[i].text) + ": write " + usage);
      return false;
    }
    return true;
  }

  void patchHeader(const Tokens& t, Loc loc) {
    if (t.size() < 2) {
      diag_.error(loc, "incomplete: write patch <program 0..127> [\"name\"]");
      return;
    }
    auto program = number(t[1], loc, "program", 0, 127);
    PatchDef p;
    p.program = program ? static_cast<int>(*program) : 0;
    p.loc = loc;
    if (program) {
      for (const PatchDef& other : ast_.patches) {
        if (other.program == p.program) {
          diag_.error(loc, "program " + std::to_string(p.program) + " already has a patch, at " +
                               diag_.where(other.loc));
          break;
        }
      }
    }
    if (t.size() >= 3 && t[2].text == "=" && !t[2].quoted) {
      if (!expectCount(t, 4, loc, "patch <program> = <program it shares>")) return;
      auto target = number(t[3], loc, "program", 0, 127);
      if (!target) return;
      p.sameAs = static_cast<int>(*target);
      if (p.sameAs == p.program) {
        diag_.error(loc, "a program cannot share its own patch");
        return;
      }
      ast_.patches.push_back(std::move(p));
      return;
    }
    if (t.size() > 3 || (t.size() == 3 && !t[2].quoted)) {
      diag_.error(loc, "unexpected " + code(t[t.size() > 3 && t[2].quoted ? 3 : 2].text) + ": write patch <program> [\"name\"] or patch <program> = "
                                                           "<program>");
    }
    ast_.patches.push_back(std::move(p));
    openBlock(Block::Patch, ast_.patches.size() - 1, loc);
  }

  void speechLine(const Tokens& t, Loc loc) {
    if (t.size() < 3 || !t[2].quoted) {
      if (t.size() == 3 && !t[2].quoted) {
        diag_.error(loc, "put the speech text in double quotes: speech " + t[1].text + " \"" + t[2].text + "\"");
      } else {
        expectCount(t, 3, loc, "speech <index> \"text\"");
        if (t.size() < 3) return;
        diag_.error(loc, "write speech <index> \"text\"");
      }
      return;
    }
    if (!expectCount(t, 3, loc, "speech <index> \"text\"")) return;
    if (!t[1].quoted && isUnsigned(t[1].text) && std::stoull(t[1].text) >= kMaxSpeechTexts) {
      diag_.error(loc, "speech text " + t[1].text + " is one too many: a song holds at most " +
                           std::to_string(kMaxSpeechTexts) + " texts, numbered 0 to 255");
      return;
    }
    auto index = number(t[1], loc, "speech text number", 0, kMaxSpeechTexts - 1);
    if (!index) return;
    for (const TextDef& other : ast_.texts) {
      if (other.index == static_cast<int>(*index)) {
        diag_.error(loc, "speech text " + t[1].text + " is already defined at " + diag_.where(other.loc));
        return;
      }
    }
    ast_.texts.push_back({static_cast<int>(*index), t[2].text, loc});
  }

  // -- blocks -------------------------------------------------------------------------

  void globalsLine(const Tokens& t, Loc loc) {
    if (!assignment(t, loc, "reverbDecay = 80")) return;
    const std::string& name = t[0].text;
    const ParamInfo* info = findParam(globalParamTable(), name);
    if (!info) {
      if (findPatchParam(name) || findPatchParam("channel:" + name)) {
        diag_.error(loc, code(name) + " is a patch parameter, not a global one");
      } else {
        diag_.error(loc, "unknown global parameter " + code(name) +
                             hint(nearestName(name, tableNames(globalParamTable()))));
      }
      return;
    }
    auto value = paramValue(*info, name, t[2], loc);
    if (!value) return;
    if (auto it = ast_.globalsSetAt.find(info->index); it != ast_.globalsSetAt.end()) {
      diag_.error(loc, name + " is already set at " + diag_.where(it->second));
      return;
    }
    ast_.globalsSetAt[info->index] = loc;
    ast_.globals[info->index] = *value;
  }

  void patchLine(const Tokens& t, Loc loc) {
    PatchDef& patch = ast_.patches[current_];
    if (std::any_of(t.begin(), t.end(), [](const Token& x) { return x.text == "->" && !x.quoted; })) {
      routeLine(patch, t, loc);
      return;
    }
    if (!assignment(t, loc, "osc1Mode = Pulse")) return;
    const std::string& name = t[0].text;
    if (name == "maxPolyphony") {
      auto v = number(t[2], loc, "maxPolyphony", 0, 127);
      if (!v) return;
      if (*v == 0) {
        diag_.error(loc, "maxPolyphony 0 would let the patch play no note: use 1 to 127");
        return;
      }
      if (!markSet(patch, kPatchPolyphonyByte, name, loc)) return;
      patch.desc.maxPolyphony = static_cast<uint8_t>(*v);
      return;
    }
    auto ref = findPatchParam(name);
    if (!ref) {
      patchNameError(name, loc);
      return;
    }
    const std::string shown = patchParamName(*ref);
    auto value = paramValue(*ref->info, shown, t[2], loc);
    if (!value) return;
    if (!markSet(patch, ref->patchByte(), shown, loc)) return;
    if (ref->channel) {
      patch.desc.channel[ref->info->index] = *value;
    } else {
      patch.desc.voice[ref->info->index] = *value;
    }
  }

  bool markSet(PatchDef& patch, int byte, const std::string& shown, Loc loc) {
    if (auto it = patch.setAt.find(byte); it != patch.setAt.end()) {
      diag_.error(loc, shown + " is already set at " + diag_.where(it->second));
      return false;
    }
    patch.setAt[byte] = loc;
    return true;
  }

  void patchNameError(const std::string& name, Loc loc) {
    if (findPatchParam("channel:" + name)) {
      diag_.error(loc, code(name) + " is a channel parameter: write channel:" + name);
    } else if (findParam(globalParamTable(), name)) {
      diag_.error(loc, code(name) + " is a global parameter: set it in the `globals` block");
    } else {
      diag_.error(loc, "unknown patch parameter " + code(name) + hint(nearestName(name, patchParamNames())));
    }
  }

  // <source> -> <destination> [<amount 0..127, default 127>]
  void routeLine(PatchDef& patch, const Tokens& t, Loc loc) {
    const std::string usage = "<source> -> <parameter> [<amount 0..127>], e.g. velocity -> env1Amplify 127";
    if (t.size() < 3 || t[1].text != "->" || t.size() > 4) {
      diag_.error(loc, "a route is written " + usage);
      return;
    }
    ModRouteDesc route{0, 127, 0};
    const std::string& source = t[0].text;
    if (const ParamInfo* s = findParam(modSourceTable(), source)) {
      route.source = static_cast<uint8_t>(s->index);
    } else if (isUnsigned(source) || isSigned(source)) {
      auto v = number(t[0], loc, "route source", 0, 127);
      if (!v) return;
      route.source = static_cast<uint8_t>(*v);
    } else {
      std::string nearest = nearestName(source, tableNames(modSourceTable()));
      if (source.starts_with("cc") && isUnsigned(source.substr(2))) nearest = "controller" + source.substr(2);
      diag_.error(loc, "unknown modulation source " + code(source) + hint(nearest) +
                           " (sources: velocity, controller1..controller7, env1, env2, lfo1, lfo2, key)");
      return;
    }
    const std::string& dest = t[2].text;
    if (auto ref = findPatchParam(dest)) {
      route.destination = static_cast<uint8_t>(ref->patchByte());
    } else if (isUnsigned(dest) || isSigned(dest)) {
      auto v = number(t[2], loc, "route destination", 0, 127);
      if (!v) return;
      route.destination = static_cast<uint8_t>(*v);
    } else {
      patchNameError(dest, loc);
      return;
    }
    if (t.size() == 4) {
      auto amount = number(t[3], loc, "route amount", 0, 127);
      if (!amount) return;
      route.amount = static_cast<uint8_t>(*amount);
    }
    if (patch.desc.routes.size() == 255) {
      diag_.error(loc, "a patch holds at most 255 routes");
      return;
    }
    patch.desc.routes.push_back(route);
  }

  void patternLine(const Tokens& t, Loc loc) {
    PatternDef& pattern = ast_.patterns[current_];
    const std::string& k = t[0].text;
    if (k == "step") {
      if (!expectCount(t, 2, loc, "step <ticks> or step <fraction of a whole note>, e.g. step 1/16")) return;
      const std::string& v = t[1].text;
      const size_t slash = v.find('/');
      StepSpec step;
      step.loc = loc;
      if (slash == std::string::npos) {
        auto n = number(t[1], loc, "step", 1, kMaxTick);
        if (!n) return;
        step.num = *n;
      } else {
        const std::string a = v.substr(0, slash), b = v.substr(slash + 1);
        if (!isUnsigned(a) || !isUnsigned(b) || std::stoull(a) == 0 || std::stoull(b) == 0 ||
            std::stoull(a) > 1000000 || std::stoull(b) > 1000000) {
          diag_.error(loc, "a step is a tick count (24) or a note value (1/16), not " + code(v));
          return;
        }
        step.num = std::stoull(a);
        step.den = std::stoull(b);
      }
      pattern.step = step;
    } else if (k == "length") {
      if (!expectCount(t, 2, loc, "length <steps>")) return;
      if (auto n = number(t[1], loc, "pattern length", 0, kMaxTick)) pattern.length = *n;
    } else if (isUnsigned(k)) {
      const uint64_t pos = std::stoull(k);
      size_t i = 1;
      if (i == t.size()) {
        diag_.error(loc, "nothing after the position: write e.g. " + k + " C4 100 2");
        return;
      }
      while (i < t.size()) {
        size_t j = i;
        while (j < t.size() && !(t[j].text == "," && !t[j].quoted)) ++j;
        if (j == i) {
          diag_.error(loc, "empty event between commas");
          return;
        }
        EventSpec e;
        e.pos = pos;
        e.loc = loc;
        if (!event(t, i, j, loc, e)) return;
        pattern.events.push_back(e);
        i = j + 1;
        if (j + 1 == t.size()) diag_.error(loc, "a comma must be followed by another event");
      }
    } else if (isSigned(k)) {
      diag_.error(loc, "a position counts steps from the pattern's start and cannot be negative");
    } else {
      diag_.error(loc, "a pattern line starts with a position in steps (e.g. 0 C4 100 2), `step`, `length` or `end`, "
                       "not " + code(k));
    }
  }

  // One event in tokens [i, j).
  bool event(const Tokens& t, size_t i, size_t j, Loc loc, EventSpec& e) {
    const std::string& k = t[i].text;
    const size_t n = j - i;
    auto usage = [&](const std::string& u) {
      diag_.error(loc, (n == 1 ? "incomplete event: write " : "unexpected " + code(t[std::min(j, i + 2) - 1].text) +
                                                                  ": write ") + u);
      return false;
    };
    if (k == "program") {
      if (n != 2) return usage("program <0..127>");
      auto v = number(t[i + 1], loc, "program", 0, 127);
      if (!v) return false;
      e.kind = EventKind::Program;
      e.a = static_cast<int>(*v);
      return true;
    }
    if (k.starts_with("cc")) {
      const std::string num = k.substr(2);
      if (!isUnsigned(num) || std::stoull(num) < 1 || std::stoull(num) > 7) {
        diag_.error(loc, "only controllers cc1 to cc7 exist, not " + code(k));
        return false;
      }
      if (n != 2) return usage(k + " <0..127>");
      auto v = number(t[i + 1], loc, "controller value", 0, 127);
      if (!v) return false;
      e.kind = EventKind::Controller;
      e.a = static_cast<int>(std::stoull(num));
      e.b = static_cast<int>(*v);
      return true;
    }
    if (k == "bend") {
      if (n != 2) return usage("bend <0..16383> (8192 is the centre)");
      auto v = number(t[i + 1], loc, "bend", 0, 16383);
      if (!v) return false;
      e.kind = EventKind::Bend;
      e.a = static_cast<int>(*v);
      return true;
    }
    if (k == "tempo") {
      e.kind = EventKind::Tempo;
      const Tokens sub(t.begin() + static_cast<long>(i), t.begin() + static_cast<long>(j));
      return tempoArgs(sub, 1, loc, e, false);
    }
    auto key = parseKeyName(k);
    if (!key) {
      if (isUnsigned(k)) {
        diag_.error(loc, "key " + k + " is out of range: 0 to 127");
      } else {
        diag_.error(loc, code(k) + " is not an event: write a note (C4 100 2, F#3 off), program, cc1..cc7, bend "
                                     "or tempo");
      }
      return false;
    }
    if (n < 2 || n > 3) return usage(k + " <velocity 0..127 | off> [<length in steps>]");
    e.kind = EventKind::Note;
    e.a = *key;
    if (t[i + 1].text == "off") {
      e.b = 0;
    } else {
      auto v = number(t[i + 1], loc, "velocity", 0, 127);
      if (!v) return false;
      e.b = static_cast<int>(*v);
    }
    if (n == 3) {
      if (e.b == 0) {
        diag_.error(loc, "a note-off (velocity 0) takes no length");
        return false;
      }
      auto len = number(t[i + 2], loc, "note length", 1, kMaxTick);
      if (!len) return false;
      e.length = *len;
    }
    return true;
  }

  void orderLine(const Tokens& t, Loc loc) {
    if (!t.empty() && t[0].text == "section" && !t[0].quoted) {
      if (t.size() != 2 || !t[1].quoted || t[1].text.empty()) {
        diag_.error(loc, "a section mark is `section \"name\"`, one quoted name");
        return;
      }
      ast_.sections.push_back({t[1].text, ast_.order.size(), loc});
      return;
    }
    OrderRow row;
    row.loc = loc;
    for (size_t i = 0; i < t.size(); ++i) {
      const std::string& item = t[i].text;
      if (i + 1 == t.size() && i > 0 && item.size() > 1 && item[0] == 'x' && isUnsigned(item.substr(1))) {
        row.repeat = std::stoull(item.substr(1));
        if (row.repeat == 0 || row.repeat > 100000) {
          diag_.error(loc, "a row repeats 1 to 100000 times");
          return;
        }
        break;
      }
      const size_t colon = item.find(':');
      if (colon == std::string::npos || t[i].quoted) {
        diag_.error(loc, "an order row lists channel:pattern items (e.g. 1:bass 10:drums), optionally ending with "
                         "x<repeats>; " + code(item) + " is neither");
        return;
      }
      const std::string ch = item.substr(0, colon);
      if (!isUnsigned(ch) || std::stoull(ch) < 1 || std::stoull(ch) > 16) {
        diag_.error(loc, "channel " + code(ch) + " in " + code(item) + " must be 1 to 16");
        return;
      }
      row.items.push_back({static_cast<int>(std::stoull(ch)) - 1, item.substr(colon + 1), loc});
    }
    ast_.order.push_back(std::move(row));
  }

  Diagnostics& diag_;
  Ast& ast_;
  CompileResult& result_;
  Block block_ = Block::None;
  size_t current_ = 0;
  Loc blockLoc_;
};

// ---------------------------------------------------------------------------------
// Builder: Ast -> placed events -> Song.

struct Placed {
  uint64_t tick = 0;
  int order = 1;  // 0: a note-off made from a note length; sorts before what is written at its tick
  uint8_t a = 0, b = 0;
  Loc loc;
};

struct PlacedTempo {
  uint64_t tick = 0;
  TempoEvent tempo{};
  Loc loc;
};

struct PlacedChannel {
  std::vector<Placed> notes, programs, bends;
  std::array<std::vector<Placed>, 7> controllers;
};

void sortPlaced(std::vector<Placed>& list) {
  std::stable_sort(list.begin(), list.end(),
                   [](const Placed& x, const Placed& y) { return x.tick != y.tick ? x.tick < y.tick : x.order < y.order; });
}

class Builder {
 public:
  Builder(Diagnostics& diag, Ast& ast, CompileResult& result) : diag_(diag), ast_(ast), result_(result) {}

  void build() {
    importMidis();
    if (diag_.errors()) return;
    td_ = ast_.timeDivision.value_or(midiDivision_.value_or(kDefaultTimeDivision));
    for (const EventSpec& e : ast_.tempos) addTempo(e.pos, e);
    resolvePatterns();
    if (diag_.errors()) return;
    placeOrder();
    for (const PatternDef& p : ast_.patterns) {
      if (!p.used) diag_.warn(p.loc, "pattern " + code(p.name) + " is never played (no order row names it)");
    }
    if (diag_.errors()) return;
    for (PlacedChannel& ch : channels_) {
      sortPlaced(ch.notes);
      sortPlaced(ch.programs);
      sortPlaced(ch.bends);
      for (auto& list : ch.controllers) sortPlaced(list);
    }
    std::stable_sort(tempo_.begin(), tempo_.end(), [](const PlacedTempo& x, const PlacedTempo& y) { return x.tick < y.tick; });
    const std::vector<PatchDesc> patches = buildPatches();
    checkChannels();
    checkDeltas();
    const uint64_t length = songLength();
    checkStreams();
    checkSampleGaps(length);
    const std::vector<std::string> texts = buildTexts();
    if (diag_.errors()) return;

    Song& song = result_.song;
    song.timeDivision = td_;
    song.lengthTicks = static_cast<uint32_t>(length);
    for (const PlacedTempo& t : tempo_) {
      TempoEvent e = t.tempo;
      e.tick = static_cast<uint32_t>(t.tick);
      song.tempo.push_back(e);
    }
    for (SongSection& section : result_.sections) section.seconds = secondsAt(song, section.tick);
    for (int c = 0; c < 16; ++c) {
      const PlacedChannel& src = channels_[c];
      ChannelEvents& dst = song.channels[c];
      for (const Placed& p : src.notes) dst.notes.push_back({static_cast<uint32_t>(p.tick), p.a, p.b});
      for (const Placed& p : src.programs) dst.programs.push_back({static_cast<uint32_t>(p.tick), p.a});
      for (const Placed& p : src.bends) dst.bends.push_back({static_cast<uint32_t>(p.tick), p.a, p.b});
      for (int k = 0; k < 7; ++k) {
        for (const Placed& p : src.controllers[k]) dst.controllers[k].push_back({static_cast<uint32_t>(p.tick), p.a});
      }
    }
    song.globals = ast_.globals;
    song.patches = patches;
    song.speechTexts = texts;
    try {
      result_.image = writeSongImage(song);
    } catch (const SongError& e) {
      diag_.error(Loc{}, e.what());
    }
  }

 private:
  void importMidis() {
    for (const MidiDef& m : ast_.midis) {
      std::ifstream in(m.path, std::ios::binary);
      if (!in) {
        diag_.error(m.loc, "cannot read MIDI file " + code(m.shown));
        continue;
      }
      std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      result_.inputs.push_back(m.path.string());
      Song imported;
      std::vector<std::string> warnings;
      try {
        imported = importMidi(bytes, warnings);
      } catch (const SongError& e) {
        diag_.error(m.loc, m.shown + ": " + e.what());
        continue;
      }
      for (const std::string& w : warnings) diag_.warn(m.loc, m.shown + ": " + w);
      if (ast_.timeDivision && *ast_.timeDivision != imported.timeDivision) {
        diag_.error(m.loc, m.shown + " counts " + std::to_string(imported.timeDivision) +
                               " ticks per quarter note but the song sets timeDivision " +
                               std::to_string(*ast_.timeDivision) + " at " + diag_.where(ast_.timeDivisionLoc) +
                               ": remove that line or make it match");
        continue;
      }
      if (midiDivision_ && *midiDivision_ != imported.timeDivision) {
        diag_.error(m.loc, m.shown + " counts " + std::to_string(imported.timeDivision) +
                               " ticks per quarter note, an earlier MIDI file " + std::to_string(*midiDivision_));
        continue;
      }
      midiDivision_ = imported.timeDivision;
      for (const TempoEvent& t : imported.tempo) {
        if (t.microsecondsPerQuarter > kMaxMicrosecondsPerQuarter) {
          diag_.error(m.loc, m.shown + ": the tempo at tick " + std::to_string(t.tick) + " (" +
                                 std::to_string(t.microsecondsPerQuarter) + " microseconds per quarter) is slower "
                                 "than the player can hold (at most " + std::to_string(kMaxMicrosecondsPerQuarter) + ")");
        }
      }
      for (const TempoEvent& t : imported.tempo) tempo_.push_back({t.tick, t, m.loc});
      for (int c = 0; c < 16; ++c) {
        const ChannelEvents& ch = imported.channels[c];
        for (const NoteEvent& e : ch.notes) channels_[c].notes.push_back({e.tick, 1, e.key, e.velocity, m.loc});
        for (const ValueEvent& e : ch.programs) channels_[c].programs.push_back({e.tick, 1, e.value, 0, m.loc});
        for (const BendEvent& e : ch.bends) channels_[c].bends.push_back({e.tick, 1, e.data1, e.data2, m.loc});
        for (int k = 0; k < 7; ++k) {
          for (const ValueEvent& e : ch.controllers[k]) {
            channels_[c].controllers[k].push_back({e.tick, 1, e.value, 0, m.loc});
          }
        }
      }
    }
  }

  void addTempo(uint64_t tick, const EventSpec& e) { tempo_.push_back({tick, e.tempo, e.loc}); }

  void resolvePatterns() {
    for (PatternDef& p : ast_.patterns) {
      if (p.step.den == 0) {
        p.stepTicks = p.step.num;
      } else {
        const uint64_t whole = 4ull * td_ * p.step.num;
        if (whole % p.step.den != 0) {
          diag_.error(p.step.loc, "step " + std::to_string(p.step.num) + "/" + std::to_string(p.step.den) +
                                      " is not a whole number of ticks at timeDivision " + std::to_string(td_) +
                                      " (a whole note is " + std::to_string(4ull * td_) + " ticks)");
          continue;
        }
        p.stepTicks = whole / p.step.den;
        if (p.stepTicks == 0) p.stepTicks = 1;
      }
      uint64_t steps = 0;
      for (const EventSpec& e : p.events) steps = std::max(steps, e.pos + std::max<uint64_t>(e.length, 1));
      steps = p.length.value_or(steps);
      if (steps > kMaxTick || (steps > 0 && p.stepTicks > kMaxTick / steps)) {
        diag_.error(p.loc, "pattern " + code(p.name) + " is longer than 4294967295 ticks");
        continue;
      }
      p.lengthTicks = steps * p.stepTicks;
    }
  }

  void placeOrder() {
    uint64_t start = 0;
    size_t mark = 0;
    for (size_t rowIndex = 0; rowIndex < ast_.order.size(); ++rowIndex) {
      const OrderRow& row = ast_.order[rowIndex];
      for (; mark < ast_.sections.size() && ast_.sections[mark].row == rowIndex; ++mark) {
        result_.sections.push_back({ast_.sections[mark].name, static_cast<uint32_t>(start), 0.0});
      }
      std::vector<PatternDef*> patterns;
      for (const OrderItem& item : row.items) {
        PatternDef* found = nullptr;
        for (PatternDef& p : ast_.patterns) {
          if (p.name == item.pattern) found = &p;
        }
        if (!found) {
          std::vector<std::string> names;
          for (const PatternDef& p : ast_.patterns) names.push_back(p.name);
          diag_.error(item.loc, "no pattern named " + code(item.pattern) + hint(nearestName(item.pattern, names)));
        }
        patterns.push_back(found);
      }
      uint64_t rowTicks = 0;
      for (PatternDef* p : patterns) {
        if (p) rowTicks = std::max(rowTicks, p->lengthTicks);
      }
      for (uint64_t r = 0; r < row.repeat; ++r) {
        for (size_t i = 0; i < row.items.size(); ++i) {
          if (!patterns[i]) continue;
          patterns[i]->used = true;
          const int before = diag_.errors();
          place(*patterns[i], row.items[i].channel, start);
          if (diag_.errors() > before) return;
        }
        start += rowTicks;
        if (start > kMaxTick) {
          diag_.error(row.loc, "the order list runs past tick 4294967295");
          return;
        }
      }
    }
    for (; mark < ast_.sections.size(); ++mark) {
      diag_.error(ast_.sections[mark].loc, "section " + code(ast_.sections[mark].name) + " starts no order row");
    }
    orderEnd_ = start;
  }

  bool tickOf(uint64_t start, uint64_t steps, uint64_t stepTicks, Loc loc, uint64_t& tick) {
    if (steps > kMaxTick || stepTicks > kMaxTick || start + steps * stepTicks > kMaxTick) {
      diag_.error(loc, "this event lies beyond tick 4294967295");
      return false;
    }
    tick = start + steps * stepTicks;
    return true;
  }

  void place(const PatternDef& p, int channel, uint64_t start) {
    PlacedChannel& ch = channels_[channel];
    placedCount_ += p.events.size();
    if (placedCount_ > kMaxPlacedEvents) {
      diag_.error(p.loc, "the order list places more than " + std::to_string(kMaxPlacedEvents) +
                             " events; no song image could hold them");
      return;
    }
    for (const EventSpec& e : p.events) {
      uint64_t tick = 0;
      if (!tickOf(start, e.pos, p.stepTicks, e.loc, tick)) return;
      const uint8_t a = static_cast<uint8_t>(e.a), b = static_cast<uint8_t>(e.b);
      switch (e.kind) {
        case EventKind::Note: {
          ch.notes.push_back({tick, 1, a, b, e.loc});
          if (e.length > 0) {
            uint64_t off = 0;
            if (!tickOf(tick, e.length, p.stepTicks, e.loc, off)) return;
            ch.notes.push_back({off, 0, a, 0, e.loc});
          }
          break;
        }
        case EventKind::Program: ch.programs.push_back({tick, 1, a, 0, e.loc}); break;
        case EventKind::Controller: ch.controllers[e.a - 1].push_back({tick, 1, b, 0, e.loc}); break;
        case EventKind::Bend:
          ch.bends.push_back({tick, 1, static_cast<uint8_t>(e.a & 127), static_cast<uint8_t>(e.a >> 7), e.loc});
          break;
        case EventKind::Tempo: addTempo(tick, e); break;
      }
    }
  }

  // Bank entries run from program 0 to the highest defined program. Shared patches and
  // numbers without a patch point at an earlier program's bytes; only a number below
  // every stored patch needs a copy, since an entry cannot point forward.
  std::vector<PatchDesc> buildPatches() {
    std::vector<PatchDesc> patches;
    int top = -1;
    for (const PatchDef& p : ast_.patches) {
      top = std::max(top, p.program);
      defined_.insert(p.program);
    }
    if (top < 0) {
      diag_.error(Loc{0, 0}, "the song defines no patch; it needs at least one (every channel starts on program 0)");
      return patches;
    }
    std::vector<const PatchDef*> byProgram(top + 1, nullptr);
    for (const PatchDef& p : ast_.patches) byProgram[p.program] = &p;
    patches.resize(top + 1);
    std::vector<bool> stored(top + 1, false);
    for (int prog = 0; prog <= top; ++prog) {
      const PatchDef* def = byProgram[prog];
      if (!def) continue;
      if (def->sameAs < 0) {
        patches[prog] = def->desc;
        stored[prog] = true;
        continue;
      }
      const PatchDef* target = def->sameAs <= top ? byProgram[def->sameAs] : nullptr;
      if (!target || target->sameAs >= 0) {
        diag_.error(def->loc, "program " + std::to_string(def->sameAs) +
                                  (target ? " shares a patch itself; name the program that defines the patch"
                                          : " has no patch to share"));
        continue;
      }
      if (def->sameAs < prog) {
        patches[prog].sameAs = def->sameAs;
      } else {
        patches[prog] = target->desc;
        stored[prog] = true;
      }
    }
    int firstStored = -1;
    for (int prog = 0; prog <= top && firstStored < 0; ++prog) {
      if (stored[prog]) firstStored = prog;
    }
    if (firstStored < 0) return patches;  // an error was reported above
    for (int prog = 0; prog <= top; ++prog) {
      if (byProgram[prog]) continue;
      if (prog < firstStored) {
        patches[prog] = patches[firstStored];
      } else {
        patches[prog] = PatchDesc{};
        patches[prog].sameAs = firstStored;
      }
    }
    return patches;
  }

  static const char* listKind(int list) {
    static const char* names[] = {"program change", "pitch bend", "controller event"};
    return names[list];
  }

  void checkChannels() {
    std::set<int> reported;
    for (int c = 0; c < 16; ++c) {
      const PlacedChannel& ch = channels_[c];
      if (ch.notes.empty()) {
        const Placed* first = nullptr;
        int kind = 0;
        auto consider = [&](const std::vector<Placed>& list, int k) {
          if (!list.empty() && (!first || list.front().tick < first->tick)) {
            first = &list.front();
            kind = k;
          }
        };
        consider(ch.programs, 0);
        consider(ch.bends, 1);
        for (const auto& list : ch.controllers) consider(list, 2);
        if (first) {
          diag_.error(first->loc, "channel " + std::to_string(c + 1) + " has a " + listKind(kind) +
                                      " but no notes; a channel without notes can carry no events at all");
        }
        continue;
      }
      for (const Placed& p : ch.programs) {
        if (!defined_.count(p.a) && reported.insert(p.a).second) {
          diag_.error(p.loc, "program " + std::to_string(p.a) + " has no patch: define `patch " +
                                 std::to_string(p.a) + "`");
        }
      }
      const Placed* firstOn = nullptr;
      for (const Placed& n : ch.notes) {
        if (n.b != 0) {
          firstOn = &n;
          break;
        }
      }
      if (firstOn && (ch.programs.empty() || ch.programs.front().tick > firstOn->tick) && !defined_.count(0) &&
          reported.insert(0).second) {
        diag_.error(firstOn->loc, "channel " + std::to_string(c + 1) +
                                      " plays a note before any program change, so it uses program 0, which has no "
                                      "patch: define `patch 0` or give the channel a program at or before this note");
      }
    }
  }

  void checkList(const std::vector<Placed>& list, const std::string& what) {
    uint64_t previous = 0;
    for (const Placed& p : list) {
      if (p.tick - previous > kMaxDelta) {
        diag_.error(p.loc, what + " at tick " + std::to_string(p.tick) + " lies " + std::to_string(p.tick - previous) +
                               " ticks after the previous one of its list; the gap may be at most 16777215 ticks "
                               "(add an event in between, e.g. a repeated controller value)");
        return;
      }
      previous = p.tick;
    }
  }

  void checkDeltas() {
    uint64_t previous = 0;
    for (const PlacedTempo& t : tempo_) {
      if (t.tick - previous > kMaxDelta) {
        diag_.error(t.loc, "tempo entry at tick " + std::to_string(t.tick) +
                               " lies more than 16777215 ticks after the previous one");
        break;
      }
      previous = t.tick;
    }
    for (int c = 0; c < 16; ++c) {
      const PlacedChannel& ch = channels_[c];
      const std::string name = "channel " + std::to_string(c + 1) + ": ";
      checkList(ch.notes, name + "note");
      checkList(ch.programs, name + "program change");
      checkList(ch.bends, name + "pitch bend");
      for (int k = 0; k < 7; ++k) checkList(ch.controllers[k], name + "controller " + std::to_string(k + 1));
    }
  }

  uint64_t songLength() {
    uint64_t last = 0;
    auto see = [&](const std::vector<Placed>& list) {
      if (!list.empty()) last = std::max(last, list.back().tick);
    };
    for (const PlacedChannel& ch : channels_) {
      see(ch.notes);
      see(ch.programs);
      see(ch.bends);
      for (const auto& list : ch.controllers) see(list);
    }
    if (!tempo_.empty()) last = std::max(last, tempo_.back().tick);
    if (!ast_.length) return std::max(last, orderEnd_);
    if (*ast_.length < last) {
      diag_.warn(ast_.lengthLoc, "events after tick " + std::to_string(*ast_.length) +
                                     " (up to tick " + std::to_string(last) + ") are never played");
    }
    return *ast_.length;
  }

  // The sequencer gathers one tick's events into a 4096-byte stream. Its worst case
  // counts 21 bytes for each of the 16 channels, 2 per note and the end byte, so a
  // tick holds at most 1879 notes whatever else it carries (the player's loader
  // checks the same bound).
  void checkStreams() {
    struct Hit {
      uint64_t tick;
      Loc loc;
    };
    std::vector<Hit> hits;
    for (const PlacedChannel& ch : channels_) {
      for (const Placed& p : ch.notes) hits.push_back({p.tick, p.loc});
    }
    std::stable_sort(hits.begin(), hits.end(), [](const Hit& x, const Hit& y) { return x.tick < y.tick; });
    for (size_t i = 0; i < hits.size();) {
      size_t j = i;
      for (; j < hits.size() && hits[j].tick == hits[i].tick; ++j) {
        const uint64_t notes = j - i + 1;
        const uint64_t bytes = kStreamBytesPerChannel * 16 + 2 * notes + 1;
        if (bytes > kEventStreamBytes) {
          diag_.error(hits[j].loc, "too many notes at tick " + std::to_string(hits[i].tick) + ": " +
                                       std::to_string(notes) + " notes could need " + std::to_string(bytes) +
                                       " bytes in one event stream, more than 4096 (21 per channel, 2 per note, "
                                       "1 to end), so a tick holds at most 1879 notes; spread them over more ticks");
          return;
        }
      }
      i = j;
    }
  }

  // The sequencer turns each gap between event ticks into a 32-bit sample count.
  void checkSampleGaps(uint64_t length) {
    struct Point {
      uint64_t tick;
      Loc loc;
    };
    std::vector<Point> points;
    for (const PlacedTempo& t : tempo_) points.push_back({t.tick, t.loc});
    for (const PlacedChannel& ch : channels_) {
      for (const Placed& p : ch.notes) points.push_back({p.tick, p.loc});
      for (const Placed& p : ch.programs) points.push_back({p.tick, p.loc});
      for (const Placed& p : ch.bends) points.push_back({p.tick, p.loc});
      for (const auto& list : ch.controllers) {
        for (const Placed& p : list) points.push_back({p.tick, p.loc});
      }
    }
    std::stable_sort(points.begin(), points.end(), [](const Point& x, const Point& y) { return x.tick < y.tick; });
    uint64_t now = 0;
    uint64_t tempo = kDefaultTempo;
    size_t nextTempo = 0;
    const uint64_t denominator = static_cast<uint64_t>(td_) * 10000;
    for (const Point& p : points) {
      if (p.tick > length) break;
      while (nextTempo < tempo_.size() && tempo_[nextTempo].tick <= now) {
        tempo = tempo_[nextTempo++].tempo.microsecondsPerQuarter;
      }
      const uint64_t samples = (p.tick - now) * (441 * tempo) / denominator;
      if (samples > 0xFFFFFFFFull) {
        diag_.error(p.loc, "the " + std::to_string(p.tick - now) + " ticks from tick " + std::to_string(now) +
                               " to this event last more than 4294967295 samples at this tempo; add an event in between");
        return;
      }
      now = p.tick;
    }
  }

  std::vector<std::string> buildTexts() {
    std::vector<TextDef> texts = ast_.texts;
    std::sort(texts.begin(), texts.end(), [](const TextDef& x, const TextDef& y) { return x.index < y.index; });
    std::vector<std::string> out;
    size_t size = 4;
    for (size_t i = 0; i < texts.size(); ++i) {
      if (texts[i].index != static_cast<int>(i)) {
        diag_.error(texts[i].loc, "speech texts are numbered 0, 1, 2, ... without gaps; text " + std::to_string(i) +
                                      " is missing");
        return out;
      }
      size += 4 + texts[i].text.size() + 1;
      if (size >= kSpeechBlockLimit) {
        diag_.error(texts[i].loc, "the speech texts need " + std::to_string(size) +
                                      " bytes up to here; the player takes at most 8191");
        return out;
      }
      out.push_back(texts[i].text);
    }
    return out;
  }

  Diagnostics& diag_;
  Ast& ast_;
  CompileResult& result_;
  uint32_t td_ = kDefaultTimeDivision;
  std::optional<uint32_t> midiDivision_;
  std::array<PlacedChannel, 16> channels_;
  std::vector<PlacedTempo> tempo_;
  std::set<int> defined_;
  uint64_t orderEnd_ = 0;
  uint64_t placedCount_ = 0;
};

CompileResult compile(const std::function<void(Parser&)>& parse) {
  CompileResult result;
  Diagnostics diag(result);
  Ast ast;
  try {
    Parser parser(diag, ast, result);
    parse(parser);
    if (diag.errors() == 0) Builder(diag, ast, result).build();
  } catch (const TooManyErrors&) {
  }
  if (!result.ok()) result.image.clear();
  return result;
}

}  // namespace

CompileResult compileSongFile(const std::string& path) {
  return compile([&](Parser& p) { p.parseFile(path, path, Loc{}, 0); });
}

CompileResult compileSongSource(const std::string& text, const std::string& name, const std::string& baseDir) {
  return compile([&](Parser& p) { p.parseText(text, name, baseDir, 0); });
}

// Seconds from the song's start to `tick`: 120 bpm until the first tempo entry, as the
// player plays it.
double secondsAt(const Song& song, uint32_t tick) {
  double seconds = 0.0;
  uint32_t from = 0;
  double microseconds = 500000.0;
  for (const TempoEvent& t : song.tempo) {
    if (t.tick >= tick) break;
    seconds += (t.tick - from) * microseconds / (1e6 * song.timeDivision);
    from = t.tick;
    microseconds = t.microsecondsPerQuarter;
  }
  return seconds + (tick - from) * microseconds / (1e6 * song.timeDivision);
}
