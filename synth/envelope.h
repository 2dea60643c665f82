// Envelope (five states, one step per Frame) and LFO (five waveforms).
//
// Envelope output is level (0..128) times gain; state 0 Off, 1 Attack, 2 Decay,
// 3 Sustain, 4 Release. The LFO output is waveform (0..1) * outputGain + offset;
// waveforms (mode AND 7): 0 Saw, 1 Triangle, 2 Pulse, 3 Sine, 4 SampleAndHold, 5..7 Saw.
#pragma once

#include <cstdint>

#include "synth/seed_clock.h"

namespace orl::synth {

enum EnvelopeState : int32_t {
  kEnvOff = 0,
  kEnvAttack = 1,
  kEnvDecay = 2,
  kEnvSustain = 3,
  kEnvRelease = 4,
};

struct Envelope {
  float output;
  int32_t state;
  float level;
  float attackStep;
  float decayFactor;
  float sustainLevel;
  float sustainFactor;
  float releaseFactor;
  float gain;
};

struct Lfo {
  float output;
  int32_t mode;
  int32_t sync;
  int32_t oneShot;
  uint32_t rateStep;
  uint32_t phase;
  uint32_t startPhase;
  float outputGain;
  float offset;
  uint32_t randomState;
  uint32_t lastPhase;
};

void envelopeReset(Envelope& env);
// q: attack, decay, sustain, sustain time, release, amplify.
void envelopeSet(Envelope& env, const float* q);
void envelopeTick(Envelope& env, int32_t gate);

void lfoInit(Lfo& lfo, const SeedClock& seed);
// q: mode, sync, one-shot, rate, phase, polarity, amplify.
void lfoSet(Lfo& lfo, const float* q);
void lfoNoteOn(Lfo& lfo);
void lfoTick(Lfo& lfo);

}  // namespace orl::synth
