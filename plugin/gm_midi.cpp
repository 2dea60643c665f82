/*
 * Turns one incoming channel message at a time into zero or more engine messages, with GmChannel
 * as the memory between calls. gmTranslate updates that state first and builds its output from the
 * result, so a new volume is combined with the expression set earlier. bend and gmControllers just
 * read the state, while releaseHeld uses up the note-off counts gathered under the pedal. The
 * caller provides room for kGmMessagesMax messages and data bytes of at most 127, since a key
 * indexes held directly.
 */
#include "plugin/gm_midi.h"

#include <cmath>

#include "tools/songlib/midi_import.h"

using namespace orl;

namespace orlplug {
namespace {

enum Cc { kCcMod = 1, kCcBendFine, kCcBendCoarse, kCcPan, kCcReverb, kCcChorus, kCcLoudness };

GmMessage cc(int channel, int number, int value) {
  return GmMessage{3, {static_cast<uint8_t>(0xB0 | channel), static_cast<uint8_t>(number), static_cast<uint8_t>(value)}};
}

int bend(const GmChannel& ch, int channel, GmMessage* out) {
  const auto [fine, coarse] = bendControllerValues(ch.bend, ch.bendRange);
  out[0] = cc(channel, kCcBendFine, fine);
  out[1] = cc(channel, kCcBendCoarse, coarse);
  return 2;
}

// Sends one note-off per count, lowest key first. The stop at 136 - 8 = 128 leaves a controller
// reset room for its seven controllers: 135 messages at most.
int releaseHeld(GmChannel& ch, int channel, GmMessage* out) {
  int n = 0;
  for (int key = 0; key < 128; ++key) {
    for (; ch.held[key] > 0; --ch.held[key]) {
      if (n == kGmMessagesMax - 8) return n;  // room for the controllers that may follow
      out[n++] = GmMessage{3, {static_cast<uint8_t>(0x80 | channel), static_cast<uint8_t>(key), 0}};
    }
  }
  return n;
}

}  // namespace

int gmControllers(const GmChannel& ch, int channel, GmMessage* out) {
  int n = 0;
  out[n++] = cc(channel, kCcMod, ch.modulation);
  n += bend(ch, channel, out + n);
  out[n++] = cc(channel, kCcPan, ch.pan);
  out[n++] = cc(channel, kCcReverb, ch.reverb);
  out[n++] = cc(channel, kCcChorus, ch.chorus);
  out[n++] = cc(channel, kCcLoudness, loudnessValue(ch.volume, ch.expression));
  return n;
}

int gmTranslate(GmChannel& ch, const uint8_t* msg, GmMessage* out) {
  const int channel = msg[0] & 0x0F;
  switch (msg[0] & 0xF0) {
    case 0x80:
    case 0x90: {
      const bool on = (msg[0] & 0xF0) == 0x90 && msg[2] > 0;
      // A count and not a flag: a key struck and let go three times under the pedal owes three
      // note-offs. The limit of 255 keeps the byte from wrapping to 0.
      if (!on && ch.pedal) {
        if (ch.held[msg[1]] < 255) ++ch.held[msg[1]];
        return 0;
      }
      out[0] = GmMessage{3, {msg[0], msg[1], on ? velocityValue(msg[2]) : uint8_t{0}}};
      return 1;
    }
    case 0xC0:
      out[0] = GmMessage{2, {msg[0], msg[1], 0}};
      return 1 + gmControllers(ch, channel, out + 1);  // a program change clears controllers 1..6
    case 0xE0:
      // Low seven bits first: bytes 0 and 64 give 64 << 7 = 8192, the centre.
      ch.bend = msg[1] | msg[2] << 7;
      return bend(ch, channel, out);
    case 0xB0:
      break;
    default:
      return 0;  // pressure: no effect on the sound
  }
  const int v = msg[2];
  switch (msg[1]) {
    case 1: ch.modulation = v; out[0] = cc(channel, kCcMod, v); return 1;
    case 7: ch.volume = v; out[0] = cc(channel, kCcLoudness, loudnessValue(ch.volume, ch.expression)); return 1;
    case 11: ch.expression = v; out[0] = cc(channel, kCcLoudness, loudnessValue(ch.volume, ch.expression)); return 1;
    case 10: ch.pan = v; out[0] = cc(channel, kCcPan, v); return 1;
    case 91: ch.reverb = v; out[0] = cc(channel, kCcReverb, v); return 1;
    case 93: ch.chorus = v; out[0] = cc(channel, kCcChorus, v); return 1;
    case 64:
      ch.pedal = v >= 64;
      return ch.pedal ? 0 : releaseHeld(ch, channel, out);
    case 101: ch.rpnMsb = v; return 0;
    case 100: ch.rpnLsb = v; return 0;
    case 98:
    // An NRPN is being selected: 127/127 keeps its data entry from changing the bend range.
    case 99: ch.rpnMsb = ch.rpnLsb = 127; return 0;
    case 6:
    case 38:
      if (ch.rpnMsb == 0 && ch.rpnLsb == 0) {
        // Each data entry replaces one part of the range and keeps the other: from 2.0, coarse 12
        // gives 12.0, then fine 50 gives 12.5. The bend is sent again because the same wheel
        // position now means another pitch.
        const double semis = std::floor(ch.bendRange);
        ch.bendRange = msg[1] == 6 ? v + (ch.bendRange - semis) : semis + v / 100.0;
        return bend(ch, channel, out);
      }
      return 0;
    case 121:
      ch.modulation = 0;
      ch.expression = 127;
      ch.bend = 8192;
      ch.pedal = false;
      ch.rpnMsb = ch.rpnLsb = 127;
      {
        int n = releaseHeld(ch, channel, out);
        return n + gmControllers(ch, channel, out + n);
      }
    case 120:
    case 123:
    case 124:
    case 125:
    case 126:
    case 127:
      for (uint8_t& h : ch.held) h = 0;
      out[0] = GmMessage{3, {msg[0], msg[1], msg[2]}};
      return 1;
    default:
      return 0;  // no meaning on the General MIDI set
  }
}

}  // namespace orlplug
