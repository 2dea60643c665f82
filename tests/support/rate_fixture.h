// Rate constants of a 44.1 kHz engine for block tests that run without engineInit,
// and a heap EngineState whose buffers the blocks under test render into.
#pragma once

#include <memory>

#include "synth/engine.h"

// The constants the blocks under test receive, as an engine at 44.1 kHz hands them.
inline const orl::synth::RateConstants& rate44100() {
  static const orl::synth::RateConstants rate = orl::synth::rateConstants(44100);
  return rate;
}

// A zeroed EngineState on the heap (it is far too large for the stack).
struct HeapEngine {
  std::unique_ptr<orl::synth::EngineState> state{new orl::synth::EngineState()};
  orl::synth::EngineState& operator*() { return *state; }
  orl::synth::EngineState* operator->() { return state.get(); }
};

// The voice lanes the blocks under test run with: the best kernels on this processor
// and one scratch (for tests on one thread).
inline const orl::synth::VoiceLanes& testLanes() {
  static const orl::synth::LaneKernels kernels = orl::synth::voiceLanesChoose(orl::synth::LaneWidth::kBest);
  static orl::synth::LaneScratch scratch;
  static const orl::synth::VoiceLanes lanes{&kernels, &scratch};
  return lanes;
}
