// `orlundfey play`: plays the song through the sound card from the command line,
// with a one-line position display refreshed in place. Ends with the song (the
// player stops once it no longer reports playing) or on Ctrl-C, which fades out
// over 150 ms first. Either way the ring's last lap, already rendered, is let out
// before the output closes, so the end is heard and not cut.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "app/commands.h"
#include "app/options.h"
#include "app/song_source.h"
#include "output/sound_output.h"
#include "platform/audio_device.h"
#include "player/player.h"
#include "shell/player_window.h"

namespace {

constexpr double kBytesPerMs = 176.4;       // 44100 frames of 4 bytes per second
constexpr auto kRefresh = std::chrono::milliseconds(50);

std::atomic<int> gInterrupts{0};
std::atomic<int> gLastSignal{0};

void onInterrupt(int sig) {
  gLastSignal.store(sig);
  gInterrupts.fetch_add(1);
#ifdef _WIN32
  std::signal(sig, &onInterrupt);  // the C runtime resets the handler before each call
#endif
}

void installInterruptHandler() {
#ifdef _WIN32
  std::signal(SIGINT, &onInterrupt);
  std::signal(SIGTERM, &onInterrupt);
#else
  struct sigaction sa {};
  sa.sa_handler = &onInterrupt;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old {};
    sigaction(sig, nullptr, &old);
    if (sig != SIGHUP || old.sa_handler != SIG_IGN) sigaction(sig, &sa, nullptr);  // nohup stays in force
  }
#endif
}

// A position as the user may write it back: "1:30.5", "0:07".
std::string positionText(int32_t ms) {
  char text[32];
  const int32_t s = ms / 1000;
  if (ms % 1000 != 0) {
    std::snprintf(text, sizeof text, "%d:%02d.%03d", s / 60, s % 60, ms % 1000);
  } else {
    std::snprintf(text, sizeof text, "%d:%02d", s / 60, s % 60);
  }
  return text;
}

std::string mmss(uint32_t ms) {
  char text[32];
  uint32_t s = ms / 1000;
  std::snprintf(text, sizeof text, "%02u:%02u", s / 60, s % 60);
  return text;
}

// Waits until what has been rendered so far is heard (one ring from now), or until
// the time runs out, or a further Ctrl-C asks not to wait.
void letTheRingPlayOut(int interruptsSeen) {
  const int64_t target = int64_t{soundOutputGetPosition()} + kRingBytes;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  while (soundOutputGetPosition() < target && std::chrono::steady_clock::now() < deadline &&
         gInterrupts.load() <= interruptsSeen)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

struct PlayOptions {
  std::string song;
  int32_t fromMs = 0;
  uint32_t seed = 0;
  uint32_t tailFrames = 0;
  bool dry = false;
};

void runPlay(const PlayOptions& options, bool seedGiven) {
  SongSource source;
  loadSongOrThrow(options.song, "play", source, options.dry);
  if (seedGiven) playerFixSeed(options.seed);

  const bool haveSound = playerInit(source.data, source.size, 0, nullptr);
  const std::string name = options.song.empty() ? source.name : "'" + options.song + "'";
  if (playerLastError()[0] != '\0') {
    soundOutputClose();
    std::fprintf(stderr, "orlundfey: play: cannot play %s: %s\n", name.c_str(), playerLastError());
    throw CLI::RuntimeError(2);
  }
  if (!haveSound) {
    const char* why = audioDeviceLastError();
    std::fprintf(stderr,
                 "orlundfey: play: no sound device to play on%s%s%s.\n"
                 "To hear the song, write it to a WAV file with `orlundfey render` and play that.\n",
                 why[0] ? " (" : "", why, why[0] ? ")" : "");
    throw CLI::RuntimeError(kExitNoDevice);
  }

  const uint32_t lengthMs = playerLengthMs();
  installInterruptHandler();
  soundOutputSetVolume(1.0f);
  // The song's first frame lands about one ring after what is heard now.
  const int64_t startPosition = int64_t{soundOutputGetPosition()} + kRingBytes;
  playerPlay(options.fromMs);
  if (!playerIsPlaying()) {
    soundOutputClose();
    std::fprintf(stderr, "orlundfey: play: --from %s is at or past the end of %s (%s)\n",
                 positionText(options.fromMs).c_str(), name.c_str(), mmss(lengthMs).c_str());
    throw CLI::RuntimeError(2);
  }

  const bool live = isatty(STDOUT_FILENO) != 0;
  std::printf("Playing %s from %s of %s. Ctrl-C stops.\n", name.c_str(), mmss(options.fromMs).c_str(),
              mmss(lengthMs).c_str());
  std::fflush(stdout);

  auto heardMs = [&] {
    int64_t bytes = soundOutputGetPosition() - startPosition;
    uint32_t ms = static_cast<uint32_t>(options.fromMs) + (bytes > 0 ? static_cast<uint32_t>(bytes / kBytesPerMs) : 0);
    return ms < lengthMs ? ms : lengthMs;
  };
  auto show = [&] {
    if (!live) return;
    std::printf("\r  %s / %s\033[K", mmss(heardMs()).c_str(), mmss(lengthMs).c_str());
    std::fflush(stdout);
  };

  bool interrupted = false;
  while (playerIsPlaying()) {
    if (gInterrupts.load() > 0) {
      interrupted = true;
      break;
    }
    show();
    std::this_thread::sleep_for(kRefresh);
  }

  if (interrupted) {
    const int seen = gInterrupts.load();
    playerStop(kStopFadeMs);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (playerIsPlaying() && std::chrono::steady_clock::now() < deadline && gInterrupts.load() <= seen)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    playerStop(0);
    letTheRingPlayOut(seen);
  } else {
    // The song has ended; the engine rings on for the tail, and what it rendered is in the ring.
    const auto tailEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.tailFrames * 10 / 441);
    while (std::chrono::steady_clock::now() < tailEnd && gInterrupts.load() == 0) {
      show();
      std::this_thread::sleep_for(kRefresh);
    }
    interrupted = gInterrupts.load() > 0;
    playerStop(0);
    letTheRingPlayOut(gInterrupts.load());
  }
  show();
  soundOutputClose();
  if (live) std::printf("\n");
  std::printf(interrupted ? "Stopped.\n" : "Finished.\n");
  std::fflush(stdout);
  if (interrupted) throw CLI::RuntimeError(128 + gLastSignal.load());
}

}  // namespace

void addPlayCommand(CLI::App& app) {
  // The signals and the sound system differ by platform, and so does what to say of them.
#ifdef _WIN32
  const char* description =
      "Play the song through the sound card, showing the position as it plays.\n"
      "Stops at the end of the song, or on Ctrl-C after a short fade.\n"
      "Exit codes: 0 played to the end, 2 bad song or position, 3 no sound device\n"
      "(use `orlundfey render` to write a WAV file instead), 130 when stopped by Ctrl-C.\n"
      "The output goes through DirectSound to the system's default sound device.";
#else
  const char* description =
      "Play the song through the sound card, showing the position as it plays.\n"
      "Stops at the end of the song, or on Ctrl-C (or SIGTERM, SIGHUP) after a short fade.\n"
      "Exit codes: 0 played to the end, 2 bad song or position, 3 no sound device\n"
      "(use `orlundfey render` to write a WAV file instead), 128 + the signal when stopped\n"
      "by one (130 for Ctrl-C).\n"
      "The output goes through SDL: SDL_AUDIODRIVER chooses the driver (for example\n"
      "pipewire, pulseaudio, alsa, or disk, which writes the stream to SDL_DISKAUDIOFILE).";
#endif
  CLI::App* cmd = app.add_subcommand("play", description);
  auto options = std::make_shared<PlayOptions>();
  addSongArgument(cmd, options->song);
  addPositionOption(cmd, "--from", options->fromMs, "Start position (default 0)");
  auto* seed = addSeedOption(cmd, options->seed);
  addTailOption(cmd, options->tailFrames, "Go on SECONDS after the song's last event, as the sound rings out "
                                          "(0 to 600, default 0)");
  addDryOption(cmd, options->dry);
  cmd->callback([options, seed] { runPlay(*options, seed->count() > 0); });
}
