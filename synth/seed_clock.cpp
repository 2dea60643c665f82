/*
 * Returns a fixed clock's stored value, or else the low bits of a running counter.
 */
#include "synth/seed_clock.h"

#include <chrono>

namespace orl::synth {

uint32_t seedClockRead(const SeedClock& clock) {
  if (clock.fixed) return clock.value;
#if defined(__x86_64__) || defined(__i386__)
  return static_cast<uint32_t>(__builtin_ia32_rdtsc());
#else
  // Other processors use steady-clock ticks, cut to 32 bits.
  return static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
#endif
}

}  // namespace orl::synth
