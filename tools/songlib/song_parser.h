// Song text parser: source lines -> syntax records (song_syntax.h).
//
// Lines are read one at a time; a block (globals, patch, pattern, order) runs to its
// `end`. Parsing keeps going after an error so one run reports every problem it can
// find. The top level and the headers of blocks are read in song_parser.cpp, the
// lines inside blocks in song_parser_blocks.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "orlundfey/params.h"
#include "tools/songlib/song_lexer.h"
#include "tools/songlib/song_syntax.h"

namespace songtext {

// True for the words that begin a top-level statement (`timeDivision`, `patch`, ...).
bool isStatementWord(const std::string& word);

constexpr int kMaxIncludeDepth = 16;

class Parser {
 public:
  Parser(Diagnostics& diag, Ast& ast, CompileResult& result) : diag_(diag), ast_(ast), result_(result) {}

  void parseFile(const fs::path& path, const std::string& shown, Loc from, int depth);
  void parseText(const std::string& text, const std::string& name, const fs::path& baseDir, int depth);

 private:
  enum class Block { None, Globals, Patch, Pattern, Order, Bytes };

  std::string blockName() const;
  void handleLine(const Tokens& t, Loc loc, const fs::path& baseDir, int depth);

  // -- helpers ----------------------------------------------------------------------

  // A whole number within lo..hi; `what` names it in messages.
  std::optional<uint64_t> number(const Token& tok, Loc loc, const std::string& what, uint64_t lo, uint64_t hi);
  bool expectCount(const Tokens& t, size_t count, Loc loc, const std::string& usage);

  // A parameter value: a name from the parameter's value list or a number 0..128, the
  // parameter scale (128 is its top: full level, open cutoff, no damping).
  std::optional<uint8_t> paramValue(const orl::ParamInfo& info, const std::string& shownName, const Token& tok, Loc loc);

  // `name = value` split into its two sides; false (after a message) when malformed.
  bool assignment(const Tokens& t, Loc loc, const std::string& example);


  // -- top level (song_parser.cpp) -------------------------------------------------
  void topLevel(const Tokens& t, Loc loc, const fs::path& baseDir, int depth);
  void openBlock(Block b, size_t index, Loc loc);

  // tempo <120bpm | 500000us> [<num>/<den> [<32nds per quarter>]] [at <tick>]
  bool tempoArgs(const Tokens& t, size_t i, Loc loc, EventSpec& e, bool topLevel);
  void patchHeader(const Tokens& t, Loc loc);
  void speechLine(const Tokens& t, Loc loc);


  // -- inside blocks (song_parser_blocks.cpp) ---------------------------------------
  void globalsLine(const Tokens& t, Loc loc);
  void patchLine(const Tokens& t, Loc loc);
  bool markSet(PatchDef& patch, int byte, const std::string& shown, Loc loc);
  void patchNameError(const std::string& name, Loc loc);

  // <source> -> <destination> [<amount 0..127, default 127>]
  void routeLine(PatchDef& patch, const Tokens& t, Loc loc);
  void patternLine(const Tokens& t, Loc loc);

  // One event in tokens [i, j).
  bool event(const Tokens& t, size_t i, size_t j, Loc loc, EventSpec& e);
  void orderLine(const Tokens& t, Loc loc);
  // Hex bytes, two digits each, any number per token.
  void bytesLine(const Tokens& t, Loc loc);

  Diagnostics& diag_;
  Ast& ast_;
  CompileResult& result_;
  Block block_ = Block::None;
  size_t current_ = 0;
  Loc blockLoc_;
};

}  // namespace songtext
