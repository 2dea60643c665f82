// Whether two names reach the same file: the render refuses to write its output over
// the song it reads. On POSIX the device and inode numbers decide; on Windows, where
// the C runtime's stat reports inode 0 for every file, the volume serial number and
// the file index of an open handle decide, and two names that cannot be opened are
// compared as canonical full paths. A name that does not exist is no file's name.
#pragma once

bool sameFile(const char* a, const char* b);
