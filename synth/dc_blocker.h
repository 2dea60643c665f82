// One-pole DC blocker: y = x - x_prev + dcPole * y_prev, corner near 20 Hz.
//
// Four floats: previous input and output of the left side, then of the right side.
// The mono form (the last stage of every voice) uses xL and yL only; the stereo form
// runs at every channel's input and output and on the main bus.
#pragma once

#include "synth/numeric.h"

namespace orl::synth {

struct DcBlocker {
  float xL;
  float yL;
  float xR;
  float yR;
};

void dcBlockerClear(DcBlocker& dc);
// One sample of one side, x and y its previous input and output: returns the new y.
// Adding and subtracting the guard zeroes magnitudes below about 2^-42, so the
// recursion never lingers in denormal numbers.
inline float dcBlockerStep(float& x, float& y, float in, float pole) {
  y = ((pole * y - x) + in + kGuard) - kGuard;
  x = in;
  return y;
}
// Both sides at once: x, y and in hold (left, right, left, right), pole is in all lanes.
__attribute__((always_inline)) inline Float4 dcBlockerStep(Float4& x, Float4& y, Float4 in, Float4 pole) {
  y = ((pole * y - x) + in + kGuard) - kGuard;
  x = in;
  return y;
}
// n interleaved stereo frames; in and out may be the same buffer.
void dcBlockerRender(DcBlocker& dc, const float* in, float* out, int n, float pole);
// n mono samples in place.
void dcBlockerRenderMono(DcBlocker& dc, float* buffer, int n, float pole);

}  // namespace orl::synth
