// Standard MIDI File import: a format 0 or 1 file becomes a Song that plays the music
// on the General MIDI set (gm_set.h), mixed and ready to hear.
//
// What the import does with the file (tools/README.md, MIDI import, has the whole list):
// - notes keep their keys; velocities follow a loudness curve; the sustain pedal
//   (controller 64) lengthens note-offs until the pedal lifts;
// - channel 10 is the drum kit (and any channel a GS rhythm-part message makes one):
//   each key goes to its group's channel (gm_set.h); program changes there pick a kit;
// - volume (7) and expression (11) become one loudness controller; pan (10),
//   modulation (1) and channel aftertouch (vibrato), reverb (91) and chorus (93) sends, pitch bend with its RPN range,
//   program changes and all-notes-off are kept as the GM patches' controllers;
// - MIDI channel 16 moves to a free channel unless the options keep it on the speech
//   voice; when the parts outnumber the channels they take turns on them, and where
//   too many sound at once the drum groups share, then the quietest channels merge
//   into the nearest one;
// - the length runs past the last event until the last release and the reverb die away;
// - the globals are the mix: a hall reverb, an echo (both left out when dry) and a
//   master limiter.
// Everything else is dropped; each kind of dropped event, each merge and each move is
// named once in `warnings`, with its count.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tools/songlib/song.h"
#include "tools/songlib/song_text.h"

struct MidiImportOptions {
  std::set<int> ownPrograms;       // programs the song text defines: no GM patch, no drum group there
  bool keepSpeechChannel = false;  // MIDI channel 16 stays on channel 16, the speech voice
  bool dry = false;                // the mix without the hall reverb and the echo
};

struct MidiImport {
  Song song;                         // tempo, events, length and globals; no patches
  std::map<int, PatchDesc> patches;  // the patch of every program the events select, except own programs
  std::map<int, int> drumPrograms;   // drum group -> the program its channel plays
};

// Throws SongError for a file that is not a format 0, 1 or 2 SMF with a ticks-per-quarter
// division, or that is cut short or malformed (naming the byte offset).
MidiImport importMidi(const std::vector<uint8_t>& bytes, std::vector<std::string>& warnings,
                      const MidiImportOptions& options = {});

// The globals an import starts from before it levels the file: the General MIDI set's
// mix (reverb, echo, master filter and limiter).
std::array<uint8_t, 23> gmMixGlobals();

// A Song's patch list from imported patches: program 0 up to the highest, numbers
// without a patch sharing the lowest one.
std::vector<PatchDesc> patchTable(const std::map<int, PatchDesc>& patches);

// A file imported as a whole song: the import's song with its patches as the song's
// patch table, as `orlundfey-songc --import-midi` writes it. Throws as importMidi does.
Song importMidiSong(const std::vector<uint8_t>& bytes, std::vector<std::string>& warnings);

// The fine and coarse bend controllers (2 and 3) for a pitch bend value 0..16383 and a
// bend range in semitones either way.
std::pair<int, int> bendControllerValues(int bend, double range);

// The loudness controller value for a channel volume and expression (0..127 each).
uint8_t loudnessValue(int volume, int expression);
// The velocity a note plays with for a file velocity 1..127.
uint8_t velocityValue(int velocity);

// True when the file at `path` starts like a Standard MIDI File ("MThd"), so a tool can
// take song text and MIDI files by the same argument.
bool isMidiFile(const std::string& path);

// Compiles a MIDI file as the song text `midi "file"` (or `midi "file" dry`) would: GM
// patches, the mix, and warnings as diagnostics of the file.
CompileResult compileMidiFile(const std::string& path, bool dry = false);
// The same for a file's bytes held in memory; `name` names the file in messages.
CompileResult compileMidiBytes(const std::vector<uint8_t>& bytes, const std::string& name, bool dry = false);
