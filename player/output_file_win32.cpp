// OutputFile on Windows (see output_file.h): the same contract over the C runtime's
// binary-mode descriptors. The temporary file is made beside the target with an
// exclusive create, flushed with _commit, and moved over the target with
// MoveFileEx, which (unlike rename there) replaces an existing file.
#ifdef _WIN32

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "player/output_file.h"

namespace {

std::string quoted(const std::string& name) { return "'" + name + "'"; }

// Windows accepts both slashes in a path, even mixed, so the last of either kind splits it:
// a\b/c.wav gives directory a\b and base c.wav.
size_t lastSeparator(const std::string& path) { return path.find_last_of("/\\"); }

std::string directoryOf(const std::string& path) {
  const size_t slash = lastSeparator(path);
  if (slash == std::string::npos) return ".";
  if (slash == 0) return path.substr(0, 1);
  return path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
  const size_t slash = lastSeparator(path);
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Win32 calls report through GetLastError rather than errno, so strerror cannot describe their
// failures. The system's text ends in a full stop and a line break, which are trimmed to fit the
// one-line messages here; a code without text gives "error 1234".
std::string systemMessage(DWORD code) {
  char text[256] = "";
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                           sizeof text, nullptr);
  while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == '.')) text[--n] = '\0';
  return n > 0 ? std::string(text) : "error " + std::to_string(code);
}

}  // namespace

bool OutputFile::open(const char* name) {
  // A file still open from an earlier call is dropped uncommitted, so fd and temporary start out
  // empty.
  discard();
  error.clear();
  target = name ? name : "";
  if (target.empty()) {
    error = "no output file name given";
    return false;
  }
  if (target == "-") {
    // A descriptor of its own in binary mode: in text mode the C runtime would turn
    // every byte 10 of the samples into 13 10.
    target = "standard output";
    // Text still buffered in stdout must go out first, or it would land after bytes written
    // through the descriptor.
    std::fflush(stdout);
    // The duplicate lets commit and discard close fd while the process keeps its own standard
    // output. Since temporary stays empty, commit knows there is nothing to move.
    fd = _dup(_fileno(stdout));
    if (fd < 0) {
      error = std::string("cannot write to standard output: ") + std::strerror(errno);
      return false;
    }
    _setmode(fd, _O_BINARY);
    seekable = false;
    return true;
  }
  const DWORD attributes = GetFileAttributesA(target.c_str());
  // INVALID_FILE_ATTRIBUTES has every bit set, the directory bit included, so without the first
  // test a target that does not exist yet would be refused as a directory.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    error = "cannot write " + quoted(target) + ": it is a directory";
    return false;
  }
  const std::string stem = directoryOf(target) + "/." + baseOf(target) + ".";
  // Only a name already taken is worth another try; any other error ends the loop at once. The
  // step of 7919 changes the suffix even if the tick count has not moved: 999000 is followed by
  // 6919, after the wrap at 1000000.
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, "%lu-%u", static_cast<unsigned long>(GetCurrentProcessId()),
                  static_cast<unsigned>((GetTickCount() + attempt * 7919u) % 1000000u));
    const std::string candidate = stem + suffix;
    fd = _open(candidate.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
    if (fd >= 0) {
      temporary = candidate;
      seekable = true;
      return true;
    }
    if (errno != EEXIST) break;
  }
  error = "cannot create " + quoted(target) + " in " + quoted(directoryOf(target)) + ": " + std::strerror(errno);
  return false;
}

bool OutputFile::write(const void* data, size_t bytes) {
  const char* p = static_cast<const char*>(data);
  while (bytes > 0) {
    // _write returns its count as an int, so a piece is capped at 1 GiB to keep the result from
    // turning negative. 2.5 GiB goes out as 1, 1 and 0.5 GiB if each call takes all it is given.
    const unsigned chunk = bytes > (1u << 30) ? (1u << 30) : static_cast<unsigned>(bytes);
    const int n = _write(fd, p, chunk);
    if (n < 0) {
      error = "cannot write " + quoted(target) + ": " + std::strerror(errno);
      return false;
    }
    // Without this exit a device that takes nothing would keep the loop running forever.
    if (n == 0) {
      error = "cannot write " + quoted(target) + ": the device accepts no more data";
      return false;
    }
    p += n;
    bytes -= static_cast<size_t>(n);
  }
  return true;
}

bool OutputFile::writeAt(uint64_t offset, const void* data, size_t bytes) {
  // Like pwrite: the position for the next write stays where it was.
  const __int64 saved = _lseeki64(fd, 0, SEEK_CUR);
  if (saved < 0 || _lseeki64(fd, static_cast<__int64>(offset), SEEK_SET) < 0) {
    error = "cannot write " + quoted(target) + ": " + std::strerror(errno);
    return false;
  }
  const bool ok = write(data, bytes);
  // The position is restored even after a failed write, but then the message from write is kept
  // rather than replaced.
  if (_lseeki64(fd, saved, SEEK_SET) < 0 && ok) {
    error = "cannot write " + quoted(target) + ": " + std::strerror(errno);
    return false;
  }
  return ok;
}

bool OutputFile::commit() {
  if (fd < 0) {
    error = "cannot write " + quoted(target) + ": the file is not open";
    return false;
  }
  if (temporary.empty()) {  // standard output: written directly, nothing to move
    const int closed = _close(fd);
    // Cleared before the result is checked, so a later discard cannot close the same descriptor
    // twice.
    fd = -1;
    if (closed != 0) {
      error = "cannot write " + target + ": " + std::strerror(errno);
      return false;
    }
    return true;
  }
  // The data must be on the disk before the move, or a crash could leave the target's name on
  // incomplete contents.
  if (_commit(fd) != 0) {
    error = "cannot write " + quoted(target) + ": " + std::strerror(errno);
    // The message is built first because the calls inside discard may change errno; discard leaves
    // error alone.
    discard();
    return false;
  }
  // Windows does not move a file that the C runtime still holds open, so the close comes before
  // the move.
  const int closed = _close(fd);
  fd = -1;
  if (closed != 0) {
    error = "cannot write " + quoted(target) + ": " + std::strerror(errno);
    discard();
    return false;
  }
  if (!MoveFileExA(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    error = "cannot replace " + quoted(target) + ": " + systemMessage(GetLastError());
    discard();
    return false;
  }
  // The temporary name no longer exists; forgetting it leaves the destructor's discard nothing to
  // remove.
  temporary.clear();
  return true;
}

// Closes before unlinking, since an open file cannot be deleted here. Calling it again does
// nothing, so open, the failure paths and the destructor can all use it freely.
void OutputFile::discard() {
  if (fd >= 0) {
    _close(fd);
    fd = -1;
  }
  if (!temporary.empty()) {
    _unlink(temporary.c_str());
    temporary.clear();
  }
}

#endif
