// Parameter evaluation with the modulation routes: a voice's 59 or a channel's 29
// parameters from the patch of the channel's program (0..128 scale), plus the patch's
// routes one after the other, each sum clamped to 0..128; the result goes to
// voiceSetParameters or channelSet.
#pragma once

struct EngineState;

void evaluateVoiceParams(EngineState& s, int voice);
void evaluateChannelParams(EngineState& s, int channel);
// A modulated sum clamped to 0..128: sign bit set (also -0.0, -inf) gives 0; above
// 128 (also +inf, NaN with a clear sign) gives 128.
float clampParameter(float x);
