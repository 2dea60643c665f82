// Backend choice, the last failure's reason, and thread priority for the audio layer.
#include "platform/audio_device.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cstring>

namespace {

std::atomic<AudioDeviceFactory> gFactory{nullptr};
char gLastError[256] = "";

}  // namespace

AudioStatus audioDeviceCreate(AudioDevice** device) {
  *device = nullptr;
  gLastError[0] = '\0';
  AudioDeviceFactory factory = gFactory.load();
  if (factory) return factory(device);
#ifdef _WIN32
  return audioDirectSoundDeviceCreate(device);
#else
  return audioSdlDeviceCreate(device);
#endif
}

const char* audioDeviceLastError() { return gLastError; }

void audioDeviceSetError(const char* message) {
  std::strncpy(gLastError, message ? message : "", sizeof gLastError - 1);
  gLastError[sizeof gLastError - 1] = '\0';
}

void audioDeviceUseFactory(AudioDeviceFactory factory) { gFactory.store(factory); }

bool audioRaiseThreadPriority() {
#ifdef _WIN32
  return SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST) != 0;
#else
  // On Linux the nice value belongs to the thread. Lowering it needs a privilege
  // that ordinary users usually lack; the thread then simply stays at normal priority.
  pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
  return setpriority(PRIO_PROCESS, static_cast<id_t>(tid), -10) == 0;
#endif
}
