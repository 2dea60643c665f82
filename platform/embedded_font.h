// The TrueType font of the player window, linked into the binary.
#pragma once

#include <cstddef>

extern "C" const unsigned char orlEmbeddedFont[];
extern "C" const unsigned char orlEmbeddedFontEnd[];

inline size_t embeddedFontSize() { return static_cast<size_t>(orlEmbeddedFontEnd - orlEmbeddedFont); }
