#include "synth/dc_blocker.h"

#include "synth/numeric.h"

namespace orl::synth {

void dcBlockerClear(DcBlocker& dc) { dc = DcBlocker{}; }

void dcBlockerRender(DcBlocker& dc, const float* in, float* out, int n, float pole) {
  // The state lives in locals: out may alias nothing of dc, but the compiler cannot
  // know that, and a round trip through memory per sample would lengthen the chain.
  float xL = dc.xL, yL = dc.yL, xR = dc.xR, yR = dc.yR;
  for (int i = 0; i < n; ++i) {
    const float xl = in[2 * i];
    const float xr = in[2 * i + 1];
    out[2 * i] = dcBlockerStep(xL, yL, xl, pole);
    out[2 * i + 1] = dcBlockerStep(xR, yR, xr, pole);
  }
  dc = DcBlocker{xL, yL, xR, yR};
}

void dcBlockerRenderMono(DcBlocker& dc, float* buffer, int n, float pole) {
  float xL = dc.xL, yL = dc.yL;
  for (int i = 0; i < n; ++i) buffer[i] = dcBlockerStep(xL, yL, buffer[i], pole);
  dc.xL = xL;
  dc.yL = yL;
}

}  // namespace orl::synth
