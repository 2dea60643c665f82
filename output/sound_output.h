// SoundOutput: real-time playback through a looping 64 KiB ring of 16-bit stereo
// PCM at 44100 Hz, refilled by a high-priority feeder thread every 21 ms (or when
// woken) with exactly the frames played since the last fill. Floats are scaled by
// outputScale (32768 * gain), rounded ties-to-even and clamped to +-32600.
#pragma once

#include <cstdint>

#include "platform/handles.h"

// The ring of the sound card's stream: the output runs this far ahead of what is heard.
constexpr uint32_t kRingBytes = 65536;

using SoundRenderCallback = void (*)(void* context, float* buffer, uint32_t frames);

bool soundOutputInit(SoundRenderCallback callback, void* context, WindowHandle window);
void soundOutputClose();
void soundOutputSetVolume(float gain);
int32_t soundOutputGetPosition();
void soundOutputWake();
// Excludes a fill (and so a render callback) while held.
void soundOutputLock();
void soundOutputUnlock();
// The output's hand-over: runs fn(ctx) while no fill (and so no render callback) runs.
// A client of the output (the player) rebuilds what its callback reads through this,
// without knowing how the output keeps its feeder out.
void soundOutputExclusive(void (*fn)(void* ctx), void* ctx);
