// The feeder's CPU share while playing the built-in song: the song rendered through
// Player::renderBlock in the pieces the sound output's feeder asks for (one wake every
// 21 ms, 926 frames at 44.1 kHz), timing each piece on the thread's CPU clock.
// cpu_share_mean is the CPU time over the song's duration; cpu_share_max the worst
// piece's CPU time over its 21 ms; both in percent of one core.
#include <benchmark/benchmark.h>
#include <time.h>

#include <memory>
#include <vector>

#include "player/player_object.h"
#include "song/embedded_song.h"
#include "synth/seed_clock.h"

using namespace orl::synth;

namespace {

constexpr uint32_t kWakeFrames = 44100 * 21 / 1000;

double threadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

void BM_FeederCpuShare(benchmark::State& state) {
  std::unique_ptr<Player> player(new Player());
  player->fixSeed(1);
  if (!player->open(kEmbeddedSong, kEmbeddedSongSize, 44100)) {
    state.SkipWithError(player->transport.error);
    return;
  }
  std::vector<float> block(2 * kWakeFrames);
  double total = 0.0;
  double worst = 0.0;
  for (auto _ : state) {
    player->playFrom(0);
    for (uint32_t done = 0; done < player->transport.lengthSamples; done += kWakeFrames) {
      const double start = threadCpuSeconds();
      player->renderBlock(block.data(), kWakeFrames, false);
      const double spent = threadCpuSeconds() - start;
      total += spent;
      if (spent > worst) worst = spent;
    }
  }
  const double songSeconds = static_cast<double>(player->transport.lengthSamples) / 44100.0;
  state.counters["cpu_share_mean_pct"] = 100.0 * total / (songSeconds * static_cast<double>(state.iterations()));
  state.counters["cpu_share_max_pct"] = 100.0 * worst / (kWakeFrames / 44100.0);
}
BENCHMARK(BM_FeederCpuShare)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
