/*
 * Cuts one source line into tokens in a single pass from left to right, and holds the small text
 * tests and message helpers that go with it. tokenize appends to `out` and stops at the first
 * problem, so on false `out` may hold the tokens before it. Quoted tokens carry a flag, which lets
 * a caller tell the text `"="` from a bare `=`.
 */
#include "tools/songlib/song_lexer.h"

#include <algorithm>

namespace songtext {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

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
        // A backslash at the end of the line escapes nothing: the text stays open and is reported
        // as not closed.
        if (i == line.size()) break;
        const char e = line[i++];
        if (e == '"' || e == '\\') {
          text += e;
        } else if (e == 'n') {
          text += '\n';
        } else if (e == 't') {
          text += '\t';
        } else if (e == 'x' && i + 1 < line.size() && hexDigit(line[i]) >= 0 && hexDigit(line[i + 1]) >= 0) {
          // `\x41` gives 4 * 16 + 1 = 65, the byte of `A`.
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
      // The branches above took each character that ends a word, so this loop takes at least one
      // and the outer loop moves on. `C4->E4` becomes three tokens, while `-12` stays one.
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

// Eighteen digits stay below 2^63, so std::stoull on a string that passes cannot throw.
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

}  // namespace songtext
