/*
 * Drives envelopes and low-frequency oscillators tick by tick and checks their levels, outputs,
 * stages and phases. An object is reset or initialised, then given its parameters, then ticked,
 * with gate changes or note ons in between. Its state lives in the object itself, so each result
 * depends on the ticks before it. Envelope levels run from 0 to 128, while an oscillator's phase
 * is a 32-bit number that covers one cycle and wraps, or stops at its end in one-shot mode.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "synth/envelope.h"
#include "synth/numeric.h"
#include "synth/seed_clock.h"

using namespace orl::synth;

namespace {

// The highest value a 0..1 waveform reaches: with 23 fraction bits, the end of the phase reads 1 -
// 2^-23, not 1.
constexpr float kAlmostOne = 1.0f - 0x1p-23f;

// An envelope as after voice init (Off, level 0) with the six parameter values.
Envelope makeEnvelope(float attack, float decay, float sustain, float sustainTime, float release,
                      float amplify = 128) {
  Envelope env{};
  envelopeReset(env);
  const float q[6] = {attack, decay, sustain, sustainTime, release, amplify};
  envelopeSet(env, q);
  return env;
}

// Ticks with the gate until the predicate holds; returns the tick count (or -1).
template <typename Done>
int ticksUntil(Envelope& env, int gate, Done done, int limit = 100000) {
  for (int n = 1; n <= limit; ++n) {
    envelopeTick(env, gate);
    if (done(env)) return n;
  }
  return -1;
}

TEST(Envelope, InstantAttackAndDecayReachSustainInTwoTicks) {
  Envelope env = makeEnvelope(0, 0, 64, 64, 64, 64);
  envelopeTick(env, 1);
  EXPECT_EQ(env.level, 128.0f);
  EXPECT_EQ(env.state, kEnvDecay);
  EXPECT_EQ(env.output, 64.0f);  // level times amplify / 128
  envelopeTick(env, 1);
  EXPECT_EQ(env.level, 64.0f);
  EXPECT_EQ(env.state, kEnvSustain);
  envelopeTick(env, 1);
  EXPECT_EQ(env.level, 64.0f);  // sustain time 64 holds
  EXPECT_EQ(env.output, 32.0f);
}

// The first decay step falls below 128 and so is already under the sustain level. That ends the
// stage, and the level is set back to exactly 128.
TEST(Envelope, SustainAtTheCeilingSnapsBackAfterOneDecayStep) {
  Envelope env = makeEnvelope(0, 80, 128, 64, 64);
  envelopeTick(env, 1);
  envelopeTick(env, 1);
  EXPECT_EQ(env.level, 128.0f);
  EXPECT_EQ(env.state, kEnvSustain);
  for (int i = 0; i < 100; ++i) envelopeTick(env, 1);
  EXPECT_EQ(env.level, 128.0f);
}

TEST(Envelope, SustainLevel0EndsWhileTheKeyIsHeld) {
  Envelope env = makeEnvelope(0, 40, 0, 64, 64);
  const int ticks = ticksUntil(env, 1, [](const Envelope& e) { return e.state == kEnvOff; });
  EXPECT_GT(ticks, 10);
  EXPECT_EQ(env.level, 0.0f);
  EXPECT_EQ(env.output, 0.0f);
  // Decay 0 with sustain 0: the level hits 0 at once and the sustain step ends it.
  Envelope sharp = makeEnvelope(0, 0, 0, 64, 64);
  // The three ticks are the attack to 128, the decay to 0, and the sustain step that finds 0 and
  // switches the envelope off.
  EXPECT_EQ(ticksUntil(sharp, 1, [](const Envelope& e) { return e.state == kEnvOff; }), 3);
}

// Sustain time is centred on 64, which holds the level. At 0 it fades from 128 to Off in about 161
// ticks; at 128 it climbs until the ceiling and stays in the sustain stage.
TEST(Envelope, SustainTimeFadesOrSwells) {
  Envelope fade = makeEnvelope(0, 0, 128, 0, 64);
  envelopeTick(fade, 1);
  envelopeTick(fade, 1);  // sustain at 128
  const int ticks = ticksUntil(fade, 1, [](const Envelope& e) { return e.state == kEnvOff; });
  EXPECT_NEAR(ticks, 161, 2);
  Envelope swell = makeEnvelope(0, 0, 10, 128, 64);
  envelopeTick(swell, 1);
  envelopeTick(swell, 1);
  EXPECT_EQ(swell.level, 10.0f);
  EXPECT_GT(ticksUntil(swell, 1, [](const Envelope& e) { return e.level == 128.0f; }), 20);
  envelopeTick(swell, 1);
  EXPECT_EQ(swell.level, 128.0f);
  EXPECT_EQ(swell.state, kEnvSustain);
}

TEST(Envelope, Release0EndsOnTheNextTick) {
  Envelope env = makeEnvelope(0, 0, 100, 64, 0);
  envelopeTick(env, 1);
  envelopeTick(env, 1);
  envelopeTick(env, 0);
  EXPECT_EQ(env.level, 0.0f);
  EXPECT_EQ(env.state, kEnvOff);
  envelopeTick(env, 0);
  EXPECT_EQ(env.state, kEnvOff);
}

// Attack 64 climbs 128 / 64 = 2 per tick, so ten ticks give 20. The gate is acted on before the
// level moves: closing it multiplies 20 by the release factor with no further attack step, and
// reopening it adds 2 at once.
TEST(Envelope, NoteOffDuringAttackReleasesInTheSameTick) {
  Envelope env = makeEnvelope(64, 64, 64, 64, 64);
  for (int i = 0; i < 10; ++i) envelopeTick(env, 1);
  EXPECT_EQ(env.level, 20.0f);
  envelopeTick(env, 0);
  EXPECT_EQ(env.state, kEnvRelease);
  EXPECT_EQ(env.level, 20.0f * env.releaseFactor);
  // A new gate during release attacks from the current level in the same tick.
  const float level = env.level;
  envelopeTick(env, 1);
  EXPECT_EQ(env.state, kEnvAttack);
  EXPECT_EQ(env.level, level + 2.0f);
}

// Reset changes the stage but not the level, so the next attack continues from 50 to 52 instead of
// starting again at 0.
TEST(Envelope, ResetKeepsTheLevelAndAttackStartsFromIt) {
  Envelope env = makeEnvelope(64, 0, 50, 64, 64);
  ticksUntil(env, 1, [](const Envelope& e) { return e.state == kEnvSustain; });
  envelopeReset(env);
  EXPECT_EQ(env.state, kEnvOff);
  EXPECT_EQ(env.level, 50.0f);
  EXPECT_EQ(env.output, 50.0f);
  env.state = kEnvAttack;  // what a note on writes
  envelopeTick(env, 1);
  EXPECT_EQ(env.level, 52.0f);
  // Off with the gate closed clears the level.
  envelopeReset(env);
  envelopeTick(env, 0);
  EXPECT_EQ(env.level, 0.0f);
}

// One tick is 128 samples at 44100 Hz, about 344.5 ticks a second, so 4096 ticks of attack last
// about 11.9 s. The -60 dB point is a thousandth of the full level: 128 / 1000 = 0.128.
TEST(Envelope, StageTimes) {
  constexpr float kFramesPerSecond = 44100.0f / 128.0f;
  struct Case {
    const char* what;
    float attack, decay, release;
    int gate;
    float seconds, tolerance;
  } cases[] = {
      {"attack 64 to the top", 64, 64, 64, 1, 64 / kFramesPerSecond, 0.001f},
      {"attack 128 to the top", 128, 64, 64, 1, 4096 / kFramesPerSecond, 0.01f},
      {"decay 64 to -60 dB", 0, 64, 64, 1, 0.9f, 0.01f},
      {"decay 128 to -60 dB", 0, 128, 64, 1, 41.0f, 0.2f},
      {"release 64 to -60 dB", 0, 0, 64, 0, 0.9f, 0.01f},
  };
  for (const Case& c : cases) {
    // A decay case needs sustain 0, or the level would stop above 0.128. The release case needs
    // sustain 128 to start from the top.
    Envelope env = makeEnvelope(c.attack, c.decay, c.gate ? 0 : 128, 64, c.release);
    if (!c.gate) {
      envelopeTick(env, 1);
      envelopeTick(env, 1);  // held at 128
    }
    const bool rising = c.attack > 0;
    const int ticks = ticksUntil(env, c.gate, [&](const Envelope& e) {
      return rising ? e.state == kEnvDecay : e.level <= 0.128f;
    });
    // In a decay case the first counted tick is the instant attack, so the gate value of 1 is
    // subtracted. Attack and release counts begin with their own stage and need no correction.
    EXPECT_NEAR((ticks - (rising ? 0 : c.gate)) / kFramesPerSecond, c.seconds, c.tolerance) << c.what;
  }
}

Lfo makeLfo(float mode, float sync, float oneShot, float rate, float phase, float polarity, float amount,
            SeedClock seed = kFreeSeed) {
  Lfo lfo{};
  lfoInit(lfo, seed);
  const float q[7] = {mode, sync, oneShot, rate, phase, polarity, amount};
  lfoSet(lfo, q);
  return lfo;
}

// A tick outputs the value at the current phase and then advances, so the first entry belongs to
// the start phase.
std::vector<float> tickOutputs(Lfo& lfo, int n) {
  std::vector<float> out;
  for (int i = 0; i < n; ++i) {
    lfoTick(lfo);
    out.push_back(lfo.output);
  }
  return out;
}

// The three steps lie on 2^(20 + rate * 10 / 128), so rate 64 gives 2^25. The start phase is value
// / 128 of a cycle: 32 is a quarter, 0x40000000.
TEST(Lfo, RateAndStartPhaseConversions) {
  EXPECT_EQ(makeLfo(0, 0, 0, 0, 0, 0, 1).rateStep, 1u << 20);
  EXPECT_EQ(makeLfo(0, 0, 0, 64, 0, 0, 1).rateStep, 1u << 25);
  EXPECT_EQ(makeLfo(0, 0, 0, 128, 0, 0, 1).rateStep, 1u << 30);
  EXPECT_EQ(makeLfo(0, 0, 0, 0, 64, 0, 1).startPhase, 0x80000000u);
  EXPECT_EQ(makeLfo(0, 0, 0, 0, 32, 0, 1).startPhase, 0x40000000u);
  EXPECT_EQ(makeLfo(0, 0, 0, 0, 128, 0, 1).startPhase, 0u);  // wraps like colour 128
}

TEST(Lfo, PolaritiesBoundTheOutput) {
  // Polarity 1 can reach its upper bound, because a waveform that includes 0 but not 1 keeps that
  // 0 when turned negative. Polarity 5 has the same bounds as 0.
  struct Case {
    float polarity, low, high;
    bool highIncluded;
  } cases[] = {{0, 0, 100, false}, {1, -100, 0, true}, {2, -50, 50, false}, {5, 0, 100, false}};
  for (const Case& c : cases) {
    for (float mode : {0.0f, 1.0f, 2.0f, 3.0f, 4.0f}) {
      Lfo lfo = makeLfo(mode, 0, 0, 100, 0, c.polarity, 100);
      float lo = 1e9f, hi = -1e9f;
      for (float y : tickOutputs(lfo, 3000)) {
        lo = std::min(lo, y);
        hi = std::max(hi, y);
      }
      EXPECT_GE(lo, c.low) << c.polarity << " mode " << mode;
      if (c.highIncluded) {
        EXPECT_LE(hi, c.high) << c.polarity << " mode " << mode;
      } else {
        EXPECT_LT(hi, c.high) << c.polarity << " mode " << mode;
      }
      // Mode 4 holds random values, so it is only asked for a spread of 20, while the other
      // waveforms sweep nearly their whole range.
      EXPECT_GT(hi - lo, mode == 4 ? 20.0f : 60.0f) << c.polarity << " mode " << mode;
    }
  }
}

// At rate 128 the step is 2^30, a quarter of the 32-bit phase, so each waveform is sampled at 0,
// 1/4, 1/2 and 3/4 of its cycle.
TEST(Lfo, FastestRateCyclesInFourFrames) {
  Lfo pulse = makeLfo(2, 0, 0, 128, 0, 0, 1);
  const std::vector<float> expected = {0, 0, kAlmostOne, kAlmostOne, 0, 0, kAlmostOne, kAlmostOne};
  EXPECT_EQ(tickOutputs(pulse, 8), expected);
  Lfo saw = makeLfo(13, 0, 0, 128, 0, 0, 1);  // 13 AND 7 = 5 plays the saw
  EXPECT_EQ(tickOutputs(saw, 5), (std::vector<float>{0, 0.25f, 0.5f, 0.75f, 0}));
  Lfo triangle = makeLfo(1, 0, 0, 128, 0, 0, 1);
  EXPECT_EQ(tickOutputs(triangle, 5), (std::vector<float>{0, 0.5f, kAlmostOne, 0.5f - 0x1p-23f, 0}));
  Lfo sine = makeLfo(3, 0, 0, 128, 0, 0, 1);
  const std::vector<float> s = tickOutputs(sine, 4);
  EXPECT_NEAR(s[0], 0.5f, 1e-6);
  EXPECT_NEAR(s[1], 1.0f, 1e-4);
  EXPECT_NEAR(s[2], 0.5f, 1e-4);
  EXPECT_NEAR(s[3], 0.0f, 1e-4);
}

// The saw gives 0, 25, 50 and 75; the next step would wrap, so the phase stays at its maximum
// instead. A synced note on returns it to the start phase, and the saw runs again from 0.
TEST(Lfo, OneShotWithSyncHoldsTheEndUntilTheNextNote) {
  Lfo lfo = makeLfo(0, 1, 1, 128, 0, 0, 100);
  lfoNoteOn(lfo);
  const std::vector<float> out = tickOutputs(lfo, 10);
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(out[3], 75.0f);
  for (int i = 4; i < 10; ++i) EXPECT_EQ(out[i], kAlmostOne * 100.0f) << i;
  EXPECT_EQ(lfo.phase, 0xFFFFFFFFu);
  lfoNoteOn(lfo);
  EXPECT_EQ(tickOutputs(lfo, 2), (std::vector<float>{0, 25}));
  // At the end of the cycle the triangle reads 0.
  Lfo triangle = makeLfo(1, 0, 1, 128, 0, 0, 1);
  EXPECT_EQ(tickOutputs(triangle, 8).back(), 0.0f);
}

TEST(Lfo, NoteOnRestartsOnlySyncedLfos) {
  Lfo free = makeLfo(0, 0, 0, 100, 32, 0, 1), synced = makeLfo(0, 1, 0, 100, 32, 0, 1);
  tickOutputs(free, 7);
  tickOutputs(synced, 7);
  const uint32_t phase = free.phase;
  lfoNoteOn(free);
  lfoNoteOn(synced);
  EXPECT_EQ(free.phase, phase);
  EXPECT_EQ(synced.phase, 0x40000000u);
  lfoTick(synced);
  EXPECT_EQ(synced.output, 0.25f);
}

// A cycle is four ticks here, so a new value may appear only at indexes 0, 4 and 8. A synced note
// on also draws one in mid-cycle, which then holds on the following tick.
TEST(Lfo, SampleAndHoldChangesAfterAWrapAndAfterASyncedNote) {
  Lfo lfo = makeLfo(4, 1, 0, 128, 0, 0, 1);
  const std::vector<float> out = tickOutputs(lfo, 12);
  for (int cycle = 0; cycle < 3; ++cycle) {
    for (int i = 1; i < 4; ++i) EXPECT_EQ(out[4 * cycle + i], out[4 * cycle]) << cycle << " " << i;
    if (cycle) {
      EXPECT_NE(out[4 * cycle], out[4 * cycle - 1]) << cycle;
    }
  }
  lfoTick(lfo);
  const float held = lfo.output;
  lfoNoteOn(lfo);  // mid-cycle, synced
  lfoTick(lfo);
  EXPECT_NE(lfo.output, held);
  const float fresh = lfo.output;
  lfoTick(lfo);
  EXPECT_EQ(lfo.output, fresh);
}

TEST(Lfo, FixedSeedReproducesSampleAndHold) {
  Lfo a = makeLfo(4, 0, 0, 110, 0, 2, 64, fixedSeed(0x1234567u)), b = makeLfo(4, 0, 0, 110, 0, 2, 64, fixedSeed(0x1234567u));
  EXPECT_EQ(a.randomState, 0x1234567u);
  EXPECT_EQ(tickOutputs(a, 200), tickOutputs(b, 200));
  Lfo c = makeLfo(4, 0, 0, 110, 0, 2, 64, fixedSeed(0x7654321u));
  Lfo d = makeLfo(4, 0, 0, 110, 0, 2, 64);
  // Overwriting the free seed gives d the same starting state as a, so the comparison with c is
  // between two known seeds and does not vary from run to run.
  d.randomState = 0x1234567u;
  EXPECT_NE(tickOutputs(c, 200), tickOutputs(d, 200));
}

}  // namespace
