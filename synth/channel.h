// Channel: the per-channel effects chain, run in place on channelBuffer once per
// Frame: aux returns, input DC blocker, compressor, 150 Hz low shelf, then
// distortion / output DC blocker / chorus in one of two orders, then the sends.
#pragma once

#include <cstdint>

#include "synth/compressor.h"
#include "synth/dc_blocker.h"
#include "synth/filter.h"
#include "synth/moddelay.h"
#include "synth/params.h"
#include "synth/voice_lanes.h"

namespace orl::synth {

struct LowShelf {
  int32_t enabled;
  float a1;
  float a2;
  float b0;
  float b1;
  float b2;
  float x1L;
  float x1R;
  float x2L;
  float x2R;
  float y1L;
  float y1R;
  float y2L;
  float y2R;
};

struct Channel {
  float mainGain;
  float reverbSend;
  float delaySend;
  float auxSendA;
  float auxSendB;
  float auxReturnA;
  float auxReturnB;
  int32_t fxOrder;
  DcBlocker dcIn;
  LowShelf lowShelf;
  DistortionStage distortion;
  DcBlocker dcOut;
  ModDelay chorus;
  Compressor compressor;
};

// The Frame's shared buses that a channel chain reads and adds into: the stereo aux
// buses, the mono reverb and delay sends, the stereo main bus.
struct ChannelBuses {
  float* auxA;
  float* auxB;
  float* reverb;
  float* delay;
  float* main;
};

void channelInit(Channel& ch);
void channelSet(Channel& ch, const float* p, const RateConstants& rate);
// channelSet where previous holds the values of the channel's last set (null: none):
// blocks whose values have not changed keep their settings.
void channelSetChanged(Channel& ch, const float* p, const float* previous, const RateConstants& rate);
// Runs the chain in place on io (n stereo frames: the channel's voices on entry, the
// post-chain signal before the main gain on return) and adds the sends into buses.
// lanes: the kernels and scratch a distortion filter's two sides run in.
void channelRender(Channel& ch, float* io, const ChannelBuses& buses, int n, const RateConstants& rate,
                   const VoiceLanes& lanes);
// channelRender in its three steps: the aux returns into io; the effects in place;
// the sends and the main mix from io. A channel without returns needs nothing of
// the other channels until its sends.
void channelReturns(const Channel& ch, float* io, const ChannelBuses& buses, int n);
void channelEffects(Channel& ch, float* io, int n, const RateConstants& rate, const VoiceLanes& lanes);
void channelSends(const Channel& ch, const float* io, const ChannelBuses& buses, int n);
// channelEffects for count channels at once (ch[k] on io[k]). A chain runs sample by
// sample, its stages' recursions overlapping; the channels whose distortion is a
// filter go stage by stage together instead, their filters and DC blockers side by
// side in vector lanes. Each channel gets its chain in its own order, bit for bit.
void channelsEffects(Channel* const* ch, float* const* io, int count, int n, const RateConstants& rate,
                     const VoiceLanes& lanes);

void lowShelfSet(LowShelf& s, float p, const RateConstants& rate);
void lowShelfRender(LowShelf& s, float* buffer, int n);

}  // namespace orl::synth
