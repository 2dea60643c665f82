// The sound output with a render-ahead thread, against the test device: the thread
// keeps a ring of frames in front of the feeder, the feeder copies them in stream
// order and renders only what is missing, the hand-over drops what was rendered for
// the state it replaces, and the copy hand-over keeps it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "output/sound_output.h"
#include "platform/audio_test_device.h"

namespace {

constexpr int kWaitMs = 5000;

int16_t rampValue(uint32_t n) { return static_cast<int16_t>(static_cast<int32_t>(n % 2001) - 1000); }

// One stream of ramp samples, whichever thread renders it; finish negates the frames
// once `negate` is set, so the ring shows which frames went through it.
struct Stream {
  uint32_t next = 0;  // stream sample index of the next frame rendered
  bool negate = false;
  std::atomic<bool> playing{true};
  std::atomic<uint32_t> aheadFrames{0};
  std::atomic<uint32_t> feederFrames{0};
  std::atomic<uint32_t> finishedFrames{0};

  void ramp(float* buffer, uint32_t frames) {
    for (uint32_t i = 0; i < 2 * frames; ++i) buffer[i] = static_cast<float>(rampValue(next + i)) / 32768.0f;
    next += 2 * frames;
  }
};

SoundSource streamSource(Stream& s) {
  return SoundSource{
      [](void* c, float* buffer, uint32_t frames) {
        auto& s = *static_cast<Stream*>(c);
        if (!s.playing.load()) return false;
        s.ramp(buffer, frames);
        s.aheadFrames += frames;
        return true;
      },
      [](void* c, float* buffer, uint32_t frames) {
        auto& s = *static_cast<Stream*>(c);
        if (s.negate)
          for (uint32_t i = 0; i < 2 * frames; ++i) buffer[i] = -buffer[i];
        s.finishedFrames += frames;
      },
      [](void* c, float* buffer, uint32_t frames) {
        auto& s = *static_cast<Stream*>(c);
        s.ramp(buffer, frames);
        s.feederFrames += frames;
      },
      &s};
}

class RenderAheadOutput : public ::testing::Test {
 protected:
  void SetUp() override { audioTestInstall(); }
  void TearDown() override {
    soundOutputClose();
    EXPECT_EQ(audioTestCounts().liveObjects, 0u);
    audioTestRemove();
  }

  void fillTo(uint32_t cursor) {
    const uint32_t unlocks = audioTestCounts().unlocks;
    audioTestSetCursor(cursor);
    soundOutputWake();
    ASSERT_TRUE(audioTestWaitForUnlocks(unlocks + 1, kWaitMs)) << "no fill for cursor " << cursor;
  }

  // Waits until the thread has rendered as far ahead as it goes: less than a piece
  // short of the whole ring.
  static bool waitForFull() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (soundOutputAheadFrames() <= kRenderAheadFrames - kRenderAheadPiece) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  Stream s;

  // The card's ring from byte offset `from` for `samples` samples, against the stream
  // from sample `first` (negated when asked).
  static void expectStream(uint32_t from, uint32_t samples, uint32_t first, bool negated = false) {
    soundOutputLock();
    const std::vector<int16_t> ring = audioTestRing();
    soundOutputUnlock();
    for (uint32_t k = 0; k < samples; ++k) {
      const size_t at = (from / 2 + k) % ring.size();
      const int16_t want = negated ? static_cast<int16_t>(-rampValue(first + k)) : rampValue(first + k);
      ASSERT_EQ(ring[at], want) << "ring sample " << at << ", stream sample " << first + k;
    }
  }
};

TEST_F(RenderAheadOutput, TheFeederCopiesWhatWasRenderedAheadAndRendersOnlyWhatIsMissing) {
  ASSERT_TRUE(soundOutputInitAhead(streamSource(s), nullptr));
  ASSERT_TRUE(waitForFull()) << "the ring rendered ahead never filled";
  EXPECT_EQ(soundOutputAheadFrames(), kRenderAheadFrames) << "rendered beyond the ring";
  // Fills within what is ahead, one across the card ring's end: all copied.
  for (uint32_t cursor : {4096u, 30000u, 60000u, 1024u}) {
    fillTo(cursor);
    ASSERT_TRUE(waitForFull());
  }
  EXPECT_EQ(s.feederFrames.load(), 0u);
  EXPECT_EQ(s.finishedFrames.load(), (65536u + 1024u) / 4);
  expectStream(1024, 65536 / 2, 1024 / 2);  // a whole lap, from the previous lap's offset 1024
  // A fill larger than the ring ahead: the feeder renders the rest, in stream order.
  s.playing = false;  // the thread renders no more ahead
  const uint32_t queued = soundOutputAheadFrames();
  fillTo(1024 + 4 * (kRenderAheadFrames + 1000));
  EXPECT_EQ(s.feederFrames.load(), kRenderAheadFrames + 1000 - queued);
  expectStream(1024, 2 * (kRenderAheadFrames + 1000), (65536 + 1024) / 2);
  // Nothing to play ahead: every fill is rendered by the feeder, exactly its frames.
  const uint32_t before = s.feederFrames.load();
  fillTo(1024 + 4 * (kRenderAheadFrames + 1000) + 4000);
  EXPECT_EQ(s.feederFrames.load() - before, 1000u);
  EXPECT_EQ(soundOutputAheadFrames(), 0u);
}

TEST_F(RenderAheadOutput, TheHandOverDropsWhatWasRenderedAheadAndTheCopyHandOverKeepsIt) {
  ASSERT_TRUE(soundOutputInitAhead(streamSource(s), nullptr));
  ASSERT_TRUE(waitForFull());
  fillTo(4000);
  // A rebuild: the next fill plays the new stream from its first frame. The rebuild
  // also holds the thread back, or it would refill the whole ring at once (a ramp is
  // quick to render) before the drop could be seen.
  soundOutputExclusive([](void* c) {
    static_cast<Stream*>(c)->next = 500000;
    static_cast<Stream*>(c)->playing = false;
  }, &s);
  EXPECT_EQ(soundOutputAheadFrames(), 0u);
  s.playing = true;
  fillTo(8000);
  expectStream(4000, 4000 / 2, 500000);
  // A fade-like change at copy time acts on the frames already rendered ahead: the
  // stream goes on where it was, negated from the next fill on.
  ASSERT_TRUE(waitForFull());
  const uint32_t queued = soundOutputAheadFrames();
  soundOutputAtCopy([](void* c) { static_cast<Stream*>(c)->negate = true; }, &s);
  EXPECT_EQ(soundOutputAheadFrames(), queued) << "the copy hand-over dropped frames";
  fillTo(12000);
  expectStream(8000, 4000 / 2, 500000 + 4000 / 2, true);
}

}  // namespace
