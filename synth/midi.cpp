#include "synth/engine.h"

// Not yet built: stubs behind the final names.
void engineProcessEvents(EngineState* state, const uint8_t*) { gEngine = state; }
void engineGetVoiceCounts(const EngineState*, int32_t* counts) {
  for (int i = 0; i <= kChannelCount; ++i) counts[i] = 0;
}
void engineGetPrograms(const EngineState* s, int32_t* programs) {
  for (int c = 0; c < kChannelCount; ++c) programs[c] = s->channelControls[c].program;
}
