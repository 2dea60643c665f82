// The player facade: plain functions on the one global Player that owns the engine,
// the loaded song, the sequencer and the transport. Positions and fade times are in
// milliseconds. All functions except playerRenderCallback run on the main thread;
// playerRenderCallback runs on the sound output's feeder thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/handles.h"

// Receives the fraction of the song written so far; the result is ignored.
using RenderProgress = int (*)(float fraction);

// Opens the image (sampleRate 0 means 44100) and starts the sound output; returns
// the sound output's result. The image must stay in place while the player uses it.
// Fixes the seed of the sample-and-hold LFOs for every later play (--seed).
void playerFixSeed(uint32_t seed);
bool playerInit(const uint8_t* image, size_t imageSize, uint32_t sampleRate, WindowHandle window);
void playerPlay(int32_t positionMs);
bool playerIsPlaying();
void playerStop(int32_t fadeMs);
bool playerRenderWave(const char* fileName, RenderProgress progress);
void playerRenderCallback(void* context, float* buffer, uint32_t frames);

// Why the last playerInit or playerRenderWave failed, naming the list, block or file;
// empty after a success.
const char* playerLastError();
// The song's length in whole seconds, as milliseconds; 0 when no song is open.
uint32_t playerLengthMs();
