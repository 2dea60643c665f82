// OutputFile: writes a file so that it appears whole or not at all.
//
// A regular file (or a name that does not exist yet) is written to a temporary file
// beside it and renamed over the target only by commit, so a failed write never
// leaves a half-written file and never destroys an existing one. A target that exists
// and is not a regular file (a device such as /dev/full or /dev/stdout, a FIFO) is
// written directly and never removed. Every write is checked: a full disk or an I/O
// error makes the operation fail with a message that names the file.
//
// While a temporary file exists, SIGINT, SIGTERM and SIGHUP remove it before the
// process ends by that signal (status 130, 143, 129 in the shell), so an interrupted
// write leaves nothing behind and the target stays as it was. The handlers are in
// place only while a temporary file exists; before and after, whatever handled those
// signals (the window's toolkit, the default) handles them again. The name "-" means
// standard output, written directly and never seekable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct OutputFile {
  int fd = -1;
  std::string target;     // the name asked for, or the file a symbolic link points to
  std::string temporary;  // empty when the target is written directly
  bool seekable = false;
  std::string error;
  int cleanupSlot = -1;   // where the temporary name is kept for the signal handler

  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() { discard(); }

  // Opens `name` for writing; "-" is standard output.
  bool open(const char* name);
  bool write(const void* data, size_t bytes);
  bool writeAt(uint64_t offset, const void* data, size_t bytes);
  // Flushes to the disk, closes and moves the file into place.
  bool commit();
  // Closes and removes what was written (a direct target is only closed).
  void discard();
};
