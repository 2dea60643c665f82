// The player with a running feeder: the test device's play cursor is moved by a
// "card" thread, so the output's feeder renders continuously while the main thread
// plays, stops, fades, seeks, exports and changes the volume, as the shell does.
//
// Meaningful in every build (the transport must keep working and the export must
// not be disturbed by the feeder); under ThreadSanitizer (make tsan) it is also the
// check that the transport and the feeder share no unsynchronised state.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "output/sound_output.h"
#include "platform/audio_test_device.h"
#include "player/player_object.h"
#include "synth/params.h"
#include "synth/seed_clock.h"
#include "tools/songlib/song.h"

using namespace orl::synth;

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kCardStepBytes = 2048;  // 512 frames per step
constexpr int kWaitMs = 20000;

std::vector<uint8_t> readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Two seconds of notes on three channels, the speech voice on channel 16 and a tempo
// change: short, so that the exports stay quick in sanitizer builds, whatever the
// length of the song the program carries.
const std::vector<uint8_t>& testSong() {
  static const std::vector<uint8_t> image = [] {
    Song s;
    s.timeDivision = 96;
    s.lengthTicks = 400;
    s.globals = defaultGlobals();
    PatchDesc lead = defaultPatch();
    lead.maxPolyphony = 3;
    lead.routes = {{kSrcVelocity, 100, kEnv1Amplify}, {kSrcLfo1, 90, kFilter1Cutoff}};
    s.patches = {defaultPatch(), lead};
    s.tempo = {{0, 500000}, {192, 400000}};
    for (int c : {0, 1, 15}) {
      s.channels[c].programs = {{0, static_cast<uint8_t>(c == 1)}};
      for (uint32_t i = 0; i < 12; ++i) {
        s.channels[c].notes.push_back({30 * i, static_cast<uint8_t>(40 + 3 * i + c), 110});
        s.channels[c].notes.push_back({30 * i + 25, static_cast<uint8_t>(40 + 3 * i + c), 0});
      }
    }
    s.speechTexts = {"!hEH2lOW_"};
    return writeSongImage(s);
  }();
  return image;
}

fs::path scratchFile(const char* name) {
  return fs::path(ORL_BINARY_DIR) / ("concurrency-" + std::to_string(::getpid()) + "-" + name);
}

// Waits until `done` holds, polling as the shell's main loop does.
template <typename F>
bool waitFor(F done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

class PlayerThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    playerFixSeed(0x1234);
    audioTestInstall();
    ASSERT_TRUE(playerInit(testSong().data(), testSong().size(), 0, nullptr)) << audioDeviceLastError();
    ASSERT_GT(playerLengthMs(), 0u) << playerLastError();
    // The card plays a step, then waits for the fill it causes and a little more, so
    // that the feeder stays busy in every build without starving the main thread of
    // the output's lock (a sanitizer build renders slower than real time).
    card_ = std::thread([this] {
      uint32_t cursor = 0;
      while (!stopCard_.load()) {
        const uint32_t unlocks = audioTestCounts().unlocks;
        cursor = (cursor + kCardStepBytes) % kRingBytes;
        audioTestSetCursor(cursor);
        soundOutputWake();
        while (!stopCard_.load() && !audioTestWaitForUnlocks(unlocks + 1, 50)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }

  void TearDown() override {
    stopCard_ = true;
    if (card_.joinable()) card_.join();
    playerStop(0);
    soundOutputClose();
    audioTestRemove();
    for (const fs::path& f : files_) fs::remove(f);
  }

  // Waits until the feeder has completed `fills` more fills.
  void feederFills(uint32_t fills) {
    const uint32_t target = audioTestCounts().unlocks + fills;
    ASSERT_TRUE(audioTestWaitForUnlocks(target, kWaitMs)) << "the feeder stopped filling";
  }

  fs::path file(const char* name) {
    files_.push_back(scratchFile(name));
    return files_.back();
  }

  std::thread card_;
  std::atomic<bool> stopCard_{false};
  std::vector<fs::path> files_;
};

TEST_F(PlayerThreads, PlayStopFadeAndSeekWhileTheFeederRenders) {
  const int32_t length = static_cast<int32_t>(playerLengthMs());

  playerPlay(0);
  EXPECT_TRUE(playerIsPlaying());
  feederFills(8);
  // The ring is read while no fill writes into it, as the card would see it.
  soundOutputLock();
  const std::vector<int16_t> ring = audioTestRing();
  soundOutputUnlock();
  bool sound = false;
  for (int16_t s : ring) sound |= s != 0;
  EXPECT_TRUE(sound) << "nothing of the song reached the ring";

  // A fade is carried out by the feeder and ends in Stopped.
  playerStop(30);
  EXPECT_TRUE(waitFor([] { return !playerIsPlaying(); })) << "the fade never ended";
  feederFills(4);

  // Play from a position, then stop at once: no longer playing on return.
  playerPlay(length / 2);
  EXPECT_TRUE(playerIsPlaying());
  feederFills(4);
  soundOutputSetVolume(0.5f);
  playerStop(0);
  EXPECT_FALSE(playerIsPlaying());
  soundOutputSetVolume(1.0f);

  // A position beyond the end leaves the player ended at once.
  playerPlay(length + 5000);
  EXPECT_FALSE(playerIsPlaying());
  feederFills(2);

  // Seeks in quick succession, each one taking the sequencer away from the feeder.
  for (int i = 0; i < 20; ++i) {
    playerPlay((i * 977) % (length > 0 ? length : 1));
    if (i % 3 == 0) feederFills(1);
    if (i % 4 == 1) playerStop(5 + i);
    if (i % 5 == 2) playerStop(0);
    (void)playerIsPlaying();
  }
  playerStop(0);
  EXPECT_FALSE(playerIsPlaying());
}

// The export takes the sequencer and the engine from the feeder for its duration and
// must write exactly what an export with no sound output writes.
TEST_F(PlayerThreads, ExportWhileTheFeederRunsMatchesAQuietExport) {
  // Reference: a private Player, exported while the feeder is parked on silence (the
  // engine's working state is process-wide, so the two never render at once).
  playerStop(0);
  feederFills(2);
  const fs::path quiet = file("quiet.wav");
  {
    globalPlayer().beginRebuild(true);  // the feeder renders silence without the engine
    auto reference = std::make_unique<Player>();
    ASSERT_TRUE(reference->open(testSong().data(), testSong().size(), 44100)) << reference->transport.error;
    ASSERT_TRUE(reference->renderToWave(quiet.string().c_str(), nullptr)) << reference->transport.error;
    // Bring the global player back: it reopens the song and is ready again.
    ASSERT_TRUE(globalPlayer().open(testSong().data(), testSong().size(), 44100)) << globalPlayer().transport.error;
  }

  playerPlay(0);
  feederFills(6);
  const fs::path busy = file("busy.wav");
  std::atomic<int> progressCalls{0};
  static std::atomic<int>* calls;
  calls = &progressCalls;
  ASSERT_TRUE(playerRenderWave(busy.string().c_str(), [](float) { return calls->fetch_add(1), 0; })) << playerLastError();
  EXPECT_GT(progressCalls.load(), 0);
  EXPECT_FALSE(playerIsPlaying()) << "the export leaves the player ended, not playing";
  feederFills(4);  // the feeder goes on with the engine's tail

  const auto a = readFile(quiet);
  const auto b = readFile(busy);
  ASSERT_GT(a.size(), 44u);
  EXPECT_EQ(a.size(), 44u + 4u * globalPlayer().transport.lengthSamples);
  EXPECT_TRUE(a == b) << "the export differs from one made without a running feeder";

  // The player plays again after an export.
  playerPlay(0);
  EXPECT_TRUE(playerIsPlaying());
  feederFills(2);
}

}  // namespace
