// The deterministic test backend of the audio layer (see audio_test_device.h).
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "platform/audio_test_device.h"

namespace {

// Simulates an audio device that is steered through one process-wide Control block and records
// what its user does. Installing it registers createTestDevice() as the device factory; the device
// hands out primary and stream buffers, and calls such as lock() and play() take the Control
// mutex, consume an armed failure through enter() and log the outcome. A stream is plain memory
// exposed through lock(), with a cursor that the test sets. Unlocks and cursor reads wake
// waitFor(), so a test can follow a writer on another thread.
class TestStream;

// The mutex guards every field here, and the stream's bytes while audioTestRing() or
// audioTestFillRing() touches them. A writer fills its locked region after lock() has let go of
// the mutex, so wait for the unlock before reading the ring.
struct Control {
  std::mutex mutex;
  std::condition_variable changed;
  // Indexed by the enum's value. kReleaseDevice is the last of 13 kinds, so a kind added after it
  // needs this bound changed.
  bool failNext[static_cast<int>(AudioTestCall::kReleaseDevice) + 1] = {};
  bool loseCursor = false;
  bool loseLock = false;
  uint32_t cursor = 0;
  bool threadCursorSet = false;
  std::thread::id cursorThread;
  uint32_t threadCursor = 0;
  AudioTestCounts counts{};
  std::vector<AudioTestEntry> log;
  // Not owned: createBuffer() points it at the newest stream, and that stream's release() clears
  // it.
  TestStream* stream = nullptr;

  // Called with the mutex held. Returns the status the call should report.
  AudioStatus enter(AudioTestCall call) {
    // Reading the flag consumes it, so one armed failure hits one call and the next call of that
    // kind succeeds again.
    bool& fail = failNext[static_cast<int>(call)];
    if (fail) {
      fail = false;
      return AudioStatus::kFailed;
    }
    return AudioStatus::kOk;
  }
  // Call with the mutex held. Once the reserved room is used up, further entries are dropped.
  void record(const AudioTestEntry& e) {
    // The log is reserved generously so that the writer's thread does not allocate.
    if (log.size() < log.capacity()) log.push_back(e);
  }
};

Control& control() {
  static Control* c = new Control;  // outlives every thread that may still use it
  return *c;
}

AudioTestEntry entry(AudioTestCall call, AudioStatus status, uint32_t a = 0, uint32_t b = 0, uint32_t c = 0) {
  return AudioTestEntry{call, status, a, b, c, 0, 0};
}

class TestPrimary final : public PrimaryAudioBuffer {
 public:
  AudioStatus setFormat(const AudioFormat& format) override {
    Control& c = control();
    std::lock_guard<std::mutex> g(c.mutex);
    AudioStatus s = c.enter(AudioTestCall::kSetFormat);
    c.record(entry(AudioTestCall::kSetFormat, s, format.samplesPerSecond, format.channels, format.bitsPerSample));
    return s;
  }
  void release() override {
    Control& c = control();
    {
      // The guard has its own scope so that the mutex is free again before the object deletes
      // itself.
      std::lock_guard<std::mutex> g(c.mutex);
      c.record(entry(AudioTestCall::kReleasePrimary, AudioStatus::kOk));
      --c.counts.liveObjects;
    }
    delete this;
  }
};

class TestStream final : public AudioBuffer {
 public:
  // Filled with a pattern, not silence, so that the writer has to clear it.
  explicit TestStream(uint32_t bytes) : ring(bytes, 0x5A) {}

  // A stream gets its format from the description passed to createBuffer(). This refusal is
  // neither logged nor counted.
  AudioStatus setFormat(const AudioFormat&) override { return AudioStatus::kFailed; }

  AudioStatus lock(uint32_t offset, uint32_t bytes, uint32_t flags, AudioRegions* regions) override {
    *regions = {};
    Control& c = control();
    std::lock_guard<std::mutex> g(c.mutex);
    ++c.counts.locks;
    AudioStatus s = c.enter(AudioTestCall::kLock);
    // An armed failure comes first: with both armed, this lock fails and the next one reports the
    // loss.
    if (s == AudioStatus::kOk && c.loseLock) {
      c.loseLock = false;
      s = AudioStatus::kLost;
    }
    uint32_t size = static_cast<uint32_t>(ring.size());
    uint32_t o = offset, n = bytes;
    if (flags & kAudioLockEntireBuffer) {
      o = 0;
      n = size;
    }
    // With a ring of 1000 bytes, offset 1000 or length 1001 is refused, while offset 999 with
    // length 1000 is accepted and wraps.
    if (s == AudioStatus::kOk && (o >= size || n > size)) s = AudioStatus::kFailed;
    // The log keeps the offset and length as requested, even where the entire-buffer flag replaced
    // them above.
    AudioTestEntry e = entry(AudioTestCall::kLock, s, offset, bytes, flags);
    if (s == AudioStatus::kOk) {
      // Splits a range that runs past the end of the ring. Size 1000, offset 900 and 300 bytes
      // give 100 bytes at offset 900 and 200 at the start; 50 bytes from 900 fit, so the second
      // region is null. Comparing with size - o avoids an overflow in o + n.
      uint32_t first = n < size - o ? n : size - o;
      regions->first = ring.data() + o;
      regions->firstBytes = first;
      regions->second = n > first ? ring.data() : nullptr;
      regions->secondBytes = n - first;
      e.firstBytes = first;
      e.secondBytes = n - first;
    }
    c.record(e);
    return s;
  }

  AudioStatus unlock(const AudioRegions& regions) override {
    Control& c = control();
    std::lock_guard<std::mutex> g(c.mutex);
    ++c.counts.unlocks;
    AudioStatus s = c.enter(AudioTestCall::kUnlock);
    AudioTestEntry e = entry(AudioTestCall::kUnlock, s);
    e.firstBytes = regions.firstBytes;
    e.secondBytes = regions.secondBytes;
    c.record(e);
    // Waiters are woken even when the unlock reports a failure, because the counter has risen
    // either way.
    c.changed.notify_all();
    return s;
  }

  AudioStatus play(bool looping) override {
    Control& c = control();
    std::lock_guard<std::mutex> g(c.mutex);
    AudioStatus s = c.enter(AudioTestCall::kPlay);
    c.record(entry(AudioTestCall::kPlay, s, looping ? 1 : 0));
    return s;
  }

  AudioStatus playCursor(uint32_t* cursor) override {
    Control& c = control();
    std::lock_guard<std::mutex> g(c.mutex);
    ++c.counts.cursorReads;
    AudioStatus s = c.enter(AudioTestCall::kPlayCursor);
    if (s == AudioStatus::kOk && c.loseCursor) {
      c.loseCursor = false;
      s = AudioStatus::kLost;
    }
    // The override applies to the one registered thread; every other thread reads the common
    // cursor.
    uint32_t at = c.threadCursorSet && std::this_thread::get_id() == c.cursorThread ? c.threadCursor : c.cursor;
    *cursor = s == AudioStatus::kOk ? at : 0;
    c.changed.notify_all();
    return s;
  }

  AudioStatus restore() override {
    Control& c = control();
    std::lock_guard<std::mutex> g(c.mutex);
    ++c.counts.restores;
    AudioStatus s = c.enter(AudioTestCall::kRestore);
    c.record(entry(AudioTestCall::kRestore, s));
    return s;
  }

  void release() override {
    Control& c = control();
    {
      std::lock_guard<std::mutex> g(c.mutex);
      c.record(entry(AudioTestCall::kReleaseStream, AudioStatus::kOk));
      --c.counts.liveObjects;
      // An older stream released after a newer one was created must leave the pointer to the newer
      // one alone.
      if (c.stream == this) c.stream = nullptr;
    }
    delete this;
  }

  std::vector<uint8_t> ring;
};

class TestDevice final : public AudioDevice {
 public:
  AudioStatus setCooperativeLevel(WindowHandle, uint32_t level) override {
    Control& c = control();
    std::lock_guard<std::mutex> g(c.mutex);
    AudioStatus s = c.enter(AudioTestCall::kCooperativeLevel);
    c.record(entry(AudioTestCall::kCooperativeLevel, s, level));
    return s;
  }

  AudioStatus createBuffer(const AudioBufferDesc& desc, AudioBuffer** buffer) override {
    *buffer = nullptr;
    Control& c = control();
    std::lock_guard<std::mutex> g(c.mutex);
    bool primary = (desc.flags & kAudioBufferPrimary) != 0;
    AudioTestCall call = primary ? AudioTestCall::kCreatePrimary : AudioTestCall::kCreateStream;
    AudioStatus s = c.enter(call);
    // Only a stream needs a size and a format. The check precedes the log entry, so a refusal is
    // logged as kFailed.
    if (s == AudioStatus::kOk && !primary && (desc.bytes == 0 || !desc.format)) s = AudioStatus::kFailed;
    c.record(entry(call, s, desc.flags, desc.bytes));
    if (s != AudioStatus::kOk) return s;
    if (primary) {
      *buffer = new TestPrimary;
    } else {
      auto* stream = new TestStream(desc.bytes);
      c.stream = stream;
      *buffer = stream;
    }
    // Reached on success only, and balanced by the decrement in each release().
    ++c.counts.liveObjects;
    return s;
  }

  void release() override {
    Control& c = control();
    {
      std::lock_guard<std::mutex> g(c.mutex);
      c.record(entry(AudioTestCall::kReleaseDevice, AudioStatus::kOk));
      --c.counts.liveObjects;
    }
    delete this;
  }
};

AudioStatus createTestDevice(AudioDevice** device) {
  *device = nullptr;
  Control& c = control();
  std::lock_guard<std::mutex> g(c.mutex);
  AudioStatus s = c.enter(AudioTestCall::kCreateDevice);
  c.record(entry(AudioTestCall::kCreateDevice, s));
  if (s != AudioStatus::kOk) {
    audioDeviceSetError("the test device refused to be created");
    return s;
  }
  *device = new TestDevice;
  ++c.counts.liveObjects;
  return s;
}

// Counters run from the last install, not from this call, so a count already reached returns at
// once. The condition is tested under the mutex, which covers spurious wake-ups and a notification
// sent before the wait began.
bool waitFor(uint32_t AudioTestCounts::*counter, uint32_t count, int timeoutMs) {
  Control& c = control();
  std::unique_lock<std::mutex> g(c.mutex);
  return c.changed.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return c.counts.*counter >= count; });
}

}  // namespace

void audioTestInstall() {
  Control& c = control();
  {
    std::lock_guard<std::mutex> g(c.mutex);
    for (bool& f : c.failNext) f = false;
    c.loseCursor = c.loseLock = false;
    c.cursor = 0;
    c.threadCursorSet = false;
    // Objects made before this install may still be released later. Zeroing their count would make
    // that decrement wrap below zero.
    uint32_t live = c.counts.liveObjects;
    c.counts = {};
    c.counts.liveObjects = live;
    c.log.clear();
    c.log.reserve(1 << 16);
  }
  audioDeviceUseFactory(&createTestDevice);
}

void audioTestRemove() { audioDeviceUseFactory(nullptr); }

void audioTestFailNext(AudioTestCall call) {
  Control& c = control();
  std::lock_guard<std::mutex> g(c.mutex);
  // A flag, not a tally: arming the same kind twice before the call still gives one failure.
  c.failNext[static_cast<int>(call)] = true;
}

void audioTestLoseNextCursorRead() {
  Control& c = control();
  std::lock_guard<std::mutex> g(c.mutex);
  c.loseCursor = true;
}

void audioTestLoseNextLock() {
  Control& c = control();
  std::lock_guard<std::mutex> g(c.mutex);
  c.loseLock = true;
}

void audioTestSetCursor(uint32_t cursor) {
  Control& c = control();
  std::lock_guard<std::mutex> g(c.mutex);
  c.cursor = cursor;
}

void audioTestSetCursorForThisThread(uint32_t cursor) {
  Control& c = control();
  std::lock_guard<std::mutex> g(c.mutex);
  c.threadCursorSet = true;
  // There is room for one thread; a call from another thread replaces the earlier registration.
  c.cursorThread = std::this_thread::get_id();
  c.threadCursor = cursor;
}

void audioTestClearThreadCursor() {
  Control& c = control();
  std::lock_guard<std::mutex> g(c.mutex);
  c.threadCursorSet = false;
}

AudioTestCounts audioTestCounts() {
  Control& c = control();
  std::lock_guard<std::mutex> g(c.mutex);
  return c.counts;
}

std::vector<AudioTestEntry> audioTestLog() {
  Control& c = control();
  std::lock_guard<std::mutex> g(c.mutex);
  return std::vector<AudioTestEntry>(c.log.begin(), c.log.end());
}

std::vector<int16_t> audioTestRing() {
  Control& c = control();
  std::lock_guard<std::mutex> g(c.mutex);
  std::vector<int16_t> samples;
  if (!c.stream) return samples;
  // An odd last byte is left out: 7 bytes give 3 samples.
  samples.resize(c.stream->ring.size() / 2);
  std::memcpy(samples.data(), c.stream->ring.data(), samples.size() * 2);
  return samples;
}

void audioTestFillRing(uint8_t value) {
  Control& c = control();
  std::lock_guard<std::mutex> g(c.mutex);
  if (c.stream) std::memset(c.stream->ring.data(), value, c.stream->ring.size());
}

bool audioTestWaitForCursorReads(uint32_t count, int timeoutMs) {
  return waitFor(&AudioTestCounts::cursorReads, count, timeoutMs);
}

bool audioTestWaitForUnlocks(uint32_t count, int timeoutMs) {
  return waitFor(&AudioTestCounts::unlocks, count, timeoutMs);
}
