#include "synth/dc_blocker.h"

#include "synth/numeric.h"

namespace orl::synth {

void dcBlockerClear(DcBlocker& dc) { dc = DcBlocker{}; }

// Adding and subtracting the guard zeroes magnitudes below about 2^-42, so the
// recursion never lingers in denormal numbers.
void dcBlockerRender(DcBlocker& dc, const float* in, float* out, int n, float pole) {
  // The state lives in locals: out may alias nothing of dc, but the compiler cannot
  // know that, and a round trip through memory per sample would lengthen the chain.
  const float r = pole;
  float xL = dc.xL, yL = dc.yL, xR = dc.xR, yR = dc.yR;
  for (int i = 0; i < n; ++i) {
    const float xl = in[2 * i];
    const float xr = in[2 * i + 1];
    yL = ((r * yL - xL) + xl + kGuard) - kGuard;
    yR = ((r * yR - xR) + xr + kGuard) - kGuard;
    xL = xl;
    xR = xr;
    out[2 * i] = yL;
    out[2 * i + 1] = yR;
  }
  dc = DcBlocker{xL, yL, xR, yR};
}

void dcBlockerRenderMono(DcBlocker& dc, float* buffer, int n, float pole) {
  const float r = pole;
  float xL = dc.xL, yL = dc.yL;
  for (int i = 0; i < n; ++i) {
    const float x = buffer[i];
    yL = ((r * yL - xL) + x + kGuard) - kGuard;
    xL = x;
    buffer[i] = yL;
  }
  dc.xL = xL;
  dc.yL = yL;
}

}  // namespace orl::synth
