// A deterministic audio backend for tests. Its ring buffer plays only when the test
// says so: the play cursor stays where the test puts it. Every call on the device
// and its buffers is logged; the test can make the next call of a kind fail, make
// the next cursor query or the next lock report a lost buffer (once each), and
// wait until the writer has read the cursor or unlocked a given number of times.
//
// There is one test device at a time (the controls are process-wide).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/audio_device.h"

enum class AudioTestCall {
  kCreateDevice,
  kCooperativeLevel,
  kCreatePrimary,
  kCreateStream,
  kSetFormat,
  kLock,
  kUnlock,
  kPlay,
  kPlayCursor,  // counted, not logged
  kRestore,
  kReleaseStream,
  kReleasePrimary,
  kReleaseDevice,
};

struct AudioTestEntry {
  AudioTestCall call;
  AudioStatus status;
  uint32_t a;  // lock: offset; play: looping; cooperative level: level; set format: rate
  uint32_t b;  // lock: bytes
  uint32_t c;  // lock: flags
  uint32_t firstBytes, secondBytes;  // lock: the regions handed out
};

struct AudioTestCounts {
  uint32_t cursorReads;
  uint32_t locks;
  uint32_t unlocks;
  uint32_t restores;
  uint32_t liveObjects;  // devices and buffers not yet released
};

// Makes audioDeviceCreate build test devices, and clears every control and log.
void audioTestInstall();
// Goes back to the SDL backend.
void audioTestRemove();

// The next call of this kind fails with kFailed (once).
void audioTestFailNext(AudioTestCall call);
// The next cursor query / the next lock reports a lost buffer (once).
void audioTestLoseNextCursorRead();
void audioTestLoseNextLock();

void audioTestSetCursor(uint32_t cursor);
// Cursor queries made from the calling thread see this cursor instead, until cleared;
// other threads (the output's feeder) go on seeing the common one.
void audioTestSetCursorForThisThread(uint32_t cursor);
void audioTestClearThreadCursor();

AudioTestCounts audioTestCounts();
std::vector<AudioTestEntry> audioTestLog();
// The stream ring as 16-bit samples (a new ring holds the byte 0x5A, not silence) (empty when there is no stream buffer).
std::vector<int16_t> audioTestRing();
// Overwrites the whole stream ring with one byte value.
void audioTestFillRing(uint8_t value);

// Wait until the counter reaches the value; false on timeout.
bool audioTestWaitForCursorReads(uint32_t count, int timeoutMs);
bool audioTestWaitForUnlocks(uint32_t count, int timeoutMs);
