// POSIX side of terminal.h; the Windows side is win32_terminal.cpp.
#ifndef _WIN32

#include "platform/terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

int terminalColumns() {
  struct winsize size {};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

#endif
