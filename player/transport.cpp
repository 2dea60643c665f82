// Transport: open and measure the song, play from a position, stop with a fade,
// render blocks for the sound output, all through the one step renderStep.
//
// Seeking is a reset followed by a silent fast-forward: every event before the
// position reaches the engine, nothing is rendered, and the samples from the position
// to the next event tick are rendered first, so every later event falls on the same
// sample as in a play from the start.
#include <cinttypes>
#include <cstdio>
#include <string>

#include "output/sound_output.h"
#include "player/player_object.h"

namespace {

// engineRender counts frames in 32-bit signed integers.
constexpr uint32_t kMaxEngineRequest = 1u << 30;

// Milliseconds to a sample count at the player's rate. Negative times count as 0, and
// counts beyond 32 bits saturate, so a far position still lies beyond the song's end.
uint32_t msToSamples(int32_t ms, uint32_t rate, uint32_t unitsPerSecond) {
  if (ms <= 0 || unitsPerSecond == 0) return 0;
  const uint64_t samples = static_cast<uint64_t>(ms) * rate / unitsPerSecond;
  return samples > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(samples);
}

void renderEngine(EngineState* engine, float* buffer, uint32_t frames, bool add) {
  while (frames > 0) {
    const uint32_t n = frames < kMaxEngineRequest ? frames : kMaxEngineRequest;
    engineRender(engine, buffer, static_cast<int32_t>(n), nullptr, add ? 1 : 0);
    buffer += 2 * static_cast<size_t>(n);
    frames -= n;
  }
}

}  // namespace

void rewindSong(Player& p) {
  p.resetSequencer();
  p.fadeLevel = 1.0f;
  p.fadeStep = 0.0f;
  p.fadeFramesLeft = 0;
  p.samplesToNextEvent = 0;
  p.remainderAccumulator = 0;
  p.state.store(kPlaying, std::memory_order_relaxed);
}

PlayerStep renderStep(Player& p, float* out, uint32_t maxFrames, bool add) {
  const uint32_t n = maxFrames < p.samplesToNextEvent ? maxFrames : p.samplesToNextEvent;
  if (n > 0) {
    if (out != nullptr) renderEngine(&p.engine, out, n, add);
    p.samplesToNextEvent -= n;
  }
  if (p.samplesToNextEvent == 0) {
    p.tick();
    p.samplesToNextEvent = p.state.load(std::memory_order_relaxed) == kPlaying ? p.samplesUntilNextEvent() : kAfterEnd;
  }
  return {n, p.state.load(std::memory_order_relaxed) != kPlaying};
}

void Player::beginRebuild(bool stop) {
  if (outputAttached) soundOutputLock();
  if (stop) state.store(kStopped, std::memory_order_relaxed);
  ready.store(0, std::memory_order_relaxed);
  if (outputAttached) soundOutputUnlock();
}

bool Player::open(const uint8_t* image, size_t imageSize, uint32_t rate) {
  if (ready.load(std::memory_order_relaxed)) beginRebuild(true);
  if (timeUnitsPerSecond == 0) timeUnitsPerSecond = kMillisecondsPerSecond;
  error[0] = 0;
  sampleRate = rate;
  if (rate == 0 || rate > static_cast<uint32_t>(kMaxSampleRate)) {
    std::snprintf(error, sizeof error, "sample rate %" PRIu32 " is outside 1..%d", rate, kMaxSampleRate);
    return false;
  }
  std::string reason;
  if (!loadSongImage(song, image, imageSize, &reason)) {
    std::snprintf(error, sizeof error, "%s", reason.c_str());
    return false;
  }
  // The tempo numerator is a 32-bit product of the microseconds per quarter note and
  // the rate in hundreds of samples per second.
  for (uint32_t i = 0; i < song.tempoCount; ++i) {
    const uint8_t* p = song.tempoTrack + 3 * song.tempoCount + 4 * i;
    const uint32_t microseconds = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                  static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
    if (static_cast<uint64_t>(rate / 100) * microseconds > 0xFFFFFFFFu) {
      std::snprintf(error, sizeof error,
                    "tempo track: entry %" PRIu32 " has %" PRIu32
                    " microseconds per quarter note, too slow to count in 32 bits at %" PRIu32 " Hz",
                    i + 1, microseconds, rate);
      return false;
    }
  }
  resetSequencer();
  engineSetMeterMode(&engine, 1);
  if (!computeLength()) return false;
  ready.store(1, std::memory_order_release);
  return true;
}

bool Player::computeLength() {
  beginRebuild(false);
  lengthMs = 0;
  lengthSamples = 0;
  tickCount = 0;
  // Continues from the rewind that open made, without its fade reset.
  state.store(kPlaying, std::memory_order_relaxed);
  samplesToNextEvent = 0;
  remainderAccumulator = 0;
  uint64_t sum = 0;
  bool fits = true;
  bool ended = false;
  while (!ended) {
    ended = renderStep(*this, nullptr, samplesToNextEvent).ended;
    ++tickCount;
    if (ended) break;
    const uint64_t quotient = static_cast<uint64_t>(nextEventTick - now) * tempoNumerator / song.tempoDenominator;
    if (quotient >= 0xFFFFFFFFu) {
      std::snprintf(error, sizeof error,
                    "the interval from tick %" PRIu32 " to tick %" PRIu32 " lasts more than 4294967294 samples",
                    now, nextEventTick);
      fits = false;
      break;
    }
    sum += samplesToNextEvent;
    if (sum > 0xFFFFFFFFu) {
      std::snprintf(error, sizeof error, "the song lasts more than 4294967295 samples (tick %" PRIu32 ")", now);
      fits = false;
      break;
    }
  }
  samplesToNextEvent = 0;
  remainderAccumulator = 0;
  state.store(kStopped, std::memory_order_relaxed);
  if (!fits) return false;
  // Whole seconds only, as the sum divided by the rate in integers.
  const uint64_t ms = sum / sampleRate * uint64_t{kMillisecondsPerSecond};
  if (ms > 0xFFFFFFFFu) {
    std::snprintf(error, sizeof error, "the song lasts more than 4294967295 milliseconds");
    return false;
  }
  lengthSamples = static_cast<uint32_t>(sum);
  lengthMs = static_cast<uint32_t>(ms);
  ready.store(1, std::memory_order_release);
  return true;
}

void Player::playFrom(int32_t ms) {
  if (!ready.load(std::memory_order_relaxed) || sampleRate == 0) return;
  beginRebuild(true);
  rewindSong(*this);
  // Every event tick before the target is processed; one exactly at the target is
  // left for the first render, as in a play from the start.
  uint32_t remaining = msToSamples(ms, sampleRate, timeUnitsPerSecond);
  while (remaining > 0 && samplesToNextEvent < remaining && state.load(std::memory_order_relaxed) == kPlaying) {
    remaining -= renderStep(*this, nullptr, remaining).frames;
  }
  samplesToNextEvent -= remaining;
  ready.store(1, std::memory_order_release);
}

void Player::stopWithFade(int32_t ms) {
  if (outputAttached) soundOutputLock();
  if (ready.load(std::memory_order_relaxed)) {
    const uint32_t n = msToSamples(ms, sampleRate, timeUnitsPerSecond);
    if (ms <= 0) {
      state.store(kStopped, std::memory_order_relaxed);
    } else {
      fadeStep = fadeLevel / static_cast<float>(n);
      fadeFramesLeft = n;
    }
  }
  if (outputAttached) soundOutputUnlock();
}

bool Player::isPlaying() const {
  return ready.load(std::memory_order_acquire) && state.load(std::memory_order_relaxed) == kPlaying;
}

void Player::unload() {
  if (ready.load(std::memory_order_relaxed)) beginRebuild(true);
}

void Player::renderBlock(float* buffer, uint32_t frames, bool add) {
  if (buffer == nullptr) return;
  const bool isReady = ready.load(std::memory_order_acquire) != 0;
  const uint32_t startState = state.load(std::memory_order_relaxed);
  if (isReady && startState == kPlaying) {
    float* out = buffer;
    uint32_t remaining = frames;
    do {
      const uint32_t n = renderStep(*this, out, remaining, add).frames;
      remaining -= n;
      out += 2 * static_cast<size_t>(n);
    } while (remaining > 0);
  } else if (isReady && startState != kStopped) {
    // After the last event the engine rings on: releases, reverb, delay.
    renderEngine(&engine, buffer, frames, add);
  } else if (!add) {
    for (size_t i = 0; i < 2 * static_cast<size_t>(frames); ++i) buffer[i] = 0.0f;
  }

  // The fade belongs to a ready player: while not ready, the control thread owns the
  // fade fields and is resetting them.
  if (isReady && fadeStep != 0.0f) {
    for (uint32_t i = 0; i < frames; ++i) {
      buffer[2 * i] *= fadeLevel;
      buffer[2 * i + 1] *= fadeLevel;
      fadeLevel -= fadeStep;
      if (fadeLevel < 0.0f) fadeLevel = 0.0f;
      // Repeated subtraction of a rounded step misses 0 by a few frames; the count
      // makes a fade of n frames end after exactly n frames.
      if (fadeFramesLeft > 0 && --fadeFramesLeft == 0) fadeLevel = 0.0f;
    }
    if (fadeLevel == 0.0f) state.store(kStopped, std::memory_order_relaxed);
  }
}
