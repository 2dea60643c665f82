#include "synth/moddelay.h"

// Not yet built: silent stubs behind the final names.
void modDelayClear(ModDelay& d) {
  d.writePos = 0;
  d.lfoPhase = 0;
}
void modDelaySet(ModDelay&, const float*) {}
StereoSample modDelayTick(ModDelay&, float, float) { return {0.0f, 0.0f}; }
