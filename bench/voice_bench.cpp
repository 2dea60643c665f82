// Cost of one voice's Frame: parameter conversion, tick and render of 128 samples
// at 44.1 kHz, by oscillator mode (all three oscillators in that mode) and by filter
// mode (both filters in that mode, serial). Reported as samples per second; the
// real-time budget is 44,100 x 64 voices.

#include <benchmark/benchmark.h>

#include <array>
#include <memory>

#include "tests/support/rate_fixture.h"
#include "synth/engine.h"
#include "synth/params.h"

using namespace orl::synth;

namespace {

struct VoiceBench {
  std::unique_ptr<EngineState> state{new EngineState()};
  std::array<float, kVoiceParamCount> params{};
  Voice* voice;

  VoiceBench() {
    engineInit(state.get(), nullptr, 44100, kFreeSeed);
    voice = &state->voices[0];
    for (const ParamInfo& info : voiceParamTable()) params[info.index] = info.defaultValue;
    params[kEnv1SustainTime] = 64;  // the note holds for the whole run
  }

  void start() {
    voiceSetParameters(*voice, params.data(), rate44100());
    voiceNoteOn(*voice, 60, 100, rate44100());
  }

  void run(benchmark::State& st) {
    const int n = rate44100().frameSize;
    for (auto _ : st) {
      voiceSetParameters(*voice, params.data(), rate44100());
      voiceTick(*voice, rate44100());
      voiceRender(*voice, voiceBuffer1(*state), voiceBuffer2(*state), AuxBuses{state->auxBusA, state->auxBusB},
                  state->channelBuffer, n, rate44100(), testLanes());
      benchmark::DoNotOptimize(state->channelBuffer[0]);
      benchmark::ClobberMemory();
    }
    st.SetItemsProcessed(st.iterations() * n);
    st.counters["samples/s"] = benchmark::Counter(static_cast<double>(st.iterations() * n), benchmark::Counter::kIsRate);
  }
};

void BM_VoiceOscillatorMode(benchmark::State& st) {
  VoiceBench b;
  const float mode = static_cast<float>(st.range(0));
  for (int k = 0; k < 3; ++k) {
    b.params[kOsc1Mode + 6 * k] = mode;
    b.params[kOsc1Level + 6 * k] = 64;
  }
  b.start();
  b.run(st);
}
BENCHMARK(BM_VoiceOscillatorMode)->DenseRange(0, 7)->ArgName("osc");

void BM_VoiceFilterMode(benchmark::State& st) {
  VoiceBench b;
  const float mode = static_cast<float>(st.range(0));
  b.params[kFilterRouting] = 1;
  b.params[kFilter1Mode] = mode;
  b.params[kFilter1Cutoff] = 90;
  b.params[kFilter1Resonance] = 60;
  b.params[kFilter2Mode] = mode;
  b.params[kFilter2Cutoff] = 70;
  b.params[kFilter2Resonance] = 30;
  b.start();
  b.run(st);
}
BENCHMARK(BM_VoiceFilterMode)->DenseRange(0, 7)->ArgName("filter");

void BM_VoiceDistortionMode(benchmark::State& st) {
  VoiceBench b;
  b.params[kDistortionMode] = static_cast<float>(st.range(0));
  b.params[kDistortionDrive] = 64;
  b.params[kDistortionParam1] = 80;
  b.params[kDistortionParam2] = 40;
  b.start();
  b.run(st);
}
BENCHMARK(BM_VoiceDistortionMode)->DenseRange(0, 11)->ArgName("distortion");

}  // namespace
