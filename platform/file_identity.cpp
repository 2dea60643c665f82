// POSIX side of file_identity.h; the Windows side is win32_file_identity.cpp.
#ifndef _WIN32

#include "platform/file_identity.h"

#include <sys/stat.h>

bool sameFile(const char* a, const char* b) {
  struct stat x {}, y {};
  return stat(a, &x) == 0 && stat(b, &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

#endif
