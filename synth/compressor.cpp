#include "synth/compressor.h"

// Not yet built: silent stubs behind the final names.
void compressorInit(Compressor& c) { c.mode = 2; }
void compressorSet(Compressor&, const float*) {}
void compressorRender(Compressor&, float*, int) {}
