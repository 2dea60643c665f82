#include "synth/envelope.h"

// Not yet built: silent stubs behind the final names.
void envelopeReset(Envelope& env) { env.state = kEnvOff; }
void envelopeSet(Envelope&, const float*) {}
void envelopeTick(Envelope& env, int32_t) { env.state = kEnvOff; }
void lfoInit(Lfo&) {}
void lfoSet(Lfo&, const float*) {}
void lfoNoteOn(Lfo&) {}
void lfoTick(Lfo&) {}
