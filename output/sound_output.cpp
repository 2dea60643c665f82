// The streaming sound output: one looping ring of 16384 stereo frames on the sound
// card, kept full by the feeder thread. Each fill renders exactly the frames the card
// has played since the previous fill (the play cursor rounded down to 8 frames) and
// writes them where those frames were, so the ring always runs one full buffer
// (371.5 ms) ahead of what is heard.
//
// The lock is held for the whole fill, render callback included, so a host that
// takes soundOutputLock excludes the callback.
//
// With rendering ahead, a thread of normal priority keeps a float ring of up to
// kRenderAheadFrames frames in front of the feeder, rendering a piece at a time under
// the render lock; the feeder takes its frames from there and renders itself only what
// is missing (after a drop, while the source has nothing to play, or when the thread
// falls behind), under the same lock, so the source's stream stays in order. The
// ring's two counters are the only state the two threads share outside that lock: the
// thread writes past `written` only where the feeder has read, and the feeder reads
// below `written` only. The hand-over takes both locks and drops the ring.
//
// The locks and the wake event are process-wide objects that exist before soundOutputInit and survive
// soundOutputClose, so locking works whatever state the output is in.
#include "output/sound_output.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/audio_device.h"

namespace {

constexpr uint32_t kFillAlign = 32;          // bytes: 8 frames
constexpr uint32_t kPlausibleLead = 16384;   // bytes the cursor may be ahead of the last fill
constexpr int32_t kStartPosition = -static_cast<int32_t>(kRingBytes);  // the ring's initial silence, in stream bytes
constexpr int kFeederWaitMs = 21;
constexpr int kCloseWaitMs = 1000;
constexpr int32_t kSampleLimit = 32600;
constexpr uint32_t kScratchFloats = 32768;   // 16384 stereo frames

// Everything that soundOutputInit clears.
struct SoundOutputFields {
  AudioBuffer* streamBuffer;
  AudioBuffer* primaryBuffer;
  AudioDevice* device;
  SoundRenderCallback renderCallback;
  void* callbackContext;
  AudioRegions regions;       // what the last lock handed out
  uint32_t feederCursor;      // last play cursor read by the feeder
  uint32_t writePosition;     // ring offset, a multiple of 32, up to which data is written
  uint32_t queryCursor;       // last play cursor read by soundOutputGetPosition
  int32_t totalBytes;         // stream bytes handed to the ring, from -65536
  int32_t lastPosition;       // last result of soundOutputGetPosition
  AudioFormat format;
  bool ahead;                 // a render-ahead thread fills aheadRing from source
  SoundSource source;
  float renderScratch[kScratchFloats];
  float aheadRing[2 * kRenderAheadFrames];
};

// Objects that live for the whole process (never destroyed, so a feeder that
// outlives a timed-out close can still use them).
struct SoundOutputSync {
  std::mutex lock;  // guards the stream buffer, the fields and the render callback
  std::mutex renderLock;  // taken while the source renders (either thread); after `lock`

  std::mutex wakeMutex;  // wake event: auto-reset, so a wait consumes the signal
  std::condition_variable wakeSignal;
  bool wakeSet = false;

  // Feeder lifetime: running from start until its last instruction; when a close
  // gave up waiting, the feeder releases the device objects itself on its way out.
  std::condition_variable feederEnded;
  bool feederRunning = false;
  bool releaseOnExit = false;
};

SoundOutputFields gOut{};
std::atomic<float> gOutputScale{0.0f};
std::atomic<uint32_t> gStopRequest{0};
std::thread gFeeder;
// The ring rendered ahead: frames rendered and frames copied since the start (they
// wrap together); the feeder counts its fills in aheadWake, where the render-ahead
// thread sleeps.
std::atomic<uint32_t> gAheadWritten{0};
std::atomic<uint32_t> gAheadRead{0};
std::atomic<uint32_t> gAheadWake{0};
std::atomic<bool> gAheadStop{false};
std::thread gAhead;

SoundOutputSync& outputSync() {
  static SoundOutputSync* s = new SoundOutputSync;
  return *s;
}

int16_t convertSample(float x, float scale) {
  const float p = x * scale;
  // A render gone non-finite must not reach the card as a full-scale click: NaN plays
  // as silence (as in the WAV export), infinities clamp like any large value.
  if (p != p) return 0;
  if (p >= static_cast<float>(kSampleLimit)) return kSampleLimit;
  if (p <= -static_cast<float>(kSampleLimit)) return -kSampleLimit;
  // Nearest, ties to even, as the processor converts by default: adding and
  // subtracting 1.5 * 2^52 leaves no fraction bits for anything this small.
  constexpr double kRoundShift = 6755399441055744.0;
  return static_cast<int16_t>((static_cast<double>(p) + kRoundShift) - kRoundShift);
}

// Stream byte counts wrap around after 2^31 bytes (3.4 hours) instead of overflowing.
int32_t wrapAdd(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

void releaseDeviceObjects(AudioBuffer* stream, AudioBuffer* primary, AudioDevice* device) {
  if (stream) stream->release();
  if (primary) primary->release();
  if (device) device->release();
}

// Waits on the wake event for at most timeoutMs; consumes the signal.
void waitForWake(int timeoutMs) {
  SoundOutputSync& s = outputSync();
  std::unique_lock<std::mutex> g(s.wakeMutex);
  s.wakeSignal.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return s.wakeSet; });
  s.wakeSet = false;
}

// Up to `frames` frames rendered ahead, finished, into out; returns how many.
uint32_t takeAhead(float* out, uint32_t frames) {
  const uint32_t read = gAheadRead.load(std::memory_order_relaxed);
  const uint32_t queued = gAheadWritten.load(std::memory_order_acquire) - read;
  const uint32_t n = queued < frames ? queued : frames;
  const uint32_t at = read % kRenderAheadFrames;
  const uint32_t first = n < kRenderAheadFrames - at ? n : kRenderAheadFrames - at;
  std::memcpy(out, gOut.aheadRing + 2 * static_cast<size_t>(at), sizeof(float) * 2 * first);
  std::memcpy(out + 2 * static_cast<size_t>(first), gOut.aheadRing, sizeof(float) * 2 * (n - first));
  if (n > 0) gOut.source.finish(gOut.source.context, out, n);
  gAheadRead.store(read + n, std::memory_order_release);
  return n;
}

// The frames of one fill into out: rendered ahead as far as they are, the rest here.
void produce(float* out, uint32_t frames) {
  if (!gOut.ahead) {
    gOut.renderCallback(gOut.callbackContext, out, frames);
    return;
  }
  uint32_t done = takeAhead(out, frames);
  if (done < frames) {
    // A piece may be under way: it is the next one, so wait for it.
    std::lock_guard<std::mutex> g(outputSync().renderLock);
    done += takeAhead(out + 2 * static_cast<size_t>(done), frames - done);
    if (done < frames) gOut.source.render(gOut.source.context, out + 2 * static_cast<size_t>(done), frames - done);
  }
  gAheadWake.fetch_add(1, std::memory_order_release);
  gAheadWake.notify_one();
}

// One fill, with the lock held.
void fill() {
  AudioBuffer* stream = gOut.streamBuffer;
  for (;;) {
    AudioStatus status;
    while ((status = stream->playCursor(&gOut.feederCursor)) == AudioStatus::kLost) {
      stream->restore();
      if (gStopRequest.load(std::memory_order_relaxed)) return;  // a buffer that stays lost must not hold up close
    }
    // A cursor outside the ring would ask for more than renderScratch holds.
    if (status != AudioStatus::kOk || gOut.feederCursor >= kRingBytes) return;

    uint32_t aligned = gOut.feederCursor & ~(kFillAlign - 1);
    int32_t d = static_cast<int32_t>(aligned - gOut.writePosition);
    if (d == 0) return;
    if (d < 0) d += static_cast<int32_t>(kRingBytes);
    gOut.totalBytes = wrapAdd(gOut.totalBytes, d);

    uint32_t lockAt = gOut.writePosition;
    gOut.writePosition = aligned;
    if (stream->lock(lockAt, static_cast<uint32_t>(d), 0, &gOut.regions) == AudioStatus::kLost) {
      stream->restore();
      if (gStopRequest.load(std::memory_order_relaxed)) return;
      continue;  // back to the cursor read, keeping the new write position and total
    }

    produce(gOut.renderScratch, static_cast<uint32_t>(d) / 4);

    float scale = gOutputScale.load(std::memory_order_relaxed);
    const float* src = gOut.renderScratch;
    uint32_t left = static_cast<uint32_t>(d) / 2;  // samples rendered
    if (gOut.regions.first) {
      auto* dst = static_cast<int16_t*>(gOut.regions.first);
      uint32_t n = gOut.regions.firstBytes / 2;
      if (n > left) n = left;
      for (uint32_t i = 0; i < n; ++i) dst[i] = convertSample(src[i], scale);
      src += n;
      left -= n;
    }
    if (gOut.regions.second) {
      auto* dst = static_cast<int16_t*>(gOut.regions.second);
      uint32_t n = gOut.regions.secondBytes / 2;
      if (n > left) n = left;
      for (uint32_t i = 0; i < n; ++i) dst[i] = convertSample(src[i], scale);
    }
    stream->unlock(gOut.regions);
    return;
  }
}

void feederThread() {
  audioRaiseThreadPriority();
  SoundOutputSync& s = outputSync();
  while (gStopRequest.load(std::memory_order_relaxed) == 0) {
    waitForWake(kFeederWaitMs);
    std::lock_guard<std::mutex> g(s.lock);
    gOut.regions = {};
    fill();
  }
  // Same order as a wake from inside the render callback: the lock, then the event.
  std::lock_guard<std::mutex> lock(s.lock);
  std::lock_guard<std::mutex> g(s.wakeMutex);
  s.feederRunning = false;
  if (s.releaseOnExit) {
    s.releaseOnExit = false;
    releaseDeviceObjects(gOut.streamBuffer, gOut.primaryBuffer, gOut.device);
    gOut.streamBuffer = gOut.primaryBuffer = nullptr;
    gOut.device = nullptr;
  }
  s.feederEnded.notify_all();
}

// Keeps the ring rendered ahead full, a piece at a time, and sleeps until the feeder
// has taken some (or found nothing) when it is full or the source has nothing to play.
void aheadThread() {
  SoundOutputSync& s = outputSync();
  while (!gAheadStop.load(std::memory_order_acquire)) {
    const uint32_t seen = gAheadWake.load(std::memory_order_acquire);
    for (bool more = true; more && !gAheadStop.load(std::memory_order_relaxed);) {
      std::lock_guard<std::mutex> g(s.renderLock);
      // Written advances by whole pieces from 0 (a drop moves only the reader), so a
      // piece never wraps.
      const uint32_t written = gAheadWritten.load(std::memory_order_relaxed);
      const uint32_t queued = written - gAheadRead.load(std::memory_order_acquire);
      float* piece = gOut.aheadRing + 2 * static_cast<size_t>(written % kRenderAheadFrames);
      more = kRenderAheadFrames - queued >= kRenderAheadPiece &&
             gOut.source.renderAhead(gOut.source.context, piece, kRenderAheadPiece);
      if (more) gAheadWritten.store(written + kRenderAheadPiece, std::memory_order_release);
    }
    gAheadWake.wait(seen, std::memory_order_acquire);
  }
}

void stopAhead() {
  if (!gAhead.joinable()) return;
  gAheadStop.store(true, std::memory_order_release);
  gAheadWake.fetch_add(1, std::memory_order_release);
  gAheadWake.notify_one();
  gAhead.join();
}

// Releases the stream buffer, the primary buffer and the device, in that order.
void releaseAll() {
  std::lock_guard<std::mutex> g(outputSync().lock);
  releaseDeviceObjects(gOut.streamBuffer, gOut.primaryBuffer, gOut.device);
  gOut.streamBuffer = gOut.primaryBuffer = nullptr;
  gOut.device = nullptr;
}

}  // namespace

namespace {

bool start(SoundRenderCallback callback, void* context, const SoundSource* source, WindowHandle window) {
  SoundOutputSync& s = outputSync();
  {
    std::lock_guard<std::mutex> g(s.wakeMutex);
    // A feeder abandoned by a timed-out close still owns the object.
    if (s.feederRunning && !gFeeder.joinable()) return false;
  }
  if (gFeeder.joinable()) soundOutputClose();  // initialised twice: start over cleanly

  std::memset(&gOut, 0, sizeof gOut);
  gOutputScale.store(0.0f);
  gStopRequest.store(0);
  {
    std::lock_guard<std::mutex> g(s.wakeMutex);
    s.wakeSet = false;
  }
  gOut.renderCallback = callback;
  gOut.callbackContext = context;
  gOut.ahead = source != nullptr;
  if (source) gOut.source = *source;
  gAheadWritten.store(0);
  gAheadRead.store(0);
  gAheadStop.store(false);
  gOut.totalBytes = gOut.lastPosition = kStartPosition;

  bool ok = [&] {
    if (!callback || (source && (!source->renderAhead || !source->finish || !source->render))) return false;
    if (audioDeviceCreate(&gOut.device) != AudioStatus::kOk || !gOut.device) return false;
    if (gOut.device->setCooperativeLevel(window, kAudioCooperationPriority) != AudioStatus::kOk) return false;

    AudioBufferDesc primaryDesc{kAudioBufferPrimary, 0, nullptr};
    if (gOut.device->createBuffer(primaryDesc, &gOut.primaryBuffer) != AudioStatus::kOk) return false;
    const AudioFormat streamFormat{kAudioFormatPcm, 2, 44100, 176400, 4, 16, 0};
    AudioBufferDesc streamDesc{kAudioBufferGlobalFocus | kAudioBufferExactCursor, kRingBytes, &streamFormat};
    if (gOut.device->createBuffer(streamDesc, &gOut.streamBuffer) != AudioStatus::kOk) return false;

    gOut.format = streamFormat;
    gOut.primaryBuffer->setFormat(gOut.format);  // the card may keep its own mix format

    AudioRegions whole{};
    if (gOut.streamBuffer->lock(0, 0, kAudioLockEntireBuffer, &whole) != AudioStatus::kOk) return false;
    if (whole.first) std::memset(whole.first, 0, whole.firstBytes);
    if (whole.second) std::memset(whole.second, 0, whole.secondBytes);
    if (gOut.streamBuffer->unlock(whole) != AudioStatus::kOk) return false;

    gOut.totalBytes = gOut.lastPosition = kStartPosition;
    if (gOut.streamBuffer->play(true) != AudioStatus::kOk) return false;
    gOutputScale.store(32768.0f);

    {
      std::lock_guard<std::mutex> g(s.wakeMutex);
      s.feederRunning = true;
      s.releaseOnExit = false;
    }
    try {
      gFeeder = std::thread(feederThread);
    } catch (const std::system_error&) {
      // Without a feeder nothing would ever be heard: report it as the failure it is.
      std::lock_guard<std::mutex> g(s.wakeMutex);
      s.feederRunning = false;
      return false;
    }
    if (source) {
      try {
        gAhead = std::thread(aheadThread);
      } catch (const std::system_error&) {
        // The feeder renders everything itself, as without rendering ahead.
      }
    }
    return true;
  }();
  if (!ok) soundOutputClose();
  return ok;
}

}  // namespace

bool soundOutputInit(SoundRenderCallback callback, void* context, WindowHandle window) {
  return start(callback, context, nullptr, window);
}

bool soundOutputInitAhead(const SoundSource& source, WindowHandle window) {
  return start(source.render, source.context, &source, window);
}

void soundOutputClose() {
  SoundOutputSync& s = outputSync();
  stopAhead();
  gStopRequest.fetch_add(1);
  soundOutputWake();
  if (gFeeder.joinable()) {
    std::unique_lock<std::mutex> g(s.wakeMutex);
    bool ended = s.feederEnded.wait_for(g, std::chrono::milliseconds(kCloseWaitMs), [&] { return !s.feederRunning; });
    if (!ended) {
      // The feeder is stuck inside a fill: leave the device objects to it, it
      // releases them on its way out instead of touching freed memory.
      s.releaseOnExit = true;
      gFeeder.detach();
      return;
    }
    g.unlock();
    gFeeder.join();
  }
  releaseAll();
}

void soundOutputSetVolume(float gain) { gOutputScale.store(gain * 32768.0f, std::memory_order_relaxed); }

int32_t soundOutputGetPosition() {
  // The whole computation runs under the lock: the feeder moves totalBytes and
  // writePosition in two steps, and a reader between them would see a jump.
  std::lock_guard<std::mutex> g(outputSync().lock);
  if (!gOut.streamBuffer) return gOut.lastPosition;
  if (gOut.streamBuffer->playCursor(&gOut.queryCursor) != AudioStatus::kOk) return gOut.lastPosition;
  int32_t d = static_cast<int32_t>(gOut.queryCursor - gOut.writePosition);
  if (d < 0) d += static_cast<int32_t>(kRingBytes);
  if (d >= static_cast<int32_t>(kPlausibleLead)) return gOut.lastPosition;
  gOut.lastPosition = wrapAdd(gOut.totalBytes, d);
  return gOut.lastPosition;
}

void soundOutputWake() {
  SoundOutputSync& s = outputSync();
  std::lock_guard<std::mutex> g(s.wakeMutex);
  s.wakeSet = true;
  s.wakeSignal.notify_one();
}

void soundOutputLock() { outputSync().lock.lock(); }

void soundOutputExclusive(void (*fn)(void* ctx), void* ctx) {
  SoundOutputSync& s = outputSync();
  {
    std::lock_guard<std::mutex> g(s.lock);
    std::lock_guard<std::mutex> r(s.renderLock);
    fn(ctx);
    gAheadRead.store(gAheadWritten.load(std::memory_order_relaxed), std::memory_order_release);
  }
  // Render the new state ahead at once rather than at the next fill.
  gAheadWake.fetch_add(1, std::memory_order_release);
  gAheadWake.notify_one();
}

void soundOutputAtCopy(void (*fn)(void* ctx), void* ctx) {
  std::lock_guard<std::mutex> g(outputSync().lock);
  fn(ctx);
}

uint32_t soundOutputAheadFrames() {
  // The reader first: written is at least what it was then, so the difference holds.
  const uint32_t read = gAheadRead.load(std::memory_order_acquire);
  return gAheadWritten.load(std::memory_order_acquire) - read;
}
void soundOutputUnlock() { outputSync().lock.unlock(); }
