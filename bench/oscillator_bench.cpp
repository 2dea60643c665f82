// Oscillator render cost per mode, in samples per second, one Frame per call.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

#include "tests/support/rate_fixture.h"
#include "synth/engine.h"
#include "synth/envelope.h"
#include "synth/oscillator.h"

using namespace orl::synth;

namespace {

// Times an oscillator filling 128-sample blocks, and an envelope and LFO advanced together by one
// tick. Each benchmark prepares its state once, outside the timed loop, and carries it from
// iteration to iteration. The measured cost is therefore that of state already in motion, without
// set-up.
void BM_OscillatorRender(benchmark::State& state) {
  auto engine = std::make_unique<EngineState>();
  for (int i = 0; i < 2 * kMaxFrameSize; ++i) {
    engine->auxBusA[i] = 0.3f * std::sin(0.01f * i);
    engine->auxBusB[i] = 0.2f * std::cos(0.02f * i);
  }
  Oscillator osc{};
  oscillatorReset(osc, 0);
  osc.basePitch = 69;
  const float q[6] = {static_cast<float>(state.range(0)), static_cast<float>(state.range(1)), 64, 70, 40, 100};
  oscillatorSet(osc, q, rate44100());
  float buffer[128];
  for (int i = 0; i < 128; ++i) buffer[i] = 0.5f * std::sin(0.05f * i);
  for (auto _ : state) {
    oscillatorRender(osc, buffer, AuxBuses{engine->auxBusA, engine->auxBusB}, 128);
    benchmark::DoNotOptimize(buffer);
    benchmark::ClobberMemory();
    // Keep FM's modulator and the ring products in range.
    for (float& b : buffer) b = b > 1.0f || b < -1.0f ? 0.5f : b;
  }
  state.SetItemsProcessed(state.iterations() * 128);
}
// Nine runs: modes 1 to 7 with ring 0, then modes 1 and 5 again with ring 1.
BENCHMARK(BM_OscillatorRender)
    ->ArgNames({"mode", "ring"})
    ->ArgsProduct({{1, 2, 3, 4, 5, 6, 7}, {0}})
    ->Args({1, 1})
    ->Args({5, 1});

void BM_EnvelopeAndLfoTick(benchmark::State& state) {
  Envelope env{};
  envelopeReset(env);
  const float qe[6] = {20, 64, 80, 50, 64, 128};
  envelopeSet(env, qe);
  Lfo lfo{};
  lfoInit(lfo, kFreeSeed);
  const float ql[7] = {static_cast<float>(state.range(0)), 0, 0, 90, 0, 2, 64};
  lfoSet(lfo, ql);
  int tick = 0;
  for (auto _ : state) {
    // The flag repeats every 1024 ticks: true while the low ten bits are below 900, false for the
    // other 124, so both envelope paths are timed.
    envelopeTick(env, (++tick & 1023) < 900);
    lfoTick(lfo);
    benchmark::DoNotOptimize(env.output);
    benchmark::DoNotOptimize(lfo.output);
  }
  // One item is one envelope tick plus one LFO tick.
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EnvelopeAndLfoTick)->ArgName("lfoMode")->DenseRange(0, 4);

}  // namespace
