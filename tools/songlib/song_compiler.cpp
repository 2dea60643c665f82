// Song text compiler: source lines -> syntax records -> placed events -> Song -> image.
//
// The lexer (song_lexer), parser (song_parser), syntax records (song_syntax), builder
// (song_builder) and checks (song_checks) are the stages; this file runs them. The
// build stage runs only on a clean parse.
#include <algorithm>
#include <functional>

#include "tools/songlib/song_builder.h"
#include "tools/songlib/song_parser.h"
#include "tools/songlib/song_text.h"

using namespace orl;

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

namespace songtext {
namespace {

CompileResult compile(const std::function<void(Parser&)>& parse, const SourceFiles* files = nullptr) {
  CompileResult result;
  Diagnostics diag(result);
  Ast ast;
  ast.files = files;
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
}  // namespace songtext

using songtext::Loc;
using songtext::Parser;
using songtext::compile;

CompileResult compileSongFile(const std::string& path) {
  return compile([&](Parser& p) { p.parseFile(path, path, Loc{}, 0); });
}

CompileResult compileSongSource(const std::string& text, const std::string& name, const std::string& baseDir,
                                const SourceFiles* files) {
  return compile([&](Parser& p) { p.parseText(text, name, baseDir, 0); }, files);
}

bool isSongStatement(const std::string& word) { return songtext::isStatementWord(word); }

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
