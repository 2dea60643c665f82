#include "synth/oscillator.h"

// Not yet built: silent stubs behind the final names.
void oscillatorReset(Oscillator&, int) {}
void oscillatorSet(Oscillator&, const float*) {}
void oscillatorUpdatePitch(Oscillator&) {}
void oscillatorRender(Oscillator&, float*, int) {}
float sinApprox(float) { return 0.0f; }
