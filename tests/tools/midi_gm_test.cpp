// The General MIDI import: the GM map and the drum map as tables, and one generated
// MIDI file per feature (bend range, sustain pedal, controllers, channel 16, channel
// merging, drums, the ring-out).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "synth/params.h"
#include "tests/tools/midi_test_util.h"
#include "tools/songlib/gm_set.h"
#include "tools/songlib/midi_import.h"
#include "tools/songlib/midi_loudness.h"

using namespace orl::synth;

namespace {

using namespace miditest;

constexpr int kWrittenPitch = 76 - 34;  // +12 semitones, less the two bend controllers' centres

bool samePatch(const PatchDesc& a, const PatchDesc& b) {
  return a.voice == b.voice && a.channel == b.channel && a.routes.size() == b.routes.size();
}

// Programs of one family that sound alike share a patch; families whose members differ
// a lot have variations. Each row: a program, and the program whose patch it plays.
TEST(GmSet, ProgramsMapToTheirFamilysPatch) {
  const std::vector<std::pair<int, int>> shared = {
      {1, 0},    {3, 0},    {5, 4},    {7, 6},    {9, 8},    {11, 8},   {13, 12},  {17, 16},  {20, 16},
      {22, 21},  {25, 24},  {27, 26},  {30, 29},  {35, 32},  {34, 33},  {37, 33},  {39, 38},  {41, 40},
      {43, 40},  {46, 45},  {49, 48},  {51, 48},  {53, 52},  {57, 56},  {60, 56},  {62, 61},  {65, 64},
      {69, 68},  {71, 68},  {73, 72},  {79, 72},  {83, 81},  {89, 88},  {95, 88},  {97, 96},  {103, 96},
      {105, 104}, {112, 8}, {114, 8}};
  for (const auto& [program, family] : shared) {
    EXPECT_TRUE(samePatch(gmPatch(program), gmPatch(family))) << program << " should play " << family;
  }
  const std::vector<std::pair<int, int>> distinct = {
      {0, 4},   {0, 6},   {24, 26},  {24, 29}, {32, 33}, {33, 38}, {40, 48}, {40, 45}, {48, 52},
      {56, 61}, {64, 68}, {80, 81},  {88, 90}, {72, 80}, {8, 12},  {16, 21}, {104, 24},
      // Percussive programs and the sound effects are each their own sound.
      {113, 12}, {115, 12}, {116, 117}, {117, 118}, {119, 120}, {120, 121}, {121, 122}, {122, 125},
      {123, 80}, {124, 80}, {125, 126}, {126, 127}};
  for (const auto& [a, b] : distinct) {
    EXPECT_FALSE(samePatch(gmPatch(a), gmPatch(b))) << a << " and " << b << " should differ";
  }
}

TEST(GmSet, EveryPatchIsWiredAndPitchedAsWritten) {
  for (int program = 0; program < 128; ++program) {
    const PatchDesc& p = gmPatch(program);
    SCOPED_TRACE(program);
    EXPECT_EQ(p.voice[kEnv1Amplify], 0);
    EXPECT_EQ(p.channel[kChVolume], 0);
    auto routed = [&](int source, int dest) {
      return std::any_of(p.routes.begin(), p.routes.end(),
                         [&](const ModRouteDesc& r) { return r.source == source && r.destination == dest; });
    };
    EXPECT_TRUE(routed(kSrcVelocity, kEnv1Amplify));
    EXPECT_TRUE(routed(kSrcController7, kPatchVoiceBytes + kChVolume));
    EXPECT_TRUE(routed(2, kTranspose));
    EXPECT_TRUE(routed(3, kTranspose));
    EXPECT_TRUE(routed(4, kPanning));
    // Noise patches (the sound effects) have no pitch; every other one sounds as written,
    // except the drums and effects that sound where their instrument does: agogo and
    // woodblock an octave up, taiko 20 semitones down, melodic tom and synth drum 10,
    // bird tweet three octaves up, the telephone's bell two.
    const std::map<int, int> offsets = {{113, 12}, {115, 12}, {116, -20}, {117, -10},
                                        {118, -10}, {123, 38}, {124, 24}};
    const auto offset = offsets.find(program);
    if (p.voice[kOsc1Mode] != 4) {
      EXPECT_EQ(p.voice[kTranspose], kWrittenPitch + (offset == offsets.end() ? 0 : offset->second));
    }
  }
}

// The drum map: each GM key's group and what the group's patch plays.
TEST(GmSet, DrumMapGroupsTheKit) {
  const std::vector<std::pair<int, DrumGroup>> keys = {
      {35, kDrumKick},   {36, kDrumKick},   {38, kDrumSnare},  {40, kDrumSnare},  {39, kDrumSnare},
      {37, kDrumSnare},  {42, kDrumHat},    {44, kDrumHat},    {46, kDrumHat},    {41, kDrumTom},
      {43, kDrumTom},    {45, kDrumTom},    {47, kDrumTom},    {48, kDrumTom},    {50, kDrumTom},
      {49, kDrumCymbal}, {57, kDrumCymbal}, {51, kDrumCymbal}, {59, kDrumCymbal}, {52, kDrumCymbal},
      {55, kDrumCymbal}, {54, kDrumPercussion}, {56, kDrumPercussion}, {60, kDrumPercussion},
      {64, kDrumPercussion}, {75, kDrumPercussion}, {81, kDrumPercussion}, {86, kDrumKick}};
  for (const auto& [key, group] : keys) {
    const DrumKey* d = gmDrumKey(key);
    ASSERT_NE(d, nullptr) << key;
    EXPECT_EQ(d->group, group) << key << " " << d->name;
  }
  for (int key : {0, 26, 88, 127}) EXPECT_EQ(gmDrumKey(key), nullptr) << key;
  // The hat's note is its opening (key-routed decay): closed < pedal < open. Toms rise.
  EXPECT_LT(gmDrumKey(42)->note, gmDrumKey(44)->note);
  EXPECT_LT(gmDrumKey(44)->note, gmDrumKey(46)->note);
  const int toms[] = {41, 43, 45, 47, 48, 50};
  for (int i = 1; i < 6; ++i) EXPECT_LT(gmDrumKey(toms[i - 1])->note, gmDrumKey(toms[i])->note);
  // Drums have no sustain: every hit decays on its own, and the kit has no bend wiring.
  for (int g = 0; g < kDrumGroups; ++g) {
    EXPECT_EQ(gmDrumPatch(g).voice[kEnv1Sustain], 0) << drumGroupName(g);
    EXPECT_TRUE(std::none_of(gmDrumPatch(g).routes.begin(), gmDrumPatch(g).routes.end(),
                             [](const ModRouteDesc& r) { return r.source == 2 || r.source == 3; }));
  }
}

// ---------------------------------------------------------------------------------
Bytes noteOn(int ch, int key, int vel) {
  return {static_cast<uint8_t>(0x90 | ch), static_cast<uint8_t>(key), static_cast<uint8_t>(vel)};
}
Bytes noteOff(int ch, int key) { return {static_cast<uint8_t>(0x80 | ch), static_cast<uint8_t>(key), 0}; }
Bytes cc(int ch, int n, int v) {
  return {static_cast<uint8_t>(0xB0 | ch), static_cast<uint8_t>(n), static_cast<uint8_t>(v)};
}
Bytes bend(int ch, int v) {
  return {static_cast<uint8_t>(0xE0 | ch), static_cast<uint8_t>(v & 0x7F), static_cast<uint8_t>(v >> 7)};
}

MidiImport import(const Track& t, std::vector<std::string>& warnings, const MidiImportOptions& options = {}) {
  return importMidi(smf(0, 96, {t}), warnings, options);
}

uint8_t valueAt(const std::vector<ValueEvent>& list, uint32_t tick) {
  uint8_t v = 0;
  for (const ValueEvent& e : list) {
    if (e.tick <= tick) v = e.value;
  }
  return v;
}

// Bend with the RPN bend range: fine steps of 1/32 and coarse steps of 1/2 semitone.
TEST(MidiGm, PitchBendFollowsTheRpnRange) {
  struct Case {
    int range;  // RPN 0 data entry, semitones; 0 = not set (2)
    int bend;
    double semitones;
  };
  const Case cases[] = {{0, 8192, 0},   {0, 16383, 2 * 8191 / 8192.0}, {0, 0, -2},   {0, 12288, 1},
                        {12, 16383, 12 * 8191 / 8192.0}, {12, 0, -12}, {24, 4096, -12}, {1, 10240, 0.25}};
  for (const Case& c : cases) {
    Track t;
    if (c.range) t.at(0, cc(0, 101, 0)).at(0, cc(0, 100, 0)).at(0, cc(0, 6, c.range));
    t.at(0, noteOn(0, 60, 100)).at(10, bend(0, c.bend)).at(10, noteOff(0, 60));
    std::vector<std::string> warnings;
    const Song s = import(t, warnings).song;
    const ChannelEvents& ch = s.channels[0];
    const double fine = valueAt(ch.controllers[1], 10) - 64, coarse = valueAt(ch.controllers[2], 10) - 64;
    EXPECT_NEAR(fine * kBendFineStep + coarse * kBendCoarseStep, c.semitones, kBendFineStep / 2 + 1e-9)
        << c.range << " " << c.bend;
    EXPECT_TRUE(ch.bends.empty());
  }
}

// The sustain pedal holds note-offs until it lifts; a key struck again under it restarts.
TEST(MidiGm, SustainPedalExtendsNoteOffs) {
  Track t;
  t.at(0, noteOn(0, 60, 100))
      .at(0, cc(0, 64, 127))
      .at(20, noteOff(0, 60))   // held: 20
      .at(0, noteOn(0, 64, 90))
      .at(10, noteOff(0, 64))   // held: 30
      .at(10, noteOn(0, 64, 90))  // restrike at 40: the held note-off comes first
      .at(5, noteOff(0, 64))      // held: 45
      .at(15, cc(0, 64, 0))       // lift at 60: 60 and 64 end
      .at(20, noteOff(0, 67));    // a note-off for a key that never sounded: nothing
  std::vector<std::string> warnings;
  const Song s = import(t, warnings).song;
  std::vector<std::array<int, 3>> got;
  for (const NoteEvent& n : s.channels[0].notes) got.push_back({static_cast<int>(n.tick), n.key, n.velocity > 0});
  const std::vector<std::array<int, 3>> want = {{0, 60, 1}, {20, 64, 1}, {40, 64, 0}, {40, 64, 1},
                                                {60, 60, 0}, {60, 64, 0}};
  EXPECT_EQ(got, want);
}

// Volume and expression make one loudness value; pan, modulation, reverb and chorus
// keep their values; a program change writes them all again (the engine clears them).
TEST(MidiGm, ControllersBecomeThePatchControllers) {
  Track t;
  t.at(0, {0xC0, 48})
      .at(0, cc(0, 7, 100))
      .at(0, cc(0, 11, 64))
      .at(0, cc(0, 10, 20))
      .at(0, cc(0, 1, 30))
      .at(0, cc(0, 91, 70))
      .at(0, cc(0, 93, 50))
      .at(0, noteOn(0, 60, 100))
      .at(48, {0xC0, 56})
      .at(0, cc(0, 74, 10))  // brightness: no place in a song
      .at(48, noteOff(0, 60));
  std::vector<std::string> warnings;
  const MidiImport m = import(t, warnings);
  const ChannelEvents& ch = m.song.channels[0];
  ASSERT_EQ(ch.programs.size(), 2u);
  EXPECT_EQ(ch.programs[0].value, 48);
  EXPECT_EQ(ch.programs[1].value, 56);
  const std::vector<std::pair<int, int>> want = {{1, 30}, {2, 64}, {3, 64}, {4, 20}, {5, 70}, {6, 50},
                                                 {7, loudnessValue(100, 64)}};
  for (const auto& [k, v] : want) {
    EXPECT_EQ(valueAt(ch.controllers[k - 1], 0), v) << "controller " << k;
    ASSERT_FALSE(ch.controllers[k - 1].empty());
    if (k < 7) {
      EXPECT_TRUE(std::any_of(ch.controllers[k - 1].begin(), ch.controllers[k - 1].end(),
                              [&](const ValueEvent& e) { return e.tick == 48 && e.value == v; }))
          << "controller " << k << " again at the program change";
    }
  }
  EXPECT_LT(loudnessValue(100, 64), loudnessValue(100, 127));
  EXPECT_LT(loudnessValue(50, 127), loudnessValue(100, 127));
  EXPECT_TRUE(mentions(warnings, "controller 74")) << joined(warnings);
  EXPECT_EQ(m.patches.count(48), 1u);
  EXPECT_EQ(m.patches.count(56), 1u);
  EXPECT_EQ(m.patches.count(0), 0u) << "program 0 is replaced at tick 0 and never plays";
}

// MIDI channel 16 leaves the speech voice's channel unless the song asks for it.
TEST(MidiGm, ChannelSixteenMovesOffTheSpeechVoice) {
  Track t;
  t.at(0, noteOn(15, 60, 100)).at(0, noteOn(0, 48, 100)).at(96, noteOff(15, 60)).at(0, noteOff(0, 48));
  std::vector<std::string> warnings;
  const Song moved = import(t, warnings).song;
  EXPECT_TRUE(moved.channels[15].notes.empty());
  EXPECT_EQ(moved.channels[9].notes.size(), 2u) << "the first free channel is 10 when no drums play";
  EXPECT_TRUE(mentions(warnings, "MIDI channel 16 plays on channel 10")) << joined(warnings);

  MidiImportOptions keep;
  keep.keepSpeechChannel = true;
  std::vector<std::string> none;
  const Song kept = import(t, none, keep).song;
  EXPECT_EQ(kept.channels[15].notes.size(), 2u);
}

// Drums: each key to its group's channel and note, note-offs dropped, kit programs
// at 122.. where the file leaves them free.
TEST(MidiGm, DrumsSpreadOverGroupChannels) {
  Track t;
  t.at(0, {0xC0, 122})  // a melody on program 122 pushes the kick's program down
      .at(0, noteOn(0, 60, 100))
      .at(0, noteOn(9, 36, 100))
      .at(0, noteOn(9, 42, 80))
      .at(0, noteOn(9, 99, 80))  // no sound in the kit
      .at(10, noteOff(9, 36))
      .at(0, noteOff(0, 60));
  std::vector<std::string> warnings;
  const MidiImport m = import(t, warnings);
  std::vector<int> kickChannel, hatChannel;
  for (int c = 0; c < 16; ++c) {
    for (const NoteEvent& n : m.song.channels[c].notes) {
      if (c != 0 && n.key == gmDrumKey(36)->note) kickChannel.push_back(c);
      if (c != 0 && n.key == gmDrumKey(42)->note) hatChannel.push_back(c);
    }
  }
  ASSERT_EQ(kickChannel, std::vector<int>{9}) << "the first drum group takes channel 10";
  ASSERT_EQ(hatChannel.size(), 1u);
  EXPECT_NE(hatChannel[0], 9);
  EXPECT_EQ(m.song.channels[9].notes.size(), 1u) << "the kick's note-off is dropped";
  EXPECT_EQ(m.drumPrograms.at(kDrumKick), 121);
  EXPECT_EQ(m.drumPrograms.at(kDrumHat), 124);
  EXPECT_EQ(m.song.channels[9].programs[0].value, 121);
  EXPECT_EQ(m.patches.at(121).voice, gmDrumPatch(kDrumKick).voice);
  EXPECT_TRUE(mentions(warnings, "drum key 99")) << joined(warnings);
  EXPECT_TRUE(mentions(warnings, "the drum kit's kick plays on program 121")) << joined(warnings);
}

// A program change on the drum channel picks a kit: its groups' notes move and its
// reverb send grows; kit numbers without a variant play the standard kit, with a warning.
TEST(MidiGm, DrumProgramChangesPickAKit) {
  Track t;
  t.at(0, noteOn(9, 36, 100))
      .at(10, {0xC9, 25})  // TR-808: a lower kick
      .at(0, noteOn(9, 36, 100))
      .at(10, {0xC9, 8})  // room: more reverb
      .at(0, noteOn(9, 36, 100))
      .at(10, {0xC9, 99})  // no such kit here: the standard one
      .at(0, noteOn(9, 36, 100));
  std::vector<std::string> warnings;
  const Song s = import(t, warnings).song;
  const ChannelEvents& kick = s.channels[9];
  std::vector<int> keys;
  for (const NoteEvent& n : kick.notes) keys.push_back(n.key);
  const int standard = gmDrumKey(36)->note;
  EXPECT_EQ(keys, (std::vector<int>{standard, standard - 7, standard, standard}));
  EXPECT_EQ(valueAt(kick.controllers[4], 5), 40);
  EXPECT_EQ(valueAt(kick.controllers[4], 25), 40 + 24);
  EXPECT_EQ(valueAt(kick.controllers[4], 35), 40);
  EXPECT_TRUE(mentions(warnings, "1 event a song cannot hold: drum kit choices other than standard")) << joined(warnings);
}

// Roland GS "use for rhythm part" makes any channel a drum channel, or channel 10 a
// melodic one; the setting in force at a channel's first note is its role.
Bytes rhythmPart(int part, int map) {  // part: 0 is channel 10, 1..9 and A..F as GS counts them
  const uint8_t address = static_cast<uint8_t>(0x10 | part);
  const uint8_t sum = static_cast<uint8_t>((128 - (0x40 + address + 0x15 + map) % 128) % 128);
  return {0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, address, 0x15, static_cast<uint8_t>(map), sum, 0xF7};
}

TEST(MidiGm, RhythmPartMessagesChooseTheDrumChannels) {
  Track t;
  t.at(0, rhythmPart(0x0E, 1))     // channel 15 plays drums: the kit follows it
      .at(0, rhythmPart(0x0F, 2))  // channel 16 too, heard at channel 15's loudness
      .at(0, rhythmPart(0x00, 0))  // channel 10 a melody
      .at(0, cc(14, 7, 50))
      .at(0, {0xC9, 40})
      .at(0, noteOn(9, 60, 100))
      .at(0, noteOn(14, 36, 50))
      .at(0, noteOn(15, 38, 50))  // twice channel 15's volume: twice the velocity
      .at(0, noteOn(0, 60, 100))
      .at(10, rhythmPart(0x01, 1))  // channel 1 has played: it stays melodic
      .at(0, noteOn(0, 62, 100))
      .at(96, noteOff(0, 60))
      .at(0, noteOff(9, 60));
  std::vector<std::string> warnings;
  const MidiImport m = import(t, warnings);
  EXPECT_TRUE(mentions(warnings, "MIDI channel 15 plays drums")) << joined(warnings);
  EXPECT_TRUE(mentions(warnings, "MIDI channel 10 plays a melodic part")) << joined(warnings);
  EXPECT_TRUE(mentions(warnings, "1 event a song cannot hold: rhythm-part changes after a channel's first note"))
      << joined(warnings);
  EXPECT_FALSE(mentions(warnings, "MIDI channel 16 plays on")) << "a drum channel 16 needs no channel of its own";
  ASSERT_FALSE(m.song.channels[9].programs.empty());
  EXPECT_EQ(m.song.channels[9].programs[0].value, 40);
  ASSERT_FALSE(m.song.channels[9].notes.empty());
  EXPECT_EQ(m.song.channels[9].notes[0].key, 60) << "channel 10 plays its key as written";
  EXPECT_EQ(m.song.channels[0].notes.size(), 4u) << "channel 1 keeps its melody";
  std::vector<uint8_t> kick, snare;
  for (int c = 1; c < 16; ++c) {
    if (c == 9) continue;
    for (const NoteEvent& n : m.song.channels[c].notes) {
      if (n.key == gmDrumKey(36)->note) kick.push_back(n.velocity);
      if (n.key == gmDrumKey(38)->note) snare.push_back(n.velocity);
    }
  }
  EXPECT_EQ(kick, std::vector<uint8_t>{velocityValue(50)});
  EXPECT_EQ(snare, std::vector<uint8_t>{velocityValue(100)});
}

// Seventeen parts that never all sound at once take turns on the fifteen channels: every
// note plays with its own part's program and controllers, nothing merges or shares.
TEST(MidiGm, PartsTakeTurnsOnTheChannels) {
  Track t;
  std::vector<int> sources;
  for (int ch = 0; ch < 16; ++ch) {
    if (ch != 9) sources.push_back(ch);
  }
  for (int ch : sources) {
    t.at(0, {static_cast<uint8_t>(0xC0 | ch), static_cast<uint8_t>(ch + 1)}).at(0, cc(ch, 10, ch * 8));
  }
  // Channels 1..9 and the kit play first; 11..16, channel 1 and the kit again ten seconds on.
  auto bar = [&](std::vector<int> chs, uint32_t wait) {
    t.at(wait, noteOn(9, 36, 100)).at(0, noteOn(9, 38, 100));
    for (int ch : chs) t.at(0, noteOn(ch, 70 + ch, 100));
    t.at(96, noteOff(chs[0], 70 + chs[0]));
    for (size_t i = 1; i < chs.size(); ++i) t.at(0, noteOff(chs[i], 70 + chs[i]));
  };
  bar({0, 1, 2, 3, 4, 5, 6, 7, 8}, 0);
  bar({0, 10, 11, 12, 13, 14, 15}, 1904);
  std::vector<std::string> warnings;
  const Song s = import(t, warnings).song;
  EXPECT_TRUE(mentions(warnings, "17 parts (MIDI channels and drum groups) take turns")) << joined(warnings);
  EXPECT_FALSE(mentions(warnings, "plays on MIDI channel")) << joined(warnings);
  EXPECT_FALSE(mentions(warnings, "sounds play on the")) << joined(warnings);
  int melodicNotes = 0, drumNotes = 0;
  for (int c = 0; c < 16; ++c) {
    for (const NoteEvent& n : s.channels[c].notes) {
      if (n.velocity == 0) continue;
      const uint8_t program = valueAt(s.channels[c].programs, n.tick);
      if (n.key >= 70) {
        ++melodicNotes;
        const int src = n.key - 70;
        EXPECT_NE(c, 15) << "channel 16 is the speech voice's";
        EXPECT_EQ(program, src + 1) << "key " << int(n.key) << " on channel " << c + 1;
        EXPECT_EQ(valueAt(s.channels[c].controllers[3], n.tick), src * 8) << "the part's pan comes with it";
      } else {
        ++drumNotes;
        EXPECT_GE(program, 120) << "a drum note plays a kit patch";
      }
    }
  }
  EXPECT_EQ(melodicNotes, 16);
  EXPECT_EQ(drumNotes, 4);

  // Kept for the speech voice, channel 16 plays there alone while the others take turns.
  MidiImportOptions keep;
  keep.keepSpeechChannel = true;
  std::vector<std::string> more;
  const Song kept = import(t, more, keep).song;
  EXPECT_TRUE(mentions(more, "take turns")) << joined(more);
  for (int c = 0; c < 16; ++c) {
    for (const NoteEvent& n : kept.channels[c].notes) {
      if (n.velocity > 0) {
        EXPECT_EQ(c == 15, n.key == 70 + 15) << "key " << int(n.key) << " on channel " << c + 1;
      }
    }
  }
}

// More channels than the song holds: the drum groups share first, then the quietest
// channel merges into the one with the nearest program.
TEST(MidiGm, TooManyChannelsMergeTheQuietest) {
  Track t;
  for (int ch = 0; ch < 16; ++ch) {
    if (ch == 9) continue;
    t.at(0, {static_cast<uint8_t>(0xC0 | ch), static_cast<uint8_t>(ch * 8)});
    t.at(0, noteOn(ch, 60, ch == 4 ? 10 : 100));  // channel 5 is the quietest
  }
  for (int key : {36, 38, 42, 45, 49, 60}) t.at(0, noteOn(9, key, 100));
  t.at(96, noteOff(0, 60));
  std::vector<std::string> warnings;
  const Song s = import(t, warnings).song;
  int used = 0;
  for (int c = 0; c < 16; ++c) used += !s.channels[c].notes.empty();
  EXPECT_EQ(used, 15);
  EXPECT_TRUE(s.channels[15].notes.empty());
  EXPECT_TRUE(mentions(warnings, "the drum kit's percussion sounds play on the tom channel")) << joined(warnings);
  EXPECT_TRUE(mentions(warnings, "MIDI channel 5 (1 note) plays on MIDI channel 4's channel")) << joined(warnings);

  // Kept for the speech voice, channel 16 never merges, even as the quietest.
  Track quietSpeech = t;
  quietSpeech.at(0, noteOn(15, 62, 1));
  MidiImportOptions keep;
  keep.keepSpeechChannel = true;
  std::vector<std::string> more;
  const Song kept = import(quietSpeech, more, keep).song;
  EXPECT_EQ(kept.channels[15].notes.size(), 4u);  // two notes, ended where the file ends
  used = 0;
  for (int c = 0; c < 16; ++c) used += !kept.channels[c].notes.empty();
  EXPECT_EQ(used, 16);
}

// The length runs past the last event: the longest release in play, then the reverb.
TEST(MidiGm, TheEndRingsOut) {
  Track t;
  t.at(0, tempoMeta(500000)).at(0, {0xC0, 48}).at(0, noteOn(0, 60, 100)).at(960, noteOff(0, 60));
  std::vector<std::string> warnings;
  const Song s = import(t, warnings).song;
  const double tailSeconds = (s.lengthTicks - 960) * 0.5 / 96;
  EXPECT_GE(tailSeconds, 1.5);
  EXPECT_LE(tailSeconds, 4.6);
  // A closing loudness value marks the end, so `length auto` in song text covers it.
  EXPECT_EQ(s.channels[0].controllers[6].back().tick, s.lengthTicks);
}

// The mix stays at or below -1 dBTP between samples too: saw chords and kicks that the
// gain pushes into the limiter, measured 4x oversampled at the loudness step's places.
TEST(MidiGm, TruePeakStaysBelowOneDecibel) {
  Track t;
  t.at(0, tempoMeta(500000)).at(0, {0xC0, 81}).at(0, {0xB0, 91, 0});
  for (int bar = 0; bar < 16; ++bar) {
    for (int key : {45, 52, 57, 64}) t.at(0, noteOn(0, key, 127));
    t.at(0, noteOn(9, 36, 127)).at(0, noteOn(9, 38, 127));
    t.at(48, noteOff(9, 36));
    for (int key : {45, 52, 57, 64}) t.at(0, noteOff(0, key));
    t.at(48, {0xB0, 1, 0});
  }
  std::vector<std::string> warnings;
  const MidiImport imported = import(t, warnings);
  Song song = imported.song;
  song.patches = patchTable(imported.patches);
  EXPECT_LE(sampledTruePeak(writeSongImage(song)), -1.0);
}

}  // namespace
