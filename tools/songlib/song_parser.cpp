/*
 * Reads song text line by line into the syntax records of `ast_`, reporting problems through
 * `diag_`. parseText tokenizes a line and handleLine routes it by the open block: topLevel when
 * there is none, otherwise that block's own reader. openBlock sets the fields that say which block
 * is open, which record it fills and where it began. An include runs parseFile again on the same
 * records, so definitions from different files share one set of duplicate checks. Reading goes on
 * after an error, so one run can report several; the builder runs only when there was none.
 */
#include "tools/songlib/song_parser.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>

#include "player/song_format.h"
#include "tools/songlib/song_names.h"

using namespace orl;

namespace songtext {
namespace {

// handleLine uses this list to notice a missing `end`, and isStatementWord uses it to tell whether
// a file is song text. A new statement needs an entry here as well as a branch in topLevel.
const std::vector<std::string> kStatements = {"include", "timeDivision", "length", "tempo", "globals",
                                              "patch",   "speech",       "pattern", "order", "midi",  "bytes"};

}  // namespace

bool isStatementWord(const std::string& word) {
  return std::find(kStatements.begin(), kStatements.end(), word) != kStatements.end();
}

bool readSourceFile(const SourceFiles* files, const fs::path& path, std::vector<uint8_t>& bytes) {
  if (files != nullptr) {
    // With `files` given, the disk is not tried. Keys have to be in normal form: `songs/../lib/a`
    // is looked up as `lib/a`.
    const auto found = files->find(path.lexically_normal().string());
    if (found == files->end()) return false;
    bytes = found->second;
    return true;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

void Parser::parseFile(const fs::path& path, const std::string& shown, Loc from, int depth) {
  std::vector<uint8_t> bytes;
  if (!readSourceFile(ast_.files, path, bytes)) {
    // A negative `from.file` means no line of song text named the file, so there is no place for
    // `named here` to point to.
    diag_.error(from, "cannot read " + code(shown) + (from.file < 0 ? "" : " (named here)"));
    return;
  }
  result_.inputs.push_back(path.string());
  // Names inside this file resolve against its own folder, not the folder of the file that
  // includes it.
  parseText(std::string(bytes.begin(), bytes.end()), shown, path.parent_path(), depth);
}

void Parser::parseText(const std::string& text, const std::string& name, const fs::path& baseDir, int depth) {
  const int file = diag_.addFile(name);
  // A text starts outside any block and has to close what it opens. Includes are read from
  // topLevel, which runs with no block open, so `block_` is the only one of the block fields that
  // is put back.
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

std::string Parser::blockName() const {
  // `current_` is an index whose meaning depends on `block_`: into ast_.patches, ast_.patterns or
  // rawBlockNames(). It has no meaning for globals and order.
  switch (block_) {
    case Block::Globals: return "the `globals` block";
    case Block::Patch: return "patch " + std::to_string(ast_.patches[current_].program);
    case Block::Pattern: return "pattern " + code(ast_.patterns[current_].name);
    case Block::Order: return "the `order` block";
    case Block::Bytes: return "the `bytes " + rawBlockNames()[current_] + "` block";
    case Block::None: break;
  }
  return "the block";
}

void Parser::handleLine(const Tokens& t, Loc loc, const fs::path& baseDir, int depth) {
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
      // The block is closed and the statement then read at top level, so one forgotten `end` does
      // not bring a message for each later statement.
      block_ = Block::None;
    }
  }
  switch (block_) {
    case Block::None: return topLevel(t, loc, baseDir, depth);
    case Block::Globals: return globalsLine(t, loc);
    case Block::Patch: return patchLine(t, loc);
    case Block::Pattern: return patternLine(t, loc);
    case Block::Order: return orderLine(t, loc);
    case Block::Bytes: return bytesLine(t, loc);
  }
}

// A whole number within lo..hi; `what` names it in messages.
std::optional<uint64_t> Parser::number(const Token& tok, Loc loc, const std::string& what, uint64_t lo, uint64_t hi) {
  // `300` for 0..255 and `-5` fall through to the out-of-range message; `abc`, a quoted number and
  // a number of more than 18 digits get the message about whole numbers.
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

bool Parser::expectCount(const Tokens& t, size_t count, Loc loc, const std::string& usage) {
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
std::optional<uint8_t> Parser::paramValue(const ParamInfo& info, const std::string& shownName, const Token& tok, Loc loc) {
  // Numbers are tried before names, and taken up to 128 even when the parameter has fewer names
  // than that.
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
    // Names match with their exact case, and the position in the list is the value. The hint below
    // ignores case, so a name typed in the wrong case is offered in the right one.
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
bool Parser::assignment(const Tokens& t, Loc loc, const std::string& example) {
  // True means exactly three tokens, so a caller may read the name from t[0] and the value from
  // t[2]. A quoted `=` does not count as the sign.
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

void Parser::topLevel(const Tokens& t, Loc loc, const fs::path& baseDir, int depth) {
  const std::string& k = t[0].text;
  if (t[0].quoted) {
    diag_.error(loc, "a line cannot start with a quoted text");
  } else if (k == "include" || k == "midi") {
    // `midi "file" dry`: the import's mix without its hall reverb and echo.
    const bool dry = k == "midi" && t.size() == 3 && !t[2].quoted && t[2].text == "dry";
    // Three tokens are allowed only when the third is a bare `dry`; anything else there is
    // reported as unexpected.
    if (!expectCount(t, dry ? 3 : 2, loc, k == "midi" ? "midi \"file\" [dry]" : k + " \"file\"")) return;
    if (!t[1].quoted) {
      diag_.error(loc, "put the file name in double quotes: " + k + " \"" + t[1].text + "\"");
      return;
    }
    const fs::path path = baseDir / t[1].text;
    if (k == "midi") {
      ast_.midis.push_back({path, t[1].text, loc, dry});
    } else if (depth >= kMaxIncludeDepth) {
      diag_.error(loc, "includes nest deeper than " + std::to_string(kMaxIncludeDepth) +
                           " files; does a file include itself?");
    } else {
      // The first text has depth 0 and each include adds one, so a file that includes itself ends
      // at the limit instead of recursing without end.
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
    // `auto` stores nothing, so it equals leaving the statement out, and a later `length 960` is
    // still accepted.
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
    // After a duplicate or a bad name the pattern is still stored and opened, so that its lines
    // and its `end` do not cause further errors at top level.
    PatternDef p;
    p.name = name;
    p.loc = loc;
    p.step.loc = loc;
    ast_.patterns.push_back(std::move(p));
    openBlock(Block::Pattern, ast_.patterns.size() - 1, loc);
  } else if (k == "bytes") {
    if (!expectCount(t, 2, loc, "bytes <globals | patchBank | speechBlock | trailer> (then hex bytes, then end)")) {
      return;
    }
    const auto& names = rawBlockNames();
    const auto it = std::find(names.begin(), names.end(), t[1].text);
    if (it == names.end()) {
      diag_.error(loc, "unknown block " + code(t[1].text) + hint(nearestName(t[1].text, names)) +
                           " (blocks: globals, patchBank, speechBlock, trailer)");
      return;
    }
    if (auto at = ast_.rawBlockAt.find(*it); at != ast_.rawBlockAt.end()) {
      diag_.error(loc, "the bytes of " + *it + " are already given at " + diag_.where(at->second));
      return;
    }
    ast_.rawBlockAt[*it] = loc;
    // operator[] creates an empty entry, so a block with no bytes between its header and `end`
    // still has a record.
    ast_.rawBlocks[*it];
    openBlock(Block::Bytes, static_cast<size_t>(it - names.begin()), loc);
  } else if (k == "order") {
    if (expectCount(t, 1, loc, "order (then rows of channel:pattern, then end)")) openBlock(Block::Order, 0, loc);
  } else if (k == "end") {
    diag_.error(loc, "`end` without an open block");
  } else if (findPatchParam(k) || k == "maxPolyphony" || (t.size() > 1 && t[1].text == "->")) {
    // This branch and the ones after it only choose a message for a word that cannot stand here.
    // The patch names come first, so a name that is also a global parameter gets this message.
    diag_.error(loc, code(k) + " belongs inside a `patch` block");
  } else if (findParam(globalParamTable(), k)) {
    diag_.error(loc, code(k) + " belongs inside the `globals` block");
  } else if (isUnsigned(k)) {
    diag_.error(loc, "events belong inside a `pattern` block");
  } else {
    diag_.error(loc, "unknown statement " + code(k) + hint(nearestName(k, kStatements)));
  }
}

void Parser::openBlock(Block b, size_t index, Loc loc) {
  block_ = b;
  current_ = index;
  blockLoc_ = loc;
}

// tempo <120bpm | 500000us> [<num>/<den> [<32nds per quarter>]] [at <tick>]
bool Parser::tempoArgs(const Tokens& t, size_t i, Loc loc, EventSpec& e, bool topLevel) {
  // `i` is the index of the tempo value. Without `at`, `e.pos` keeps what the caller gave it, and
  // on false `e` may be half filled, so a caller must drop it as topLevel does.
  const std::string usage = topLevel ? "tempo 120bpm [4/4 [8]] [at <tick>]" : "tempo 120bpm [4/4 [8]]";
  if (i >= t.size()) {
    diag_.error(loc, "incomplete: write " + usage);
    return false;
  }
  const std::string& v = t[i].text;
  // -1 means no form matched. `0us` matches and gives 0, so it fails the range test below and not
  // the format test.
  double us = -1;
  if (v.size() > 3 && v.ends_with("bpm")) {
    const std::string n = v.substr(0, v.size() - 3);
    char* end = nullptr;
    const double bpm = std::strtod(n.c_str(), &end);
    // The whole text before `bpm` must be a number, so `12xbpm` is refused; isfinite keeps out
    // `infbpm`, which strtod would accept. 120bpm gives 60000000 / 120 = 500000 microseconds.
    if (end == n.c_str() + n.size() && bpm > 0 && std::isfinite(bpm)) us = std::round(60000000.0 / bpm);
  } else if (v.size() > 2 && v.ends_with("us") && isUnsigned(v.substr(0, v.size() - 2))) {
    us = static_cast<double>(std::stoull(v.substr(0, v.size() - 2)));
  }
  if (us < 0) {
    diag_.error(loc, "a tempo is written as beats per minute (120bpm) or microseconds per quarter note "
                     "(500000us), not " + code(v));
    return false;
  }
  // Tested before the cast to uint32_t, which is undefined for a double too large for it. A very
  // fast tempo such as 1e9bpm rounds to 0 and ends here.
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
    // The tests run left to right, so stoull sees digits only, and the limit of 255 lets both
    // numbers fit a uint8_t. `4/4/4` is refused because its second half is `4/4`.
    if (!isUnsigned(a) || !isUnsigned(b) || std::stoull(a) > 255 || std::stoull(b) > 255) {
      diag_.error(loc, "a time signature is written like 4/4 or 6/8 (numbers up to 255), not " + code(sig));
      return false;
    }
    e.tempo.timeSigNumerator = static_cast<uint8_t>(std::stoull(a));
    e.tempo.timeSigDenominator = static_cast<uint8_t>(std::stoull(b));
    ++i;
    // This number is read only after a time signature. A word `at` is left for the step below;
    // inside a pattern that step is skipped and `at` is reported as unexpected.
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

void Parser::patchHeader(const Tokens& t, Loc loc) {
  if (t.size() < 2) {
    diag_.error(loc, "incomplete: write patch <program 0..127> [\"name\"]");
    return;
  }
  auto program = number(t[1], loc, "program", 0, 127);
  PatchDef p;
  // A bad program number is replaced by 0 so that the block can still open and its lines be
  // checked. The error already counts, so this patch is not built, and the duplicate test is
  // skipped.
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
  // `patch 5 = 3` records just the program it shares and opens no block, so no `end` follows it.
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
    // The message points at the first token that does not belong: `x` in both `patch 5 "a" x` and
    // `patch 5 x y`.
    diag_.error(loc, "unexpected " + code(t[t.size() > 3 && t[2].quoted ? 3 : 2].text) + ": write patch <program> [\"name\"] or patch <program> = "
                                                         "<program>");
  }
  ast_.patches.push_back(std::move(p));
  openBlock(Block::Patch, ast_.patches.size() - 1, loc);
}

void Parser::speechLine(const Tokens& t, Loc loc) {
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
  if (!t[1].quoted && isUnsigned(t[1].text) && std::stoull(t[1].text) >= kSpeechTextTable) {
    diag_.error(loc, "speech text " + t[1].text + " is one too many: a song holds at most " +
                         std::to_string(kSpeechTextTable) + " texts, numbered 0 to 255");
    return;
  }
  auto index = number(t[1], loc, "speech text number", 0, kSpeechTextTable - 1);
  if (!index) return;
  for (const TextDef& other : ast_.texts) {
    if (other.index == static_cast<int>(*index)) {
      // Unlike a pattern or a patch, a duplicate is dropped at once, since no block follows it
      // that would have to be read.
      diag_.error(loc, "speech text " + t[1].text + " is already defined at " + diag_.where(other.loc));
      return;
    }
  }
  ast_.texts.push_back({static_cast<int>(*index), t[2].text, loc});
}

}  // namespace songtext
