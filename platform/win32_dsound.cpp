// DirectSound backend of the audio layer, the default on Windows. The layer was
// shaped after DirectSound, so each call is the DirectSound call of the same name:
// the device is an IDirectSound8, the primary buffer takes the card's mix format,
// the ring is a looping secondary buffer whose play cursor GetCurrentPosition
// reports, Lock hands out the two regions of a span that wraps, and a lost buffer
// answers DSERR_BUFFERLOST until it is restored. The flag values of the layer are
// DirectSound's own and pass through unchanged.
#include <dsound.h>

#include <cstdio>
#include <new>

#include "platform/audio_device.h"
#include "platform/win32_platform.h"

namespace {

AudioStatus statusOf(HRESULT hr) {
  if (hr == DSERR_BUFFERLOST) return AudioStatus::kLost;
  return SUCCEEDED(hr) ? AudioStatus::kOk : AudioStatus::kFailed;
}

const char* nameOf(HRESULT hr) {
  switch (hr) {
    case DSERR_NODRIVER: return "no sound driver or device";
    case DSERR_ALLOCATED: return "the device is in use";
    case DSERR_OUTOFMEMORY: return "out of memory";
    case DSERR_BADFORMAT: return "the format is not supported";
    case DSERR_INVALIDPARAM: return "invalid parameter";
    default: return "failed";
  }
}

void setError(const char* what, HRESULT hr) {
  char message[160];
  std::snprintf(message, sizeof message, "DirectSound %s: %s (0x%08lx)", what, nameOf(hr),
                static_cast<unsigned long>(hr));
  audioDeviceSetError(message);
}

WAVEFORMATEX waveFormatOf(const AudioFormat& f) {
  WAVEFORMATEX w{};
  w.wFormatTag = f.formatTag;
  w.nChannels = f.channels;
  w.nSamplesPerSec = f.samplesPerSecond;
  w.nAvgBytesPerSec = f.bytesPerSecond;
  w.nBlockAlign = f.blockAlign;
  w.wBitsPerSample = f.bitsPerSample;
  w.cbSize = f.extraBytes;
  return w;
}

class DsPrimaryBuffer final : public PrimaryAudioBuffer {
 public:
  explicit DsPrimaryBuffer(IDirectSoundBuffer* b) : buffer_(b) {}
  AudioStatus setFormat(const AudioFormat& format) override {
    const WAVEFORMATEX w = waveFormatOf(format);
    return statusOf(buffer_->SetFormat(&w));
  }
  void release() override {
    buffer_->Release();
    delete this;
  }

 private:
  IDirectSoundBuffer* buffer_;
};

class DsRingBuffer final : public AudioBuffer {
 public:
  explicit DsRingBuffer(IDirectSoundBuffer* b) : buffer_(b) {}

  AudioStatus setFormat(const AudioFormat&) override { return AudioStatus::kFailed; }

  AudioStatus lock(uint32_t offset, uint32_t bytes, uint32_t flags, AudioRegions* regions) override {
    *regions = {};
    void* first = nullptr;
    void* second = nullptr;
    DWORD firstBytes = 0, secondBytes = 0;
    const HRESULT hr = buffer_->Lock(offset, bytes, &first, &firstBytes, &second, &secondBytes, flags);
    if (FAILED(hr)) return statusOf(hr);
    *regions = {first, firstBytes, second, second ? secondBytes : 0};
    return AudioStatus::kOk;
  }

  AudioStatus unlock(const AudioRegions& r) override {
    return statusOf(buffer_->Unlock(r.first, r.firstBytes, r.second, r.secondBytes));
  }

  AudioStatus play(bool looping) override { return statusOf(buffer_->Play(0, 0, looping ? DSBPLAY_LOOPING : 0)); }

  AudioStatus playCursor(uint32_t* cursor) override {
    DWORD play = 0;
    const HRESULT hr = buffer_->GetCurrentPosition(&play, nullptr);
    *cursor = SUCCEEDED(hr) ? play : 0;
    return statusOf(hr);
  }

  AudioStatus restore() override { return statusOf(buffer_->Restore()); }

  void release() override {
    buffer_->Stop();
    buffer_->Release();
    delete this;
  }

 private:
  IDirectSoundBuffer* buffer_;
};

class DsDevice final : public AudioDevice {
 public:
  explicit DsDevice(IDirectSound8* d) : device_(d) {}

  AudioStatus setCooperativeLevel(WindowHandle window, uint32_t level) override {
    // Without a window of its own (the command line) the device binds to the desktop:
    // the ring has global focus, so it plays whatever window is in front.
    HWND hwnd = window && window->hwnd ? window->hwnd : GetDesktopWindow();
    const HRESULT hr = device_->SetCooperativeLevel(hwnd, level);
    if (FAILED(hr)) setError("cooperative level", hr);
    return statusOf(hr);
  }

  AudioStatus createBuffer(const AudioBufferDesc& desc, AudioBuffer** buffer) override {
    *buffer = nullptr;
    const bool primary = (desc.flags & kAudioBufferPrimary) != 0;
    WAVEFORMATEX format{};
    DSBUFFERDESC1 d{};
    d.dwSize = sizeof d;
    d.dwFlags = desc.flags;
    d.dwBufferBytes = desc.bytes;
    if (desc.format) {
      format = waveFormatOf(*desc.format);
      d.lpwfxFormat = &format;
    }
    IDirectSoundBuffer* b = nullptr;
    const HRESULT hr = device_->CreateSoundBuffer(reinterpret_cast<const DSBUFFERDESC*>(&d), &b, nullptr);
    if (FAILED(hr) || !b) {
      setError(primary ? "primary buffer" : "stream buffer", hr);
      return AudioStatus::kFailed;
    }
    AudioBuffer* wrapped = primary ? static_cast<AudioBuffer*>(new (std::nothrow) DsPrimaryBuffer(b))
                                   : static_cast<AudioBuffer*>(new (std::nothrow) DsRingBuffer(b));
    if (!wrapped) {
      b->Release();
      return AudioStatus::kFailed;
    }
    *buffer = wrapped;
    return AudioStatus::kOk;
  }

  void release() override {
    device_->Release();
    delete this;
  }

 private:
  IDirectSound8* device_;
};

}  // namespace

AudioStatus audioDirectSoundDeviceCreate(AudioDevice** device) {
  *device = nullptr;
  IDirectSound8* ds = nullptr;
  const HRESULT hr = DirectSoundCreate8(nullptr, &ds, nullptr);
  if (FAILED(hr) || !ds) {
    // Systems without a usable output answer with various codes (Wine: invalid parameter).
    char message[160];
    std::snprintf(message, sizeof message, "DirectSound found no usable sound device, error 0x%08lx",
                  static_cast<unsigned long>(hr));
    audioDeviceSetError(message);
    return AudioStatus::kFailed;
  }
  auto* d = new (std::nothrow) DsDevice(ds);
  if (!d) {
    ds->Release();
    return AudioStatus::kFailed;
  }
  *device = d;
  return AudioStatus::kOk;
}
