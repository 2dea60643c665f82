// The synthesizer inside a public Engine, for the library's own tests of the layer
// beneath (a test narrows the voice lanes of a player's engine to compare widths).
// No client includes this: clients go through orlundfey/engine.h alone.
#pragma once

#include "orlundfey/engine.h"
#include "synth/engine.h"

namespace orl {

struct EngineInternals {
  static synth::EngineState& state(Engine& engine);
};

}  // namespace orl
