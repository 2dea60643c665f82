// The sound output on the SDL2 backend, through SDL's own outputs that need no sound
// card: "disk" writes what is played into a file at real-time pace, and an unknown
// driver name stands for a machine without any usable output.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "output/sound_output.h"
#include "platform/audio_device.h"

namespace {

struct Ramp {
  uint32_t samples = 0;
};

int16_t rampValue(uint32_t n) { return static_cast<int16_t>(static_cast<int32_t>(n % 4001) - 2000); }

void rampCallback(void* context, float* buffer, uint32_t frames) {
  auto* r = static_cast<Ramp*>(context);
  for (uint32_t i = 0; i < 2 * frames; ++i) buffer[i] = static_cast<float>(rampValue(r->samples + i)) / 32768.0f;
  r->samples += 2 * frames;
}

// Sets environment variables for the test's duration.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    const char* old = std::getenv(name);
    if (old) old_ = old, hadOld_ = true;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (hadOld_)
      setenv(name_, old_.c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::string old_;
  bool hadOld_ = false;
};

TEST(SdlBackend, WithoutAnOutputInitFailsAndSaysWhy) {
  audioDeviceUseFactory(nullptr);
  ScopedEnv driver("SDL_AUDIODRIVER", "no-such-driver");
  Ramp ramp;
  EXPECT_FALSE(soundOutputInit(&rampCallback, &ramp, nullptr));
  EXPECT_NE(std::string(audioDeviceLastError()), "");
  EXPECT_EQ(soundOutputGetPosition(), -65536);
  soundOutputLock();
  soundOutputUnlock();
  soundOutputClose();
  EXPECT_EQ(ramp.samples, 0u);
}

TEST(SdlBackend, DiskOutputReceivesTheRingsSilenceThenTheRenderedStreamWithoutGaps) {
  std::string file = std::string(ORL_BINARY_DIR) + "/sdl_disk_output_test.raw";
  std::remove(file.c_str());
  audioDeviceUseFactory(nullptr);
  ScopedEnv driver("SDL_AUDIODRIVER", "disk");
  ScopedEnv path("SDL_DISKAUDIOFILE", file);
  Ramp ramp;
  ASSERT_TRUE(soundOutputInit(&rampCallback, &ramp, nullptr)) << audioDeviceLastError();
  // Wait until well over a ring (371.5 ms) has been heard.
  for (int i = 0; i < 400 && soundOutputGetPosition() < 4 * 44100 / 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  int32_t position = soundOutputGetPosition();
  soundOutputClose();
  ASSERT_GE(position, 4 * 44100 / 2);

  std::ifstream in(file, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(file.c_str());
  ASSERT_GE(bytes.size(), 65536u + static_cast<size_t>(position));
  std::vector<int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);

  // First the silence written into the ring at start (SDL may add a little of its
  // own before playing starts), then the stream follows sample for sample, as far
  // as the position says it played.
  size_t start = 0;
  while (start < samples.size() && samples[start] == 0) ++start;
  EXPECT_GE(start, 65536u / 2);
  size_t played = static_cast<size_t>(position) / 2;
  ASSERT_GE(samples.size(), start + played);
  for (size_t n = 0; n < played; ++n) ASSERT_EQ(samples[start + n], rampValue(static_cast<uint32_t>(n))) << n;
}

}  // namespace
