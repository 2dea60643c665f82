// POSIX version; Windows has its own in output_file_win32.cpp.
#ifndef _WIN32
#include "player/output_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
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

// Temporary files the signal handler removes. A slot's name is written before it is
// marked active and the mark is cleared only after the file is gone or renamed, so the
// handler never reads a name being written. Only the control thread opens files.
constexpr int kCleanupSlots = 4;
constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

struct CleanupSlot {
  char path[PATH_MAX];
  std::atomic<bool> active;
};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler reads the marks");

CleanupSlot gCleanup[kCleanupSlots];
int gCleanupCount = 0;
struct sigaction gSavedActions[3];
bool gHandled[3];

void removeTemporariesAndDie(int sig) {
  for (CleanupSlot& slot : gCleanup) {
    if (slot.active.load()) unlink(slot.path);
  }
  // End by the same signal, so the parent sees how the process ended.
  signal(sig, SIG_DFL);
  raise(sig);
}

void installCleanup() {
  struct sigaction sa {};
  sa.sa_handler = &removeTemporariesAndDie;
  sigemptyset(&sa.sa_mask);
  for (int sig : kCleanupSignals) sigaddset(&sa.sa_mask, sig);
  for (int i = 0; i < 3; ++i) {
    sigaction(kCleanupSignals[i], nullptr, &gSavedActions[i]);
    // A hangup the process was told to ignore (nohup) stays ignored. Interrupts are
    // always taken: a shell starts background jobs with SIGINT ignored, and a script
    // that interrupts one still wants it cleaned up.
    gHandled[i] = !(kCleanupSignals[i] == SIGHUP && gSavedActions[i].sa_handler == SIG_IGN);
    if (gHandled[i]) sigaction(kCleanupSignals[i], &sa, nullptr);
  }
}

void restoreHandlers() {
  for (int i = 0; i < 3; ++i) {
    if (gHandled[i]) sigaction(kCleanupSignals[i], &gSavedActions[i], nullptr);
  }
}

// Creates the temporary file from `pattern` and records it for the handler, with the
// signals held off in between so that no file exists unrecorded. -1 on failure, or
// when every slot is taken (errno EMFILE).
int createRecordedTemporary(std::string& pattern, int& slotIndex) {
  sigset_t block, old;
  sigemptyset(&block);
  for (int sig : kCleanupSignals) sigaddset(&block, sig);
  pthread_sigmask(SIG_BLOCK, &block, &old);
  int fd = -1;
  slotIndex = -1;
  for (int i = 0; i < kCleanupSlots; ++i) {
    if (!gCleanup[i].active.load()) {
      slotIndex = i;
      break;
    }
  }
  if (slotIndex < 0 || pattern.size() >= PATH_MAX) {
    errno = slotIndex < 0 ? EMFILE : ENAMETOOLONG;
  } else {
    fd = mkstemp(pattern.data());
    if (fd >= 0) {
      std::memcpy(gCleanup[slotIndex].path, pattern.c_str(), pattern.size() + 1);
      gCleanup[slotIndex].active.store(true);
      if (gCleanupCount++ == 0) installCleanup();
    } else {
      slotIndex = -1;
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return fd;
}

// Called once the temporary file is gone (removed or renamed into place).
void forgetTemporary(int& slotIndex) {
  if (slotIndex < 0) return;
  gCleanup[slotIndex].active.store(false);
  slotIndex = -1;
  if (--gCleanupCount == 0) restoreHandlers();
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
  if (target == "-") {
    target = "standard output";
    fd = dup(STDOUT_FILENO);
    if (fd < 0) {
      error = std::string("cannot write to standard output: ") + std::strerror(errno);
      return false;
    }
    seekable = false;
    return true;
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
  fd = createRecordedTemporary(pattern, cleanupSlot);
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
    forgetTemporary(cleanupSlot);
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
  forgetTemporary(cleanupSlot);
}

#endif
