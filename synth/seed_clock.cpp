#include "synth/seed_clock.h"

#include <atomic>
#include <chrono>

namespace {
std::atomic<bool> gFixed{false};
std::atomic<uint32_t> gFixedValue{0};
}  // namespace

uint32_t seedClockRead() {
  if (gFixed.load(std::memory_order_relaxed)) return gFixedValue.load(std::memory_order_relaxed);
#if defined(__x86_64__) || defined(__i386__)
  return static_cast<uint32_t>(__builtin_ia32_rdtsc());
#else
  return static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
#endif
}

void seedClockFix(uint32_t value) {
  gFixedValue.store(value, std::memory_order_relaxed);
  gFixed.store(true, std::memory_order_relaxed);
}

void seedClockFree() { gFixed.store(false, std::memory_order_relaxed); }

SeedClockHold::SeedClockHold(uint32_t value)
    : wasFixed_(gFixed.load(std::memory_order_relaxed)), oldValue_(gFixedValue.load(std::memory_order_relaxed)) {
  seedClockFix(value);
}

SeedClockHold::~SeedClockHold() {
  if (wasFixed_) {
    seedClockFix(oldValue_);
  } else {
    seedClockFree();
  }
}
