// The seed of the sample-and-hold LFOs, read when a voice's LFOs are set up.
//
// Each engine carries its own SeedClock. A fixed clock returns its value at every
// read, which makes renders reproducible (--seed S); a free one returns the low 32
// bits of the processor's time-stamp counter, so sample-and-hold values differ
// between runs, as a live instrument's do.
#pragma once

#include <cstdint>

namespace orl::synth {

struct SeedClock {
  bool fixed;
  uint32_t value;
};

constexpr SeedClock kFreeSeed{false, 0};
constexpr SeedClock fixedSeed(uint32_t value) { return SeedClock{true, value}; }

uint32_t seedClockRead(const SeedClock& clock);

}  // namespace orl::synth
