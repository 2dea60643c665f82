// MIDI import timing and lenient reading: every event tick of an imported file, stepped
// through the player's sequencer at 44100 Hz, lands within 1 ms of its exact time from
// the file's tempo map (a constant-tempo file of ten minutes and a file of many tempos);
// notes of no length sound; files whose intent is plain despite a fault are read with a
// warning.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

#include "player/player_object.h"
#include "tests/tools/midi_test_util.h"
#include "tools/songlib/midi_import.h"

using namespace orl;

namespace {

using namespace miditest;

constexpr double kRate = 44100;

struct Tempo {
  uint64_t tick;
  uint32_t us;
};

// Steps the imported song through the sequencer and returns the largest distance, in
// samples, between the sample at which an event tick is reached and its exact time.
double largestDrift(const Bytes& file, uint32_t division, const std::vector<Tempo>& map, uint32_t* checked) {
  std::vector<std::string> warnings;
  const MidiImport imported = importMidi(file, warnings);
  Song song = imported.song;
  song.patches = patchTable(imported.patches);
  const std::vector<uint8_t> image = writeSongImage(song);
  auto player = std::make_unique<Player>();
  EXPECT_TRUE(player->open(image.data(), image.size(), 44100)) << player->transport.error;
  Player& p = *player;
  auto exact = [&](uint64_t tick) {
    double seconds = 0;
    uint64_t from = 0;
    uint32_t us = 500000;
    for (const Tempo& t : map) {
      if (t.tick > tick) break;
      seconds += (t.tick - from) * 1e-6 * us / division;
      from = t.tick;
      us = t.us;
    }
    return (seconds + (tick - from) * 1e-6 * us / division) * kRate;
  };
  rewindSong(p);
  uint64_t position = 0;
  double worst = 0;
  *checked = 0;
  for (bool ended = false; !ended;) {
    ended = renderStep(p, nullptr, p.sequencer.samplesToNextEvent).ended;
    worst = std::max(worst, std::fabs(static_cast<double>(position) - exact(p.sequencer.now)));
    ++*checked;
    if (!ended) position += p.sequencer.samplesToNextEvent;
  }
  return worst;
}

TEST(MidiTiming, EventsStayWithinAMillisecondOfTheTempoMap) {
  // Ten minutes of sixteenths at 120 bpm, 480 ticks per quarter: a sixteenth is 5512.5
  // samples, so each would lose half a sample.
  {
    Track t;
    t.at(0, tempoMeta(500000)).at(0, {0xC0, 0x00});
    for (int i = 0; i < 4800; ++i) t.at(i == 0 ? 0 : 60, {0x90, 60, 100}).at(60, {0x80, 60, 0});
    uint32_t checked = 0;
    const double drift = largestDrift(smf(0, 480, {t}), 480, {{0, 500000}}, &checked);
    EXPECT_GT(checked, 9600u);
    EXPECT_LE(drift, kRate / 1000) << "samples";
  }
  // Tempos from 27 to 148 bpm, one per beat, with odd microsecond counts, and notes on
  // triplets and sixteenths at 96 ticks per quarter.
  {
    std::vector<Tempo> map;
    std::vector<std::pair<uint64_t, Bytes>> events;
    for (int beat = 0; beat < 400; ++beat) {
      const uint64_t tick = beat * 96ull;
      const double bpm = 27 + (beat * 37 % 122);
      const uint32_t us = static_cast<uint32_t>(60e6 / bpm) + beat % 7;
      map.push_back({tick, us});
      events.push_back({tick, tempoMeta(us)});
      const uint8_t key = static_cast<uint8_t>(48 + beat % 24);
      const int step = beat % 2 ? 32 : 24;
      for (int at = 0; at < 96; at += step) {
        events.push_back({tick + at, {0x90, key, 90}});
        events.push_back({tick + at + 5, {0x80, key, 0}});
      }
    }
    std::stable_sort(events.begin(), events.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    Track t;
    uint64_t last = 0;
    for (const auto& [tick, bytes] : events) {
      t.at(static_cast<uint32_t>(tick - last), bytes);
      last = tick;
    }
    uint32_t checked = 0;
    const double drift = largestDrift(smf(0, 96, {t}), 96, map, &checked);
    EXPECT_GT(checked, 1500u);
    EXPECT_LE(drift, kRate / 1000) << "samples";
  }
}

TEST(MidiTiming, NotesOfNoLengthSound) {
  Track t;
  t.at(0, {0x90, 60, 100}).at(0, {0x80, 60, 0})  // on and off on one tick
      .at(96, {0x90, 62, 100}).at(0, {0x90, 62, 0})
      .at(2, {0x90, 62, 100})  // the key again before the shortest length ends
      .at(0, {0x80, 62, 0})
      .at(96, {0x90, 64, 100}).at(48, {0x80, 64, 0});  // an ordinary note stays as it is
  std::vector<std::string> warnings;
  const Song song = importMidi(smf(0, 96, {t}), warnings).song;
  const std::vector<NoteEvent>& notes = song.channels[0].notes;
  ASSERT_EQ(notes.size(), 8u);
  // 50 ms at 120 bpm and 96 ticks per quarter: 9.6 ticks, so 10.
  const std::vector<std::array<int, 3>> expected = {{0, 60, 1},  {10, 60, 0},   {96, 62, 1},  {98, 62, 0},
                                                    {98, 62, 1}, {108, 62, 0}, {194, 64, 1}, {242, 64, 0}};
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(notes[i].tick, static_cast<uint32_t>(expected[i][0])) << i;
    EXPECT_EQ(notes[i].key, expected[i][1]) << i;
    EXPECT_EQ(notes[i].velocity > 0, expected[i][2] == 1) << i;
  }
  EXPECT_TRUE(mentions(warnings, "3 notes of no length (the note-off on the note-on's tick) play for 50 ms"))
      << joined(warnings);
}

// Files a strict reader refuses although what they mean is plain.
TEST(MidiTiming, LenientReadingWarns) {
  struct Case {
    const char* what;
    Bytes bytes;
    const char* warning;
    size_t notes;  // on channel 1, on and off
  };
  // Running status across a meta event, as freedink's 104.mid has it.
  Track resumed;
  resumed.at(0, {0x90, 60, 100}).at(0, {0xFF, 0x01, 0x01, 'x'}).at(96, {60, 0});
  // A tempo past what the player holds plays at the slowest it holds.
  Track slow;
  slow.at(0, tempoMeta(9800000)).at(0, {0x90, 60, 100}).at(96, {0x80, 60, 0});
  // The track chunk announces more bytes than the file holds.
  Bytes longer = smf(0, 96, {Track().at(0, {0x90, 60, 100}).at(96, {0x80, 60, 0})});
  longer[21] += 40;
  // ... and the file ends inside an event.
  Bytes cut = smf(0, 96, {Track().at(0, {0x90, 60, 100}).at(96, {0x80, 60, 0}).at(0, {0x90, 62, 100})});
  cut.resize(cut.size() - 5);
  // Format 2: two patterns one after the other.
  const Bytes format2 = smf(2, 96,
                            {Track().at(0, {0x90, 60, 100}).at(96, {0x80, 60, 0}),
                             Track().at(0, {0x90, 62, 100}).at(96, {0x80, 62, 0})});
  const Case cases[] = {
      {"running status after a meta", smf(0, 96, {resumed}), "1 event continues the running status", 2},
      {"tempo past the limit", smf(0, 96, {slow}), "slower than the player can hold: it plays at 9739154", 2},
      {"chunk past the data", longer, "track 1 announces 52 bytes, the file holds 12", 2},
      {"event cut at the end", cut, "track 1 ends inside an event where the file ends", 2},
      {"format 2", format2, "format 2 holds independent patterns: its 2 tracks play one after another", 4},
  };
  for (const Case& c : cases) {
    std::vector<std::string> warnings;
    Song song;
    try {
      song = importMidi(c.bytes, warnings).song;
    } catch (const SongError& e) {
      ADD_FAILURE() << c.what << ": " << e.what();
      continue;
    }
    EXPECT_TRUE(mentions(warnings, c.warning)) << c.what << "\n" << joined(warnings);
    EXPECT_EQ(song.channels[0].notes.size(), c.notes) << c.what;
  }
  std::vector<std::string> warnings;
  const Song format2Song = importMidi(format2, warnings).song;
  ASSERT_EQ(format2Song.channels[0].notes.size(), 4u);
  EXPECT_EQ(format2Song.channels[0].notes[2].tick, 96u) << "the second pattern starts where the first ends";
}

}  // namespace
