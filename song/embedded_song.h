// The song image the program carries in its own static data.
#pragma once

#include <cstddef>
#include <cstdint>

extern const uint8_t kEmbeddedSong[];
extern const size_t kEmbeddedSongSize;
