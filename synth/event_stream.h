// Event streams: the bytes the sequencer hands the engine at one event tick, channel
// messages with running status (0x9n note, 0xBn controller, 0xCn program, 0xEn bend)
// ended by kEndOfStream. kReset among the system bytes re-initialises the engine.
#pragma once

#include <cstdint>

namespace orl::synth {

constexpr uint8_t kEndOfStream = 0xFD;
constexpr uint8_t kReset = 0xFF;

}  // namespace orl::synth
