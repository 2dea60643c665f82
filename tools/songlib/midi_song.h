// A Standard MIDI File as a playable song image, in memory: the events imported as
// they are, every program the file selects (and program 0) given a default patch,
// default globals, then compiled like any song text. What the import drops and why
// a file is refused arrive as diagnostics naming the file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/songlib/song_text.h"

CompileResult compileMidi(const std::vector<uint8_t>& bytes, const std::string& name);
