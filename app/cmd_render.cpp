// `orlundfey render`: the song into a 16-bit stereo WAV file, exactly as the window's
// Render Wave button does, optionally also as raw float32 frames before conversion.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "app/commands.h"
#include "app/song_source.h"
#include "player/player_object.h"
#include "synth/seed_clock.h"
#include "synth/worker_pool.h"

namespace {

constexpr const char* kDefaultOutput = "Vastmerel - Orlundfey.wav";

using Clock = std::chrono::steady_clock;

// The progress callback is a plain function: its state lives here.
struct ProgressBar {
  Clock::time_point start;
  Clock::time_point lastDraw;
  double songSeconds = 0.0;
  bool drawn = false;
} gBar;

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

std::string clockText(double seconds) {
  char text[32];
  const int whole = static_cast<int>(seconds);
  std::snprintf(text, sizeof text, "%d:%02d", whole / 60, whole % 60);
  return text;
}

int drawProgress(float fraction) {
  const Clock::time_point now = Clock::now();
  if (gBar.drawn && now - gBar.lastDraw < std::chrono::milliseconds(100) && fraction < 1.0f) return 0;
  gBar.lastDraw = now;
  gBar.drawn = true;
  const double shown = fraction < 0.0f ? 0.0 : fraction > 1.0f ? 1.0 : fraction;
  const double elapsed = secondsSince(gBar.start);
  constexpr int kWidth = 30;
  const int filled = static_cast<int>(shown * kWidth);
  std::string bar(static_cast<size_t>(filled), '#');
  bar.append(static_cast<size_t>(kWidth - filled), '.');
  char speed[32] = "";
  if (elapsed > 0.05) std::snprintf(speed, sizeof speed, "  %.1fx real time", shown * gBar.songSeconds / elapsed);
  std::fprintf(stderr, "\r[%s] %3d%%  %s%s\033[K", bar.c_str(), static_cast<int>(shown * 100.0),
               clockText(elapsed).c_str(), speed);
  std::fflush(stderr);
  return 0;
}

}  // namespace

void addRenderCommand(CLI::App& app) {
  CLI::App* cmd = app.add_subcommand(
      "render",
      "Render the song into a 16-bit stereo 44100 Hz WAV file, as fast as the machine allows.\n"
      "The file ends at the song's last event, like the window's Render Wave. An existing\n"
      "file is replaced only when the new one is complete; on any error nothing is left behind.");
  struct Options {
    std::string song;
    std::string output = kDefaultOutput;
    std::string floatOutput;
    uint32_t seed = 0;
    int threads = 0;  // 0: one per core
  };
  auto o = std::make_shared<Options>();
  cmd->add_option("--song", o->song, "Song image file to render instead of the built-in song")->type_name("FILE");
  cmd->add_option("-o,--output", o->output, "WAV file to write")->type_name("FILE")->capture_default_str();
  auto* seed = cmd->add_option("--seed", o->seed,
                               "Fix the clock that seeds sample-and-hold LFOs to S, so that renders repeat "
                               "exactly (by default it runs free and every render differs slightly)");
  seed->type_name("S");
  cmd->add_option("--float", o->floatOutput,
                  "Also write the same frames as raw little-endian float32 interleaved stereo, before the "
                  "conversion to 16 bits")
      ->type_name("FILE");
  cmd->add_option("--threads", o->threads,
                  "Render with N threads (default: one per core, at most 8); the output is the same for any N")
      ->type_name("N")
      ->check(CLI::Range(1, 64));
  cmd->callback([o, seed] {
    if (!o->floatOutput.empty() && o->floatOutput == o->output) {
      std::fprintf(stderr, "orlundfey render: --float and --output name the same file '%s'\n", o->output.c_str());
      throw CLI::RuntimeError(2);
    }
    if (seed->count() > 0) seedClockFix(o->seed);
    SongSource source;
    auto player = openSongOrThrow(o->song, "render", source);
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    workerPoolSetThreads(o->threads > 0 ? o->threads : cores < 1 ? 1 : cores > 8 ? 8 : cores);

    const bool terminal = isatty(STDERR_FILENO) != 0;
    gBar = ProgressBar{};
    gBar.start = Clock::now();
    gBar.songSeconds = player->lengthSamples / 44100.0;
    const bool ok = player->renderToWave(o->output.c_str(), terminal ? drawProgress : nullptr,
                                         o->floatOutput.empty() ? nullptr : o->floatOutput.c_str());
    const double elapsed = secondsSince(gBar.start);
    if (gBar.drawn) std::fputs("\r\033[K", stderr);
    if (!ok) {
      std::fprintf(stderr, "orlundfey render: %s\n", player->error);
      throw CLI::RuntimeError(1);
    }
    const double seconds = player->lengthSamples / 44100.0;
    const int minutes = static_cast<int>(seconds / 60);
    std::fprintf(stderr, "Wrote '%s': %d:%06.3f (%u frames) in %.2f s, %.1fx real time\n", o->output.c_str(), minutes,
                 seconds - 60.0 * minutes, player->lengthSamples, elapsed, elapsed > 0 ? seconds / elapsed : 0.0);
    if (!o->floatOutput.empty()) std::fprintf(stderr, "Wrote '%s': raw float32 stereo\n", o->floatOutput.c_str());
  });
}
