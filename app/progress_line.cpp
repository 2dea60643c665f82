/*
 * Turns a progress fraction into text; the bar gets the cells the tail leaves free, up to 30.
 */
#include "app/progress_line.h"

std::string progressLine(double fraction, const std::string& percent, const std::string& elapsed,
                         const std::string& speed, int columns) {
  constexpr int kBarWidth = 30;
  constexpr int kNarrowestBar = 10;
  const int room = columns - 1;
  std::string tail = " " + percent + "  " + elapsed + speed;
  int width = room - 2 - static_cast<int>(tail.size());
  if (width < kNarrowestBar) {
    tail = " " + percent + "  " + elapsed;
    width = room - 2 - static_cast<int>(tail.size());
  }
  // With columns 0, room is -1; the guard cuts to nothing instead of casting to a huge length.
  if (width < kNarrowestBar) return (percent + "  " + elapsed).substr(0, static_cast<size_t>(room > 0 ? room : 0));
  if (width > kBarWidth) width = kBarWidth;
  // Rounds down: 0.42 of 30 cells is 12.6, so 12 are filled.
  const int filled = static_cast<int>(fraction * width);
  return "[" + std::string(static_cast<size_t>(filled), '#') + std::string(static_cast<size_t>(width - filled), '.') +
         "]" + tail;
}
