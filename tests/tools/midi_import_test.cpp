// MIDI import: Standard MIDI Files written here byte by byte (format 0 and 1, running
// status, tempo and time signature metas, events a song cannot hold) and read back as
// song events, alone and through a `midi` line in song text.
#include <gtest/gtest.h>

#include "tests/tools/song_test_util.h"
#include "tools/songlib/midi_import.h"

using songtest::allDiagnostics;
using songtest::compileText;

namespace {

using Bytes = std::vector<uint8_t>;

// Builds one MTrk chunk from (delta, raw event bytes) pairs; adds the end-of-track meta.
class Track {
 public:
  Track& at(uint32_t delta, Bytes event) {
    putVlq(delta);
    body_.insert(body_.end(), event.begin(), event.end());
    return *this;
  }
  Bytes chunk(bool endOfTrack = true) const {
    Bytes body = body_;
    if (endOfTrack) body.insert(body.end(), {0x00, 0xFF, 0x2F, 0x00});
    Bytes out = {'M', 'T', 'r', 'k'};
    putBe(out, static_cast<uint32_t>(body.size()), 4);
    out.insert(out.end(), body.begin(), body.end());
    return out;
  }
  static void putBe(Bytes& out, uint32_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }

 private:
  void putVlq(uint32_t v) {
    Bytes groups = {static_cast<uint8_t>(v & 0x7F)};
    while (v >>= 7) groups.insert(groups.begin(), static_cast<uint8_t>(0x80 | (v & 0x7F)));
    body_.insert(body_.end(), groups.begin(), groups.end());
  }
  Bytes body_;
};

Bytes smf(uint16_t format, uint16_t division, const std::vector<Track>& tracks) {
  Bytes out = {'M', 'T', 'h', 'd', 0, 0, 0, 6};
  Track::putBe(out, format, 2);
  Track::putBe(out, static_cast<uint32_t>(tracks.size()), 2);
  Track::putBe(out, division, 2);
  for (const Track& t : tracks) {
    const Bytes c = t.chunk();
    out.insert(out.end(), c.begin(), c.end());
  }
  return out;
}

Bytes tempoMeta(uint32_t us) {
  return {0xFF, 0x51, 0x03, static_cast<uint8_t>(us >> 16), static_cast<uint8_t>(us >> 8), static_cast<uint8_t>(us)};
}

bool mentions(const std::vector<std::string>& warnings, const std::string& what) {
  for (const std::string& w : warnings) {
    if (w.find(what) != std::string::npos) return true;
  }
  return false;
}

std::string joined(const std::vector<std::string>& warnings) {
  std::string out;
  for (const std::string& w : warnings) out += w + "\n";
  return out;
}

// Format 0: one track, running status across note-ons, a note-off message, a
// velocity-0 note-on, kept and dropped controllers, sysex and aftertouch.
Bytes formatZero() {
  Track t;
  t.at(0, tempoMeta(400000))
      .at(0, {0xFF, 0x58, 0x04, 0x03, 0x02, 0x18, 0x08})  // 3/4, 8 thirty-seconds per quarter
      .at(0, {0xC0, 0x05})                                // program 5
      .at(0, {0x90, 0x3C, 0x64})                          // C4 on
      .at(240, {0x3C, 0x00})                              // running status: C4 off (velocity 0)
      .at(0, {0x40, 0x50})                                // running status: E4 on
      .at(0, {0xF0, 0x03, 0x7E, 0x01, 0xF7})              // sysex: dropped, cancels running status
      .at(120, {0xA0, 0x40, 0x10})                        // polyphonic aftertouch: dropped
      .at(0, {0x80, 0x40, 0x33})                          // E4 note-off message
      .at(0, {0xB0, 0x07, 0x64})                          // controller 7: kept
      .at(0, {0x40, 0x7F})                                // running status controller 64: dropped
      .at(0, {0xE0, 0x00, 0x50})                          // pitch bend
      .at(0, {0xD0, 0x20});                               // channel aftertouch: dropped
  return smf(0, 480, {t});
}

TEST(MidiImport, FormatZeroEventsTicksAndWarnings) {
  std::vector<std::string> warnings;
  const Song song = importMidi(formatZero(), warnings);
  EXPECT_EQ(song.timeDivision, 480u);  // the file's own division, ticks unchanged
  ASSERT_EQ(song.tempo.size(), 1u);
  EXPECT_EQ(song.tempo[0].tick, 0u);
  EXPECT_EQ(song.tempo[0].microsecondsPerQuarter, 400000u);
  EXPECT_EQ(song.tempo[0].timeSigNumerator, 3);
  EXPECT_EQ(song.tempo[0].timeSigDenominator, 4);
  EXPECT_EQ(song.tempo[0].thirtySecondsPerQuarter, 8);

  const ChannelEvents& ch = song.channels[0];
  ASSERT_EQ(ch.notes.size(), 4u);
  const std::vector<std::array<int, 3>> notes = {{0, 60, 100}, {240, 60, 0}, {240, 64, 80}, {360, 64, 0}};
  for (size_t i = 0; i < notes.size(); ++i) {
    EXPECT_EQ(ch.notes[i].tick, static_cast<uint32_t>(notes[i][0])) << i;
    EXPECT_EQ(ch.notes[i].key, notes[i][1]) << i;
    EXPECT_EQ(ch.notes[i].velocity, notes[i][2]) << i;
  }
  ASSERT_EQ(ch.programs.size(), 1u);
  EXPECT_EQ(ch.programs[0].value, 5);
  ASSERT_EQ(ch.controllers[6].size(), 1u);
  EXPECT_EQ(ch.controllers[6][0].tick, 360u);
  EXPECT_EQ(ch.controllers[6][0].value, 100);
  ASSERT_EQ(ch.bends.size(), 1u);
  EXPECT_EQ(ch.bends[0].data1, 0x00);
  EXPECT_EQ(ch.bends[0].data2, 0x50);
  EXPECT_EQ(song.lengthTicks, 360u);

  EXPECT_TRUE(mentions(warnings, "dropped 1 event a song cannot hold: system exclusive")) << joined(warnings);
  EXPECT_TRUE(mentions(warnings, "polyphonic aftertouch")) << joined(warnings);
  EXPECT_TRUE(mentions(warnings, "channel aftertouch")) << joined(warnings);
  EXPECT_TRUE(mentions(warnings, "controller 64")) << joined(warnings);
  EXPECT_EQ(warnings.size(), 4u) << joined(warnings);
}

// Format 1: a tempo track and two note tracks merge by tick; a program change on a
// channel without notes is dropped with a warning, as is a track name.
Bytes formatOne() {
  Track conductor;
  conductor.at(0, {0xFF, 0x03, 0x04, 'S', 'o', 'n', 'g'})
      .at(0, tempoMeta(600000))
      .at(960, tempoMeta(300000))
      .at(480, {0xFF, 0x58, 0x04, 0x06, 0x03, 0x18, 0x08});  // 6/8 alone at 1440
  Track a;
  a.at(0, {0xC1, 0x02}).at(0, {0x91, 0x30, 0x7F}).at(960, {0x81, 0x30, 0x00}).at(0, {0xC4, 0x09});
  Track b;
  b.at(480, {0x91, 0x37, 0x50}).at(480, {0x37, 0x00}).at(0, {0xB1, 0x01, 0x22});
  return smf(1, 96, {conductor, a, b});
}

TEST(MidiImport, FormatOneMergesTracks) {
  std::vector<std::string> warnings;
  const Song song = importMidi(formatOne(), warnings);
  EXPECT_EQ(song.timeDivision, 96u);
  ASSERT_EQ(song.tempo.size(), 3u);
  EXPECT_EQ(song.tempo[0].microsecondsPerQuarter, 600000u);
  EXPECT_EQ(song.tempo[1].tick, 960u);
  EXPECT_EQ(song.tempo[1].microsecondsPerQuarter, 300000u);
  // A signature change alone repeats the tempo in force.
  EXPECT_EQ(song.tempo[2].tick, 1440u);
  EXPECT_EQ(song.tempo[2].microsecondsPerQuarter, 300000u);
  EXPECT_EQ(song.tempo[2].timeSigNumerator, 6);
  EXPECT_EQ(song.tempo[2].timeSigDenominator, 8);

  const ChannelEvents& ch = song.channels[1];
  ASSERT_EQ(ch.notes.size(), 4u);
  EXPECT_EQ(ch.notes[0].tick, 0u);
  EXPECT_EQ(ch.notes[1].tick, 480u);
  EXPECT_EQ(ch.notes[1].key, 0x37);
  EXPECT_EQ(ch.notes[2].tick, 960u);  // track a's note-off comes before track b's at 960
  EXPECT_EQ(ch.notes[2].key, 0x30);
  EXPECT_EQ(ch.notes[2].velocity, 0);
  EXPECT_EQ(ch.notes[3].key, 0x37);
  ASSERT_EQ(ch.controllers[0].size(), 1u);
  EXPECT_EQ(ch.controllers[0][0].value, 0x22);
  EXPECT_TRUE(song.channels[4].programs.empty());
  EXPECT_TRUE(mentions(warnings, "of channel 5, which plays no notes")) << joined(warnings);
  EXPECT_TRUE(mentions(warnings, "meta event 0x03 (track name)")) << joined(warnings);
}

TEST(MidiImport, RefusesWhatItCannotRead) {
  std::vector<std::string> warnings;
  auto refusal = [&](const Bytes& bytes) -> std::string {
    try {
      importMidi(bytes, warnings);
    } catch (const SongError& e) {
      return e.what();
    }
    return "accepted";
  };
  Track t;
  t.at(0, {0x90, 0x3C, 0x64});
  EXPECT_NE(refusal(smf(0, 0xE728, {t})).find("SMPTE"), std::string::npos);
  EXPECT_NE(refusal(smf(2, 96, {t})).find("format 2 is not supported"), std::string::npos);
  EXPECT_NE(refusal({'R', 'I', 'F', 'F', 0, 0}).find("not a Standard MIDI File"), std::string::npos);
  Bytes cut = formatZero();
  cut.resize(cut.size() - 9);
  EXPECT_NE(refusal(cut).find("cut short"), std::string::npos) << refusal(cut);
  Bytes noRunning = smf(0, 96, {Track().at(0, {0x3C, 0x64})});
  EXPECT_NE(refusal(noRunning).find("no running status"), std::string::npos) << refusal(noRunning);
}

// A song text takes its notes from a MIDI file next to it and its patches from text.
TEST(MidiImport, SongTextImportsAFile) {
  const auto dir = songtest::scratchDir();
  songtest::writeFile(dir / "piece.mid", std::string(reinterpret_cast<const char*>(formatZero().data()),
                                                     formatZero().size()));
  const std::string patches = "patch 0\nend\npatch 5\n  osc1Mode = Sine\nend\n";
  const CompileResult r = compileText(patches + "midi \"piece.mid\"\n", dir.string());
  ASSERT_TRUE(r.ok()) << allDiagnostics(r);
  EXPECT_EQ(r.song.timeDivision, 480u);
  EXPECT_EQ(r.song.channels[0].notes.size(), 4u);
  EXPECT_NE(allDiagnostics(r).find("test.song:6: warning: piece.mid: dropped 1 event a song cannot hold: system "
                                   "exclusive"),
            std::string::npos)
      << allDiagnostics(r);
  songtest::expectRoundTrip(r.image);

  const CompileResult clash = compileText("timeDivision 96\n" + patches + "midi \"piece.mid\"\n", dir.string());
  EXPECT_NE(allDiagnostics(clash).find("test.song:7: piece.mid counts 480 ticks per quarter note but the song sets "
                                       "timeDivision 96"),
            std::string::npos)
      << allDiagnostics(clash);
  const CompileResult missingPatch = compileText("patch 0\nend\nmidi \"piece.mid\"\n", dir.string());
  EXPECT_NE(allDiagnostics(missingPatch).find("test.song:3: program 5 has no patch"), std::string::npos)
      << allDiagnostics(missingPatch);
}

}  // namespace
