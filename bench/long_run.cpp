// Long-run check: the song the program carries, rendered many times in a row in one
// process with a fixed sample-and-hold seed. Every render must give the same samples
// (hash), memory must stay flat (peak resident size after the first render against
// after the last), and the engine must not slow down as its recursive filters decay
// towards denormal numbers (render speed of the last runs against the first; each
// run also renders ten seconds of the tail after the last event, where a filter
// without its guard constant would sink into denormals).
//
// The speed of a run is its time against that of a fresh player rendering the same
// right after it: a shared machine's speed drifts by half within a minute (another
// guest on the host), which the pair shares and the ratio cancels. The first three
// and the last three runs get their fresh twin, which must also hash the same.
//
//   orl_longrun [runs]   (default 20; exit status 1 when a check fails)
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "player/player_object.h"
#include "song/embedded_song.h"
#include "synth/seed_clock.h"

using namespace orl::synth;

namespace {

constexpr uint32_t kRate = 44100;
constexpr uint32_t kBlockFrames = 1024;
constexpr uint32_t kTailFrames = 10 * kRate;
constexpr double kMaxSlowdown = 1.5;     // the last three runs' pace against the first three's
constexpr long kMaxGrowthKiB = 1024;     // peak resident size, last run against the first

struct Run {
  uint64_t hash;
  double songSeconds;  // wall time of the song
  double tailSeconds;  // wall time of the tail
  long maxRssKiB;  // peak resident size after the run (and its fresh twin)
  uint64_t nonFinite;
};

uint64_t fnv1a(uint64_t h, const void* data, size_t bytes) {
  const auto* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < bytes; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
  return h;
}

long maxRssKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

double seconds(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

Run renderOnce(Player& p, std::vector<float>& block) {
  Run run{0xcbf29ce484222325ull, 0, 0, 0, 0};
  auto take = [&](uint32_t n) {
    p.renderBlock(block.data(), n, false);
    run.hash = fnv1a(run.hash, block.data(), 2 * sizeof(float) * n);
    for (uint32_t i = 0; i < 2 * n; ++i) run.nonFinite += !std::isfinite(block[i]);
  };
  auto start = std::chrono::steady_clock::now();
  p.playFrom(0);
  while (p.isPlaying()) take(kBlockFrames);
  run.songSeconds = seconds(start);
  start = std::chrono::steady_clock::now();
  for (uint32_t done = 0; done < kTailFrames; done += kBlockFrames) take(kBlockFrames);
  run.tailSeconds = seconds(start);
  return run;
}

double median3(double a, double b, double c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); }

std::unique_ptr<Player> openSong() {
  auto player = std::make_unique<Player>();
  player->fixSeed(0x5eed);
  if (!player->open(kEmbeddedSong, kEmbeddedSongSize, kRate)) {
    std::fprintf(stderr, "orl_longrun: the built-in song: %s\n", player->transport.error);
    return nullptr;
  }
  return player;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 20;
  if (runs < 3) {
    std::fprintf(stderr, "usage: orl_longrun [runs >= 3]\n");
    return 2;
  }
  auto player = openSong();
  if (!player) return 1;
  const double audioSeconds = static_cast<double>(player->transport.lengthSamples) / kRate;
  std::vector<float> block(2 * kBlockFrames);
  std::vector<Run> results;
  // A run's time against its fresh twin's, song and tail, where it has one.
  std::vector<double> songPace(runs, 0.0), tailPace(runs, 0.0);
  bool twinsAgree = true;
  std::printf("long run: the built-in song (%.2f s of audio + %u s of tail), %d renders, seed 0x5eed\n",
              audioSeconds, kTailFrames / kRate, runs);
  std::printf("%4s  %-16s  %12s  %12s  %10s  %22s\n", "run", "hash", "song x rt", "tail x rt", "maxrss KiB",
              "time / fresh: song, tail");
  for (int i = 0; i < runs; ++i) {
    Run r = renderOnce(*player, block);
    if (i < 3 || i >= runs - 3) {
      auto fresh = openSong();
      if (!fresh) return 1;
      const Run twin = renderOnce(*fresh, block);
      twinsAgree &= twin.hash == r.hash;
      songPace[i] = r.songSeconds / twin.songSeconds;
      tailPace[i] = r.tailSeconds / twin.tailSeconds;
    }
    // After the twin, whose engine is part of every peak from the first run on.
    r.maxRssKiB = maxRssKiB();
    results.push_back(r);
    std::printf("%4d  %016llx  %12.1f  %12.1f  %10ld", i + 1, static_cast<unsigned long long>(r.hash),
                audioSeconds / r.songSeconds, (kTailFrames / double{kRate}) / r.tailSeconds, r.maxRssKiB);
    if (songPace[i] > 0.0) std::printf("  %16.2f  %4.2f", songPace[i], tailPace[i]);
    std::printf("%s\n", r.nonFinite ? "  (non-finite samples)" : "");
  }

  const Run& first = results.front();
  const Run& last = results.back();
  bool ok = true;
  const bool identical = twinsAgree && std::all_of(results.begin(), results.end(),
                                                   [&](const Run& r) { return r.hash == first.hash; });
  std::printf("output:  %s\n", identical ? "identical in every run" : "DIFFERS between runs");
  ok &= identical;
  if (first.nonFinite) {
    std::printf("samples: %llu non-finite per run\n", static_cast<unsigned long long>(first.nonFinite));
    ok = false;
  }
  const long growth = last.maxRssKiB - first.maxRssKiB;
  std::printf("memory:  peak resident %ld KiB after the first run, %ld KiB after the last (%+ld KiB)\n",
              first.maxRssKiB, last.maxRssKiB, growth);
  ok &= growth <= kMaxGrowthKiB;
  const size_t n = results.size();
  auto slowdown = [&](const std::vector<double>& pace) {
    return median3(pace[n - 3], pace[n - 2], pace[n - 1]) / median3(pace[0], pace[1], pace[2]);
  };
  const double songRatio = slowdown(songPace);
  const double tailRatio = slowdown(tailPace);
  std::printf("speed:   against a fresh player, the last runs take %.2fx the time of the first (song), %.2fx (tail)\n",
              songRatio, tailRatio);
  ok &= songRatio <= kMaxSlowdown && tailRatio <= kMaxSlowdown;
  std::printf("long run: %s\n", ok ? "PASS" : "FAIL");
  return ok ? 0 : 1;
}
