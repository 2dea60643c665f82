// Offline render of a whole song, as the WAV export does it (into /dev/null, so the
// disk does not count). Reports the speed as a multiple of real time and the process's
// peak resident memory. The built-in song always runs; a song image file named in
// ORL_BENCH_SONG runs as well.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "player/player_object.h"
#include "song/embedded_song.h"
#include "synth/seed_clock.h"

using namespace orl::synth;

namespace {

double peakResidentKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss);
}

void renderSong(benchmark::State& state, const uint8_t* image, size_t size) {
  std::unique_ptr<Player> player(new Player());
  player->fixSeed(1);
  if (!player->open(image, size, 44100)) {
    state.SkipWithError(player->transport.error);
    return;
  }
  const double songSeconds = player->transport.lengthSamples / 44100.0;
  for (auto _ : state) {
    if (!player->renderToWave("/dev/null", nullptr)) {
      state.SkipWithError(player->transport.error);
      return;
    }
  }
  // Song seconds rendered per second of wall time: the multiple of real time.
  state.counters["realtime_x"] =
      benchmark::Counter(songSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["song_s"] = songSeconds;
  state.counters["peak_rss_KiB"] = peakResidentKiB();
}

void BM_RenderBuiltInSong(benchmark::State& state) { renderSong(state, kEmbeddedSong, kEmbeddedSongSize); }
BENCHMARK(BM_RenderBuiltInSong)->Unit(benchmark::kMillisecond)->UseRealTime();

// The file's bytes live for the whole run: the player reads them in place.
std::vector<uint8_t>& songFileBytes() {
  static std::vector<uint8_t> bytes;
  return bytes;
}

void BM_RenderSongFile(benchmark::State& state) {
  renderSong(state, songFileBytes().data(), songFileBytes().size());
}

const bool kSongFileRegistered = [] {
  const char* path = std::getenv("ORL_BENCH_SONG");
  if (path == nullptr || *path == 0) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "ORL_BENCH_SONG: cannot read '%s'\n", path);
    return false;
  }
  songFileBytes().assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  benchmark::RegisterBenchmark(("BM_RenderSongFile/" + std::string(path)).c_str(), BM_RenderSongFile)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  return true;
}();

}  // namespace
