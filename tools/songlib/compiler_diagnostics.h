// Compiler diagnostics: source locations and the list of errors and warnings a
// compile collects. After kMaxErrors errors the compile stops by throwing
// TooManyErrors, which the compile driver catches.
#pragma once

#include <string>
#include <vector>

#include "tools/songlib/song_text.h"

namespace songtext {

constexpr int kMaxErrors = 40;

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

}  // namespace songtext
