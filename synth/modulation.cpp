#include "synth/engine.h"

// Not yet built: stubs behind the final names.
void evaluateVoiceParams(EngineState&, int) {}
void evaluateChannelParams(EngineState&, int) {}
