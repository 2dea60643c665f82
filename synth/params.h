// The parameter tables are the library's public ones; the synthesizer's code names
// them as its own.
#pragma once

#include "orlundfey/params.h"

namespace orl::synth {
using namespace orl;
}  // namespace orl::synth
