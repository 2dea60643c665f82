// Standard MIDI File reading: the header chunk and the track chunks of a format 0 or 1
// file, merged into one time-ordered list of channel events plus the tempo map. A
// format 2 file's tracks (independent patterns) play one after another.
//
// Where the intent is plain the reader follows it and says so in `warnings`: running
// status resumed after a meta event or system exclusive message, a track chunk that
// announces more bytes than the file holds (read to the end, an event cut there
// dropped), format 2.
//
// Ticks are the file's own (its ticks-per-quarter division is kept). Channel events keep
// file order within a tick: tracks in file order, events in track order. Tempo metas
// become TempoEvents carrying the time signature in force. Meta events other than tempo,
// time signature and end of track, and system exclusive messages, are counted in
// `dropped` by a readable name; what happens to the channel events is the importer's
// business (midi_import.h). The system exclusive messages that say which channels play
// drums are read: Roland GS "use for rhythm part" (address 40 1x 15) and the resets that
// put the drums back on channel 10 alone (GS reset, General MIDI system on).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tools/songlib/song.h"

struct MidiEvent {
  uint64_t tick;
  uint8_t status;  // 0x80..0xEF: kind in the high nibble, channel 0..15 in the low one
  uint8_t data1;
  uint8_t data2;  // 0 for program change and channel pressure
};

// A channel becomes a drum channel (a rhythm part) or a melodic one from `tick` on.
struct RhythmPart {
  uint64_t tick;
  uint8_t channel;  // 0..15
  bool drums;
};

struct MidiFile {
  uint32_t format = 0;
  uint32_t division = 0;  // ticks per quarter note, 1..32767
  std::vector<MidiEvent> events;
  std::vector<TempoEvent> tempo;
  std::vector<RhythmPart> rhythmParts;  // in time order; before the first, channel 10 alone plays drums
  std::map<std::string, uint64_t> dropped;  // what the file held that a song cannot, and how often
  std::vector<std::string> warnings;        // problems of the file's layout read leniently
};

// Throws SongError for a file that is not a format 0, 1 or 2 SMF with a ticks-per-quarter
// division, or that is cut short inside a chunk or malformed (naming the byte offset).
MidiFile readMidiFile(const std::vector<uint8_t>& bytes);
