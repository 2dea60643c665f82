// SynthEngine: all synthesizer state in one flat EngineState record whose memory
// the caller provides; the engine never allocates.
//
// The engine renders in Frames of frameSize sample frames (128 at 44.1 kHz): all
// control-rate state moves once per Frame, events take effect at the next Frame
// boundary, and a request of any size is served Frame by Frame, so the output does
// not depend on how the caller splits its requests. Samples are floats, nominally
// -1..1; stereo buffers interleave left and right.
//
// The first calls of the blocks carry one of three names, each with one meaning:
// Init sets a block up as engine initialisation needs it (voiceInit, channelInit,
// compressorInit, reverbInit, lfoInit, speechInit); Reset returns a block's running
// state to where a note starts, keeping its settings (oscillatorReset, envelopeReset,
// filterReset, distortionReset, speechReset); Clear silences a block's memory, its
// lines and previous samples, keeping its settings (dcBlockerClear, modDelayClear,
// reverbClear).
#pragma once

#include <cstddef>
#include <cstdint>

#include "synth/channel.h"
#include "synth/compressor.h"
#include "synth/dc_blocker.h"
#include "synth/global_fx.h"
#include "synth/moddelay.h"
#include "synth/modulation.h"
#include "synth/numeric.h"
#include "synth/rate.h"
#include "synth/seed_clock.h"
#include "synth/speech.h"
#include "synth/voice.h"
#include "synth/voice_lanes.h"

namespace orl::synth {

constexpr int kVoiceCount = 64;
constexpr int kChannelCount = 16;
constexpr int kControllerCount = 7;
constexpr int kGlobalDelayLength = 32768;
constexpr int kChorusLength = 2048;
constexpr int kMaxSampleRate = 96468;  // largest rate whose Frame fits 280 samples
constexpr int kAheadFrames = 8;        // Frames whose voices may be rendered ahead at once
// Fewer voice-Frames than this do not repay a hand-over on a busy two-core machine: 40
// voices for a batch of 8 Frames. With 24 the built-in song's fullest passages went to
// the workers and its render took longer than on one thread when the other core was
// busy; lighter songs (the built-in one, most MIDI files) stay on one thread.
constexpr int kMinAheadVoiceFrames = 320;

// What became of a voice in a Frame rendered ahead (aheadState).
enum AheadState : int8_t {
  kAheadNone = 0,     // not rendered ahead: the Frame start handles the voice
  kAheadReady = 1,    // ticked, rendered and panned into aheadMix
  kAheadTicked = 2,   // ticked only: it now reads an aux bus, so it renders in its channel
  kAheadFreed = 3,    // ticked, and its amplitude envelope ended
};

// Work a Frame can spread over threads: run(self, items, fn, ctx) calls fn(ctx, i)
// once for each i in 0..items-1 and returns when all are done; `threads` items can run
// at once. run null: everything runs on the rendering thread. The output does not
// depend on it.
struct EngineExecutor {
  void (*run)(void* self, int items, void (*fn)(void* ctx, int item), void* ctx);
  void* self;
  int threads;
};

struct ChannelControls {
  uint8_t program;
  uint8_t controllers[kControllerCount];  // controllers 1..7 at index 0..6
};

struct EngineState {
  const uint8_t* patchBank;
  int32_t runningStatus;
  uint32_t noteOnCounter;
  int32_t sampleRate;
  RateConstants rate;  // of sampleRate, for this engine alone
  SeedClock seed;      // read by every voice set-up (engineInit, controller 120)
  EngineExecutor executor;  // kept across engineInit
  LaneWidth laneWidth;      // kept across engineInit: kBest unless a test narrows it
  LaneKernels laneKernels;  // laneWidth's kernels on this processor (engineInit)
  int32_t voiceChannel[kVoiceCount];
  uint32_t voiceStartStamp[kVoiceCount];
  int32_t channelLastVoice[kChannelCount];
  int32_t frameSamplesLeft;
  ChannelControls channelControls[kChannelCount];
  float voiceParamValues[kVoiceCount][kVoiceParamCount];
  Voice voices[kVoiceCount];
  float channelParamValues[kChannelCount][kChannelParamCount];
  Channel channels[kChannelCount];
  float globalParamValues[kGlobalParamCount];
  Reverb reverb;
  ModDelay globalDelay;
  DcBlocker masterDcBlocker;
  Compressor masterCompressor;
  MasterFilter masterFilter;
  float globalDelayLines[2][kGlobalDelayLength];
  float channelDelayLines[kChannelCount][2][kChorusLength];
  // voiceBuffer1 and voiceBuffer2 (mono) share this memory: see voiceBuffer1() below.
  float workBuffer[2 * kMaxFrameSize];
  // Each voice's rendered mono signal of the Frame, and its scratch for the parallel
  // filter routing: voices are rendered side by side before they are mixed.
  float voiceSignal[kVoiceCount][kMaxFrameSize];
  float voiceSecond[kVoiceCount][kMaxFrameSize];
  // Each channel's stereo Frame: its voices, then its chain (channels may run at once).
  float channelFrames[kChannelCount][2 * kMaxFrameSize];
  float channelBuffer[2 * kMaxFrameSize];
  float reverbBus[kMaxFrameSize];
  float delayBus[kMaxFrameSize];
  float mainBus[2 * kMaxFrameSize];
  float auxBusA[2 * kMaxFrameSize];
  float auxBusB[2 * kMaxFrameSize];
  SpeechVoice speechVoice;
  int32_t meterMode;
  // Mode 0 (peak hold) keeps these up to date every Frame. The mean square of mode 1
  // depends on the last Frame alone, so it is taken from that Frame's buffers when
  // asked for (engineGetChannelLevels, engineGetMainLevels): meterFrame is its length
  // (0 before the first Frame), meterActive its channels that had voices.
  float channelLevels[kChannelCount][2];
  float mainLevels[2];
  int32_t meterFrame;
  uint32_t meterActive;
  // Voices rendered ahead: within one render request no event can intervene, so the
  // voices that read no aux bus run several Frames at once on the worker threads. A
  // batch of Frames uses one of two sets of slots, kAheadFrames each, so that the
  // next batch's voices can render into the other set while this batch's Frames run.
  // Slots aheadNext..aheadCount - 1 hold the batch's Frames still to start; both are 0
  // between requests. aheadChannel is each voice's channel when its set's batch was
  // planned (-1: none, or not in the batch).
  int32_t aheadCount;
  int32_t aheadNext;
  // The fewest voice-Frames worth a hand-over (engineInit sets the default).
  int32_t aheadMinVoiceFrames;
  // Set while a batch's Frames run as one item beside the next batch's voices: the
  // Frame cycle then hands nothing out itself.
  int32_t aheadBusy;
  int8_t aheadState[2 * kAheadFrames][kVoiceCount];
  int8_t aheadChannel[2][kVoiceCount];
  // The voice's route sources right after its tick in that Frame, for the channel
  // parameters; and its ramped, panned stereo signal with the guard, to be added in
  // voice order into its channel.
  VoiceSources aheadSources[2 * kAheadFrames][kVoiceCount];
  float aheadMix[2 * kAheadFrames][kVoiceCount][2 * kMaxFrameSize];
  // A channel's sum of those terms, in voice order, for each Frame in which all of its
  // voices were rendered ahead (aheadSummed).
  int8_t aheadSummed[2 * kAheadFrames][kChannelCount];
  float aheadChannelMix[2 * kAheadFrames][kChannelCount][2 * kMaxFrameSize];
  // Per set: the channels that had voices outside its batch (reading an aux bus).
  bool aheadOutside[2][kChannelCount];
  // Whether voiceParamValues and channelParamValues hold the values of the block's
  // last set operations (0 after engineInit): an evaluation then sets only the parts
  // whose values changed.
  uint8_t voiceValuesSet[kVoiceCount];
  uint8_t channelValuesSet[kChannelCount];
};

inline float* voiceBuffer1(EngineState& s) { return s.workBuffer; }
inline float* voiceBuffer2(EngineState& s) { return s.workBuffer + kMaxFrameSize; }

// Entry points.
void engineInit(EngineState* state, const uint8_t* bank, int32_t rate, const SeedClock& seed);
void engineRender(EngineState* state, float* out, int32_t sampleCount, float* outRight, int32_t add);
void engineProcessEvents(EngineState* state, const uint8_t* events);
void engineSetGlobals(EngineState* state, const uint8_t* params);
void engineSetSpeechTexts(EngineState* state, const char* const* table);
size_t engineStateSize();
int32_t engineFrameSize(const EngineState* state);
void engineSetMeterMode(EngineState* state, int32_t mode);
// Lends the engine an executor; it stays across engineInit.
void engineSetExecutor(EngineState* state, const EngineExecutor& executor);
// The voice lanes' width from now on; it stays across engineInit. The output does not
// depend on it: tests narrow it to compare the widths.
void engineSetLaneWidth(EngineState* state, LaneWidth width);
void engineGetChannelLevels(const EngineState* state, int channel, float* left, float* right);
void engineGetMainLevels(const EngineState* state, float* left, float* right);
void engineGetVoiceCounts(const EngineState* state, int32_t* counts);
void engineGetPrograms(const EngineState* state, int32_t* programs);
SpeechVoice* engineSpeechVoice(EngineState* state);

// Frame pipeline pieces, exposed for tests.
void startFrame(EngineState& s);
void renderFrame(EngineState& s, int n);
void updateLevelMeter(const EngineState& s, const float* buffer, int n, float* levels);

// The buses of the Frame that the channel chains read and add into.
inline ChannelBuses channelBuses(EngineState& s) {
  return ChannelBuses{s.auxBusA, s.auxBusB, s.reverbBus, s.delayBus, s.mainBus};
}

}  // namespace orl::synth
