// Envelope and LFO: control-rate blocks, one step per Frame, outputs on 0..128.
//
// The envelope is a table of five state handlers. A handler that changes state and
// says "continue" runs the new state's handler in the same tick, so a gate change
// takes effect at once. Attack is linear; decay, sustain and release multiply the
// level per Frame. Levels at or below the floor 2^-13 (about -120 dB below the
// ceiling 128) end the envelope.
//
// The LFO phase is u32 (2^32 a cycle) stepped once per Frame; the waveform table
// is indexed by mode AND 7 and yields w in [0, 1).

#include "synth/envelope.h"

#include "synth/numeric.h"
#include "synth/oscillator.h"
#include "synth/seed_clock.h"

namespace orl::synth {

namespace {

constexpr float kLevelCeiling = 128.0f;
constexpr float kLevelFloor = 0.0001220703125f;  // 2^-13
constexpr float kSustainSlope = 0.0019374999f;
constexpr float kAlmostOne = 1.0f - 0x1p-23f;    // top of the 23-bit fraction

using EnvelopeHandler = void (*)(Envelope&, bool);

void envelopeAttack(Envelope& env, bool gate);
void envelopeRelease(Envelope& env, bool gate);

void envelopeOff(Envelope& env, bool gate) {
  if (gate) {
    env.state = kEnvAttack;
    envelopeAttack(env, gate);
  } else {
    env.level = 0.0f;
  }
}

void envelopeAttack(Envelope& env, bool gate) {
  if (!gate) {
    env.state = kEnvRelease;
    envelopeRelease(env, gate);
    return;
  }
  env.level += env.attackStep;
  if (env.level >= kLevelCeiling) {
    env.level = kLevelCeiling;
    env.state = kEnvDecay;
  }
}

void envelopeDecay(Envelope& env, bool gate) {
  if (!gate) {
    env.state = kEnvRelease;
    envelopeRelease(env, gate);
    return;
  }
  env.level *= env.decayFactor;
  if (env.level <= env.sustainLevel) {
    env.level = env.sustainLevel;
    env.state = kEnvSustain;
  } else if (env.level <= kLevelFloor) {
    env.level = 0.0f;
    env.state = kEnvOff;
  }
}

void envelopeSustain(Envelope& env, bool gate) {
  if (!gate) {
    env.state = kEnvRelease;
    envelopeRelease(env, gate);
    return;
  }
  env.level *= env.sustainFactor;
  if (env.level <= kLevelFloor) {
    env.level = 0.0f;
    env.state = kEnvOff;
  } else if (env.level >= kLevelCeiling) {
    env.level = kLevelCeiling;
  }
}

void envelopeRelease(Envelope& env, bool gate) {
  if (gate) {
    env.state = kEnvAttack;
    envelopeAttack(env, gate);
    return;
  }
  env.level *= env.releaseFactor;
  if (env.level <= kLevelFloor) {
    env.level = 0.0f;
    env.state = kEnvOff;
  }
}

constexpr EnvelopeHandler kEnvelopeHandlers[5] = {envelopeOff, envelopeAttack, envelopeDecay,
                                                  envelopeSustain, envelopeRelease};

// Per-Frame multiplier 1 - 2^(-11 q / 128): 0 at q = 0 (one Frame), 1 - 2^-11 at 128.
inline float exponentialFactor(float q) { return 1.0f - exp2Set(-11.0f * q / 128.0f); }

using LfoWaveform = float (*)(Lfo&, uint32_t);

float lfoSaw(Lfo&, uint32_t p) { return fracBits(p); }

float lfoTriangle(Lfo&, uint32_t p) {
  uint32_t t = p * 2u;
  if (p >= 0x80000000u) t = ~t;
  return fracBits(t);
}

float lfoPulse(Lfo&, uint32_t p) { return p < 0x80000000u ? 0.0f : kAlmostOne; }

float lfoSine(Lfo&, uint32_t p) { return 0.5f + 0.5f * sinApprox(kTwoPi * fracBits(p)); }

// Draws a new value on the first evaluation after the phase moved backwards: after
// a wrap, or after a synced note on (which sets lastPhase to the maximum).
float lfoSampleAndHold(Lfo& lfo, uint32_t p) {
  if (p < lfo.lastPhase) lfo.randomState = randomNext(lfo.randomState);
  lfo.lastPhase = p;
  return fracBits(lfo.randomState);
}

constexpr LfoWaveform kLfoWaveforms[8] = {lfoSaw, lfoTriangle, lfoPulse, lfoSine,
                                          lfoSampleAndHold, lfoSaw, lfoSaw, lfoSaw};

}  // namespace

void envelopeReset(Envelope& env) { env.state = kEnvOff; }

void envelopeSet(Envelope& env, const float* q) {
  env.attackStep = exp2Set(7.0f - 0.09375f * q[0]);
  env.decayFactor = exponentialFactor(q[1]);
  env.sustainLevel = q[2];
  env.sustainFactor = exp2Set((q[3] - 64.0f) * kSustainSlope);
  env.releaseFactor = exponentialFactor(q[4]);
  env.gain = q[5] / 128.0f;
}

void envelopeTick(Envelope& env, int32_t gate) {
  kEnvelopeHandlers[env.state](env, gate != 0);
  env.output = env.level * env.gain;
}

void lfoInit(Lfo& lfo, const SeedClock& seed) {
  lfo.phase = 0;
  lfo.lastPhase = 0;
  lfo.randomState = seedClockRead(seed);
}

void lfoSet(Lfo& lfo, const float* q) {
  lfo.mode = roundToInt(q[0]);
  lfo.sync = roundToInt(q[1]);
  lfo.oneShot = roundToInt(q[2]);
  lfo.rateStep = static_cast<uint32_t>(roundToInt(exp2Set(10.0f * (q[3] / 128.0f - 1.0f)) * 1073741824.0f));
  // Phase 128 overflows the conversion (0x80000000) and the doubling wraps to 0.
  lfo.startPhase = 2u * static_cast<uint32_t>(roundToInt(q[4] / 128.0f * 2147483648.0f));
  const int32_t polarity = roundToInt(q[5]);
  const float amount = q[6];
  lfo.offset = polarity == 2 ? -amount / 2.0f : 0.0f;
  lfo.outputGain = polarity == 1 ? -amount : amount;
}

void lfoNoteOn(Lfo& lfo) {
  if (lfo.sync == 0) return;
  lfo.phase = lfo.startPhase;
  lfo.lastPhase = 0xFFFFFFFFu;
}

void lfoTick(Lfo& lfo) {
  const float w = kLfoWaveforms[lfo.mode & 7](lfo, lfo.phase);
  lfo.output = w * lfo.outputGain + lfo.offset;
  const uint32_t next = lfo.phase + lfo.rateStep;
  // A one-shot LFO parks at the end of its cycle; every later step carries again.
  lfo.phase = (next < lfo.phase && lfo.oneShot != 0) ? 0xFFFFFFFFu : next;
}

}  // namespace orl::synth
