// POSIX version; Windows has its own in output_file_win32.cpp.
#ifndef _WIN32
#include "player/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::string quoted(const std::string& name) { return "'" + name + "'"; }

std::string directoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

mode_t defaultMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

}  // namespace

bool OutputFile::open(const char* name) {
  discard();
  error.clear();
  target = name ? name : "";
  if (target.empty()) {
    error = "no output file name given";
    return false;
  }
  struct stat st {};
  mode_t mode = defaultMode();
  if (lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    // Replace the file the link points to, not the link.
    char resolved[PATH_MAX];
    if (realpath(target.c_str(), resolved) != nullptr) target = resolved;
  }
  if (stat(target.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      error = "cannot write " + quoted(target) + ": it is a directory";
      return false;
    }
    if (!S_ISREG(st.st_mode)) {
      fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0) {
        error = "cannot open " + quoted(target) + ": " + std::strerror(errno);
        return false;
      }
      seekable = lseek(fd, 0, SEEK_CUR) != -1;
      return true;
    }
    mode = st.st_mode & 07777;
  }
  std::string pattern = directoryOf(target) + "/." + baseOf(target) + ".XXXXXX";
  fd = mkstemp(pattern.data());
  if (fd < 0) {
    error = "cannot create " + quoted(target) + " in " + quoted(directoryOf(target)) + ": " + std::strerror(errno);
    return false;
  }
  temporary = pattern;
  fchmod(fd, mode);
  seekable = true;
  return true;
}

bool OutputFile::write(const void* data, size_t bytes) {
  const char* p = static_cast<const char*>(data);
  while (bytes > 0) {
    const ssize_t n = ::write(fd, p, bytes);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = "cannot write " + quoted(target) + ": " + std::strerror(errno);
      return false;
    }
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
  const char* p = static_cast<const char*>(data);
  while (bytes > 0) {
    const ssize_t n = pwrite(fd, p, bytes, static_cast<off_t>(offset));
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      error = "cannot write " + quoted(target) + ": " + (n < 0 ? std::strerror(errno) : "no data accepted");
      return false;
    }
    p += n;
    bytes -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

bool OutputFile::commit() {
  if (fd < 0) {
    error = "cannot write " + quoted(target) + ": the file is not open";
    return false;
  }
  // Data still in the cache can fail to reach the disk; only fsync and close say so.
  if (!temporary.empty() && fsync(fd) != 0) {
    error = "cannot write " + quoted(target) + ": " + std::strerror(errno);
    discard();
    return false;
  }
  const int closed = close(fd);
  fd = -1;
  if (closed != 0) {
    error = "cannot write " + quoted(target) + ": " + std::strerror(errno);
    discard();
    return false;
  }
  if (!temporary.empty()) {
    if (rename(temporary.c_str(), target.c_str()) != 0) {
      error = "cannot replace " + quoted(target) + ": " + std::strerror(errno);
      discard();
      return false;
    }
    temporary.clear();
  }
  return true;
}

void OutputFile::discard() {
  if (fd >= 0) {
    close(fd);
    fd = -1;
  }
  if (!temporary.empty()) {
    unlink(temporary.c_str());
    temporary.clear();
  }
}

#endif
