// Parameter evaluation with the modulation routes: a voice's 59 or a channel's 29
// parameters from the patch of the channel's program (0..128 scale), plus the patch's
// routes one after the other, each sum clamped to 0..128; the result goes to
// voiceSetParameters or channelSet.
#pragma once

#include <cstdint>

namespace orl::synth {

struct EngineState;
struct Voice;

// What a route may read of a voice: its velocity, note, envelope and LFO outputs.
struct VoiceSources {
  float velocity;
  int32_t note;
  float env1;
  float env2;
  float lfo1;
  float lfo2;
};

VoiceSources voiceSources(const Voice& v);
void evaluateVoiceParams(EngineState& s, int voice);
// The channel's routes read its latest voice (channelLastVoice) as it is now;
// evaluateChannelParamsFrom takes that voice's sources as they were at a Frame the
// voices have already moved past (voices rendered ahead).
void evaluateChannelParams(EngineState& s, int channel);
void evaluateChannelParamsFrom(EngineState& s, int channel, const VoiceSources& u);
// A modulated sum clamped to 0..128: sign bit set (also -0.0, -inf) gives 0; above
// 128 (also +inf, NaN with a clear sign) gives 128.
float clampParameter(float x);

}  // namespace orl::synth
