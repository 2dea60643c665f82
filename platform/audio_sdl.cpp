// SDL2 backend of the audio layer. The ring lives here; SDL's audio thread copies
// from it at the read position, advancing and wrapping, and that read position is
// the play cursor. SDL mixes the stream into whatever the system offers (PipeWire,
// PulseAudio, ALSA, or its own dummy and disk outputs).
//
// The cursor is an atomic that the callback advances. The writer never writes into
// the ring SDL reads: a lock hands out spans of a second, writer-side copy of the
// ring, and unlock copies the locked spans across under a mutex that the callback
// also takes around its own copy. Both copies are a few microseconds, and the mutex
// lends the callback's priority to a writer inside it, so the callback never waits
// long; and when the card laps the writer (SDL's disk output
// with no delay runs far faster than real time) the worst it hears is stale data,
// never a half-written sample.
#include <SDL.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "platform/audio_device.h"
#include "platform/sdl_library.h"

namespace {

constexpr int kRate = 44100;
constexpr int kChannels = 2;
constexpr uint16_t kBits = 16;
// How much sound waits in the system's queue beyond our ring. SDL sizes the device
// from the callback: 2048 frames (46 ms) per callback gives ALSA two such periods
// and PipeWire a 46 ms quantum. PulseAudio (and PipeWire's PulseAudio server) would
// be asked for only one callback's worth, so its client library gets a target of
// 250 ms through its own setting, unless the user chose one. A lapse of SDL's audio
// thread shorter than that is never heard; the ring behind it holds 371 ms more.
// The callback stays under 16 KiB, the jump of the cursor the sound output still
// believes.
constexpr Uint16 kCallbackFrames = 2048;
constexpr const char* kPulseLatencyMs = "250";

bool formatSupported(const AudioFormat& f) {
  return f.formatTag == kAudioFormatPcm && f.channels == kChannels && f.samplesPerSecond == kRate &&
         f.bitsPerSample == kBits && f.blockAlign == kChannels * kBits / 8 &&
         f.bytesPerSecond == f.samplesPerSecond * f.blockAlign;
}

void fillRegions(uint8_t* ring, uint32_t size, uint32_t offset, uint32_t bytes, AudioRegions* r) {
  uint32_t first = bytes < size - offset ? bytes : size - offset;
  r->first = ring + offset;
  r->firstBytes = first;
  r->second = bytes > first ? ring : nullptr;
  r->secondBytes = bytes - first;
}

// ALSA prints its own complaints on stderr while SDL probes for a card. The reason
// SDL gives is reported through audioDeviceLastError, so they are kept out of the
// terminal for the moment of opening.
class QuietStderr {
 public:
  QuietStderr() {
    std::fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_ >= 0 && null >= 0) dup2(null, STDERR_FILENO);
    if (null >= 0) close(null);
  }
  ~QuietStderr() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
  }

 private:
  int saved_ = -1;
};

// The lock between the writer and SDL's audio thread. That thread may run at a
// real-time priority while the writer does not: with priority inheritance a writer
// preempted inside its copy runs at the audio thread's priority until it lets go,
// instead of holding the audio thread off for as long as the system keeps it waiting.
class RingLock {
 public:
  RingLock() {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setprotocol(&attr, PTHREAD_PRIO_INHERIT);
    pthread_mutex_init(&mutex_, &attr);
    pthread_mutexattr_destroy(&attr);
  }
  ~RingLock() { pthread_mutex_destroy(&mutex_); }
  RingLock(const RingLock&) = delete;
  RingLock& operator=(const RingLock&) = delete;
  void lock() { pthread_mutex_lock(&mutex_); }
  void unlock() { pthread_mutex_unlock(&mutex_); }

 private:
  pthread_mutex_t mutex_;
};

class SdlDevice;

// The card's mix format: SDL converts for us, so the primary buffer only checks
// that it is asked for the one format we open the device with.
class SdlPrimaryBuffer final : public PrimaryAudioBuffer {
 public:
  AudioStatus setFormat(const AudioFormat& format) override {
    return formatSupported(format) ? AudioStatus::kOk : AudioStatus::kFailed;
  }
  void release() override { delete this; }
};

class SdlRingBuffer final : public AudioBuffer {
 public:
  SdlRingBuffer(SdlDevice* owner, uint8_t* ring, uint8_t* staging, uint32_t bytes)
      : owner_(owner), ring_(ring), staging_(staging), size_(bytes) {}

  AudioStatus setFormat(const AudioFormat&) override { return AudioStatus::kFailed; }

  AudioStatus lock(uint32_t offset, uint32_t bytes, uint32_t flags, AudioRegions* regions) override {
    *regions = {};
    if (flags & kAudioLockEntireBuffer) {
      offset = 0;
      bytes = size_;
    }
    if (offset >= size_ || bytes > size_) return AudioStatus::kFailed;
    fillRegions(staging_, size_, offset, bytes, regions);
    return AudioStatus::kOk;
  }

  AudioStatus unlock(const AudioRegions& regions) override {
    std::lock_guard<RingLock> g(ringMutex_);
    publish(regions.first, regions.firstBytes);
    publish(regions.second, regions.secondBytes);
    return AudioStatus::kOk;
  }

  AudioStatus play(bool looping) override;

  AudioStatus playCursor(uint32_t* cursor) override {
    *cursor = readPosition_.load(std::memory_order_acquire);
    return AudioStatus::kOk;
  }

  AudioStatus restore() override { return AudioStatus::kOk; }
  void release() override;

  // SDL's audio thread.
  void pull(uint8_t* out, uint32_t len) {
    if (!playing_.load(std::memory_order_acquire)) {
      std::memset(out, 0, len);
      return;
    }
    std::lock_guard<RingLock> g(ringMutex_);
    uint32_t pos = readPosition_.load(std::memory_order_relaxed);
    while (len > 0) {
      uint32_t n = len < size_ - pos ? len : size_ - pos;
      std::memcpy(out, ring_ + pos, n);
      out += n;
      len -= n;
      pos += n;
      if (pos == size_) pos = 0;
    }
    readPosition_.store(pos, std::memory_order_release);
  }

  ~SdlRingBuffer() {
    delete[] ring_;
    delete[] staging_;
  }

 private:
  // Copies one locked span (given by its pointer into the writer's copy) across.
  void publish(const void* span, uint32_t bytes) {
    if (!span || bytes == 0) return;
    auto offset = static_cast<size_t>(static_cast<const uint8_t*>(span) - staging_);
    if (offset >= size_ || bytes > size_ - offset) return;  // not a span this buffer handed out
    std::memcpy(ring_ + offset, staging_ + offset, bytes);
  }

  SdlDevice* owner_;
  uint8_t* ring_;     // what SDL plays
  uint8_t* staging_;  // what the writer fills
  uint32_t size_;
  RingLock ringMutex_;
  std::atomic<uint32_t> readPosition_{0};
  std::atomic<bool> playing_{false};
};

// SDL asks for a raised priority for its audio thread, which the system may grant as
// a nice value only; other sessions' busy processes can then still hold the thread
// off for longer than the queue lasts. A real-time policy, where the system allows
// it, lets it in at once; its work is a short copy. Not for SDL's own disk and dummy
// outputs, whose thread runs as fast as it can, and never lowering a thread that
// already runs in real time (PipeWire calls from its own real-time thread).
void raiseAudioThreadToRealTime() {
  int policy = 0;
  sched_param param{};
  if (pthread_getschedparam(pthread_self(), &policy, &param) != 0) return;
  if (policy == SCHED_FIFO || policy == SCHED_RR) return;
  param.sched_priority = 5;
  pthread_setschedparam(pthread_self(), SCHED_RR, &param);
}

class SdlDevice final : public AudioDevice {
 public:
  static void SDLCALL callback(void* userdata, Uint8* out, int len) {
    auto* self = static_cast<SdlDevice*>(userdata);
    if (self->raisePriority_) {
      self->raisePriority_ = false;
      raiseAudioThreadToRealTime();
    }
    // SDL holds its device lock around this call; attach and detach take it too.
    if (self->stream_)
      self->stream_->pull(out, static_cast<uint32_t>(len));
    else
      std::memset(out, 0, static_cast<size_t>(len));
  }

  bool open() {
    std::string missing;
    sdl_ = sdlFunctions(&missing);
    if (!sdl_) {
      audioDeviceSetError(missing.c_str());
      return false;
    }
    QuietStderr quiet;
    if (sdl_->InitSubSystem(SDL_INIT_AUDIO) != 0) {
      char message[256];
      std::snprintf(message, sizeof message, "SDL audio: %s", sdl_->GetError());
      audioDeviceSetError(message);
      return false;
    }
    subsystem_ = true;
    setenv("PULSE_LATENCY_MSEC", kPulseLatencyMs, 0);
    const char* chosen = sdl_->GetCurrentAudioDriver();
    raisePriority_ = chosen && std::strcmp(chosen, "disk") != 0 && std::strcmp(chosen, "dummy") != 0;
    pulseQueue_ = chosen && std::strcmp(chosen, "pulseaudio") == 0;
    SDL_AudioSpec want{};
    want.freq = kRate;
    want.format = AUDIO_S16SYS;
    want.channels = kChannels;
    want.samples = kCallbackFrames;
    want.callback = &SdlDevice::callback;
    want.userdata = this;
    SDL_AudioSpec have{};
    id_ = sdl_->OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (id_ == 0) {
      const char* driver = sdl_->GetCurrentAudioDriver();
      char message[256];
      std::snprintf(message, sizeof message, "SDL audio driver '%s': %s", driver ? driver : "?", sdl_->GetError());
      audioDeviceSetError(message);
      return false;
    }
    return true;
  }

  AudioStatus setCooperativeLevel(WindowHandle, uint32_t) override { return AudioStatus::kOk; }

  AudioStatus createBuffer(const AudioBufferDesc& desc, AudioBuffer** buffer) override {
    *buffer = nullptr;
    if (desc.flags & kAudioBufferPrimary) {
      *buffer = new (std::nothrow) SdlPrimaryBuffer;
      return *buffer ? AudioStatus::kOk : AudioStatus::kFailed;
    }
    if (!desc.format || !formatSupported(*desc.format) || desc.bytes == 0 || desc.bytes % 4 != 0 || stream_)
      return AudioStatus::kFailed;
    auto* ring = new (std::nothrow) uint8_t[desc.bytes]();
    auto* staging = new (std::nothrow) uint8_t[desc.bytes]();
    auto* stream = ring && staging ? new (std::nothrow) SdlRingBuffer(this, ring, staging, desc.bytes) : nullptr;
    if (!stream) {
      delete[] ring;
      delete[] staging;
      return AudioStatus::kFailed;
    }
    sdl_->LockAudioDevice(id_);
    stream_ = stream;
    sdl_->UnlockAudioDevice(id_);
    *buffer = stream;
    return AudioStatus::kOk;
  }

  void start() {
    sdl_->PauseAudioDevice(id_, 0);
    started_ = true;
  }

  void detach(SdlRingBuffer* stream) {
    sdl_->LockAudioDevice(id_);
    if (stream_ == stream) stream_ = nullptr;
    sdl_->UnlockAudioDevice(id_);
  }

  void release() override {
    // SDL lets two callbacks' worth drain before it closes; PulseAudio holds more. What
    // it holds was played before the release and is let out (the stream, detached by
    // now, adds silence behind it), so the last sound is heard and not cut.
    if (id_ != 0 && started_ && pulseQueue_) sdl_->Delay(static_cast<Uint32>(std::atoi(kPulseLatencyMs)));
    if (id_ != 0) sdl_->CloseAudioDevice(id_);
    if (subsystem_) sdl_->QuitSubSystem(SDL_INIT_AUDIO);
    delete stream_;  // only if its owner forgot to release it; SDL no longer reads it
    delete this;
  }

 private:
  const SdlFunctions* sdl_ = nullptr;  // set once open() has found the library
  SDL_AudioDeviceID id_ = 0;
  bool subsystem_ = false;
  bool raisePriority_ = false;  // read and cleared by the first callback, on SDL's thread
  bool pulseQueue_ = false;     // PulseAudio, asked for its longer queue
  bool started_ = false;
  SdlRingBuffer* stream_ = nullptr;
};

AudioStatus SdlRingBuffer::play(bool looping) {
  // The ring is only ever played in a loop.
  if (!looping) return AudioStatus::kFailed;
  playing_.store(true, std::memory_order_release);
  owner_->start();
  return AudioStatus::kOk;
}

void SdlRingBuffer::release() {
  owner_->detach(this);
  delete this;
}

}  // namespace

AudioStatus audioSdlDeviceCreate(AudioDevice** device) {
  *device = nullptr;
  auto* sdl = new (std::nothrow) SdlDevice;
  if (!sdl) return AudioStatus::kFailed;
  if (!sdl->open()) {
    sdl->release();
    return AudioStatus::kFailed;
  }
  *device = sdl;
  return AudioStatus::kOk;
}
