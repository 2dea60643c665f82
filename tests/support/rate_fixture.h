// Rate constants of a 44.1 kHz engine for block tests that run without engineInit,
// and a heap EngineState whose buffers the blocks under test render into.
#pragma once

#include <memory>

#include "synth/engine.h"

// The constants the blocks under test receive, as an engine at 44.1 kHz hands them.
inline const RateConstants& rate44100() {
  static const RateConstants rate = rateConstants(44100);
  return rate;
}

// A zeroed EngineState on the heap (it is far too large for the stack).
struct HeapEngine {
  std::unique_ptr<EngineState> state{new EngineState()};
  EngineState& operator*() { return *state; }
  EngineState* operator->() { return state.get(); }
};

// The voice lanes the blocks under test run with: the best kernels on this processor
// and one scratch (for tests on one thread).
inline const VoiceLanes& testLanes() {
  static const LaneKernels kernels = voiceLanesChoose(LaneWidth::kBest);
  static LaneScratch scratch;
  static const VoiceLanes lanes{&kernels, &scratch};
  return lanes;
}
