// Windows side of terminal.h: the console's window, not its (wider) buffer.
#ifdef _WIN32

#include <windows.h>

#include "platform/terminal.h"

int terminalColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info {};
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

#endif
