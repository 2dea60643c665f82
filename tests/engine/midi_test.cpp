// Event stream interpretation and voice allocation.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "engine_fixture.h"

using namespace orl::synth;

namespace {

// Programs: 0 eight voices, 1 mono, 2 two voices, 3 no polyphony, 4 sixteen voices.
std::vector<PatchDesc> testPatches() {
  return {patchWithPolyphony(8), patchWithPolyphony(1), patchWithPolyphony(2), patchWithPolyphony(0),
          patchWithPolyphony(16)};
}

// A byte-for-byte copy of the state, to prove that a message changed nothing.
std::unique_ptr<EngineState> snapshot(const EngineState& s) {
  // The byte copy takes padding along with the fields, which sameState needs. Pointers inside the
  // state are copied as they are and still point into the original engine, so the copy is good for
  // comparing and not for rendering.
  auto copy = std::make_unique<EngineState>();
  std::memcpy(static_cast<void*>(copy.get()), &s, sizeof(EngineState));
  return copy;
}

// Compares bit patterns, not values: padding counts, a NaN equals the same NaN, and 0.0f differs
// from -0.0f. It is meaningful only against a copy made by snapshot from the same engine, since
// the pointers must match too.
bool sameState(const EngineState& a, const EngineState& b) { return std::memcmp(&a, &b, sizeof(EngineState)) == 0; }

TEST(NoteOn, AllocatesTheLowestFreeVoiceAndStampsIt) {
  Engine e(testPatches());
  // Running status lets 64, 90 follow as a second note-on for channel 0. The three notes take
  // voices 0, 1 and 2, and velocity 1 is still a note-on.
  e.send({0x90, 60, 100, 64, 90, 0x92, 40, 1});
  const EngineState& s = e.s();
  EXPECT_EQ(s.voiceChannel[0], 0);
  EXPECT_EQ(s.voiceChannel[1], 0);
  EXPECT_EQ(s.voiceChannel[2], 2);
  EXPECT_EQ(s.voiceChannel[3], -1);
  // A voice is stamped with the counter's value before it is advanced, so the notes get 0, 1 and 2
  // and the counter ends at 3.
  EXPECT_EQ(s.voiceStartStamp[0], 0u);
  EXPECT_EQ(s.voiceStartStamp[2], 2u);
  EXPECT_EQ(s.noteOnCounter, 3u);
  EXPECT_EQ(s.channelLastVoice[0], 1);
  EXPECT_EQ(s.channelLastVoice[2], 2);
  EXPECT_EQ(s.voices[1].note, 64);
  EXPECT_EQ(s.voices[1].velocity, 90.0f);
  EXPECT_NE(s.voices[1].gate, 0);
  int32_t counts[17];
  engineGetVoiceCounts(&s, counts);
  EXPECT_EQ(counts[0], 2);
  EXPECT_EQ(counts[2], 1);
  // The entry after the 16 channels is the total: 2 + 1 = 3.
  EXPECT_EQ(counts[16], 3);
}

TEST(NoteOff, VelocityZeroNoteOnReleasesLikeANoteOff) {
  struct Case {
    uint8_t status;
    uint8_t velocity;
  } cases[] = {{0x90, 0}, {0x80, 0}, {0x80, 64}};
  for (const Case& c : cases) {
    Engine e(testPatches());
    e.send({0x90, 60, 100});
    e.send({c.status, 60, c.velocity});
    EXPECT_EQ(e.s().voiceChannel[0], 0) << int(c.status);  // still allocated: releasing
    EXPECT_EQ(e.s().voices[0].gate, 0) << int(c.status);
    // Only the first message took a stamp; a note-on with velocity 0 must not advance the counter,
    // or the ages used for stealing would shift.
    EXPECT_EQ(e.s().noteOnCounter, 1u);
  }
}

TEST(NoteOff, SameNoteTwiceTakesTwoVoicesReleasedLowestFirst) {
  Engine e(testPatches());
  e.send({0x90, 60, 100, 60, 100});
  ASSERT_EQ(e.countOn(0), 2);
  e.send({0x80, 61, 0});  // no such note: nothing
  EXPECT_NE(e.s().voices[0].gate, 0);
  EXPECT_NE(e.s().voices[1].gate, 0);
  e.send({0x81, 60, 0});  // other channel: nothing
  EXPECT_NE(e.s().voices[0].gate, 0);
  e.send({0x80, 60, 0});
  EXPECT_EQ(e.s().voices[0].gate, 0);
  EXPECT_NE(e.s().voices[1].gate, 0);
  // Voice 0 still holds note 60 on this channel but its gate is already 0, so the second note-off
  // has to pass over it and reach voice 1.
  e.send({0x80, 60, 0});
  EXPECT_EQ(e.s().voices[1].gate, 0);
}

TEST(Allocation, MonoPatchTakesOverItsOneVoice) {
  Engine e(testPatches());
  e.send({0xC0, 1, 0x90, 60, 100, 62, 100});
  EXPECT_EQ(e.countOn(0), 1);
  EXPECT_EQ(e.s().voiceChannel[0], 0);
  EXPECT_EQ(e.s().voices[0].note, 62);
  // A released voice keeps its channel and so still counts towards the limit of 1. The new note
  // therefore reuses voice 0 even though 63 others are free.
  e.send({0x80, 62, 0, 0x90, 64, 100});  // released: still its own voice
  EXPECT_EQ(e.countOn(0), 1);
  EXPECT_EQ(e.s().voices[0].note, 64);
  // Each takeover stamps the voice again: note 60 got 0, note 62 got 1 and note 64 got 2. The
  // note-off took no stamp.
  EXPECT_EQ(e.s().voiceStartStamp[0], 2u);
}

TEST(Allocation, PatchWithoutPolyphonyIgnoresTheNote) {
  Engine e(testPatches());
  e.send({0xC4, 3, 0x94, 60, 100, 62, 100});
  EXPECT_EQ(e.countOn(4), 0);
  EXPECT_EQ(e.s().noteOnCounter, 0u);
}

// Fills all 64 voices: channels 0..3 play program 4 (16 voices) with 16 notes each,
// so voice v has stamp v and plays note 20 + v.
void fillAllVoices(Engine& e) {
  for (int c = 0; c < 4; ++c) {
    // The program has to be set before the notes: under program 0 the limit is 8, and the ninth
    // note would steal a voice instead of taking a free one. The highest note is 20 + 16 * 3 + 15
    // = 83, still a valid data byte.
    e.send({static_cast<uint8_t>(0xC0 | c), 4});
    for (int i = 0; i < 16; ++i) e.send({static_cast<uint8_t>(0x90 | c), static_cast<uint8_t>(20 + 16 * c + i), 100});
  }
  // Free voices carry channel -1, so this counts the voices left over. A failed ASSERT here leaves
  // only this helper, and the calling test goes on.
  ASSERT_EQ(e.countOn(-1), 0);
  for (int v = 0; v < kVoiceCount; ++v) ASSERT_EQ(e.s().voiceStartStamp[v], static_cast<uint32_t>(v));
}

void release(Engine& e, int v) {
  // The voice is reached through an ordinary note-off, which releases the lowest held voice with
  // that channel and note. It hits v only if no lower held voice on the channel plays the same
  // note. The voice must also be allocated: a channel of -1 would turn the status byte into 0xFF,
  // which is the reset.
  e.send({static_cast<uint8_t>(0x80 | e.s().voiceChannel[v]), static_cast<uint8_t>(e.s().voices[v].note), 0});
  ASSERT_EQ(e.s().voices[v].gate, 0);
}

TEST(Allocation, BelowTheLimitWithNoFreeVoiceStealsTheOldestReleasedThenTheOldest) {
  struct Case {
    const char* name;
    std::vector<int> released;
    // Pairs of voice and stamp. With {0, 50} and {17, 3}, voice 1 keeps stamp 1 and becomes the
    // oldest; with voices 12 and 30 both at 0, the lower index decides.
    std::vector<std::pair<int, uint32_t>> stamps;  // overrides
    int expected;
  } cases[] = {
      {"oldest released, from another channel", {40, 9, 33}, {}, 9},
      {"none released: oldest of all", {}, {{0, 50}, {17, 3}}, 1},
      {"equal stamps: lowest index", {}, {{0, 70}, {1, 70}, {12, 0}, {30, 0}}, 12},
      {"released beats older sounding", {50}, {}, 50},
  };
  for (const Case& c : cases) {
    Engine e(testPatches());
    fillAllVoices(e);
    for (int v : c.released) release(e, v);
    // A stamp has to lie behind the counter to read as past. After 64 notes the counter is 64, so
    // an override of 70 would lie ahead of it.
    e.s().noteOnCounter = 1000;  // room for the stamp overrides below it
    for (auto [v, stamp] : c.stamps) e.s().voiceStartStamp[v] = stamp;
    e.send({0x95, 100, 100});  // channel 5, program 0: 0 of 8 voices
    EXPECT_EQ(e.s().voiceChannel[c.expected], 5) << c.name;
    EXPECT_EQ(e.s().voices[c.expected].note, 100) << c.name;
    EXPECT_EQ(e.countOn(5), 1) << c.name;
    EXPECT_EQ(e.s().channelLastVoice[5], c.expected) << c.name;
  }
}

TEST(Allocation, AtTheLimitStealsWithinTheChannel) {
  struct Case {
    const char* name;
    std::vector<int> released;  // voices 0..7 are channel 0's
    int expected;
  } cases[] = {
      {"oldest released of the channel, not the older one elsewhere", {8, 6, 3}, 3},
      {"none of the channel released: its oldest", {8, 9}, 0},
  };
  for (const Case& c : cases) {
    Engine e(testPatches());
    for (int i = 0; i < 8; ++i) e.send({0x90, static_cast<uint8_t>(40 + i), 100});  // voices 0..7
    e.send({0x91, 30, 100, 31, 100});                                               // voices 8, 9
    // Makes channel 1's voices older than all of channel 0's, so a search that ignored the channel
    // would pick voice 8. Voice 0 now ties with voice 1 at stamp 1, and the lower index wins when
    // none of the channel is released. With 8, 6 and 3 released, the choice is between stamps 3
    // and 6, giving voice 3.
    e.s().voiceStartStamp[8] = 0;
    e.s().voiceStartStamp[0] = 1;
    e.s().voiceStartStamp[9] = 0;
    for (int v : c.released) release(e, v);
    e.send({0x90, 90, 100});
    // The channel stays at its limit of 8: the new note replaces one of its voices and takes none
    // of the free ones.
    EXPECT_EQ(e.countOn(0), 8) << c.name;
    EXPECT_EQ(e.s().voices[c.expected].note, 90) << c.name;
    EXPECT_EQ(e.s().voiceChannel[8], 1) << c.name;
  }
}

TEST(Allocation, StealingStillFindsTheOldestAfterTheCounterWraps) {
  Engine e(testPatches());
  e.s().noteOnCounter = 0xFFFFFFFEu;
  e.send({0xC0, 2, 0x90, 60, 100, 62, 100});  // stamps FFFFFFFE and FFFFFFFF, counter wraps to 0
  ASSERT_EQ(e.s().noteOnCounter, 0u);
  // With the counter at 0, the wrapped ages are 2 for voice 0 and 1 for voice 1, so voice 0 is
  // taken and stamped 0.
  e.send({0x90, 64, 100});
  EXPECT_EQ(e.s().voices[0].note, 64);
  EXPECT_EQ(e.s().voices[1].note, 62);
  // This is the step that tells age from plain order: voice 1 has stamp FFFFFFFF and voice 0 has
  // stamp 0. Comparing the stamps directly would take voice 0, but measured back from the counter
  // at 1, voice 1 has age 2 and voice 0 age 1.
  e.send({0x90, 65, 100});
  EXPECT_EQ(e.s().voices[1].note, 65);
  EXPECT_EQ(e.countOn(0), 2);
}

TEST(ProgramChange, Controller7SurvivesAndControllers1To6StartOver) {
  Engine e(testPatches());
  e.send({0xB3, 1, 11, 2, 22, 3, 33, 4, 44, 5, 55, 6, 66, 7, 77});
  // Controller n is stored at index n - 1, so controller 7 is cc[6]. The pointer stays valid
  // through the program changes below because they rewrite the array in place.
  const uint8_t* cc = e.s().channelControls[3].controllers;
  for (int k = 0; k < 7; ++k) EXPECT_EQ(cc[k], 11 * (k + 1));
  e.send({0xC3, 0});  // the same program: controllers still start over
  for (int k = 0; k < 6; ++k) EXPECT_EQ(cc[k], 0) << k;
  EXPECT_EQ(cc[6], 77);
  e.send({0xB3, 1, 5, 0xC3, 2});
  EXPECT_EQ(cc[0], 0);
  EXPECT_EQ(cc[6], 77);
  EXPECT_EQ(e.s().channelControls[3].program, 2);
}

TEST(ProgramChange, OnlyAnotherProgramSilencesTheChannel) {
  Engine e(testPatches());
  // Channel 0 gets voices 0 and 1; channel 1 gets voice 2, which shows that only the addressed
  // channel is silenced.
  e.send({0x90, 60, 100, 62, 100, 0x91, 60, 100});
  e.send({0xC0, 0});
  EXPECT_EQ(e.countOn(0), 2);
  e.send({0xC0, 0x82});  // masked to 7 bits: program 2
  EXPECT_EQ(e.s().channelControls[0].program, 2);
  EXPECT_EQ(e.countOn(0), 0);
  EXPECT_NE(e.s().voices[0].gate, 0);  // stopped dead, not released
  EXPECT_EQ(e.countOn(1), 1);
  int32_t programs[16];
  engineGetPrograms(e.get(), programs);
  EXPECT_EQ(programs[0], 2);
  EXPECT_EQ(programs[1], 0);
}

TEST(ControlChange, SoundOffFreesAndNotesOffReleases) {
  struct Case {
    uint8_t controller;
    bool freed;
  } cases[] = {{120, true}, {123, false}, {124, false}, {127, false}};
  for (const Case& c : cases) {
    Engine e(testPatches());
    // Voices 0 and 1 belong to the channel under test, and voice 2 on channel 3 must come through
    // untouched.
    e.send({0x92, 60, 100, 62, 100, 0x93, 60, 100});
    e.send({0xB2, c.controller, 0});
    EXPECT_EQ(e.countOn(2), c.freed ? 0 : 2) << int(c.controller);
    if (!c.freed) {
      EXPECT_EQ(e.s().voices[0].gate, 0);
      EXPECT_EQ(e.s().voices[1].gate, 0);
    }
    EXPECT_EQ(e.countOn(3), 1) << int(c.controller);
    EXPECT_NE(e.s().voices[2].gate, 0) << int(c.controller);
  }
}

TEST(Events, MessagesWithoutEffectChangeNothing) {
  struct Case {
    const char* name;
    std::vector<uint8_t> stream;
  } cases[] = {
      {"pitch bend", {0xE0, 0x12, 0x70}},
      {"polyphonic pressure", {0xA0, 60, 100}},
      {"channel pressure", {0xD0, 90}},
      {"controller 0", {0xB0, 0, 9}},
      {"controller 8", {0xB0, 8, 9}},
      {"controller 119", {0xB0, 119, 9}},
      {"controller 121", {0xB0, 121, 9}},
      {"controller 122", {0xB0, 122, 9}},
      {"system other than reset", {0xF8}},
  };
  for (const Case& c : cases) {
    Engine e(testPatches());
    e.send({0x90, 60, 100});
    std::vector<uint8_t> stream = c.stream;
    stream.push_back(0xFD);
    auto before = snapshot(e.s());
    engineProcessEvents(e.get(), stream.data());
    // Even a message that is ignored leaves its status byte as the running status. That is the one
    // permitted difference, so it is checked here and then put back before the whole state is
    // compared.
    EXPECT_EQ(e.s().runningStatus, c.stream[0]) << c.name;
    e.s().runningStatus = before->runningStatus;
    EXPECT_TRUE(sameState(e.s(), *before)) << c.name;
  }
}

TEST(Events, LoneTerminatorChangesNothingNotEvenTheRunningStatus) {
  Engine e(testPatches());
  e.send({0x93, 60, 100});
  auto before = snapshot(e.s());
  e.send({});
  EXPECT_TRUE(sameState(e.s(), *before));
  EXPECT_EQ(e.s().runningStatus, 0x93);
}

TEST(Events, DataBeforeAnyStatusIgnoresTheWholeStream) {
  Engine e(testPatches());
  auto before = snapshot(e.s());
  // The running status is 0 after init, so 60 has no message to belong to. The stream is dropped
  // at that byte, and the complete note-on behind it is not played either.
  e.send({60, 100, 0x90, 62, 100});
  EXPECT_TRUE(sameState(e.s(), *before));
}

TEST(Events, RunningStatusCarriesWithinAndAcrossStreams) {
  Engine e(testPatches());
  e.send({0x91, 60, 100, 62, 100});
  EXPECT_EQ(e.countOn(1), 2);
  // Opens with a data byte, so it continues the 0x91 left by the previous stream and adds a third
  // voice.
  e.send({64, 100});
  EXPECT_EQ(e.countOn(1), 3);
  e.send({60, 0});  // still note-on: velocity 0 releases
  EXPECT_EQ(e.s().voices[0].gate, 0);
  e.send({0xB1, 1, 10});
  e.send({2, 20, 7, 30});
  EXPECT_EQ(e.s().channelControls[1].controllers[1], 20);
  EXPECT_EQ(e.s().channelControls[1].controllers[6], 30);
}

TEST(Events, ResetStartsAfreshAndKeepsBankAndRate) {
  Engine e(testPatches(), 48000);
  e.send({0x90, 60, 100, 0xC1, 2, 0xB1, 7, 50, 1, 9});
  // The stream goes on after the reset. The note lands in voice 0 with the counter at 1, which
  // shows that the earlier voice and its stamp are gone.
  e.send({0xFF, 0x92, 40, 100});
  const EngineState& s = e.s();
  EXPECT_EQ(e.countOn(0), 0);
  EXPECT_EQ(s.voiceChannel[0], 2);
  EXPECT_EQ(s.noteOnCounter, 1u);
  EXPECT_EQ(s.channelControls[1].program, 0);
  EXPECT_EQ(s.channelControls[1].controllers[6], 127);
  EXPECT_EQ(s.channelControls[1].controllers[0], 0);
  EXPECT_EQ(s.patchBank, e.bank().data());
  EXPECT_EQ(s.sampleRate, 48000);
  // The reset works the rate constants out again from the stored rate: 48000 * 128 / 44100 is
  // about 139.3, rounded up to 140.
  EXPECT_EQ(s.rate.frameSize, 140);
  EXPECT_EQ(s.runningStatus, 0x92);

  // A data byte right after the reset has no status to continue: the stream ends.
  e.send({0xFF, 50, 100, 0x93, 50, 100});
  // The reset freed every voice and the stream stopped at 50, so the note-on for channel 3 was not
  // reached.
  EXPECT_EQ(e.countOn(-1), kVoiceCount);
  EXPECT_EQ(e.s().runningStatus, 0);
}

// Streams that end inside a message, each in a buffer of exactly its length, so that
// reading past the terminator would leave the buffer.
TEST(Events, TerminatorInsideAMessageEndsTheStream) {
  const std::vector<std::vector<uint8_t>> streams = {
      {0x90, 60, 0xFD}, {0x90, 0xFD},      {0x80, 60, 0xFD}, {0xB0, 7, 0xFD}, {0xB0, 0xFD},
      {0xC0, 0xFD},     {0xE0, 0x10, 0xFD}, {0xD0, 0xFD},    {0xA0, 60, 0xFD},
  };
  for (const std::vector<uint8_t>& bytes : streams) {
    Engine e(testPatches());
    e.send({0x90, 60, 100});
    auto before = snapshot(e.s());
    auto stream = std::make_unique<uint8_t[]>(bytes.size());
    std::memcpy(stream.get(), bytes.data(), bytes.size());
    engineProcessEvents(e.get(), stream.get());
    // The status byte takes effect as soon as it is read, even though its message never completes;
    // the rest of the state must stay as it was.
    EXPECT_EQ(e.s().runningStatus, bytes[0]);
    e.s().runningStatus = before->runningStatus;
    EXPECT_TRUE(sameState(e.s(), *before)) << int(bytes[0]) << " of " << bytes.size();
  }
  // Also when the message continues a running status from the previous stream.
  Engine e(testPatches());
  e.send({0x90, 60, 100});
  // Continues the 0x90 above with a note number but no velocity, so no second voice may start.
  const uint8_t tail[] = {62, 0xFD};
  engineProcessEvents(e.get(), tail);
  EXPECT_EQ(e.countOn(0), 1);
}

TEST(Events, DataAfterASystemStatusEndsTheStream) {
  Engine e(testPatches());
  // The stream ends at 60, so the note-on later in the same stream is not reached.
  e.send({0xF0, 60, 100, 0x90, 60, 100});
  EXPECT_EQ(e.countOn(0), 0);
  e.send({60, 100});  // the system status is still in force: nothing
  EXPECT_EQ(e.countOn(0), 0);
  e.send({0xF8, 0xFE, 0x90, 60, 100});  // system bytes between messages do nothing
  EXPECT_EQ(e.countOn(0), 1);
}

TEST(Speech, Channel16NotesAndControllersReachTheSpeechVoice) {
  Engine e(testPatches());
  SpeechVoice& sv = e.s().speechVoice;
  // Both flags are raised by hand to serve as detectors: an event that reaches the speech voice
  // clears its flag, and one that does not leaves it at 1.
  sv.waitNoteOn = sv.waitNoteOff = 1;
  // The low four bits count channels from 0, so 0x9E is channel 15 and 0x9F is channel 16.
  e.send({0x9E, 60, 100, 0x8E, 60, 0});  // channel 15: not the speech channel
  EXPECT_EQ(sv.waitNoteOn, 1);
  EXPECT_EQ(sv.waitNoteOff, 1);
  e.send({0x9F, 60, 100});
  EXPECT_EQ(sv.waitNoteOn, 0);
  EXPECT_EQ(sv.waitNoteOff, 1);
  e.send({0x8F, 99, 0});  // no matching voice: the speech voice still hears it
  EXPECT_EQ(sv.waitNoteOff, 0);
  sv.waitNoteOff = 1;
  e.send({0xBF, 123, 0});
  EXPECT_EQ(sv.waitNoteOff, 0);
  sv.waitNoteOff = 1;
  e.send({0xBF, 120, 0});  // all sound off does not tell the speech voice
  EXPECT_EQ(sv.waitNoteOff, 1);
  const float scale = sv.formantScale;
  // Controller 5 is stored at index 4 and stood at 0 since init, so 127 is a real change that must
  // show in the speech voice as well as in the channel's controls.
  e.send({0xBF, 5, 127});
  EXPECT_NE(sv.formantScale, scale);
  EXPECT_EQ(e.s().channelControls[15].controllers[4], 127);
}

}  // namespace
