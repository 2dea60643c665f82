#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "tests/support/rate_fixture.h"
#include "synth/channel.h"
#include "tests/effects/effects_fixture.h"

using namespace orl::synth;

namespace {

class ChannelTest : public EffectsTest {
 protected:
  Channel& ch(int c = 0) { return s().channels[c]; }

  void clearBuses() {
    std::memset(s().mainBus, 0, sizeof s().mainBus);
    std::memset(s().reverbBus, 0, sizeof s().reverbBus);
    std::memset(s().delayBus, 0, sizeof s().delayBus);
    std::memset(s().auxBusA, 0, sizeof s().auxBusA);
    std::memset(s().auxBusB, 0, sizeof s().auxBusB);
  }

  // One Frame of n stereo frames through channel c: buses cleared, input loaded.
  void renderFrame(int c, const float* input, int n = 128) {
    clearBuses();
    std::memcpy(s().channelBuffer, input, sizeof(float) * 2 * n);
    channelRender(ch(c), s().channelBuffer, detectorBuffer(s()), channelBuses(s()), n, rate44100());
  }

  std::vector<float> mainOut(int n = 128) { return {s().mainBus, s().mainBus + 2 * n}; }
};

TEST_F(ChannelTest, SetConvertsGainsAndSends) {
  std::vector<float> p = neutralChannel();
  p[kChVolume] = 64;
  p[kChAuxReturnA] = 32;
  p[kChAuxReturnB] = 128;
  p[kChAuxSendA] = 64;
  p[kChAuxSendB] = 0;
  p[kChReverbSend] = 128;
  p[kChDelaySend] = 32;
  p[kChFxOrder] = 1;
  channelSet(ch(), p.data(), rate44100());
  EXPECT_EQ(ch().mainGain, 0.5f * 0.6f);
  EXPECT_EQ(ch().auxReturnA, 0.25f);
  EXPECT_EQ(ch().auxReturnB, 1.0f);
  EXPECT_EQ(ch().auxSendA, 0.5f * 0.6f);
  EXPECT_EQ(ch().auxSendB, 0.0f);
  EXPECT_EQ(ch().reverbSend, 1.0f * 0.6f * (0.5f * 0.6f));  // scaled by the volume
  EXPECT_EQ(ch().delaySend, 0.25f * 0.6f * (0.5f * 0.6f));
  EXPECT_EQ(ch().fxOrder, 1);
  EXPECT_EQ(ch().chorus.wet, 0.0f);
  EXPECT_EQ(ch().compressor.mode, 5);
  EXPECT_EQ(ch().lowShelf.enabled, 0);
}

// Volume 0 silences the main mix and the volume-scaled sends, while the aux sends
// still carry the full chain output; reverb and delay get the plain sum of both sides.
TEST_F(ChannelTest, SendsAndVolume) {
  for (float volume : {0.0f, 128.0f}) {
    std::vector<float> p = neutralChannel();
    p[kChVolume] = volume;
    p[kChReverbSend] = 64;
    p[kChDelaySend] = 128;
    p[kChAuxSendA] = 128;
    p[kChAuxSendB] = 32;
    channelSet(ch(), p.data(), rate44100());
    const std::vector<float> in = noise(128, 0.5f, 1);
    renderFrame(0, in.data());
    const float* out = s().channelBuffer;
    for (int i = 0; i < 128; ++i) {
      const float sum = out[2 * i] + out[2 * i + 1];
      EXPECT_EQ(s().reverbBus[i], 0.0f + sum * ch().reverbSend);
      EXPECT_EQ(s().delayBus[i], 0.0f + sum * ch().delaySend);
      for (int side = 0; side < 2; ++side) {
        EXPECT_EQ(s().auxBusA[2 * i + side], 0.0f + out[2 * i + side] * 0.6f);
        EXPECT_EQ(s().auxBusB[2 * i + side], 0.0f + out[2 * i + side] * (0.25f * 0.6f));
        EXPECT_EQ(s().mainBus[2 * i + side], 0.0f + out[2 * i + side] * ch().mainGain);
      }
    }
    if (volume == 0.0f) {
      EXPECT_TRUE(std::all_of(s().mainBus, s().mainBus + 256, [](float v) { return v == 0.0f; }));
      EXPECT_TRUE(std::all_of(s().reverbBus, s().reverbBus + 128, [](float v) { return v == 0.0f; }));
      EXPECT_TRUE(std::all_of(s().delayBus, s().delayBus + 128, [](float v) { return v == 0.0f; }));
      EXPECT_NE(s().auxBusA[0], 0.0f);
    }
  }
}

// Returns add the aux buses into the chain input; a return of 0 adds nothing.
TEST_F(ChannelTest, AuxReturnsFeedTheChainInput) {
  std::vector<float> p = neutralChannel();
  p[kChAuxReturnA] = 64;
  channelSet(ch(1), p.data(), rate44100());
  p[kChAuxReturnA] = 0;
  channelSet(ch(2), p.data(), rate44100());
  const std::vector<float> bus = noise(128, 0.5f, 2);
  const std::vector<float> zero(256, 0.0f);

  for (int c : {1, 2}) {
    clearBuses();
    std::copy(bus.begin(), bus.end(), s().auxBusA);
    std::copy(zero.begin(), zero.end(), s().channelBuffer);
    channelRender(ch(c), s().channelBuffer, detectorBuffer(s()), channelBuses(s()), 128, rate44100());
    // The input DC blocker passes the first sample of a fresh chain unchanged.
    EXPECT_EQ(s().channelBuffer[0], c == 1 ? bus[0] * 0.5f : 0.0f);
    EXPECT_EQ(s().channelBuffer[1], c == 1 ? bus[1] * 0.5f : 0.0f);
  }
}

// Amount 64 makes wet exactly 0: the chorus is skipped, its lines, position and LFO
// stand still, and once it is switched back on the old line contents come out.
TEST_F(ChannelTest, ChorusOffFreezesLinesAndTheyComeBack) {
  std::vector<float> on = neutralChannel();
  on[kChChorusAmount] = 0;  // fully wet, inverted
  on[kChChorusDelayLeft] = 128;
  on[kChChorusDelayRight] = 128;  // 1024 samples, longer than a Frame
  std::vector<float> off = on;
  off[kChChorusAmount] = 64;

  std::vector<std::vector<float>> heard(2);
  for (int c : {0, 1}) {
    channelSet(ch(c), on.data(), rate44100());
    for (int f = 0; f < 12; ++f) renderFrame(c, noise(128, 0.5f, 100 + f).data());
    if (c == 0) {
      channelSet(ch(c), off.data(), rate44100());
      const ModDelay before = ch(c).chorus;
      const std::vector<float> lines(s().channelDelayLines[c][0], s().channelDelayLines[c][0] + 2 * kChorusLength);
      for (int f = 0; f < 5; ++f) renderFrame(c, noise(128, 0.5f, 200 + f).data());
      EXPECT_EQ(ch(c).chorus.writePos, before.writePos);
      EXPECT_EQ(ch(c).chorus.lfoPhase, before.lfoPhase);
      EXPECT_TRUE(std::equal(lines.begin(), lines.end(), s().channelDelayLines[c][0]));
      channelSet(ch(c), on.data(), rate44100());
    }
    const std::vector<float> zero(256, 0.0f);
    renderFrame(c, zero.data());
    heard[c] = mainOut();
  }
  // Channel 0 paused in between, channel 1 did not: both replay the same lines.
  EXPECT_EQ(heard[0], heard[1]);
  EXPECT_TRUE(std::any_of(heard[0].begin(), heard[0].end(), [](float v) { return v != 0.0f; }));
}

TEST_F(ChannelTest, ChorusOffPassesTheChainUnchanged) {
  std::vector<float> p = neutralChannel();
  channelSet(ch(0), p.data(), rate44100());
  p[kChChorusAmount] = 0;
  channelSet(ch(1), p.data(), rate44100());
  p[kChChorusAmount] = 64;
  p[kChChorusFeedback] = 127;
  p[kChChorusDepth] = 127;
  channelSet(ch(1), p.data(), rate44100());  // chorus settings with wet 0 have no effect
  const std::vector<float> in = noise(128, 0.5f, 3);
  renderFrame(0, in.data());
  const std::vector<float> a = mainOut();
  renderFrame(1, in.data());
  EXPECT_EQ(mainOut(), a);
}

// With distortion and chorus both active the two orders sound different; in both,
// the output DC blocker follows the distortion, so an offset it adds is removed.
TEST_F(ChannelTest, EffectOrderMattersAndDcOutFollowsDistortion) {
  std::vector<float> p = neutralChannel();
  p[kChDistortionMode] = 2;  // Clip
  p[kChDistortionDrive] = 64;
  p[kChDistortionParam1] = 128;
  p[kChDistortionParam2] = 96;  // input offset: the clipped signal carries DC
  p[kChChorusAmount] = 100;
  p[kChChorusFeedback] = 90;
  p[kChChorusDepth] = 40;
  p[kChChorusDelayLeft] = 3;
  p[kChChorusDelayRight] = 5;
  p[kChFxOrder] = 0;
  channelSet(ch(0), p.data(), rate44100());
  p[kChFxOrder] = 1;
  channelSet(ch(1), p.data(), rate44100());

  double mean[2] = {0, 0};
  bool differ = false;
  const int frames = 400;
  for (int f = 0; f < frames; ++f) {
    const std::vector<float> in = noise(128, 0.3f, 1000 + f);
    renderFrame(0, in.data());
    const std::vector<float> a = mainOut();
    renderFrame(1, in.data());
    const std::vector<float> b = mainOut();
    differ = differ || a != b;
    if (f >= frames / 2) {
      for (int i = 0; i < 256; ++i) {
        mean[0] += a[i];
        mean[1] += b[i];
      }
    }
  }
  EXPECT_TRUE(differ);
  const double count = 256.0 * frames / 2;
  EXPECT_LT(std::fabs(mean[0] / count), 0.01);
  EXPECT_LT(std::fabs(mean[1] / count), 0.01);
}

// Bass boost 0 leaves the shelf out; p = 64 doubles DC (+6 dB), p = 127 gives
// 2^(127/64). The shelf filters x + g, so DC settles at A^2 (x + g).
TEST_F(ChannelTest, LowShelfBoostsDc) {
  LowShelf& shelf = ch().lowShelf;
  lowShelfSet(shelf, 0.0f, rate44100());
  std::vector<float> buf = noise(128, 0.5f, 4);
  const std::vector<float> in = buf;
  lowShelfRender(shelf, buf.data(), 128);
  EXPECT_EQ(buf, in);

  struct Case {
    float p, gain;
  } cases[] = {{64, 2.0f}, {127, std::exp2(127.0f / 64.0f)}, {32, std::sqrt(2.0f)}};
  for (const Case& c : cases) {
    shelf = LowShelf{};
    lowShelfSet(shelf, c.p, rate44100());
    EXPECT_EQ(shelf.enabled, roundToInt(c.p));
    std::vector<float> dc(2 * 128, 0.25f);
    for (int f = 0; f < 200; ++f) {
      std::fill(dc.begin(), dc.end(), 0.25f);
      lowShelfRender(shelf, dc.data(), 128);
    }
    // Single-precision coefficients of a 150 Hz biquad put DC within 0.1 % of A^2.
    EXPECT_NEAR(dc[254] / (0.25f + kGuard), c.gain, 1e-3f * c.gain) << c.p;
    EXPECT_NEAR(dc[255] / (0.25f + kGuard), c.gain, 1e-3f * c.gain) << c.p;
  }
}

// A shelf switched off keeps coefficients and memory, and resumes from them.
TEST_F(ChannelTest, LowShelfOffKeepsItsState) {
  LowShelf& shelf = ch().lowShelf;
  lowShelfSet(shelf, 90.0f, rate44100());
  std::vector<float> buf = noise(128, 0.5f, 5);
  lowShelfRender(shelf, buf.data(), 128);
  const LowShelf before = shelf;
  lowShelfSet(shelf, 0.2f, rate44100());
  buf = noise(128, 0.5f, 6);
  lowShelfRender(shelf, buf.data(), 128);
  EXPECT_EQ(std::memcmp(&before.a1, &shelf.a1, sizeof(LowShelf) - sizeof(int32_t)), 0);
}

// The stereo DC blocker: y = x - x_prev + dcPole * y_prev, with magnitudes below
// about 2^-42 flushed to 0 by the guard.
TEST_F(ChannelTest, DcBlockerRemovesOffsetAndFlushesTinyValues) {
  DcBlocker dc{};
  std::vector<float> buf(2 * 128, 0.5f);
  dcBlockerRender(dc, buf.data(), buf.data(), 128, rate44100().dcPole);
  EXPECT_EQ(buf[0], 0.5f);
  EXPECT_EQ(buf[2], rate44100().dcPole * 0.5f);
  for (int f = 0; f < 200; ++f) {
    std::fill(buf.begin(), buf.end(), 0.5f);
    dcBlockerRender(dc, buf.data(), buf.data(), 128, rate44100().dcPole);
  }
  // The rounding of R * y - x_prev near 0.5 leaves a residue of a few 1e-6.
  EXPECT_LT(std::fabs(buf[254]), 1e-5f);
  EXPECT_LT(std::fabs(buf[255]), 1e-5f);

  DcBlocker tiny{};
  const float in[4] = {1e-14f, -1e-14f, 1e-14f, -1e-14f};
  float out[4];
  dcBlockerRender(tiny, in, out, 2, rate44100().dcPole);
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(out[1], 0.0f);
  dcBlockerClear(dc);
  EXPECT_EQ(dc.xL, 0.0f);
  EXPECT_EQ(dc.yR, 0.0f);
}

}  // namespace
