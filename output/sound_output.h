// SoundOutput: real-time playback through a looping 64 KiB ring of 16-bit stereo
// PCM at 44100 Hz, refilled by a high-priority feeder thread every 21 ms (or when
// woken) with exactly the frames played since the last fill. Floats are scaled by
// outputScale (32768 * gain), rounded ties-to-even and clamped to +-32600.
//
// Started with soundOutputInit, the feeder renders each fill through the callback
// itself. Started with soundOutputInitAhead, a second thread at normal priority
// renders up to kRenderAheadFrames (186 ms) ahead into a float ring, and the feeder
// only copies: the real-time thread then costs next to nothing while the song renders.
#pragma once

#include <cstdint>

#include "platform/handles.h"

// The ring of the sound card's stream: the output runs this far ahead of what is heard.
constexpr uint32_t kRingBytes = 65536;

using SoundRenderCallback = void (*)(void* context, float* buffer, uint32_t frames);

// Frames rendered ahead at most, and the piece the render-ahead thread renders at once.
constexpr uint32_t kRenderAheadFrames = 8192;
constexpr uint32_t kRenderAheadPiece = 512;

// What a source renders for playback with rendering ahead (all three get `context`):
//  renderAhead: the next frames, on the render-ahead thread, with nothing applied that
//    must act at once (a fade); false when it has nothing to play (the frames are then
//    not queued, and the feeder fills with `render` until the source plays again);
//  finish: applied by the feeder to frames rendered ahead as they go to the card (the
//    fade of a stop acts there, so that it is as prompt as without rendering ahead);
//  render: renders and finishes on the feeder, when nothing is rendered ahead.
struct SoundSource {
  bool (*renderAhead)(void* context, float* buffer, uint32_t frames);
  void (*finish)(void* context, float* buffer, uint32_t frames);
  SoundRenderCallback render;
  void* context;
};

bool soundOutputInit(SoundRenderCallback callback, void* context, WindowHandle window);
bool soundOutputInitAhead(const SoundSource& source, WindowHandle window);
void soundOutputClose();
void soundOutputSetVolume(float gain);
int32_t soundOutputGetPosition();
void soundOutputWake();
// Frames rendered ahead and not yet copied (0 without a render-ahead thread).
uint32_t soundOutputAheadFrames();
// Excludes a fill (and so the feeder's callbacks) while held; the render-ahead thread
// goes on.
void soundOutputLock();
void soundOutputUnlock();
// The output's hand-over: runs fn(ctx) while no fill and no render ahead runs, and
// drops what was rendered ahead (it belongs to the state fn replaces). A client of
// the output (the player) rebuilds what its callbacks read through this, without
// knowing how the output keeps its threads out.
void soundOutputExclusive(void (*fn)(void* ctx), void* ctx);
// Runs fn(ctx) while no fill runs (so no `finish`); the render-ahead thread goes on
// and what it rendered stays: for what acts at copy time, such as a fade.
void soundOutputAtCopy(void (*fn)(void* ctx), void* ctx);
