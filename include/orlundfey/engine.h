// orlundfey engine: the synthesizer as a library, the only way in for every client.
//
// An Engine is one instance of the synthesizer with everything it needs inside it: its
// voices, channels and effects, a copy of its instruments (the patch bank, the global
// effect settings and the speech texts), its sample-rate constants and its seed. All of
// its memory is taken when it is created; nothing it does afterwards allocates, takes a
// lock or touches another instance, so any number of instances run side by side, each
// on the thread its host gives it.
//
// Audio: process() renders `frames` stereo sample frames of 32-bit floats, nominally
// -1..1, at the configured rate, any number of frames per call.
//
// Host rates. The synthesizer itself always runs at 44,100 Hz: its reverb lines, delay
// lengths and compressor look-ahead count samples, so only there does a song sound as
// written. At 44,100 Hz process() renders straight into the host's buffers (bit for
// bit the player's output). At any other rate from 8,000 to 192,000 Hz a band-limited
// sinc resampler (libsamplerate, medium quality) takes the 44.1 kHz output to the host
// rate; pitch, delay times and the spectrum below 18 kHz are those of 44.1 kHz (within
// 0.06 dB per octave band on a test song). An event's host offset maps to the nearest
// 44.1 kHz frame (halves up, counted from the start of the stream) and is then put a
// fixed lead of whole Frames later, as far as the resampler's filter reads ahead of
// its output (512 frames, 11.6 ms, at 22,050 Hz and up; 640 below): events so keep
// their exact spacing in any block sizes, and latencyFrames() reports that lead in
// host frames (48 kHz: 558, 88.2 kHz: 1024, 96 kHz: 1115, 192 kHz: 2230). A build
// without the resampler (the Windows build) accepts 44,100 Hz only.
//
// Native rate. A client that must play at whatever rate a device gives it, in a build
// without the resampler (the web page's module), asks for EngineConfig::nativeRate:
// the synthesizer then runs at the host rate itself, 1 to kMaxNativeSampleRate Hz,
// with no resampler and no latency, its Frame about 128 x rate / 44,100 frames long.
// Notes keep their pitch, but reverb lines, delays and the look-ahead still count
// samples, so away from 44,100 Hz a song sounds different from its 44.1 kHz render.
// At 44,100 Hz both modes are the same engine.
//
// Event timing. Events carry a frame offset inside the block. process() renders up to
// an event's offset, then interprets the event, then goes on: exactly what the song
// player's sequencer does (render up to the next event tick, then hand that tick's
// events over). The engine moves all control-rate state once per Frame, its
// control-rate block of 128 sample frames at 44,100 Hz, and renders a Frame whole when
// the first of its samples is needed; so an event is heard from the next Frame boundary
// at or after its offset, whatever the block sizes. A song sent as timestamped events
// therefore renders the same bits as the player renders it, in any block sizes.
//
// Threads: one thread at a time per instance; instances are independent. Calls other
// than process() (loading, parameters, state) are meant between blocks, never while
// process() runs on another thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "orlundfey/params.h"

namespace orl {

// Parallel work a host may lend the engine (a plugin host's thread pool, a web worker
// pool). run(self, items, task, ctx) must call task(ctx, i) exactly once for each i in
// 0..items-1, on any threads in any order, and return when every call has returned.
// `threads` says how many items it can run at once; the engine cuts each Frame's
// independent voices and channels into that many parts. The output bits do not depend
// on it. Without an executor the engine works inline on the caller's thread.
struct Executor {
  using Task = void (*)(void* ctx, int item);
  void (*run)(void* self, int items, Task task, void* ctx);
  void* self;
  int threads;
};

struct EngineConfig {
  // Output rate in Hz, 8000..maxSampleRate() (44,100 only in a build without the
  // resampler; 1..kMaxNativeSampleRate with nativeRate); see "Host rates" above.
  uint32_t sampleRate = 44100;
  // The seed of the sample-and-hold LFOs: a fixed value renders the same bits on every
  // run; free (the default) reads a running clock at each note, as a live instrument.
  bool fixedSeed = false;
  uint32_t seed = 0;
  // run null: inline on the calling thread. What `self` points at must outlive the engine.
  Executor executor{nullptr, nullptr, 1};
  // The synthesizer at sampleRate itself instead of behind the resampler; see "Native
  // rate" above.
  bool nativeRate = false;
};

// A raw MIDI channel message: note off 0x8n, note on 0x9n, polyphonic pressure 0xAn,
// controller 0xBn, program change 0xCn, channel pressure 0xDn, pitch bend 0xEn; `size`
// bytes (1..3) in `bytes`, the status first. Data bytes are taken modulo 128; a message
// shorter than its status needs and system messages (0xF0..0xFF) are ignored.
// Controllers 1..7 are the patches' modulation sources (7 is the channel volume), 4 and
// 5 on channel 16 steer the speech voice, 120 stops a channel's voices dead, 123..127
// release them. Pitch bend and pressure are accepted and have no effect.
struct MidiEvent {
  uint32_t frame;  // offset in the block, 0..frames; later offsets count as `frames`
  uint8_t size;
  uint8_t bytes[3];
};

// The parameter tables. Patch parameters exist once per program (0..127): the voice
// parameters, then the channel parameters (named "channel.<name>"), then "polyphony".
// Global parameters are the global effect settings. A parameter with value names takes
// 0..count-1; every other one a number on the engine's 0..128 parameter scale.
enum class ParamScope : int { Patch = 0, Global = 1 };

struct ParameterInfo {
  const char* name;
  int minimum;
  int maximum;
  int defaultValue;
  const char* meaning;
  const char* const* valueNames;  // null when the parameter is a plain number
  int valueNameCount;
};

int paramCount(ParamScope scope);
// Fills *info; false when index is outside 0..paramCount(scope)-1. The strings are
// constants of the library.
bool paramInfo(ParamScope scope, int index, ParameterInfo* info);
// The index of the named parameter (exact, case-sensitive), or -1.
int findParam(ParamScope scope, const char* name);

// The byte layout of the instruments, as loadInstruments and song images carry them:
// a patch bank begins with a table of little-endian u32 offsets, one per program from
// 0 (kPatchPrograms at most), each to a patch of kPatchHeaderBytes bytes (patch
// parameter i of the table at byte i, "polyphony", the last, at kPatchPolyphonyByte,
// the count of its modulation routes at kPatchRouteCountByte), then kPatchRouteBytes
// per route (source, amount, destination). The global settings are one byte per
// global parameter, in table order. The constants are in orlundfey/params.h.

// Highest output rate an instance accepts, in Hz: 192,000 (44,100 without the resampler).
uint32_t maxSampleRate();
// Highest rate of an instance at its native rate (EngineConfig::nativeRate), in Hz: the
// largest whose Frame still fits the synthesizer's buffers.
constexpr uint32_t kMaxNativeSampleRate = 96468;

class Engine {
 public:
  // A new instance with an empty bank (every program silent) and default globals; null
  // when the config is refused or memory is short, with the reason in *error (a static
  // string) when error is given.
  static std::unique_ptr<Engine> create(const EngineConfig& config, const char** error = nullptr);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Loading replaces the instruments and resets the engine (every voice stops). On
  // false the instruments and the sound are left as they were and lastError() says why.
  //
  // A song image: its patch bank, global settings and speech texts (the sequence is the
  // player's business; the image need not outlive the call).
  bool loadSongImage(const uint8_t* image, size_t size);
  // A patch bank (little-endian u32 offsets per program, each to a patch), the global
  // settings (at least paramCount(Global) bytes, one per global parameter) and the
  // speech texts (the first 64 are kept; null entries speak nothing). A program whose patch lies outside the bank gets the
  // default patch with polyphony 0: it plays no note until given a polyphony.
  bool loadInstruments(const uint8_t* bank, size_t bankSize, const uint8_t* globals, size_t globalsSize,
                       const char* const* texts, int textCount);

  // Renders `frames` frames into left and right; with right null, left receives them
  // interleaved (2 x frames floats). Events must be in order of offset (a late one is
  // taken at the previous one's offset). With left null nothing is rendered and the
  // events are all taken at once; at 44,100 Hz and at a native rate the engine's time
  // then stands still (a player skipping to a position feeds the events it passes this
  // way), behind the resampler it moves on by `frames`.
  void process(float* left, float* right, uint32_t frames, const MidiEvent* events, uint32_t count);

  // Releases every note on every channel (controller 123 on each), from the next Frame.
  void allNotesOff();
  // Starts the engine afresh with the loaded instruments: silence, every channel on
  // program 0 with volume 127.
  void reset();
  // reset() from a new seed of the sample-and-hold LFOs (see EngineConfig), which
  // later resets keep.
  void reset(bool fixedSeed, uint32_t seed);
  // Lends the engine other threads for its parallel work from the next block on (see
  // Executor; run null: inline). What `self` points at must outlive the engine or the
  // next call.
  void setExecutor(const Executor& executor);

  // Parameters: set between blocks, heard from the next Frame. False (and nothing set)
  // for an unknown program, index or a value outside the parameter's range.
  bool setPatchParam(int program, int index, int value);
  int patchParam(int program, int index) const;  // -1 when unknown
  bool setGlobalParam(int index, int value);
  int globalParam(int index) const;  // -1 when unknown

  // The instruments (patch bank, globals, speech texts) as versioned bytes, for a host
  // project. saveState writes stateSize() bytes and returns that count, or 0 when
  // capacity is too small. loadState checks everything before it changes anything:
  // truncated, corrupted or hostile bytes are refused with a reason in lastError() and
  // the previous state kept; on success it is like loadInstruments.
  size_t stateSize() const;
  size_t saveState(uint8_t* out, size_t capacity) const;
  bool loadState(const uint8_t* data, size_t size);

  uint32_t sampleRate() const;
  // Frames between an event's offset and the output that first carries its effect,
  // beyond the Frame grain described above: 0 at 44,100 Hz, the resampler's fixed lead
  // in host frames at any other rate (about 11.6 ms; see "Host rates").
  uint32_t latencyFrames() const;
  // Why the last load failed; empty after a success.
  const char* lastError() const;

  struct Instance;

 private:
  friend struct EngineInternals;  // the library's own tests of the layer beneath
  explicit Engine(Instance* instance);
  Instance* instance_;
};

// A song image played as the player plays it: its sequence walked by the player's
// sequencer, feeding a fixed-seed engine at 44,100 Hz. The frames are bit for bit those
// of `orlundfey render --seed S`. The song ends at its last event; render() then
// returns fewer frames than asked, and 0 from there on. It allocates when it opens
// (the player's engine region, a copy of the image) and never while it renders.
class SongPlayer {
 public:
  // Null when the image is refused or memory is short, with a one-line reason in
  // *error when error is given.
  static std::unique_ptr<SongPlayer> open(const uint8_t* image, size_t size, uint32_t seed,
                                          std::string* error = nullptr);
  ~SongPlayer();
  SongPlayer(const SongPlayer&) = delete;
  SongPlayer& operator=(const SongPlayer&) = delete;

  static constexpr uint32_t kSampleRate = 44100;
  // Frames from the start to the song's last event.
  uint64_t lengthFrames() const;
  // Up to `frames` stereo frames, interleaved, into out; the count written.
  uint32_t render(float* out, uint32_t frames);

  struct Instance;

 private:
  explicit SongPlayer(Instance* instance);
  Instance* instance_;
};

}  // namespace orl
