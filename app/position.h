// Positions in a song as the command line writes them: milliseconds ("90000"),
// seconds ("90s", "1.5s"), minutes and seconds ("1:30", "1:30.5") or hours, minutes
// and seconds ("1:02:03"). Fractions of a second carry at most three digits. Values
// run from 0 to 2147483647 ms (about 24 days).
#pragma once

#include <cstdint>
#include <string>

// On false, error says what is wrong with `text`, without naming the option.
bool parsePosition(const std::string& text, int32_t& ms, std::string& error);
