// The General MIDI set of the MIDI import: 128 melodic patches and a drum kit of six
// groups, written as song text in tools/gm and carried by the library.
//
// Every patch comes back wired for the controllers the import writes (engine
// controllers 1..7 of a channel, values 0..127):
//   1 modulation wheel: vibrato depth (lfo1, up to +-0.5 semitone)
//   2 fine pitch bend: 1/32 semitone a step, 64 = none (+-2 semitones)
//   3 coarse pitch bend: 1/2 semitone a step, 64 = none (+-32 semitones)
//   4 pan: 0 left, 64 centre, 127 right (added to the patch's own panning)
//   5 reverb send: added to the patch's own send
//   6 chorus: 0 dry .. 127 about half wet
//   7 loudness: channel volume times the patch's level trim (its channel:volume)
// Drum patches take 4, 5 and 7 only. Since a program change clears controllers 1..6,
// the import writes all six again after each program change.
#pragma once

#include <cstdint>
#include <string>

#include "tools/songlib/song.h"

constexpr int kDrumGroups = 6;
enum DrumGroup : uint8_t { kDrumKick, kDrumSnare, kDrumHat, kDrumTom, kDrumCymbal, kDrumPercussion };

// The fine and coarse bend steps, in semitones, and the controller value of no bend.
constexpr double kBendFineStep = 1.0 / 32;
constexpr double kBendCoarseStep = 0.5;
constexpr int kControllerCentre = 64;

struct DrumKey {
  uint8_t key;    // GM percussion key, channel 10
  DrumGroup group;
  uint8_t note;   // note played on the group's patch
  const char* name;
};

// The drum map entry of a GM percussion key, or nullptr for a key the kit has no sound for.
const DrumKey* gmDrumKey(int key);
const char* drumGroupName(int group);

// Wired patches. Throws std::logic_error if the carried song text does not compile.
const PatchDesc& gmPatch(int program);
const PatchDesc& gmDrumPatch(int group);

// The wiring alone, for tests and for patches written elsewhere.
PatchDesc wireMelodicPatch(PatchDesc patch);
PatchDesc wireDrumPatch(PatchDesc patch, DrumGroup group);
