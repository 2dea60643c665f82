// General MIDI played live on the General MIDI set: the translation the MIDI import makes
// for a file, made message by message for a keyboard or a host's MIDI track.
//
// The set's patches are wired for the engine's controllers 1..7 (tools/songlib/gm_set.h):
// modulation, fine and coarse bend, pan, reverb, chorus and loudness, and they sound in
// tune only with the bend controllers at their centre. So, as the import does, a program
// change is followed by all seven controllers; pitch bend (with its RPN range), volume and
// expression, pan, reverb and chorus sends become those controllers; velocities take the
// import's curve; the sustain pedal holds note-offs. No allocation, no lock: the audio
// thread calls it.
#pragma once

#include <cstdint>

namespace orlplug {

struct GmChannel {
  int volume = 100, expression = 127, pan = 64, modulation = 0, reverb = 40, chorus = 0;
  int bend = 8192;
  double bendRange = 2.0;
  int rpnMsb = 127, rpnLsb = 127;
  bool pedal = false;
  uint8_t held[128] = {};  // note-offs the pedal holds back, per key
};

struct GmMessage {
  uint8_t size;
  uint8_t bytes[3];
};

constexpr int kGmMessagesMax = 136;  // a pedal release can free every key at once

// The engine messages for one complete MIDI channel message; returns how many were
// written into `out`.
int gmTranslate(GmChannel& ch, const uint8_t* msg, GmMessage* out);
// The seven controllers of a channel as they stand (after a program change, at the start).
int gmControllers(const GmChannel& ch, int channel, GmMessage* out);

}  // namespace orlplug
