#include "output/sound_output.h"

#include <mutex>

// Not yet built: no device; the lock already excludes the (absent) feeder.
namespace {
std::mutex gLock;
}

bool soundOutputInit(SoundRenderCallback, void*, WindowHandle) { return false; }
void soundOutputClose() {}
void soundOutputSetVolume(float) {}
int32_t soundOutputGetPosition() { return -65536; }
void soundOutputWake() {}
void soundOutputLock() { gLock.lock(); }
void soundOutputUnlock() { gLock.unlock(); }
