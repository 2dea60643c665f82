// Rate constants of a 44.1 kHz engine for block tests that run without engineInit,
// and a heap EngineState whose buffers the blocks under test render into.
#pragma once

#include <memory>

#include "synth/engine.h"

inline void useRate44100() { setSampleRate(44100); }

// A zeroed EngineState on the heap (it is far too large for the stack).
struct HeapEngine {
  std::unique_ptr<EngineState> state{new EngineState()};
  EngineState& operator*() { return *state; }
  EngineState* operator->() { return state.get(); }
};
