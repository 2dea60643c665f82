// Player: the one object that owns everything needed to play the song.
//
// It holds an engine (orl::Engine, created when a song is opened at a new rate),
// the loaded song (the image is read in place; the engine keeps its own copy of the
// instruments), the sequencer and the transport. The sequencer walks the song in
// ticks, jumping from one event tick to the next and handing the events due there to
// the engine, after it has rendered up to that tick; the transport opens and measures
// the song, plays from a position in milliseconds, stops with a linear fade and
// renders blocks of interleaved stereo float frames; renderToWave writes the whole
// song to a 16-bit WAV file.
//
// Threads: renderBlock runs on the sound output's feeder thread (or renderAhead on its
// render-ahead thread and finishAhead on the feeder); everything else runs on one
// control thread. The transport's `ready` and `state` are atomics. An operation
// that rebuilds the sequencer clears `ready` through the feeder's hand-over
// (transport.exclusive, which the sound output provides), so a render already inside
// the engine finishes first; it then works on its own and sets `ready` last. While
// `ready` is clear the feeder touches nothing but its own buffer. The player itself
// knows no lock and does not link the sound output.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "orlundfey/engine.h"
#include "player/player.h"
#include "player/song_image.h"
#include "player/worker_pool.h"

enum PlayState : uint32_t { kStopped = 0, kEnded = 1, kPlaying = 2 };

constexpr uint32_t kNothingPending = 0xFFFFFFFF;
constexpr uint32_t kAfterEnd = 0xFFFFFFFF;  // samplesToNextEvent once the song has ended
constexpr uint32_t kMillisecondsPerSecond = 1000;
constexpr uint64_t kNothingAhead = 0;           // aheadEndsAt: no end within what is rendered ahead
constexpr uint64_t kEndUnknown = ~uint64_t{0};  // aheadEndsAt: a piece that may end the song is rendering

// Lists of a channel in cursor order: notes, programs, bends, controllers 1..7.
enum ListIndex : int { kNotes = 0, kPrograms = 1, kBends = 2, kController1 = 3 };

struct ListCursor {
  const uint8_t* readPosition;  // column 0 of the next unread event
  uint32_t consumed;
  uint32_t nextTick;            // absolute tick of the next unread event
  uint8_t running[2];           // running value bytes of the value columns
};

struct ChannelCursor {
  ListCursor lists[kListsPerChannel];
};

// Where the sequencer stands in the song.
struct SequencerState {
  uint32_t now;
  uint32_t nextEventTick;
  const uint8_t* tempoTrackPosition;
  uint32_t nextTempoTick;
  uint32_t tempoIndex;
  uint32_t tempoNumerator;
  ChannelCursor cursors[16];
  uint32_t samplesToNextEvent;
  uint32_t remainderAccumulator;
  // The last event tick's events: as the engine takes them, and as one event stream
  // (running status, ended by kEventStreamEnd) for listings and tests.
  orl::MidiEvent events[kMaxEventsPerTick];
  uint32_t eventCount;
  uint8_t eventBuffer[kEventBufferBytes];
  uint32_t eventLength;  // bytes of the last stream, its end byte included
  // Bit c silences channel c (0..15): its note-ons reach the engine with velocity 0,
  // which sounds nothing, while its controllers and programs still apply. 0 plays all;
  // stems for mixing are rendered by setting it before a render.
  uint16_t silencedChannels = 0;
};

// What the transport knows of the song and of the playback around the sequencer.
struct TransportState {
  uint32_t timeUnitsPerSecond;
  std::atomic<uint32_t> ready;
  std::atomic<uint32_t> state;
  uint32_t sampleRate;
  float fadeLevel;
  float fadeStep;
  uint32_t fadeFramesLeft;  // frames until a running fade reaches 0 exactly
  uint32_t lengthMs;
  uint32_t lengthSamples;   // the sequencer's sample sum over the whole song
  uint32_t tickCount;       // tick calls that stepping the whole song takes
  // The hand-over of whoever calls renderBlock from another thread (the sound output's
  // feeder): runs fn(ctx) while that thread keeps out. Null while nobody does.
  void (*exclusive)(void (*fn)(void* ctx), void* ctx);
  // Its lighter hand-over, which keeps out only the thread that finishes frames
  // (finishAhead); null: exclusive serves.
  void (*atCopy)(void (*fn)(void* ctx), void* ctx);
  // Rendering ahead: frames rendered ahead and frames finished since the last rebuild,
  // and where the song ended among them (kNothingAhead: not within what was rendered
  // ahead; kEndUnknown: a piece that may end it is being rendered). A song that ended
  // ahead of the card still plays until its last frame is finished.
  std::atomic<uint64_t> aheadRendered;
  std::atomic<uint64_t> aheadFinished;
  std::atomic<uint64_t> aheadEndsAt;
  char error[256];          // why the last open or renderToWave failed
};

struct Player {
  // At the transport's rate, native (see orlundfey/engine.h): a player at 48 kHz
  // renders as the synthesizer sounds at 48 kHz, without a resampler's latency.
  std::unique_ptr<orl::Engine> engine;

  LoadedSong song;
  SequencerState sequencer;
  TransportState transport;
  // The engine's seed from the next rewind on: free by default, fixed for renders that
  // must repeat (--seed, fixSeed).
  bool seedFixed = false;
  uint32_t seed = 0;
  // The threads the engine spreads each Frame over, lent to it as its executor once
  // useThreads was called.
  WorkerPool pool;
  bool poolLent = false;

  // Fixes the seed from the next rewind on.
  void fixSeed(uint32_t value) {
    seedFixed = true;
    seed = value;
  }
  // Renders each Frame on `threads` threads (1: the rendering thread alone); allocates,
  // so call it before rendering, never from the feeder.
  void useThreads(int threads);

  // Sequencer: rewind to tick 0 and re-initialise the engine; process the next
  // event tick; samples from now to the next event tick, carrying the remainder.
  void resetSequencer();
  void tick();
  uint32_t samplesUntilNextEvent();

  // Transport. open needs a rate from 1 to orl::kMaxNativeSampleRate; on false, error
  // says why. It creates the engine when there is none or the rate changed (this
  // allocates).
  bool open(const uint8_t* image, size_t imageSize, uint32_t rate);
  bool computeLength();
  void playFrom(int32_t ms);
  void stopWithFade(int32_t ms);
  bool isPlaying() const;
  void unload();
  void renderBlock(float* buffer, uint32_t frames, bool add);
  // renderBlock in two steps on two threads, for a sound output that renders ahead:
  // renderAhead renders the next frames without the fade (false, rendering nothing,
  // while not ready or stopped); finishAhead applies the fade to them in stream order
  // when they go to the card, and silences them once the player is stopped.
  bool renderAhead(float* buffer, uint32_t frames);
  void finishAhead(float* buffer, uint32_t frames);

  // Writes the whole song as 16-bit stereo PCM; with floatFileName also the same
  // frames as raw little-endian float32 before conversion; tailFrames more frames of
  // the engine ringing on after the last event. On false, error says why and no file
  // of those names was created or changed (a target that is not a regular file, such
  // as a device or "-" for standard output, is written directly).
  bool renderToWave(const char* fileName, RenderProgress progress, const char* floatFileName = nullptr,
                    uint32_t tailFrames = 0);

  // Clears ready (and, when stopping, the state) while no render is inside the engine.
  void beginRebuild(bool stop);
};

// The one step every caller of the player loops over: renders up to maxFrames frames,
// never past the next event tick (or skips them without rendering when out is null),
// and processes that event tick once it is reached. After the song's last event tick
// the engine rings on and a step renders all maxFrames. With add, frames are added to
// out instead of replacing it.
struct PlayerStep {
  uint32_t frames;  // frames rendered or skipped
  bool ended;       // the state is no longer Playing
};
PlayerStep renderStep(Player& p, float* out, uint32_t maxFrames, bool add = false);

// Rewinds the sequencer to tick 0 with a fresh engine and sets the state to Playing,
// without a fade: the next renderStep processes tick 0. The caller holds the player
// out of the feeder's reach (ready clear).
void rewindSong(Player& p);

// The global Player the facade acts on.
Player& globalPlayer();

// Converts one float sample to 16 bits: scaled by 32767, rounded to nearest with ties
// to even, clamped to +-32767; NaN becomes 0.
int16_t waveSample(float x);
// count samples of in, each as waveSample converts it, two at a time in vector lanes.
void waveSamples(const float* in, int16_t* out, size_t count);
