// OutputFile in the web page (see player/output_file.h): there is no file system, so
// the bytes go to the page, which keeps them and offers them as a download once the
// export commits. The name asked for is the download's business, not ours; the
// output counts as seekable, as a file is, so the header's sizes are patched in place.
#include "player/output_file.h"

#define ORL_IMPORT(name) __attribute__((import_module("env"), import_name(name)))

extern "C" {
ORL_IMPORT("orl_out_open") void orlOutOpen();
ORL_IMPORT("orl_out_write") int orlOutWrite(const void* data, size_t bytes);
ORL_IMPORT("orl_out_write_at") int orlOutWriteAt(double offset, const void* data, size_t bytes);
ORL_IMPORT("orl_out_close") void orlOutClose(int keep);
}

bool OutputFile::open(const char* name) {
  target = name ? name : "";
  temporary.clear();
  seekable = true;
  error.clear();
  orlOutOpen();
  fd = 0;
  return true;
}

bool OutputFile::write(const void* data, size_t bytes) {
  if (fd < 0) return false;
  if (orlOutWrite(data, bytes) == 0) {
    error = "'" + target + "': the page could not keep the data (out of memory)";
    return false;
  }
  return true;
}

bool OutputFile::writeAt(uint64_t offset, const void* data, size_t bytes) {
  if (fd < 0) return false;
  if (orlOutWriteAt(static_cast<double>(offset), data, bytes) == 0) {
    error = "'" + target + "': cannot write at offset " + std::to_string(offset);
    return false;
  }
  return true;
}

bool OutputFile::commit() {
  if (fd < 0) return false;
  orlOutClose(1);
  fd = -1;
  return true;
}

void OutputFile::discard() {
  if (fd < 0) return;
  orlOutClose(0);
  fd = -1;
}
