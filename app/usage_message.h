// The option library's parse errors in the programs' own words: one line, lower case,
// naming the option and the value, as the rest of the programs' messages are. Both
// orlundfey and orlundfey-songc install this as the library's failure message and
// prefix it with their name (and the command's), so every usage error reads alike:
// "orlundfey: render: --seed: '-1' is not a valid value".
#pragma once

#include <regex>
#include <string>

#include <CLI/CLI.hpp>

inline std::string usageMessage(const CLI::Error& e) {
  std::string text = e.what();
  for (char& c : text) {
    if (c == '\n') c = ' ';
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  std::smatch m;
  static const std::regex conversion("Could not convert: (\\S+) = (.*)");
  static const std::regex notAllowed("The value (.*) is not an allowed value for (\\S+)");
  static const std::regex atMost("(\\S+): At Most (\\d+) required but received (\\d+)");
  static const std::regex atLeast("(\\S+): At least (\\d+) required but received (\\d+)");
  static const std::regex missing("(\\S+): \\d+ required (\\S*) ?missing");
  static const std::regex extras("The following arguments? (?:was|were) not expected: (.*)");
  static const std::regex excludes("(\\S+) excludes (\\S+)");
  static const std::regex outOfRange("(\\S+): Value (\\S+) not in range (\\S+) to (\\S+)");
  static const std::regex notConverted("(\\S+): Value (\\S+) could not be converted.*");
  if (std::regex_match(text, m, conversion)) return m[1].str() + ": '" + m[2].str() + "' is not a valid value";
  if (std::regex_match(text, m, notAllowed)) return m[2].str() + ": '" + m[1].str() + "' is not one of its values";
  if (std::regex_match(text, m, atMost)) {
    if (m[2].str() == "1") return m[1].str() + " is given more than once";
    return m[1].str() + " takes at most " + m[2].str() + " values, not " + m[3].str();
  }
  if (std::regex_match(text, m, atLeast)) return m[1].str() + " needs a value";
  if (std::regex_match(text, m, missing)) return m[1].str() + " needs a value" + (m[2].length() ? " (" + m[2].str() + ")" : "");
  if (std::regex_match(text, m, extras)) return "unexpected argument: " + m[1].str();
  if (std::regex_match(text, m, excludes)) return m[1].str() + " and " + m[2].str() + " cannot be given together";
  if (std::regex_match(text, m, outOfRange))
    return m[1].str() + ": " + m[2].str() + " is outside " + m[3].str() + " to " + m[4].str();
  if (std::regex_match(text, m, notConverted)) return m[1].str() + ": '" + m[2].str() + "' is not a valid value";
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z'))
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}
