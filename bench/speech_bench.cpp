// Cost of the speech voice per second of audio at 44.1 kHz: speechRender alone, and
// with the once-per-Frame speechTick that designs the coefficients.
#include <benchmark/benchmark.h>

#include <vector>

#include "synth/speech.h"

using namespace orl::synth;

namespace {

constexpr int kRate = 44100;
constexpr int kFrame = 128;
constexpr int kFramesPerSecond = (kRate + kFrame - 1) / kFrame;

struct SpeakingVoice {
  SpeakingVoice() : buffer(2 * kFrame) {
    speechSetSampleRate(sv, kRate);
    speechInit(sv);
    sv.texts[1] = "hEH2lOWsh iy 3ae zh";
    speechControl(sv, 4, 1);
    speechControl(sv, 4, 64);  // one Frame per step: a new design every Frame
  }
  void fillSawtooth() {
    for (int i = 0; i < kFrame; ++i) {
      phase += 110.0f / kRate;
      if (phase >= 1.0f) phase -= 1.0f;
      buffer[2 * i] = 2.0f * phase - 1.0f;
      buffer[2 * i + 1] = buffer[2 * i];
    }
  }
  SpeechVoice sv{};
  std::vector<float> buffer;
  float phase = 0.0f;
};

void BM_SpeechRenderOneSecond(benchmark::State& state) {
  SpeakingVoice v;
  speechTick(v.sv);  // the per-sample work does not depend on the values being ramped
  for (auto _ : state) {
    for (int f = 0; f < kFramesPerSecond; ++f) {
      v.fillSawtooth();
      speechRender(v.sv, v.buffer.data(), kFrame);
    }
    benchmark::DoNotOptimize(v.buffer.data());
  }
  state.SetItemsProcessed(state.iterations() * kFramesPerSecond * kFrame);
}
BENCHMARK(BM_SpeechRenderOneSecond)->Unit(benchmark::kMillisecond);

void BM_SpeechTickAndRenderOneSecond(benchmark::State& state) {
  SpeakingVoice v;
  for (auto _ : state) {
    for (int f = 0; f < kFramesPerSecond; ++f) {
      speechTick(v.sv);
      v.fillSawtooth();
      speechRender(v.sv, v.buffer.data(), kFrame);
    }
    benchmark::DoNotOptimize(v.buffer.data());
  }
  state.SetItemsProcessed(state.iterations() * kFramesPerSecond * kFrame);
}
BENCHMARK(BM_SpeechTickAndRenderOneSecond)->Unit(benchmark::kMillisecond);

}  // namespace
