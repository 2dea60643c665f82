// Cost of one Frame start (parameter evaluation with routes, voice ticks, channel
// settings, speech tick, then the Frame render) with N active voices spread over the
// 16 channels, and of interpreting a dense event stream that steals voices.
// "audio_s_per_s" is how many seconds of audio at 44.1 kHz one core renders per second.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "synth/engine.h"
#include "synth/params.h"
#include "synth/seed_clock.h"
#include "tools/songlib/song.h"

using namespace orl::synth;

namespace {

// One patch, sixteen voices, routes like the song's: velocity to the amplitude
// envelope, controller 7 to the volume, an LFO and the key to the filter.
std::vector<uint8_t> benchBank() {
  PatchDesc p = defaultPatch();
  p.maxPolyphony = 16;
  p.routes = {{kSrcVelocity, 127, kEnv1Amplify}, {kSrcController7, 127, 59 + kChVolume},
              {kSrcLfo1, 80, kFilter1Cutoff}, {kSrcKey, 72, kFilter1Cutoff}};
  std::vector<uint8_t> bank = {4, 0, 0, 0};
  bank.insert(bank.end(), p.voice.begin(), p.voice.end());
  bank.insert(bank.end(), p.channel.begin(), p.channel.end());
  bank.push_back(p.maxPolyphony);
  bank.push_back(static_cast<uint8_t>(p.routes.size()));
  for (const ModRouteDesc& r : p.routes) bank.insert(bank.end(), {r.source, r.amount, r.destination});
  return bank;
}

void BM_FrameStart(benchmark::State& state) {
  const int voices = static_cast<int>(state.range(0));
  const std::vector<uint8_t> bank = benchBank();
  auto engine = std::make_unique<EngineState>();
  engineInit(engine.get(), bank.data(), 44100, fixedSeed(1));
  const std::array<uint8_t, 23> globals = defaultGlobals();
  engineSetGlobals(engine.get(), globals.data());
  for (int v = 0; v < voices; ++v) {
    const uint8_t events[] = {static_cast<uint8_t>(0x90 | (v % kChannelCount)), static_cast<uint8_t>(36 + v), 100, 0xFD};
    engineProcessEvents(engine.get(), events);
  }
  EngineNumericMode mode;
  for (auto _ : state) {
    // Keep the chosen number of voices sounding whatever their envelopes do.
    for (int v = 0; v < voices; ++v) engine->voiceChannel[v] = v % kChannelCount;
    startFrame(*engine);
    benchmark::DoNotOptimize(engine->mainBus[0]);
  }
  const double frames = static_cast<double>(state.iterations());
  state.counters["audio_s_per_s"] =
      benchmark::Counter(frames * engine->rate.frameSize / 44100.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FrameStart)->Arg(0)->Arg(1)->Arg(8)->Arg(16)->Arg(32)->Arg(64);

void BM_ProcessEventsWithStealing(benchmark::State& state) {
  const std::vector<uint8_t> bank = benchBank();
  auto engine = std::make_unique<EngineState>();
  engineInit(engine.get(), bank.data(), 44100, fixedSeed(1));
  // 64 note-ons over four channels fill every voice; further notes steal.
  std::vector<uint8_t> stream;
  for (int i = 0; i < 64; ++i) {
    stream.insert(stream.end(), {static_cast<uint8_t>(0x90 | (i % 4)), static_cast<uint8_t>(30 + i), 100});
  }
  stream.push_back(0xFD);
  for (auto _ : state) {
    engineProcessEvents(engine.get(), stream.data());
    benchmark::DoNotOptimize(engine->noteOnCounter);
  }
  state.counters["notes_per_s"] =
      benchmark::Counter(64.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ProcessEventsWithStealing);

}  // namespace
