#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstddef>
#include <iterator>
#include <memory>
#include <vector>

#include "tests/support/rate_fixture.h"
#include "synth/channel.h"
#include "tests/effects/effects_fixture.h"

using namespace orl::synth;

namespace {

class ChannelTest : public EffectsTest {
 protected:
  Channel& ch(int c = 0) { return s().channels[c]; }
  VoiceLanes lanes() { return VoiceLanes{&s().laneKernels, scratch_.get()}; }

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
    channelRender(ch(c), s().channelBuffer, channelBuses(s()), n, rate44100(), lanes());
  }

  std::vector<float> mainOut(int n = 128) { return {s().mainBus, s().mainBus + 2 * n}; }

 private:
  std::unique_ptr<LaneScratch> scratch_ = std::make_unique<LaneScratch>();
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
    channelRender(ch(c), s().channelBuffer, channelBuses(s()), 128, rate44100(), lanes());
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

namespace {

// A channel's copy with chorus lines of its own, for running the same input twice.
struct ChannelCopy {
  std::unique_ptr<Channel> ch;
  std::vector<float> left, right;
};

ChannelCopy copyOf(const Channel& c) {
  ChannelCopy copy{std::make_unique<Channel>(c), std::vector<float>(c.chorus.lineL, c.chorus.lineL + kChorusLength),
                   std::vector<float>(c.chorus.lineR, c.chorus.lineR + kChorusLength)};
  copy.ch->chorus.lineL = copy.left.data();
  copy.ch->chorus.lineR = copy.right.data();
  return copy;
}

// The chain's stages one after the other over the whole block, in the channel's order.
void stagesOneByOne(Channel& c, float* io, int n) {
  const float pole = rate44100().dcPole;
  auto chorus = [&] {
    if (c.chorus.wet == 0.0f) return;
    modDelayPrepare(c.chorus);
    modDelayRenderGuarded(c.chorus, io, n);
  };
  dcBlockerRender(c.dcIn, io, io, n, pole);
  compressorRender(c.compressor, io, n);
  lowShelfRender(c.lowShelf, io, n);
  if (c.fxOrder == 0) {
    distortionRenderStereo(c.distortion, io, n);
    dcBlockerRender(c.dcOut, io, io, n, pole);
    chorus();
  } else {
    chorus();
    distortionRenderStereo(c.distortion, io, n);
    dcBlockerRender(c.dcOut, io, io, n, pole);
  }
}

struct ChainCase {
  const char* name;
  float fxOrder, bassBoost, distortionMode, compressorMode, compressorStereo, chorusAmount;
};

// Every kind of stage: shaper, crusher, decimator and filter distortions, each
// compressor detector and bypass, shelf and chorus on and off, both orders.
const ChainCase kChainCases[] = {
    {"everything off", 0, 0, 0, 0, 0, 64},
    {"overdrive, peak linked, shelf", 0, 90, 1, 1, 0, 64},
    {"clip, RMS linked, chorus first", 1, 0, 2, 2, 0, 100},
    {"bit crusher, peak per side, chorus last", 0, 40, 3, 1, 1, 20},
    {"decimator, RMS per side, chorus first", 1, 127, 4, 2, 1, 110},
    {"low-pass filter, RMS linked, chorus", 0, 60, 5, 2, 0, 90},
    {"ladder filter, peak per side, chorus first", 1, 0, 10, 1, 1, 30},
};

void setChain(Channel& c, const ChainCase& k, std::vector<float> p) {
  p[kChFxOrder] = k.fxOrder;
  p[kChBassBoost] = k.bassBoost;
  p[kChDistortionMode] = k.distortionMode;
  p[kChDistortionDrive] = 60;
  p[kChDistortionParam1] = 100;
  p[kChDistortionParam2] = 70;
  p[kChCompressorMode] = k.compressorMode;
  p[kChCompressorStereo] = k.compressorStereo;
  p[kChCompressorThreshold] = 50;
  p[kChCompressorRatio] = 110;
  p[kChCompressorLookahead] = 2;
  p[kChCompressorAttack] = 50;
  p[kChChorusAmount] = k.chorusAmount;
  p[kChChorusFeedback] = 100;
  p[kChChorusDepth] = 60;
  p[kChChorusDelayLeft] = 2;
  p[kChChorusDelayRight] = 3;
  channelSet(c, p.data(), rate44100());
}

}  // namespace

// The chain in one pass (or, for the filter distortions, stage by stage with the
// filters in lanes) gives the bits of its stages one after the other, and leaves the
// same state.
TEST_F(ChannelTest, ChainGivesTheBitsOfItsStagesOneByOne) {
  for (const ChainCase& k : kChainCases) {
    wire(s());
    setChain(ch(0), k, neutralChannel());
    ChannelCopy reference = copyOf(ch(0));
    for (int f = 0; f < 24; ++f) {
      const int n = f % 5 == 0 ? 7 : 128;
      std::vector<float> io = noise(n, 3.0f, 300u + static_cast<unsigned>(f));
      for (float& v : io) v += 0.2f;
      std::vector<float> expected = io;
      channelEffects(ch(0), io.data(), n, rate44100(), lanes());
      stagesOneByOne(*reference.ch, expected.data(), n);
      ASSERT_EQ(std::memcmp(io.data(), expected.data(), sizeof(float) * io.size()), 0) << k.name << ", block " << f;
    }
    const Channel& a = ch(0);
    const Channel& b = *reference.ch;
    EXPECT_EQ(std::memcmp(&a.dcIn, &b.dcIn, sizeof a.dcIn), 0) << k.name;
    EXPECT_EQ(std::memcmp(&a.dcOut, &b.dcOut, sizeof a.dcOut), 0) << k.name;
    EXPECT_EQ(std::memcmp(&a.lowShelf, &b.lowShelf, sizeof a.lowShelf), 0) << k.name;
    EXPECT_EQ(std::memcmp(&a.distortion, &b.distortion, sizeof a.distortion), 0) << k.name;
    EXPECT_EQ(a.chorus.writePos, b.chorus.writePos) << k.name;
    EXPECT_EQ(a.chorus.lfoPhase, b.chorus.lfoPhase) << k.name;
    EXPECT_EQ(std::memcmp(&a.compressor, &b.compressor, offsetof(Compressor, lookaheadLine)), 0) << k.name;
  }
}

// Channels rendered together, filter distortions and others mixed, give each the bits
// of its own chain.
TEST_F(ChannelTest, ChannelsTogetherGiveTheBitsOfEachAlone) {
  const int count = static_cast<int>(std::size(kChainCases));
  const auto scratch = std::make_unique<LaneScratch>();
  std::vector<ChannelCopy> alone;
  Channel* together[std::size(kChainCases)];
  for (int c = 0; c < count; ++c) {
    setChain(ch(c), kChainCases[c], neutralChannel());
    alone.push_back(copyOf(ch(c)));
    together[c] = &ch(c);
  }
  for (int f = 0; f < 16; ++f) {
    const int n = f % 5 == 0 ? 7 : 128;
    std::vector<std::vector<float>> io, expected;
    float* buffers[std::size(kChainCases)];
    for (int c = 0; c < count; ++c) {
      io.push_back(noise(n, 2.0f, 50u * static_cast<unsigned>(c) + static_cast<unsigned>(f)));
      expected.push_back(io.back());
    }
    for (int c = 0; c < count; ++c) buffers[c] = io[c].data();
    channelsEffects(together, buffers, count, n, rate44100(), VoiceLanes{&s().laneKernels, scratch.get()});
    for (int c = 0; c < count; ++c) {
      channelEffects(*alone[c].ch, expected[c].data(), n, rate44100(), lanes());
      ASSERT_EQ(std::memcmp(io[c].data(), expected[c].data(), sizeof(float) * io[c].size()), 0)
          << kChainCases[c].name << ", block " << f;
    }
  }
}
