// MIDI event interpretation and voice allocation, behind engineProcessEvents.
#pragma once

#include <cstdint>

namespace orl::synth {

struct EngineState;

// Reads one event stream (channel messages with running status, ended by 0xFD) into
// the engine's state. Runs in the engine's numeric mode.
void midiInterpret(EngineState& s, const uint8_t* events);

}  // namespace orl::synth
