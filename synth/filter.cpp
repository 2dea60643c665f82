#include "synth/filter.h"

// Not yet built: silent stubs behind the final names.
void filterReset(Filter& f) { f.stride = 1; }
void filterSet(Filter&, const float*) {}
void filterRender(Filter&, const float*, float*, int) {}
void distortionReset(DistortionStage&) {}
void distortionSet(DistortionStage&, const float*) {}
void distortionRenderMono(DistortionStage&, float*, int) {}
void distortionRenderStereo(DistortionStage&, float*, int) {}
float atanApprox(float x) { return x; }
