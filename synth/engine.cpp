#include "synth/engine.h"

#include <cstring>

// Not yet built: a silent engine behind the final names.
RateConstants gRate;
EngineState* gEngine = nullptr;

void setSampleRate(int32_t) {}
void engineInit(EngineState* state, const uint8_t* bank, int32_t rate) {
  gEngine = state;
  std::memset(static_cast<void*>(state), 0, sizeof(EngineState));
  state->sampleRate = rate;
  state->patchBank = bank;
}
void engineRender(EngineState* state, float* out, int32_t sampleCount, float* outRight, int32_t add) {
  gEngine = state;
  for (int32_t i = 0; i < sampleCount; ++i) {
    if (outRight) {
      if (!add) out[i] = outRight[i] = 0.0f;
    } else if (!add) {
      out[2 * i] = out[2 * i + 1] = 0.0f;
    }
  }
}
size_t engineStateSize() { return sizeof(EngineState); }
int32_t engineFrameSize(const EngineState*) { return gRate.frameSize; }
void engineSetMeterMode(EngineState* state, int32_t mode) { state->meterMode = mode; }
void engineGetChannelLevels(const EngineState* s, int c, float* l, float* r) {
  *l = s->channelLevels[c][0];
  *r = s->channelLevels[c][1];
}
void engineGetMainLevels(const EngineState* s, float* l, float* r) {
  *l = s->mainLevels[0];
  *r = s->mainLevels[1];
}
SpeechVoice* engineSpeechVoice(EngineState* state) { return &state->speechVoice; }
void startFrame(EngineState&) {}
void renderFrame(EngineState&, int) {}
void updateLevelMeter(const EngineState&, const float*, int, float*) {}
