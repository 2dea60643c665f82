// Our sound-card layer. A device hands out buffers; the one that matters is a
// looping ring of 16-bit PCM that the card plays without pause once started. The
// writer locks a span of the ring (a span that crosses the ring's end comes back
// as two regions), fills it in place and unlocks it, and asks how far the card
// has played: the play cursor, a byte offset into the ring. A buffer can be lost
// (its memory taken away by the platform); restore makes it usable again, after
// which its contents must be written anew.
//
// A device also has a primary buffer, which stands for the card's own mix format:
// it accepts a format and is otherwise unused.
//
// Backends: SDL2 (the default on Linux; 44100 Hz, signed 16-bit, stereo only),
// DirectSound (the default on Windows) and a
// deterministic test backend whose cursor the test moves (audio_test_device.h).
// audioDeviceCreate builds a device through the backend currently chosen.
//
// Threads: a device and its buffers are made and released by one controlling
// thread; lock, unlock, the cursor query and restore may then be called from one
// other thread (the output's feeder) as long as calls on one buffer do not overlap.
#pragma once

#include <cstdint>

#include "platform/handles.h"

enum class AudioStatus {
  kOk,
  kLost,    // the buffer's memory is gone: restore it, then try again
  kFailed,  // anything else
};

// Integer PCM stream format (formatTag 1).
struct AudioFormat {
  uint16_t formatTag;
  uint16_t channels;
  uint32_t samplesPerSecond;
  uint32_t bytesPerSecond;
  uint16_t blockAlign;
  uint16_t bitsPerSample;
  uint16_t extraBytes;
};

constexpr uint16_t kAudioFormatPcm = 1;

// Buffer flags.
constexpr uint32_t kAudioBufferPrimary = 0x1;           // the card's mix buffer
constexpr uint32_t kAudioBufferGlobalFocus = 0x8000;    // keeps playing without focus
constexpr uint32_t kAudioBufferExactCursor = 0x10000;   // cursor reports what is played

// Lock flags.
constexpr uint32_t kAudioLockEntireBuffer = 0x2;        // offset and size are ignored

// Cooperation levels with other programs using the card.
constexpr uint32_t kAudioCooperationPriority = 2;       // may set the primary format

struct AudioBufferDesc {
  uint32_t flags;
  uint32_t bytes;              // 0 for the primary buffer
  const AudioFormat* format;   // null for the primary buffer
};

// What a lock returns: up to two spans of the ring, the second one at its start.
// Unused spans have a null pointer and 0 bytes.
struct AudioRegions {
  void* first;
  uint32_t firstBytes;
  void* second;
  uint32_t secondBytes;
};

class AudioBuffer {
 public:
  virtual AudioStatus setFormat(const AudioFormat& format) = 0;
  // Offset and size in bytes; a span longer than the ring fails.
  virtual AudioStatus lock(uint32_t offset, uint32_t bytes, uint32_t flags, AudioRegions* regions) = 0;
  virtual AudioStatus unlock(const AudioRegions& regions) = 0;
  virtual AudioStatus play(bool looping) = 0;
  virtual AudioStatus playCursor(uint32_t* cursor) = 0;
  virtual AudioStatus restore() = 0;
  // Stops the buffer and frees it; the pointer is invalid afterwards.
  virtual void release() = 0;

 protected:
  ~AudioBuffer() = default;
};

// The device's primary buffer: it only takes the mix format; it has no ring of its own,
// so every ring operation fails and restore has nothing to do.
class PrimaryAudioBuffer : public AudioBuffer {
 public:
  AudioStatus lock(uint32_t, uint32_t, uint32_t, AudioRegions* regions) override {
    *regions = {};
    return AudioStatus::kFailed;
  }
  AudioStatus unlock(const AudioRegions&) override { return AudioStatus::kFailed; }
  AudioStatus play(bool) override { return AudioStatus::kFailed; }
  AudioStatus playCursor(uint32_t* cursor) override {
    *cursor = 0;
    return AudioStatus::kFailed;
  }
  AudioStatus restore() override { return AudioStatus::kOk; }

 protected:
  ~PrimaryAudioBuffer() = default;
};

class AudioDevice {
 public:
  virtual AudioStatus setCooperativeLevel(WindowHandle window, uint32_t level) = 0;
  virtual AudioStatus createBuffer(const AudioBufferDesc& desc, AudioBuffer** buffer) = 0;
  // Frees the device. Its buffers must have been released first.
  virtual void release() = 0;

 protected:
  ~AudioDevice() = default;
};

// Makes a device on the default output of the chosen backend. Fails (kFailed, null
// device) when there is no usable output; audioDeviceLastError then says why.
AudioStatus audioDeviceCreate(AudioDevice** device);
const char* audioDeviceLastError();

// Chooses the backend for later audioDeviceCreate calls; null restores the default.
using AudioDeviceFactory = AudioStatus (*)(AudioDevice** device);
void audioDeviceUseFactory(AudioDeviceFactory factory);

// The SDL2 backend, the default on Linux.
AudioStatus audioSdlDeviceCreate(AudioDevice** device);
// The DirectSound backend, the default on Windows.
AudioStatus audioDirectSoundDeviceCreate(AudioDevice** device);

// Raises the calling thread's scheduling priority above normal threads, where the
// system allows it. Returns whether it did; running at normal priority is fine.
bool audioRaiseThreadPriority();

// Records the reason of a failure for audioDeviceLastError (backends only).
void audioDeviceSetError(const char* message);
