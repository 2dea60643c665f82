#include "synth/engine.h"
#include "synth/global_fx.h"

// Not yet built: silent stubs behind the final names.
void reverbInit(Reverb&) {}
void reverbClear(Reverb&) {}
void reverbSet(Reverb&, const float*) {}
void reverbRender(Reverb&, int) {}
void globalDelayRender(int) {}
void masterFilterRender(int) {}
void engineSetGlobals(EngineState* state, const uint8_t*) { gEngine = state; }
