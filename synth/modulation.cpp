// Patch parameters and the modulation routes.
//
// At every Frame start, and for a new note, a voice's 59 parameters (patch bytes
// 0..58) or a channel's 29 parameters (bytes 59..87) are copied from the patch of the
// channel's program as floats on the 0..128 scale, the patch's routes add source x
// (amount - 64) / 64 one after the other, each sum clamped to 0..128 at once, and the
// result goes to voiceSetParameters or channelSet. Nothing carries over from one
// evaluation to the next. Routes read the bank in place; sources 12..255 are key
// tracking, destinations 88..255 do nothing.
#include "synth/modulation.h"

#include <cstring>

#include "synth/engine.h"
#include "synth/patch_bank.h"

namespace orl::synth {

namespace {

constexpr uint32_t kSignBit = 0x80000000u;
constexpr uint32_t kBits128 = 0x43000000u;  // 128.0f

const uint8_t* channelPatch(const EngineState& s, int channel) {
  return patchOf(s.patchBank, s.channelControls[channel].program);
}

float sourceValue(const EngineState& s, uint8_t source, const VoiceSources& u, int channel) {
  if (source == kSrcVelocity) return u.velocity;
  if (source <= kSrcController7) return static_cast<float>(s.channelControls[channel].controllers[source - 1]);
  switch (source) {
    case kSrcEnv1: return u.env1;
    case kSrcEnv2: return u.env2;
    case kSrcLfo1: return u.lfo1;
    case kSrcLfo2: return u.lfo2;
    default: return static_cast<float>(u.note - 48) * 2.0f;
  }
}

float contribution(const EngineState& s, const uint8_t* route, const VoiceSources& u, int channel) {
  const float factor = static_cast<float>(static_cast<int>(route[1]) - 64) * 0.0078125f * 2.0f;
  return sourceValue(s, route[0], u, channel) * factor;
}

}  // namespace

// Compared as bit patterns, so NaN and the signed zero fall on a bound too.
float clampParameter(float x) {
  const uint32_t bits = floatBits(x);
  if (bits & kSignBit) return 0.0f;
  if (bits > kBits128) return 128.0f;
  return x;
}

void evaluateVoiceParams(EngineState& s, int v) {
  const int c = s.voiceChannel[v];
  if (c < 0 || s.patchBank == nullptr) return;
  const uint8_t* patch = channelPatch(s, c);
  float values[kVoiceParamCount];
  for (int i = 0; i < kVoiceParamCount; ++i) values[i] = static_cast<float>(patch[i]);
  const int routeCount = patch[kPatchRouteCountByte];
  const uint8_t* route = patch + kPatchHeaderBytes;
  const VoiceSources sources = voiceSources(s.voices[v]);
  for (int r = 0; r < routeCount; ++r, route += 3) {
    const int destination = route[2];
    if (destination >= kPatchVoiceBytes) continue;
    values[destination] = clampParameter(values[destination] + contribution(s, route, sources, c));
  }
  // The last values tell which blocks need their set operations again.
  voiceSetChangedParameters(s.voices[v], values, s.voiceValuesSet[v] ? s.voiceParamValues[v] : nullptr, s.rate);
  std::memcpy(s.voiceParamValues[v], values, sizeof values);
  s.voiceValuesSet[v] = 1;
}

VoiceSources voiceSources(const Voice& v) {
  return VoiceSources{v.velocity, v.note, v.env[0].output, v.env[1].output, v.lfo[0].output, v.lfo[1].output};
}

void evaluateChannelParams(EngineState& s, int c) {
  // The channel's latest voice, as it is now, even if freed or moved since.
  evaluateChannelParamsFrom(s, c, voiceSources(s.voices[s.channelLastVoice[c]]));
}

void evaluateChannelParamsFrom(EngineState& s, int c, const VoiceSources& u) {
  // Without a bank there is nothing to evaluate.
  if (s.patchBank == nullptr) return;
  const uint8_t* patch = channelPatch(s, c);
  float values[kChannelParamCount];
  for (int i = 0; i < kChannelParamCount; ++i) values[i] = static_cast<float>(patch[kPatchVoiceBytes + i]);
  const int routeCount = patch[kPatchRouteCountByte];
  const uint8_t* route = patch + kPatchHeaderBytes;
  for (int r = 0; r < routeCount; ++r, route += 3) {
    const int destination = route[2] - kPatchVoiceBytes;
    if (destination < 0 || destination >= kChannelParamCount) continue;
    values[destination] = clampParameter(values[destination] + contribution(s, route, u, c));
  }
  channelSetChanged(s.channels[c], values, s.channelValuesSet[c] ? s.channelParamValues[c] : nullptr, s.rate);
  std::memcpy(s.channelParamValues[c], values, sizeof values);
  s.channelValuesSet[c] = 1;
}

}  // namespace orl::synth
