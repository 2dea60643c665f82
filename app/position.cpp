#include "app/position.h"

#include <cstddef>

namespace {

constexpr int64_t kMaxMs = 2147483647;

// Reads decimal digits at text[i...]; false when there are none. Long numbers saturate
// far beyond any position, so they are reported as too far and never overflow.
bool digits(const std::string& text, size_t& i, int64_t& value) {
  const size_t start = i;
  value = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    value = value * 10 + (text[i] - '0');
    if (value > kMaxMs * 1000) value = kMaxMs * 1000;
    ++i;
  }
  return i > start;
}

// ".5" -> 500, ".25" -> 250, ".125" -> 125; no dot -> 0.
bool fraction(const std::string& text, size_t& i, int64_t& ms) {
  ms = 0;
  if (i >= text.size() || text[i] != '.') return true;
  ++i;
  const size_t start = i;
  int64_t scale = 100;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    if (scale == 0) return false;
    ms += (text[i] - '0') * scale;
    scale /= 10;
    ++i;
  }
  return i > start;
}

}  // namespace

bool parsePosition(const std::string& text, int32_t& ms, std::string& error) {
  const std::string forms = "give milliseconds (90000), seconds (90s) or minutes:seconds (1:30, 1:30.5)";
  auto bad = [&] {
    error = "'" + text + "' is not a position: " + forms;
    return false;
  };
  size_t i = 0;
  int64_t first = 0;
  if (!digits(text, i, first)) return bad();
  int64_t total = 0;
  if (i == text.size()) {
    total = first;  // plain milliseconds
  } else if (text[i] == 's' || text[i] == '.') {
    int64_t part = 0;
    if (!fraction(text, i, part) || i + 1 != text.size() || text[i] != 's') return bad();
    total = first * 1000 + part;
  } else if (text[i] == ':') {
    // One or two more fields, each below 60, the last with an optional fraction.
    int64_t fields[3] = {first, 0, 0};
    int count = 1;
    while (i < text.size() && text[i] == ':' && count < 3) {
      ++i;
      const size_t start = i;
      if (!digits(text, i, fields[count]) || i - start != 2 || fields[count] >= 60) return bad();
      ++count;
    }
    int64_t part = 0;
    if (!fraction(text, i, part) || i != text.size()) return bad();
    const int64_t seconds = count == 2 ? fields[0] * 60 + fields[1] : (fields[0] * 60 + fields[1]) * 60 + fields[2];
    total = seconds * 1000 + part;
  } else {
    return bad();
  }
  if (total > kMaxMs) {
    error = "'" + text + "' is too far: positions reach 2147483647 ms (about 24 days)";
    return false;
  }
  ms = static_cast<int32_t>(total);
  return true;
}
