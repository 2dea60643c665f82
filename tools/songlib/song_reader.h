// Song image -> Song: the inverse of writeSongImage, for the decompiler.
//
// The image is checked by the player's own loader first, so whatever it refuses is
// refused here with the same reason. Patch bank entries that point at the same bytes
// come back as shared patches (PatchDesc::sameAs).
#pragma once

#include <cstddef>
#include <cstdint>

#include "tools/songlib/song.h"

// Throws SongError naming what is wrong with the image.
Song readSongImage(const uint8_t* image, size_t size);
