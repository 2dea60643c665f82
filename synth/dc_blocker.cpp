#include "synth/dc_blocker.h"

#include "synth/numeric.h"
#include "synth/rate.h"

void dcBlockerClear(DcBlocker& dc) { dc = DcBlocker{}; }

// Adding and subtracting the guard zeroes magnitudes below about 2^-42, so the
// recursion never lingers in denormal numbers.
void dcBlockerRender(DcBlocker& dc, const float* in, float* out, int n) {
  const float r = gRate.dcPole;
  for (int i = 0; i < n; ++i) {
    const float xl = in[2 * i];
    const float xr = in[2 * i + 1];
    const float yl = ((r * dc.yL - dc.xL) + xl + kGuard) - kGuard;
    const float yr = ((r * dc.yR - dc.xR) + xr + kGuard) - kGuard;
    dc.xL = xl;
    dc.yL = yl;
    dc.xR = xr;
    dc.yR = yr;
    out[2 * i] = yl;
    out[2 * i + 1] = yr;
  }
}

void dcBlockerRenderMono(DcBlocker& dc, float* buffer, int n) {
  const float r = gRate.dcPole;
  for (int i = 0; i < n; ++i) {
    const float x = buffer[i];
    const float y = ((r * dc.yL - dc.xL) + x + kGuard) - kGuard;
    dc.xL = x;
    dc.yL = y;
    buffer[i] = y;
  }
}
