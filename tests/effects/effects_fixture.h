// A heap-allocated EngineState wired up for the mix-path blocks alone: rate constants
// at 44.1 kHz, chorus and global delay lines bound, every block cleared.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "tests/support/rate_fixture.h"
#include "synth/engine.h"
#include "synth/params.h"

class EffectsTest : public ::testing::Test {
 protected:
  EffectsTest() : state_(new orl::synth::EngineState()) {
    wire(*state_);
  }

  // A fresh engine state at 44100 Hz, without a bank (no voice ever sounds).
  static void wire(orl::synth::EngineState& s) { orl::synth::engineInit(&s, nullptr, 44100, orl::synth::kFreeSeed); }

  orl::synth::EngineState& s() { return *state_; }

  // Channel parameters with every block neutral: volume 128, sends and returns 0,
  // shelf and distortion off, chorus dry (amount 64), compressor off.
  static std::vector<float> neutralChannel() {
    std::vector<float> p(orl::synth::kChannelParamCount, 0.0f);
    p[orl::synth::kChVolume] = 128.0f;
    p[orl::synth::kChChorusAmount] = 64.0f;
    p[orl::synth::kChCompressorOutputGain] = 64.0f;
    return p;
  }

  // The global stage in the order the frame render runs it over mainBus.
  void runGlobalStage(int n) {
    orl::synth::EngineState& e = s();
    orl::synth::reverbRender(e.reverb, e.reverbBus, e.mainBus, n);
    orl::synth::masterBusRender(e.globalDelay, e.delayBus, e.masterDcBlocker, e.masterFilter, e.masterCompressor,
                                e.mainBus, n, rate44100().dcPole);
  }

  // Interleaved stereo noise in -amp..amp.
  static std::vector<float> noise(int frames, float amp, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-amp, amp);
    std::vector<float> v(2 * frames);
    for (float& x : v) x = dist(rng);
    return v;
  }

 private:
  std::unique_ptr<orl::synth::EngineState> state_;
};
