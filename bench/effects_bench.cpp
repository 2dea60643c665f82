// Cost of the mix path per second of audio at 44.1 kHz: one channel's effects chain
// with every block active (and, as a baseline, with every block skipped), and the
// global stage (reverb, delay, master DC blocker, master filter, master compressor).
// "audio_s_per_s" is how many seconds of audio one core renders per second.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "tests/support/rate_fixture.h"
#include "synth/engine.h"
#include "synth/params.h"

using namespace orl::synth;

namespace {

constexpr int kFrame = 128;
// Rounded up: 44100 / 128 is 344.5, so 345 blocks, or 44160 frames, stand for one second.
constexpr int kFramesPerSecond = (44100 + kFrame - 1) / kFrame;

// Prepares by hand only what the mix path needs, without loading a bank. The chorus and delay work
// on lines stored in the EngineState itself, so they are linked up before modDelayClear, and the
// state must outlive every render.
std::unique_ptr<EngineState> makeState() {
  std::unique_ptr<EngineState> s(new EngineState());
  for (int c = 0; c < kChannelCount; ++c) {
    s->channels[c].chorus.lineL = s->channelDelayLines[c][0];
    s->channels[c].chorus.lineR = s->channelDelayLines[c][1];
    // Length minus one works as an index mask only while the length is a power of two.
    s->channels[c].chorus.mask = kChorusLength - 1;
    channelInit(s->channels[c]);
  }
  reverbInit(s->reverb);
  s->globalDelay.lineL = s->globalDelayLines[0];
  s->globalDelay.lineR = s->globalDelayLines[1];
  s->globalDelay.mask = kGlobalDelayLength - 1;
  modDelayClear(s->globalDelay);
  compressorInit(s->masterCompressor);
  dcBlockerClear(s->masterDcBlocker);
  return s;
}

// The fixed seed gives the same samples on each run, so timings compare like with like.
std::vector<float> noise(int count, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
  std::vector<float> v(count);
  for (float& x : v) x = dist(rng);
  return v;
}

std::vector<float> activeChannel() {
  std::vector<float> p(kChannelParamCount, 0.0f);
  p[kChVolume] = 100;
  p[kChAuxReturnA] = 20;
  p[kChAuxReturnB] = 20;
  p[kChAuxSendA] = 30;
  p[kChAuxSendB] = 30;
  p[kChReverbSend] = 40;
  p[kChDelaySend] = 40;
  p[kChFxOrder] = 0;
  p[kChBassBoost] = 64;
  p[kChDistortionMode] = 1;  // Overdrive
  p[kChDistortionDrive] = 48;
  p[kChDistortionParam1] = 100;
  p[kChDistortionParam2] = 64;
  p[kChChorusAmount] = 90;
  p[kChChorusFeedback] = 80;
  p[kChChorusDelayLeft] = 20;
  p[kChChorusDelayRight] = 24;
  p[kChChorusRate] = 60;
  p[kChChorusDepth] = 30;
  p[kChChorusPhase] = 96;
  p[kChCompressorMode] = 2;  // RMS
  p[kChCompressorStereo] = 1;
  p[kChCompressorAutoGain] = 1;
  p[kChCompressorLookahead] = 5;
  p[kChCompressorThreshold] = 64;
  p[kChCompressorRatio] = 64;
  p[kChCompressorAttack] = 40;
  p[kChCompressorRelease] = 60;
  p[kChCompressorOutputGain] = 64;
  return p;
}

// Shared by both channel benchmarks, so their figures differ only through the parameter vector.
// One iteration renders 345 blocks.
void runChannel(benchmark::State& state, const std::vector<float>& params) {
  auto s = makeState();
  const std::vector<float> input = noise(2 * kFrame * 16, 1);
  const std::vector<float> aux = noise(2 * kFrame, 2);
  Channel& ch = s->channels[0];
  const auto scratch = std::make_unique<LaneScratch>();
  const VoiceLanes lanes{&s->laneKernels, scratch.get()};
  int block = 0;
  for (auto _ : state) {
    for (int f = 0; f < kFramesPerSecond; ++f) {
      // The buses are refilled before each block, so nothing a render leaves in them feeds the
      // next one. The copies are part of the measured time.
      std::memcpy(s->auxBusA, aux.data(), sizeof(float) * 2 * kFrame);
      std::memcpy(s->auxBusB, aux.data(), sizeof(float) * 2 * kFrame);
      // Cycles through 16 stereo pieces of 256 floats: block 17 gives 17 & 15 = 1 and so starts at
      // float 256.
      std::memcpy(s->channelBuffer, input.data() + 2 * kFrame * (block++ & 15), sizeof(float) * 2 * kFrame);
      // Parameters are applied anew for every block, so their evaluation is counted in the cost
      // too.
      channelSet(ch, params.data(), rate44100());
      channelRender(ch, s->channelBuffer, channelBuses(*s), kFrame, rate44100(), lanes);
    }
    benchmark::DoNotOptimize(s->mainBus[0]);
  }
  // The library multiplies the 1.0 by the iterations and divides by the measured time: 100
  // iterations in 2 s report 50.
  state.counters["audio_s_per_s"] = benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_ChannelChainAllActive(benchmark::State& state) { runChannel(state, activeChannel()); }
BENCHMARK(BM_ChannelChainAllActive)->Unit(benchmark::kMillisecond);

// The baseline sets only the volume and the chorus amount; the other parameters stay 0.
void BM_ChannelChainAllSkipped(benchmark::State& state) {
  std::vector<float> p(kChannelParamCount, 0.0f);
  p[kChVolume] = 100;
  p[kChChorusAmount] = 64;
  runChannel(state, p);
}
BENCHMARK(BM_ChannelChainAllSkipped)->Unit(benchmark::kMillisecond);

// The reverb alone: one second of the send bus into the main bus.
void BM_Reverb(benchmark::State& state) {
  auto s = makeState();
  uint8_t g[kGlobalParamsBytes] = {};
  // Only the first four global bytes are set here; the rest of g stays 0.
  const uint8_t values[] = {100, 40, 20, 100};
  std::memcpy(g, values, sizeof values);
  engineSetGlobals(s.get(), g);
  // The send bus is mono, so a piece is 128 floats, half of what a stereo channel block takes.
  const std::vector<float> input = noise(kFrame * 16, 3);
  int block = 0;
  for (auto _ : state) {
    for (int f = 0; f < kFramesPerSecond; ++f) {
      reverbRender(s->reverb, input.data() + kFrame * (block++ & 15), s->mainBus, kFrame);
    }
    benchmark::DoNotOptimize(s->mainBus[0]);
  }
  state.counters["audio_s_per_s"] = benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Reverb)->Unit(benchmark::kMillisecond);

void BM_GlobalStage(benchmark::State& state) {
  auto s = makeState();
  uint8_t g[kGlobalParamsBytes] = {};
  const uint8_t values[] = {100, 40, 20, 100, 90, 90, 60, 80, 64, 10, 80, 0, 120, 2, 1, 1, 5, 64, 64, 40, 60, 64, 0};
  // Copies the full size of g, so the list above must have at least kGlobalParamsBytes entries or
  // this reads past its end.
  std::memcpy(g, values, sizeof g);
  engineSetGlobals(s.get(), g);
  const std::vector<float> input = noise(4 * kFrame * 16, 3);
  int block = 0;
  for (auto _ : state) {
    for (int f = 0; f < kFramesPerSecond; ++f) {
      // Each piece holds 512 floats: 256 for the stereo main bus, then 128 each for the mono
      // reverb and delay sends.
      const float* in = input.data() + 4 * kFrame * (block++ & 15);
      std::memcpy(s->mainBus, in, sizeof(float) * 2 * kFrame);
      std::memcpy(s->reverbBus, in + 2 * kFrame, sizeof(float) * kFrame);
      std::memcpy(s->delayBus, in + 3 * kFrame, sizeof(float) * kFrame);
      // Order matters: reverb and delay render into the main bus first, so that the DC blocker,
      // filter and compressor, which work on that bus in place, process their output as well.
      reverbRender(s->reverb, s->reverbBus, s->mainBus, kFrame);
      globalDelayRender(s->globalDelay, s->delayBus, s->mainBus, kFrame);
      dcBlockerRender(s->masterDcBlocker, s->mainBus, s->mainBus, kFrame, rate44100().dcPole);
      masterFilterRender(s->masterFilter, s->mainBus, s->mainBus, kFrame);
      compressorRender(s->masterCompressor, s->mainBus, kFrame);
    }
    benchmark::DoNotOptimize(s->mainBus[0]);
  }
  state.counters["audio_s_per_s"] = benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_GlobalStage)->Unit(benchmark::kMillisecond);

}  // namespace
