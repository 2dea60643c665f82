// The sound output against the deterministic test device: the test moves the play
// cursor, wakes the feeder and waits for the fill, then checks what was locked,
// what the render callback was asked for and what landed in the ring.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "output/sound_output.h"
#include "platform/audio_test_device.h"

namespace {

constexpr int kWaitMs = 5000;

// What the render callback was asked for, and what it renders: a ramp of integers
// in 1/32768 steps (exact after scaling), or one constant value.
struct Recorder {
  std::vector<uint32_t> frames;  // frame count of every call
  uint32_t samplesRendered = 0;
  bool constant = false;
  float value = 0.0f;

  // Blocks the callback until released (for the close timing test).
  std::mutex gateMutex;
  std::condition_variable gateChanged;
  bool gateArmed = false;
  bool gateOpen = false;
  std::atomic<bool> insideGate{false};
  std::atomic<uint32_t> finishedCalls{0};
};

// Value of the n-th rendered sample in ramp mode, as a 16-bit integer.
int16_t rampValue(uint32_t n) { return static_cast<int16_t>(static_cast<int32_t>(n % 2001) - 1000); }

void recordingCallback(void* context, float* buffer, uint32_t frames) {
  auto* r = static_cast<Recorder*>(context);
  {
    std::unique_lock<std::mutex> g(r->gateMutex);
    if (r->gateArmed) {
      r->insideGate = true;
      r->gateChanged.notify_all();
      r->gateChanged.wait(g, [&] { return r->gateOpen; });
    }
  }
  if (r->frames.size() < r->frames.capacity()) r->frames.push_back(frames);
  for (uint32_t i = 0; i < 2 * frames; ++i)
    buffer[i] = r->constant ? r->value : static_cast<float>(rampValue(r->samplesRendered + i)) / 32768.0f;
  r->samplesRendered += 2 * frames;
  r->finishedCalls.fetch_add(1);
}

class SoundOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    audioTestInstall();
    recorder_.frames.reserve(4096);
  }

  void TearDown() override {
    soundOutputClose();
    EXPECT_EQ(audioTestCounts().liveObjects, 0u) << "close left device objects behind";
    audioTestRemove();
  }

  void init() { ASSERT_TRUE(soundOutputInit(&recordingCallback, &recorder_, nullptr)); }

  // Moves the cursor and waits until the fill it causes has been unlocked.
  void fillTo(uint32_t cursor) {
    uint32_t unlocks = audioTestCounts().unlocks;
    audioTestSetCursor(cursor);
    soundOutputWake();
    ASSERT_TRUE(audioTestWaitForUnlocks(unlocks + 1, kWaitMs)) << "no fill for cursor " << cursor;
  }

  // Moves the cursor and waits until the feeder has surely acted on it (two more
  // cursor reads: the first sees the new cursor, the second starts the next round).
  void settleAt(uint32_t cursor, uint32_t extraReads = 2) {
    audioTestSetCursor(cursor);
    uint32_t reads = audioTestCounts().cursorReads;
    soundOutputWake();
    ASSERT_TRUE(audioTestWaitForCursorReads(reads + extraReads, kWaitMs));
  }

  std::vector<AudioTestEntry> locksAfterInit() {
    std::vector<AudioTestEntry> locks;
    bool first = true;
    for (const AudioTestEntry& e : audioTestLog()) {
      if (e.call != AudioTestCall::kLock) continue;
      if (first) {
        first = false;  // the clearing lock of the whole ring
        continue;
      }
      locks.push_back(e);
    }
    return locks;
  }

  Recorder recorder_;
};

TEST_F(SoundOutputTest, InitSetsUpTheDeviceInOrderAndClearsTheRing) {
  init();
  std::vector<AudioTestEntry> log = audioTestLog();
  ASSERT_GE(log.size(), 8u);
  EXPECT_EQ(log[0].call, AudioTestCall::kCreateDevice);
  EXPECT_EQ(log[1].call, AudioTestCall::kCooperativeLevel);
  EXPECT_EQ(log[1].a, 2u);
  EXPECT_EQ(log[2].call, AudioTestCall::kCreatePrimary);
  EXPECT_EQ(log[2].a, 0x1u);
  EXPECT_EQ(log[3].call, AudioTestCall::kCreateStream);
  EXPECT_EQ(log[3].a, 0x18000u);
  EXPECT_EQ(log[3].b, 65536u);
  EXPECT_EQ(log[4].call, AudioTestCall::kSetFormat);
  EXPECT_EQ(log[4].a, 44100u);
  EXPECT_EQ(log[4].b, 2u);
  EXPECT_EQ(log[4].c, 16u);
  EXPECT_EQ(log[5].call, AudioTestCall::kLock);
  EXPECT_EQ(log[5].firstBytes, 65536u);
  EXPECT_EQ(log[6].call, AudioTestCall::kUnlock);
  EXPECT_EQ(log[7].call, AudioTestCall::kPlay);
  EXPECT_EQ(log[7].a, 1u) << "the ring must play looping";

  for (int16_t s : audioTestRing()) ASSERT_EQ(s, 0);
  EXPECT_EQ(soundOutputGetPosition(), -65536);
}

TEST_F(SoundOutputTest, FillsExactlyTheFramesPlayedInWholeGroupsOfEight) {
  init();
  struct Step {
    uint32_t cursor;
    uint32_t lockOffset;
    uint32_t lockBytes;
  };
  const Step steps[] = {
      {100, 0, 96},          // 100 rounds down to 96
      {4096, 96, 4000},
      {4127, 4096, 0},       // same 32-byte group: no fill
      {4128, 4096, 32},
      {30001, 4128, 25856},  // 30001 rounds down to 29984
  };
  for (const Step& s : steps) {
    if (s.lockBytes == 0)
      settleAt(s.cursor);
    else
      fillTo(s.cursor);
  }
  std::vector<AudioTestEntry> locks = locksAfterInit();
  std::vector<uint32_t> expectedFrames;
  size_t i = 0;
  for (const Step& s : steps) {
    if (s.lockBytes == 0) continue;
    ASSERT_LT(i, locks.size());
    EXPECT_EQ(locks[i].a, s.lockOffset);
    EXPECT_EQ(locks[i].b, s.lockBytes);
    EXPECT_EQ(locks[i].c, 0u);
    EXPECT_EQ(locks[i].a % 32, 0u);
    EXPECT_EQ(locks[i].b % 32, 0u);
    expectedFrames.push_back(s.lockBytes / 4);
    ++i;
  }
  EXPECT_EQ(locks.size(), i);
  EXPECT_EQ(recorder_.frames, expectedFrames);

  // The ring holds the rendered stream in order, right where the frames were played.
  std::vector<int16_t> ring = audioTestRing();
  for (uint32_t n = 0; n < 29984 / 2; ++n) ASSERT_EQ(ring[n], rampValue(n)) << "sample " << n;
  for (uint32_t n = 29984 / 2; n < ring.size(); ++n) ASSERT_EQ(ring[n], 0) << "sample " << n;
}

TEST_F(SoundOutputTest, FillAcrossTheRingEndUsesBothRegionsInOrder) {
  init();
  fillTo(60000);
  fillTo(1000);  // 60000 -> 65536 -> 992
  std::vector<AudioTestEntry> locks = locksAfterInit();
  ASSERT_EQ(locks.size(), 2u);
  EXPECT_EQ(locks[1].a, 60000u);
  EXPECT_EQ(locks[1].b, 5536u + 992u);
  EXPECT_EQ(locks[1].firstBytes, 5536u);
  EXPECT_EQ(locks[1].secondBytes, 992u);
  ASSERT_EQ(recorder_.frames.size(), 2u);
  EXPECT_EQ(recorder_.frames[1], (5536u + 992u) / 4);

  std::vector<int16_t> ring = audioTestRing();
  uint32_t n = 60000 / 2;  // stream sample index of ring offset 60000
  for (uint32_t k = 60000 / 2; k < 65536 / 2; ++k, ++n) ASSERT_EQ(ring[k], rampValue(n)) << "offset " << 2 * k;
  for (uint32_t k = 0; k < 992 / 2; ++k, ++n) ASSERT_EQ(ring[k], rampValue(n)) << "offset " << 2 * k;
  EXPECT_EQ(ring[992 / 2], rampValue(992 / 2)) << "beyond the fill the previous lap stays";

  // A cursor that moved a whole lap less one group counts as that much played.
  fillTo(992 - 32 + 65536 - 65536);  // 960: just behind the write position
  locks = locksAfterInit();
  ASSERT_EQ(locks.size(), 3u);
  EXPECT_EQ(locks[2].a, 992u);
  EXPECT_EQ(locks[2].b, 65536u - 32u);
  EXPECT_EQ(recorder_.frames[2], 16376u);
}

TEST_F(SoundOutputTest, NoFillAndNoRenderWhileTheAlignedCursorStays) {
  init();
  fillTo(320);
  uint32_t locks = audioTestCounts().locks;
  // 70000: a cursor outside the ring is ignored rather than rendered as a huge fill.
  for (uint32_t cursor : {320u, 321u, 351u, 70000u}) settleAt(cursor);
  EXPECT_EQ(audioTestCounts().locks, locks);
  EXPECT_EQ(recorder_.frames.size(), 1u);
}

TEST_F(SoundOutputTest, LostBufferDuringCursorReadIsRestoredAndTheFillGoesOn) {
  init();
  audioTestLoseNextCursorRead();
  fillTo(2048);
  EXPECT_EQ(audioTestCounts().restores, 1u);
  ASSERT_EQ(recorder_.frames.size(), 1u);
  EXPECT_EQ(recorder_.frames[0], 512u);
  EXPECT_EQ(soundOutputGetPosition(), -65536 + 2048);
}

TEST_F(SoundOutputTest, LostBufferDuringLockSkipsThatSpanButKeepsCounting) {
  init();
  fillTo(1024);
  audioTestLoseNextLock();
  // Lock lost -> restore -> cursor read again: nothing new to write.
  settleAt(3000, 3);
  EXPECT_EQ(audioTestCounts().restores, 1u);
  EXPECT_EQ(recorder_.frames.size(), 1u) << "the lost span must not be rendered";

  fillTo(4096);
  std::vector<AudioTestEntry> locks = locksAfterInit();
  ASSERT_EQ(locks.size(), 3u);
  EXPECT_EQ(locks[1].status, AudioStatus::kLost);
  EXPECT_EQ(locks[1].a, 1024u);
  EXPECT_EQ(locks[2].a, 2976u) << "the write position moved on past the lost span";
  EXPECT_EQ(locks[2].b, 4096u - 2976u);
  // The lost span still counts as played stream.
  EXPECT_EQ(soundOutputGetPosition(), -65536 + 4096);
}

TEST_F(SoundOutputTest, PositionStartsAtMinusOneRingAndIgnoresImplausibleCursors) {
  init();
  EXPECT_EQ(soundOutputGetPosition(), -65536);

  // The position does not depend on whether the feeder has filled yet.
  audioTestSetCursor(4010);
  EXPECT_EQ(soundOutputGetPosition(), -65536 + 4010);
  fillTo(4010);
  EXPECT_EQ(soundOutputGetPosition(), -65536 + 4010);  // write position now 4000

  struct Case {
    uint32_t cursor;
    int32_t expected;
  };
  const Case cases[] = {
      {4000 + 16383, -65536 + 4000 + 16383},  // just plausible
      {4000 + 16384, -65536 + 4000 + 16383},  // 16 KiB ahead: the last value stays
      {3990, -65536 + 4000 + 16383},          // behind the fill means almost a lap ahead
      {4000, -65536 + 4000},
      {4031, -65536 + 4031},
  };
  for (const Case& c : cases) {
    audioTestSetCursorForThisThread(c.cursor);
    EXPECT_EQ(soundOutputGetPosition(), c.expected) << "cursor " << c.cursor;
  }
  audioTestClearThreadCursor();

  // Laps around the ring keep counting up.
  uint32_t cursor = 4010;
  int32_t played = 4010;
  for (int i = 0; i < 12; ++i) {
    cursor = (cursor + 12000) % 65536;
    played += 12000;
    fillTo(cursor);
    EXPECT_EQ(soundOutputGetPosition(), -65536 + played);
  }
  EXPECT_GT(soundOutputGetPosition(), 65536);
}

struct ConversionCase {
  float value;
  float volume;
  int16_t expected;
};

TEST_F(SoundOutputTest, ConvertsWithTiesToEvenAndClampsAt32600) {
  const float inf = std::numeric_limits<float>::infinity();
  const ConversionCase cases[] = {
      {1.0f, 1.0f, 32600},
      {0.5f, 1.0f, 16384},
      {-1.0f, 1.0f, -32600},
      {-0.5f, 1.0f, -16384},
      {32600.0f / 32768, 1.0f, 32600},
      {32601.0f / 32768, 1.0f, 32600},
      {-32601.0f / 32768, 1.0f, -32600},
      {16384.5f / 32768, 1.0f, 16384},   // tie: to even
      {16385.5f / 32768, 1.0f, 16386},   // tie: to even
      {-16384.5f / 32768, 1.0f, -16384},
      {0.25f / 32768, 1.0f, 0},
      {0.75f / 32768, 1.0f, 1},
      {0.5f, 0.5f, 8192},                // volume halves
      {-0.5f, 0.5f, -8192},
      {1.0f, 0.5f, 16384},
      {0.6f, 2.0f, 32600},               // above 1.0 more samples reach the clamp
      {0.4f, 2.0f, 26214},               // 0.4 * 65536 = 26214.4
      {1.0e6f, 1.0f, 32600},             // far beyond the integer range
      {-1.0e6f, 1.0f, -32600},
      {inf, 1.0f, 32600},
      {-inf, 1.0f, -32600},
      {std::numeric_limits<float>::quiet_NaN(), 1.0f, 0},
  };
  init();
  recorder_.constant = true;
  uint32_t cursor = 0;
  for (const ConversionCase& c : cases) {
    recorder_.value = c.value;
    soundOutputSetVolume(c.volume);
    uint32_t from = cursor;
    cursor += 64;
    fillTo(cursor);
    std::vector<int16_t> ring = audioTestRing();
    for (uint32_t k = from / 2; k < cursor / 2; ++k)
      ASSERT_EQ(ring[k], c.expected) << "value " << c.value << " volume " << c.volume;
  }
}

TEST_F(SoundOutputTest, InitFailsCleanlyAtEveryStep) {
  const AudioTestCall steps[] = {
      AudioTestCall::kCreateDevice, AudioTestCall::kCooperativeLevel, AudioTestCall::kCreatePrimary,
      AudioTestCall::kCreateStream, AudioTestCall::kLock,             AudioTestCall::kUnlock,
      AudioTestCall::kPlay,
  };
  for (AudioTestCall step : steps) {
    audioTestInstall();
    audioTestFailNext(step);
    EXPECT_FALSE(soundOutputInit(&recordingCallback, &recorder_, nullptr)) << static_cast<int>(step);
    EXPECT_EQ(audioTestCounts().liveObjects, 0u) << static_cast<int>(step);
    // Releases run stream, primary, device.
    std::vector<AudioTestCall> releases;
    for (const AudioTestEntry& e : audioTestLog())
      if (e.call == AudioTestCall::kReleaseStream || e.call == AudioTestCall::kReleasePrimary ||
          e.call == AudioTestCall::kReleaseDevice)
        releases.push_back(e.call);
    for (size_t i = 1; i < releases.size(); ++i) EXPECT_LT(releases[i - 1], releases[i]);
    // Nothing runs, yet the host's calls stay harmless.
    EXPECT_EQ(soundOutputGetPosition(), -65536);
    soundOutputLock();
    soundOutputUnlock();
    soundOutputWake();
    soundOutputSetVolume(1.0f);
    soundOutputClose();
  }
  EXPECT_TRUE(recorder_.frames.empty());
}

TEST_F(SoundOutputTest, PrimaryFormatRefusalDoesNotMatter) {
  audioTestFailNext(AudioTestCall::kSetFormat);
  init();
  fillTo(256);
  EXPECT_EQ(recorder_.frames.size(), 1u);
}

TEST_F(SoundOutputTest, LockExcludesTheRenderCallback) {
  init();
  soundOutputLock();
  uint32_t reads = audioTestCounts().cursorReads;
  audioTestSetCursor(512);
  soundOutputWake();
  // The feeder cannot even read the cursor while the host holds the lock.
  EXPECT_FALSE(audioTestWaitForCursorReads(reads + 1, 100));
  EXPECT_TRUE(recorder_.frames.empty());
  uint32_t unlocks = audioTestCounts().unlocks;
  soundOutputUnlock();
  ASSERT_TRUE(audioTestWaitForUnlocks(unlocks + 1, kWaitMs));
  EXPECT_EQ(recorder_.frames.size(), 1u);
}

TEST_F(SoundOutputTest, CloseStopsTheFeederAndReleasesInOrder) {
  init();
  fillTo(128);
  soundOutputClose();
  std::vector<AudioTestCall> tail;
  for (const AudioTestEntry& e : audioTestLog())
    if (e.call >= AudioTestCall::kReleaseStream) tail.push_back(e.call);
  EXPECT_EQ(tail, (std::vector<AudioTestCall>{AudioTestCall::kReleaseStream, AudioTestCall::kReleasePrimary,
                                              AudioTestCall::kReleaseDevice}));
  // No feeder is left: moving the cursor causes no reads.
  uint32_t reads = audioTestCounts().cursorReads;
  audioTestSetCursor(4096);
  soundOutputWake();
  EXPECT_FALSE(audioTestWaitForCursorReads(reads + 1, 100));
  soundOutputClose();  // twice is harmless
  // And it starts again.
  audioTestInstall();
  init();
  fillTo(64);
  EXPECT_EQ(recorder_.frames.back(), 16u);
}

TEST_F(SoundOutputTest, CloseWaitsAtMostASecondForAStuckFeeder) {
  init();
  {
    std::lock_guard<std::mutex> g(recorder_.gateMutex);
    recorder_.gateArmed = true;
  }
  audioTestSetCursor(512);
  soundOutputWake();
  {
    std::unique_lock<std::mutex> g(recorder_.gateMutex);
    ASSERT_TRUE(recorder_.gateChanged.wait_for(g, std::chrono::seconds(5), [&] { return recorder_.insideGate.load(); }));
  }
  auto start = std::chrono::steady_clock::now();
  soundOutputClose();
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(999));
  EXPECT_EQ(recorder_.finishedCalls.load(), 0u) << "close returned while the fill still ran";
  EXPECT_FALSE(soundOutputInit(&recordingCallback, &recorder_, nullptr))
      << "a new start must wait until the old feeder has let go";

  // Let the stuck fill finish: the feeder ends and releases the device itself.
  {
    std::lock_guard<std::mutex> g(recorder_.gateMutex);
    recorder_.gateOpen = true;
    recorder_.gateArmed = false;
  }
  recorder_.gateChanged.notify_all();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (audioTestCounts().liveObjects != 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(audioTestCounts().liveObjects, 0u);
  EXPECT_EQ(recorder_.finishedCalls.load(), 1u);

  bool started = false;
  while (!started && std::chrono::steady_clock::now() < deadline) {
    started = soundOutputInit(&recordingCallback, &recorder_, nullptr);
    if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(started);
}

}  // namespace
