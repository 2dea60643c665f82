// MIDI event interpretation and voice allocation.
//
// engineProcessEvents reads one event stream (channel messages with running status,
// ended by 0xFD) and turns it into engine state: programs and controllers 1..7 per
// channel, voices allocated, stolen and released, and channel 16's notes and
// controllers passed on to the speech voice. Nothing is rendered here; every change
// is heard from the next Frame on. The status byte stays in force across calls, so a
// stream may continue the last message kind of the previous one.
//
// Voice ages are allocation stamps from an unsigned counter; among equally old
// candidates the lowest voice index wins.
#include <cstring>

#include "synth/midi.h"

#include "synth/engine.h"
#include "synth/event_stream.h"
#include "synth/modulation.h"
#include "synth/params.h"
#include "synth/patch_bank.h"

namespace orl::synth {

namespace {


// Handlers get p at the message's first data byte and return p past the data they
// consume, or nullptr when the stream ends inside the message.
using StatusHandler = const uint8_t* (*)(EngineState& s, int status, const uint8_t* p);

// A terminator where a data byte should stand ends the stream: an incomplete message
// must never make the reader run past the end of its stream.
bool haveData(const uint8_t* p, int count) {
  for (int i = 0; i < count; ++i) {
    if (p[i] == kEndOfStream) return false;
  }
  return true;
}

int maxPolyphony(const EngineState& s, int channel) {
  // Without a bank no patch can take a note.
  if (s.patchBank == nullptr) return 0;
  return patchOf(s.patchBank, s.channelControls[channel].program)[kPatchPolyphonyByte];
}

enum class Candidates { kReleasedAnyChannel, kAll, kReleasedOfChannel, kOfChannel };

bool isCandidate(const EngineState& s, int v, int channel, Candidates which) {
  const bool released = s.voices[v].gate == 0;
  switch (which) {
    case Candidates::kReleasedAnyChannel: return s.voiceChannel[v] >= 0 && released;
    case Candidates::kAll: return true;
    case Candidates::kReleasedOfChannel: return s.voiceChannel[v] == channel && released;
    case Candidates::kOfChannel: return s.voiceChannel[v] == channel;
  }
  return false;
}

// The oldest candidate, lowest index on ties; -1 when there is none. Age is measured
// back from the counter, which equals comparing the stamps while the counter has not
// wrapped and still finds the oldest voice after it has.
int oldestVoice(const EngineState& s, int channel, Candidates which) {
  int chosen = -1;
  uint32_t bestAge = 0;
  for (int v = 0; v < kVoiceCount; ++v) {
    if (!isCandidate(s, v, channel, which)) continue;
    const uint32_t age = s.noteOnCounter - s.voiceStartStamp[v];
    if (chosen < 0 || age > bestAge) {
      chosen = v;
      bestAge = age;
    }
  }
  return chosen;
}

int allocateVoice(const EngineState& s, int channel) {
  const int limit = maxPolyphony(s, channel);
  int count = 0;
  int firstFree = -1;
  for (int v = 0; v < kVoiceCount; ++v) {
    if (s.voiceChannel[v] == channel) ++count;
    if (s.voiceChannel[v] < 0 && firstFree < 0) firstFree = v;
  }
  if (count < limit) {
    if (firstFree >= 0) return firstFree;
    const int released = oldestVoice(s, channel, Candidates::kReleasedAnyChannel);
    if (released >= 0) return released;
    return oldestVoice(s, channel, Candidates::kAll);
  }
  // With a polyphony limit of 0 the channel holds no voice, so nothing is chosen.
  const int released = oldestVoice(s, channel, Candidates::kReleasedOfChannel);
  if (released >= 0) return released;
  return oldestVoice(s, channel, Candidates::kOfChannel);
}

void releaseNote(EngineState& s, int channel, uint8_t note) {
  if (channel == kChannelCount - 1) speechNoteOff(s.speechVoice);
  for (int v = 0; v < kVoiceCount; ++v) {
    const Voice& voice = s.voices[v];
    if (s.voiceChannel[v] == channel && voice.note == note && voice.gate != 0) {
      voiceNoteOff(s.voices[v]);
      return;
    }
  }
}

const uint8_t* handleNoteOff(EngineState& s, int status, const uint8_t* p) {
  if (!haveData(p, 2)) return nullptr;
  releaseNote(s, status & 0x0F, p[0]);
  return p + 2;
}

const uint8_t* handleNoteOn(EngineState& s, int status, const uint8_t* p) {
  if (!haveData(p, 2)) return nullptr;
  const int channel = status & 0x0F;
  const uint8_t note = p[0];
  const uint8_t velocity = p[1];
  if (velocity == 0) {
    releaseNote(s, channel, note);
    return p + 2;
  }
  if (channel == kChannelCount - 1) speechNoteOn(s.speechVoice);
  const int v = allocateVoice(s, channel);
  if (v < 0) return p + 2;  // a patch without polyphony ignores the note
  s.voiceChannel[v] = channel;
  s.channelLastVoice[channel] = v;
  s.voiceStartStamp[v] = s.noteOnCounter;
  s.noteOnCounter += 1;
  // Evaluated before the note starts, so its sources still read the previous note.
  evaluateVoiceParams(s, v);
  voiceNoteOn(s.voices[v], note, velocity, s.rate);
  return p + 2;
}

const uint8_t* handleControlChange(EngineState& s, int status, const uint8_t* p) {
  if (!haveData(p, 2)) return nullptr;
  const int channel = status & 0x0F;
  const uint8_t controller = p[0];
  const uint8_t value = p[1];
  if (controller >= 1 && controller <= kControllerCount) {
    s.channelControls[channel].controllers[controller - 1] = value;
    if (channel == kChannelCount - 1) speechControl(s.speechVoice, controller, value);
  } else if (controller == 120) {
    for (int v = 0; v < kVoiceCount; ++v) {
      if (s.voiceChannel[v] != channel) continue;
      voiceInit(s.voices[v], s.seed);
      s.voiceChannel[v] = -1;
    }
  } else if (controller >= 123) {
    if (channel == kChannelCount - 1) speechNoteOff(s.speechVoice);
    for (int v = 0; v < kVoiceCount; ++v) {
      if (s.voiceChannel[v] == channel) voiceNoteOff(s.voices[v]);
    }
  }
  return p + 2;
}

const uint8_t* handleProgramChange(EngineState& s, int status, const uint8_t* p) {
  if (!haveData(p, 1)) return nullptr;
  const int channel = status & 0x0F;
  ChannelControls& controls = s.channelControls[channel];
  const uint8_t program = p[0] & 0x7F;
  if (program != controls.program) {
    controls.program = program;
    // The old patch's voices stop dead: freed, neither released nor reset.
    for (int v = 0; v < kVoiceCount; ++v) {
      if (s.voiceChannel[v] == channel) s.voiceChannel[v] = -1;
    }
  }
  // Controller 7 (volume) survives a program change; 1..6 start over.
  std::memset(controls.controllers, 0, kControllerCount - 1);
  return p + 1;
}

const uint8_t* skipTwo(EngineState&, int, const uint8_t* p) { return haveData(p, 2) ? p + 2 : nullptr; }

const uint8_t* skipOne(EngineState&, int, const uint8_t* p) { return haveData(p, 1) ? p + 1 : nullptr; }

const uint8_t* handleSystem(EngineState& s, int status, const uint8_t* p) {
  if (status == kReset) {
    engineInit(&s, s.patchBank, s.sampleRate, s.seed);
    return p;
  }
  // System messages carry no data: a data byte after one ends the stream.
  return *p < 0x80 ? nullptr : p;
}

// Indexed by the status byte's high nibble minus 8.
constexpr StatusHandler statusHandlers[8] = {
    handleNoteOff,        // 0x8n note off
    handleNoteOn,         // 0x9n note on
    skipTwo,              // 0xAn polyphonic pressure: no effect
    handleControlChange,  // 0xBn control change
    handleProgramChange,  // 0xCn program change
    skipOne,              // 0xDn channel pressure: no effect
    skipTwo,              // 0xEn pitch bend: no effect
    handleSystem,         // 0xFn system
};

}  // namespace

void midiInterpret(EngineState& s, const uint8_t* events) {
  const uint8_t* p = events;
  while (p != nullptr) {
    const uint8_t b = *p;
    if (b >= 0x80) {
      if (b == kEndOfStream) return;
      s.runningStatus = b;
      ++p;
    }
    // Data without a status since the last initialisation: ignore the rest.
    if (s.runningStatus < 0x80) return;
    p = statusHandlers[(s.runningStatus >> 4) - 8](s, s.runningStatus, p);
  }
}

}  // namespace orl::synth
