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
