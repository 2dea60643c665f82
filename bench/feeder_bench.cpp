// Playback's CPU shares while playing the built-in song, through the sound output as
// the player plays it (render-ahead thread and real-time feeder) on the test device:
// the card's play cursor moves 928 frames (21 ms, the feeder's period) at a time, and
// the next step waits until the render-ahead thread has caught up, as it does in real
// time. Each thread's CPU clock is read in the source's callbacks, which run on it.
//   realtime_share_mean_pct: the feeder's CPU time over the song's duration;
//   realtime_share_max_pct: the feeder's worst fill (CPU between two fills) over 21 ms;
//   ahead_share_mean_pct: the render-ahead thread's CPU time over the song's duration;
//   feeder_rendered_pct: frames the feeder had to render itself (it never should).
// All in percent of one core.
#include <benchmark/benchmark.h>
#include <time.h>

#include <atomic>
#include <memory>
#include <thread>

#include "output/sound_output.h"
#include "platform/audio_test_device.h"
#include "player/player_object.h"
#include "song/embedded_song.h"
#include "synth/seed_clock.h"

using namespace orl::synth;

namespace {

constexpr uint32_t kStepBytes = 4 * 928;

double threadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// One thread's CPU clock as its callbacks see it: the first and last reading, and the
// longest stretch between two calls that end.
struct ThreadClock {
  std::atomic<double> first{-1.0};
  std::atomic<double> last{0.0};
  std::atomic<double> worst{0.0};
  void enter() {
    const double now = threadCpuSeconds();
    if (first.load() < 0.0) first = last = now;
  }
  void leave() {
    const double now = threadCpuSeconds();
    if (now - last.load() > worst.load()) worst = now - last.load();
    last = now;
  }
  double spent() const { return first.load() < 0.0 ? 0.0 : last.load() - first.load(); }
};

struct Measured {
  Player* player;
  ThreadClock feeder;
  ThreadClock ahead;
  std::atomic<uint64_t> feederFrames{0};
};

SoundSource measuredSource(Measured& m) {
  return SoundSource{
      [](void* c, float* buffer, uint32_t frames) {
        auto& m = *static_cast<Measured*>(c);
        m.ahead.enter();
        const bool rendered = m.player->renderAhead(buffer, frames);
        m.ahead.leave();
        return rendered;
      },
      [](void* c, float* buffer, uint32_t frames) {
        auto& m = *static_cast<Measured*>(c);
        m.feeder.enter();
        m.player->finishAhead(buffer, frames);
        m.feeder.leave();
      },
      [](void* c, float* buffer, uint32_t frames) {
        auto& m = *static_cast<Measured*>(c);
        m.feeder.enter();
        m.player->renderBlock(buffer, frames, false);
        if (m.player->isPlaying()) m.feederFrames += frames;
        m.feeder.leave();
      },
      &m};
}

void BM_PlaybackCpuShares(benchmark::State& state) {
  std::unique_ptr<Player> player(new Player());
  player->fixSeed(1);
  if (!player->open(kEmbeddedSong, kEmbeddedSongSize, 44100)) {
    state.SkipWithError(player->transport.error);
    return;
  }
  audioTestInstall();
  Measured m;
  m.player = player.get();
  player->transport.exclusive = soundOutputExclusive;
  player->transport.atCopy = soundOutputAtCopy;
  if (!soundOutputInitAhead(measuredSource(m), nullptr)) {
    audioTestRemove();
    state.SkipWithError("the sound output did not start on the test device");
    return;
  }
  uint64_t played = 0;
  for (auto _ : state) {
    player->playFrom(0);
    uint32_t cursor = 0;
    for (; player->isPlaying(); played += kStepBytes / 4) {
      const uint32_t unlocks = audioTestCounts().unlocks;
      cursor = (cursor + kStepBytes) % kRingBytes;
      audioTestSetCursor(cursor);
      soundOutputWake();
      audioTestWaitForUnlocks(unlocks + 1, 5000);
      while (player->isPlaying() && soundOutputAheadFrames() <= kRenderAheadFrames - kRenderAheadPiece) {
        std::this_thread::yield();
      }
    }
  }
  soundOutputClose();
  audioTestRemove();
  player->transport.exclusive = nullptr;
  player->transport.atCopy = nullptr;
  const double seconds = static_cast<double>(played) / 44100.0;
  state.counters["realtime_share_mean_pct"] = 100.0 * m.feeder.spent() / seconds;
  state.counters["realtime_share_max_pct"] = 100.0 * m.feeder.worst.load() / (928.0 / 44100.0);
  state.counters["ahead_share_mean_pct"] = 100.0 * m.ahead.spent() / seconds;
  state.counters["feeder_rendered_pct"] =
      100.0 * static_cast<double>(m.feederFrames.load()) / static_cast<double>(played);
}
BENCHMARK(BM_PlaybackCpuShares)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
