// Windows side of file_identity.h.
#ifdef _WIN32

#include <windows.h>

#include <string>

#include "platform/file_identity.h"

namespace {

// Attributes only, shared every way: a file another program holds open still opens.
HANDLE openForIdentity(const char* name) {
  // Backup semantics are what lets CreateFile open a directory as well as a file.
  return CreateFileA(name, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

bool fileIdentity(const char* name, BY_HANDLE_FILE_INFORMATION& info) {
  HANDLE h = openForIdentity(name);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool ok = GetFileInformationByHandle(h, &info) != 0;
  CloseHandle(h);
  return ok;
}

std::string canonical(const char* name) {
  char full[MAX_PATH * 4];
  const DWORD n = GetFullPathNameA(name, sizeof full, full, nullptr);
  // When the buffer is too small the call returns the size it needs, so n >= sizeof full means
  // nothing usable was written; the name is then returned as given.
  if (n == 0 || n >= sizeof full) return name;
  std::string path(full, n);
  for (char& c : path) {
    if (c == '/') c = '\\';
    // Folds ASCII letters only: C:/Data/A.txt becomes c:\data\a.txt, other characters stay as they
    // are.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');  // NTFS names compare without case
  }
  return path;
}

}  // namespace

bool sameFile(const char* a, const char* b) {
  // Both names must exist, so a missing file is never the same as anything, even under an
  // identical name.
  if (GetFileAttributesA(a) == INVALID_FILE_ATTRIBUTES || GetFileAttributesA(b) == INVALID_FILE_ATTRIBUTES)
    return false;
  BY_HANDLE_FILE_INFORMATION x {}, y {};
  // Volume serial and file index together identify a file, so two different paths to it match. If
  // either query fails, or the first index is zero, the normalized full paths decide instead.
  if (fileIdentity(a, x) && fileIdentity(b, y) && (x.nFileIndexHigh | x.nFileIndexLow) != 0)
    return x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
           x.nFileIndexLow == y.nFileIndexLow;
  return canonical(a) == canonical(b);
}

#endif
