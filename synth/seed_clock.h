// The free-running clock read as the seed of sample-and-hold LFOs.
//
// By default every read returns the low 32 bits of the processor's time-stamp
// counter, so sample-and-hold values differ between runs. seedClockFix(S) makes
// every later read return S, which makes renders reproducible (--seed S).
#pragma once

#include <cstdint>

uint32_t seedClockRead();
void seedClockFix(uint32_t value);
void seedClockFree();

// Holds the clock fixed at `value` for its own life and gives back the mode it found:
// a tool that renders to measure a song gets the same figures whatever the clock does.
class SeedClockHold {
 public:
  explicit SeedClockHold(uint32_t value);
  ~SeedClockHold();
  SeedClockHold(const SeedClockHold&) = delete;
  SeedClockHold& operator=(const SeedClockHold&) = delete;

 private:
  bool wasFixed_;
  uint32_t oldValue_;
};
