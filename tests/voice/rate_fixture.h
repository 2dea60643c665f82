// Rate constants for block tests, set by hand so the blocks can be tested without
// an engine; the values are those of a 44.1 kHz engine.
#pragma once

#include <memory>

#include "synth/engine.h"

inline void useRate44100() {
  gRate.frameSize = 128;
  gRate.frameSizeInverse = 1.0f / 128.0f;
  gRate.middleCPhaseStep = 261.62558f * 2147483648.0f / 44100.0f;
  gRate.rateRatio = 1.0f;
  gRate.sin150 = sinSet(kTwoPi * 150.0f / 44100.0f);
  gRate.cos150 = cosSet(kTwoPi * 150.0f / 44100.0f);
  gRate.dcPole = 1.0f - 126.0f / 44100.0f;
}

// A zeroed EngineState on the heap (it is far too large for the stack), made current.
struct HeapEngine {
  std::unique_ptr<EngineState> state{new EngineState()};
  HeapEngine() { gEngine = state.get(); }
  ~HeapEngine() {
    if (gEngine == state.get()) gEngine = nullptr;
  }
  EngineState& operator*() { return *state; }
  EngineState* operator->() { return state.get(); }
};
