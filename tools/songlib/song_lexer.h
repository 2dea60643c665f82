// Song text lexer: splits one source line into tokens. Words, numbers and names are
// tokens; `=`, `,` and `->` are tokens of their own even without spaces; a quoted
// string is one token with its escapes resolved; a `#` that starts a token begins a
// comment.
#pragma once

#include <string>
#include <vector>

namespace songtext {

struct Token {
  std::string text;
  bool quoted = false;
};

using Tokens = std::vector<Token>;

// Splits one line; on false, problem says what is wrong with it.
bool tokenize(const std::string& line, Tokens& out, std::string& problem);
// Digits only, short enough for 64 bits.
bool isUnsigned(const std::string& s);
// A sign followed by digits.
bool isSigned(const std::string& s);
// A name or snippet in backticks, as messages show it.
std::string code(const std::string& s);
// "; did you mean `nearest`?" or nothing when there is no near name.
std::string hint(const std::string& nearest);

}  // namespace songtext
