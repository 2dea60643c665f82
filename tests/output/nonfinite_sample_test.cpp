// A render that turns non-finite (a patch driven far outside its range can make the
// engine's feedback paths overflow) must not reach the card as a full-scale sample:
// NaN plays as silence, as it does in the WAV export, and infinities clamp.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "output/sound_output.h"
#include "platform/audio_test_device.h"

namespace {

float gValue = 0.0f;

void constantCallback(void*, float* buffer, uint32_t frames) {
  for (uint32_t i = 0; i < 2 * frames; ++i) buffer[i] = gValue;
}

TEST(NonFiniteSamples, NanIsSilenceAndInfinitiesClamp) {
  audioTestInstall();
  ASSERT_TRUE(soundOutputInit(&constantCallback, nullptr, nullptr));
  const struct {
    float value;
    int16_t expected;
  } cases[] = {
      {std::numeric_limits<float>::quiet_NaN(), 0},
      {-std::numeric_limits<float>::quiet_NaN(), 0},
      {std::numeric_limits<float>::infinity(), 32600},
      {-std::numeric_limits<float>::infinity(), -32600},
  };
  uint32_t cursor = 0;
  for (const auto& c : cases) {
    gValue = c.value;
    const uint32_t from = cursor;
    cursor += 64;
    const uint32_t unlocks = audioTestCounts().unlocks;
    audioTestSetCursor(cursor);
    soundOutputWake();
    ASSERT_TRUE(audioTestWaitForUnlocks(unlocks + 1, 5000));
    soundOutputLock();
    const std::vector<int16_t> ring = audioTestRing();
    soundOutputUnlock();
    for (uint32_t k = from / 2; k < cursor / 2; ++k) ASSERT_EQ(ring[k], c.expected) << "value " << c.value;
  }
  soundOutputClose();
  audioTestRemove();
}

}  // namespace
