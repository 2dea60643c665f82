// The render's progress line, redrawn in place on the terminal: "[####......] 42%
// 0:03  45.1x real time", shortened to fit in one column less than the terminal has (a
// line that fills the last column wraps on some terminals, and a wrapped line cannot be
// returned to with a carriage return: it scrolls). The bar narrows first, then the
// speed goes, then the bar.
#pragma once

#include <string>

// fraction 0..1; percent ("42%"), elapsed ("0:03") and speed ("  45.1x real time" or
// "") as they are to be shown; columns the terminal's width.
std::string progressLine(double fraction, const std::string& percent, const std::string& elapsed,
                         const std::string& speed, int columns);
