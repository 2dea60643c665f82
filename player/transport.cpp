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

#include "player/player_object.h"

namespace {

// Frames added into a caller's buffer (renderBlock's `add`) pass through this many at
// a time.
constexpr uint32_t kAddChunkFrames = 256;

// Milliseconds to a sample count at the player's rate. Negative times count as 0, and
// counts beyond 32 bits saturate, so a far position still lies beyond the song's end.
uint32_t msToSamples(int32_t ms, uint32_t rate, uint32_t unitsPerSecond) {
  if (ms <= 0 || unitsPerSecond == 0) return 0;
  const uint64_t samples = static_cast<uint64_t>(ms) * rate / unitsPerSecond;
  return samples > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(samples);
}

void renderEngine(orl::Engine& engine, float* buffer, uint32_t frames, bool add) {
  if (!add) {
    engine.process(buffer, nullptr, frames, nullptr, 0);
    return;
  }
  float chunk[2 * kAddChunkFrames];
  while (frames > 0) {
    const uint32_t n = frames < kAddChunkFrames ? frames : kAddChunkFrames;
    engine.process(chunk, nullptr, n, nullptr, 0);
    for (size_t i = 0; i < 2 * static_cast<size_t>(n); ++i) buffer[i] += chunk[i];
    buffer += 2 * static_cast<size_t>(n);
    frames -= n;
  }
}

orl::Executor poolExecutor(Player& p) {
  if (!p.poolLent) return orl::Executor{nullptr, nullptr, 1};
  return orl::Executor{workerPoolExecute, &p.pool, workerPoolThreads(p.pool)};
}

}  // namespace

void Player::useThreads(int threads) {
  workerPoolSetThreads(pool, threads);
  poolLent = true;
  if (engine) engine->setExecutor(poolExecutor(*this));
}

void rewindSong(Player& p) {
  p.resetSequencer();
  p.transport.fadeLevel = 1.0f;
  p.transport.fadeStep = 0.0f;
  p.transport.fadeFramesLeft = 0;
  p.sequencer.samplesToNextEvent = 0;
  p.sequencer.remainderAccumulator = 0;
  p.transport.state.store(kPlaying, std::memory_order_relaxed);
}

PlayerStep renderStep(Player& p, float* out, uint32_t maxFrames, bool add) {
  const uint32_t n = maxFrames < p.sequencer.samplesToNextEvent ? maxFrames : p.sequencer.samplesToNextEvent;
  if (n > 0) {
    if (out != nullptr) renderEngine(*p.engine, out, n, add);
    p.sequencer.samplesToNextEvent -= n;
  }
  if (p.sequencer.samplesToNextEvent == 0) {
    p.tick();
    const bool playing = p.transport.state.load(std::memory_order_relaxed) == kPlaying;
    p.sequencer.samplesToNextEvent = playing ? p.samplesUntilNextEvent() : kAfterEnd;
  }
  return {n, p.transport.state.load(std::memory_order_relaxed) != kPlaying};
}

// Runs fn on the player through a hand-over of the feeder's (exclusive or atCopy), or
// directly when no feeder is attached.
template <typename Fn>
void handOver(Player& p, void (*over)(void (*fn)(void* ctx), void* ctx), Fn fn) {
  if (over == nullptr) {
    fn(p);
    return;
  }
  struct Call {
    Player* player;
    Fn* fn;
  } call{&p, &fn};
  over([](void* ctx) {
    Call& c = *static_cast<Call*>(ctx);
    (*c.fn)(*c.player);
  }, &call);
}

template <typename Fn>
void exclusively(Player& p, Fn fn) {
  handOver(p, p.transport.exclusive, fn);
}

void Player::beginRebuild(bool stop) {
  exclusively(*this, [stop](Player& p) {
    if (stop) p.transport.state.store(kStopped, std::memory_order_relaxed);
    p.transport.ready.store(0, std::memory_order_relaxed);
    // What was rendered ahead is dropped with the rebuild.
    p.transport.aheadRendered.store(0, std::memory_order_relaxed);
    p.transport.aheadFinished.store(0, std::memory_order_relaxed);
    p.transport.aheadEndsAt.store(kNothingAhead, std::memory_order_relaxed);
  });
}

bool Player::open(const uint8_t* image, size_t imageSize, uint32_t rate) {
  if (transport.ready.load(std::memory_order_relaxed)) beginRebuild(true);
  if (transport.timeUnitsPerSecond == 0) transport.timeUnitsPerSecond = kMillisecondsPerSecond;
  transport.error[0] = 0;
  transport.sampleRate = rate;
  if (rate == 0 || rate > orl::kMaxNativeSampleRate) {
    std::snprintf(transport.error, sizeof transport.error, "sample rate %" PRIu32 " is outside 1..%" PRIu32, rate,
                  orl::kMaxNativeSampleRate);
    return false;
  }
  std::string reason;
  if (!loadSongImage(song, image, imageSize, &reason)) {
    std::snprintf(transport.error, sizeof transport.error, "%s", reason.c_str());
    return false;
  }
  // The tempo numerator is a 32-bit product of the microseconds per quarter note and
  // the rate in hundreds of samples per second.
  for (uint32_t i = 0; i < song.tempoCount; ++i) {
    const uint32_t microseconds = imageU32(song.tempoTrack + 3 * song.tempoCount + 4 * i);
    if (static_cast<uint64_t>(rate / 100) * microseconds > 0xFFFFFFFFu) {
      std::snprintf(transport.error, sizeof transport.error,
                    "tempo track: entry %" PRIu32 " has %" PRIu32
                    " microseconds per quarter note, too slow to count in 32 bits at %" PRIu32 " Hz",
                    i + 1, microseconds, rate);
      return false;
    }
  }
  if (!engine || engine->sampleRate() != rate) {
    engine = nullptr;  // the old instance goes before the new one takes its memory
    orl::EngineConfig config;
    config.sampleRate = rate;
    config.nativeRate = true;
    config.fixedSeed = seedFixed;
    config.seed = seed;
    config.executor = poolExecutor(*this);
    const char* why = nullptr;
    engine = orl::Engine::create(config, &why);
    if (!engine) {
      std::snprintf(transport.error, sizeof transport.error, "%s", why != nullptr ? why : "no engine");
      return false;
    }
  }
  if (!engine->loadSongImage(image, imageSize)) {
    std::snprintf(transport.error, sizeof transport.error, "%s", engine->lastError());
    return false;
  }
  resetSequencer();
  if (!computeLength()) return false;
  transport.ready.store(1, std::memory_order_release);
  return true;
}

bool Player::computeLength() {
  beginRebuild(false);
  transport.lengthMs = 0;
  transport.lengthSamples = 0;
  transport.tickCount = 0;
  // Continues from the rewind that open made, without its fade reset.
  transport.state.store(kPlaying, std::memory_order_relaxed);
  sequencer.samplesToNextEvent = 0;
  sequencer.remainderAccumulator = 0;
  uint64_t sum = 0;
  bool fits = true;
  bool ended = false;
  while (!ended) {
    ended = renderStep(*this, nullptr, sequencer.samplesToNextEvent).ended;
    ++transport.tickCount;
    if (ended) break;
    const uint64_t quotient =
        static_cast<uint64_t>(sequencer.nextEventTick - sequencer.now) * sequencer.tempoNumerator / song.tempoDenominator;
    if (quotient >= 0xFFFFFFFFu) {
      std::snprintf(transport.error, sizeof transport.error,
                    "the interval from tick %" PRIu32 " to tick %" PRIu32 " lasts more than 4294967294 samples",
                    sequencer.now, sequencer.nextEventTick);
      fits = false;
      break;
    }
    sum += sequencer.samplesToNextEvent;
    if (sum > 0xFFFFFFFFu) {
      std::snprintf(transport.error, sizeof transport.error,
                    "the song lasts more than 4294967295 samples (tick %" PRIu32 ")", sequencer.now);
      fits = false;
      break;
    }
  }
  sequencer.samplesToNextEvent = 0;
  sequencer.remainderAccumulator = 0;
  transport.state.store(kStopped, std::memory_order_relaxed);
  if (!fits) return false;
  // Whole seconds only, as the sum divided by the rate in integers.
  const uint64_t ms = sum / transport.sampleRate * uint64_t{kMillisecondsPerSecond};
  if (ms > 0xFFFFFFFFu) {
    std::snprintf(transport.error, sizeof transport.error, "the song lasts more than 4294967295 milliseconds");
    return false;
  }
  transport.lengthSamples = static_cast<uint32_t>(sum);
  transport.lengthMs = static_cast<uint32_t>(ms);
  transport.ready.store(1, std::memory_order_release);
  return true;
}

void Player::playFrom(int32_t ms) {
  if (!transport.ready.load(std::memory_order_relaxed) || transport.sampleRate == 0) return;
  beginRebuild(true);
  rewindSong(*this);
  // Every event tick before the target is processed; one exactly at the target is
  // left for the first render, as in a play from the start.
  uint32_t remaining = msToSamples(ms, transport.sampleRate, transport.timeUnitsPerSecond);
  while (remaining > 0 && sequencer.samplesToNextEvent < remaining &&
         transport.state.load(std::memory_order_relaxed) == kPlaying) {
    remaining -= renderStep(*this, nullptr, remaining).frames;
  }
  sequencer.samplesToNextEvent -= remaining;
  transport.ready.store(1, std::memory_order_release);
}

void Player::stopWithFade(int32_t ms) {
  // The fade acts where frames go to the card: what was rendered ahead fades too.
  handOver(*this, transport.atCopy != nullptr ? transport.atCopy : transport.exclusive, [ms](Player& p) {
    TransportState& t = p.transport;
    if (!t.ready.load(std::memory_order_relaxed)) return;
    const uint32_t n = msToSamples(ms, t.sampleRate, t.timeUnitsPerSecond);
    if (ms <= 0) {
      t.state.store(kStopped, std::memory_order_relaxed);
    } else {
      t.fadeStep = t.fadeLevel / static_cast<float>(n);
      t.fadeFramesLeft = n;
    }
  });
}

bool Player::isPlaying() const {
  if (!transport.ready.load(std::memory_order_acquire)) return false;
  const uint32_t state = transport.state.load(std::memory_order_acquire);
  // An end rendered ahead is heard only once its frames have gone to the card.
  return state == kPlaying ||
         (state == kEnded && transport.aheadFinished.load(std::memory_order_acquire) <
                                 transport.aheadEndsAt.load(std::memory_order_acquire));
}

void Player::unload() {
  if (transport.ready.load(std::memory_order_relaxed)) beginRebuild(true);
}

namespace {

// The frames of renderBlock before the fade.
void renderFrames(Player& p, float* buffer, uint32_t frames, bool add, bool isReady) {
  const uint32_t startState = p.transport.state.load(std::memory_order_relaxed);
  if (isReady && startState == kPlaying) {
    float* out = buffer;
    uint32_t remaining = frames;
    do {
      const uint32_t n = renderStep(p, out, remaining, add).frames;
      remaining -= n;
      out += 2 * static_cast<size_t>(n);
    } while (remaining > 0);
  } else if (isReady && startState != kStopped) {
    // After the last event the engine rings on: releases, reverb, delay.
    renderEngine(*p.engine, buffer, frames, add);
  } else if (!add) {
    for (size_t i = 0; i < 2 * static_cast<size_t>(frames); ++i) buffer[i] = 0.0f;
  }
}

// The fade of a ready player over frames in stream order: while not ready, the control
// thread owns the fade fields and is resetting them.
void applyFade(TransportState& transport, float* buffer, uint32_t frames) {
  if (transport.fadeStep != 0.0f) {
    for (uint32_t i = 0; i < frames; ++i) {
      buffer[2 * i] *= transport.fadeLevel;
      buffer[2 * i + 1] *= transport.fadeLevel;
      transport.fadeLevel -= transport.fadeStep;
      if (transport.fadeLevel < 0.0f) transport.fadeLevel = 0.0f;
      // Repeated subtraction of a rounded step misses 0 by a few frames; the count
      // makes a fade of n frames end after exactly n frames.
      if (transport.fadeFramesLeft > 0 && --transport.fadeFramesLeft == 0) transport.fadeLevel = 0.0f;
    }
    if (transport.fadeLevel == 0.0f) transport.state.store(kStopped, std::memory_order_relaxed);
  }
}

}  // namespace

void Player::renderBlock(float* buffer, uint32_t frames, bool add) {
  if (buffer == nullptr) return;
  const bool isReady = transport.ready.load(std::memory_order_acquire) != 0;
  renderFrames(*this, buffer, frames, add, isReady);
  if (isReady) applyFade(transport, buffer, frames);
}

bool Player::renderAhead(float* buffer, uint32_t frames) {
  const uint32_t before = transport.state.load(std::memory_order_relaxed);
  if (transport.ready.load(std::memory_order_acquire) == 0 || before == kStopped) return false;
  // Published before the song can end in this piece (the end's store releases it).
  if (before == kPlaying) transport.aheadEndsAt.store(kEndUnknown, std::memory_order_relaxed);
  renderFrames(*this, buffer, frames, false, true);
  const uint64_t rendered = transport.aheadRendered.load(std::memory_order_relaxed) + frames;
  transport.aheadRendered.store(rendered, std::memory_order_relaxed);
  if (before == kPlaying) {
    const bool ended = transport.state.load(std::memory_order_relaxed) == kEnded;
    transport.aheadEndsAt.store(ended ? rendered : kNothingAhead, std::memory_order_release);
  }
  return true;
}

void Player::finishAhead(float* buffer, uint32_t frames) {
  // Frames rendered ahead of a stop are not heard, as the feeder would have rendered
  // silence for them.
  if (transport.ready.load(std::memory_order_acquire) == 0 ||
      transport.state.load(std::memory_order_relaxed) == kStopped) {
    for (size_t i = 0; i < 2 * static_cast<size_t>(frames); ++i) buffer[i] = 0.0f;
    return;
  }
  applyFade(transport, buffer, frames);
  transport.aheadFinished.fetch_add(frames, std::memory_order_release);
}
