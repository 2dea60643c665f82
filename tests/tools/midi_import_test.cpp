// MIDI import: Standard MIDI Files written here byte by byte (format 0 and 1, running
// status, tempo and time signature metas, events a song cannot hold) and read back as
// song events, alone and through a `midi` line in song text.
#include <gtest/gtest.h>

#include "tests/tools/midi_test_util.h"
#include "tests/tools/song_test_util.h"
#include "tools/songlib/gm_set.h"
#include "tools/songlib/midi_import.h"

using namespace orl;

using songtest::allDiagnostics;
using songtest::compileText;

namespace {

using namespace miditest;

// Format 0: one track, running status across note-ons, a note-off message, a
// velocity-0 note-on, kept and dropped controllers, sysex, aftertouch.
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
      .at(0, {0xD0, 0x20});                               // channel aftertouch: vibrato
  return smf(0, 480, {t});
}

TEST(MidiImport, FormatZeroEventsTicksAndWarnings) {
  std::vector<std::string> warnings;
  const Song song = importMidi(formatZero(), warnings).song;
  EXPECT_EQ(song.timeDivision, 480u);  // the file's own division, ticks unchanged
  ASSERT_EQ(song.tempo.size(), 1u);
  EXPECT_EQ(song.tempo[0].tick, 0u);
  EXPECT_EQ(song.tempo[0].microsecondsPerQuarter, 400000u);
  EXPECT_EQ(song.tempo[0].timeSigNumerator, 3);
  EXPECT_EQ(song.tempo[0].timeSigDenominator, 4);
  EXPECT_EQ(song.tempo[0].thirtySecondsPerQuarter, 8);

  const ChannelEvents& ch = song.channels[0];
  ASSERT_EQ(ch.notes.size(), 4u);
  const std::vector<std::array<int, 3>> notes = {
      {0, 60, velocityValue(100)}, {240, 60, 0}, {240, 64, velocityValue(80)}, {360, 64, 0}};
  for (size_t i = 0; i < notes.size(); ++i) {
    EXPECT_EQ(ch.notes[i].tick, static_cast<uint32_t>(notes[i][0])) << i;
    EXPECT_EQ(ch.notes[i].key, notes[i][1]) << i;
    EXPECT_EQ(ch.notes[i].velocity, notes[i][2]) << i;
  }
  ASSERT_EQ(ch.programs.size(), 1u);  // the file's program 5 replaces the start's program 0 at tick 0
  EXPECT_EQ(ch.programs[0].value, 5);
  ASSERT_EQ(ch.controllers[6].size(), 3u);  // loudness: the start, controller 7 at 360, the end mark
  EXPECT_EQ(ch.controllers[6][1].tick, 360u);
  EXPECT_EQ(ch.controllers[6][1].value, loudnessValue(100, 127));
  EXPECT_TRUE(ch.bends.empty());  // bends become controllers 2 and 3: 0x2800 is +0.5 semitone
  EXPECT_EQ(ch.controllers[2].back().tick, 360u);
  EXPECT_EQ(ch.controllers[2].back().value, 65);
  EXPECT_GT(song.lengthTicks, 360u);  // the ring-out

  EXPECT_TRUE(mentions(warnings, "dropped 1 event a song cannot hold: system exclusive")) << joined(warnings);
  EXPECT_TRUE(mentions(warnings, "polyphonic aftertouch")) << joined(warnings);
  // Channel aftertouch 0x20 deepens the vibrato by half its value.
  EXPECT_EQ(ch.controllers[0].back().tick, 360u);
  EXPECT_EQ(ch.controllers[0].back().value, 0x10);
  EXPECT_EQ(warnings.size(), 2u) << joined(warnings);  // controller 64 is the pedal, kept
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
  const Song song = importMidi(formatOne(), warnings).song;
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
  ASSERT_EQ(ch.controllers[0].size(), 2u);  // modulation: the start's 0, then the file's
  EXPECT_EQ(ch.controllers[0][1].tick, 960u);
  EXPECT_EQ(ch.controllers[0][1].value, 0x22);
  EXPECT_TRUE(song.channels[4].programs.empty());
  EXPECT_TRUE(mentions(warnings, "dropped 1 event a song cannot hold: events of channels that play no notes"))
      << joined(warnings);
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
  EXPECT_NE(refusal(smf(3, 96, {t})).find("format 3 is not supported"), std::string::npos);
  EXPECT_NE(refusal({'R', 'I', 'F', 'F', 0, 0}).find("not a Standard MIDI File"), std::string::npos);
  Bytes cut = smf(0, 96, {t});
  cut[21] = 3;  // the chunk ends inside the note-on
  EXPECT_NE(refusal(cut).find("cut short"), std::string::npos) << refusal(cut);
  EXPECT_EQ(refusal(smf(1, 96, {Track().at(0, tempoMeta(500000))})), "the file plays no notes");
  EXPECT_NE(refusal(smf(0, 96, {Track().at(0, {0x99, 10, 100})})).find("only drum keys the kit has no sound for"),
            std::string::npos);
  Bytes noRunning = smf(0, 96, {Track().at(0, {0x3C, 0x64})});
  EXPECT_NE(refusal(noRunning).find("no running status"), std::string::npos) << refusal(noRunning);
}

// A song text takes its notes from a MIDI file next to it and its patches from text.
TEST(MidiImport, SongTextImportsAFile) {
  const auto dir = songtest::scratchDir();
  songtest::writeFile(dir / "piece.mid", std::string(reinterpret_cast<const char*>(formatZero().data()),
                                                     formatZero().size()));
  const std::string patches = "patch 5\n  osc1Mode = Sine\nend\n";
  const CompileResult r = compileText(patches + "midi \"piece.mid\"\n", dir.string());
  ASSERT_TRUE(r.ok()) << allDiagnostics(r);
  EXPECT_EQ(r.song.timeDivision, 480u);
  EXPECT_EQ(r.song.channels[0].notes.size(), 4u);
  EXPECT_EQ(r.song.patches[5].voice[2], 3) << "the text's own patch 5 plays, not the GM set's";
  EXPECT_NE(allDiagnostics(r).find("test.song:4: warning: piece.mid: dropped 1 event a song cannot hold: system "
                                   "exclusive"),
            std::string::npos)
      << allDiagnostics(r);
  songtest::expectRoundTrip(r.image);

  const CompileResult clash = compileText("timeDivision 96\n" + patches + "midi \"piece.mid\"\n", dir.string());
  EXPECT_NE(allDiagnostics(clash).find("test.song:5: piece.mid counts 480 ticks per quarter note but the song sets "
                                       "timeDivision 96"),
            std::string::npos)
      << allDiagnostics(clash);
  // A MIDI file compiles by itself as that one line would.
  EXPECT_TRUE(isMidiFile((dir / "piece.mid").string()));
  songtest::writeFile(dir / "text.song", "midi \"piece.mid\"\n");
  EXPECT_FALSE(isMidiFile((dir / "text.song").string()));
  EXPECT_FALSE(isMidiFile((dir / "missing.mid").string()));
  const CompileResult direct = compileMidiFile((dir / "piece.mid").string());
  ASSERT_TRUE(direct.ok()) << allDiagnostics(direct);
  EXPECT_EQ(direct.image, compileSongFile((dir / "text.song").string()).image);

  // A text of one line plays the whole file on the GM set.
  const CompileResult bare = compileText("midi \"piece.mid\"\n", dir.string());
  ASSERT_TRUE(bare.ok()) << allDiagnostics(bare);
  EXPECT_EQ(bare.song.patches[5].voice, gmPatch(5).voice);
  EXPECT_GT(bare.song.globals[kGReverbInputGain], 0);

  // `dry` leaves out the hall and the echo; the rest of the mix stays.
  const CompileResult dry = compileText("midi \"piece.mid\" dry\n", dir.string());
  ASSERT_TRUE(dry.ok()) << allDiagnostics(dry);
  EXPECT_EQ(dry.song.globals[kGReverbInputGain], 0);
  EXPECT_EQ(dry.song.globals[kGDelayAmount], 64);
  EXPECT_EQ(dry.song.globals[kGCompressorMode], 1);
  EXPECT_EQ(compileMidiFile((dir / "piece.mid").string(), true).image, dry.image);
  EXPECT_NE(allDiagnostics(compileText("midi \"piece.mid\" wet\n", dir.string())).find("write midi \"file\" [dry]"),
            std::string::npos);
}

// A host without files (the web page) hands the compiler the files from memory: the
// same image as from disk, and nothing read from disk even where a file of that name
// lies beside the text.
TEST(MidiImport, FilesHeldInMemory) {
  const auto dir = songtest::scratchDir();
  songtest::writeFile(dir / "piece.mid", std::string(reinterpret_cast<const char*>(formatZero().data()),
                                                     formatZero().size()));
  songtest::writeFile(dir / "part.song", "patch 5\n  osc1Mode = Sine\nend\n");
  const std::string text = "include \"part.song\"\nmidi \"./piece.mid\"\n";
  const CompileResult fromDisk = compileSongSource(text, "main.song", dir.string());
  ASSERT_TRUE(fromDisk.ok()) << allDiagnostics(fromDisk);

  const std::string part = "patch 5\n  osc1Mode = Sine\nend\n";
  const SourceFiles files{{"part.song", Bytes(part.begin(), part.end())}, {"piece.mid", formatZero()}};
  const CompileResult fromMemory = compileSongSource(text, "main.song", ".", &files);
  ASSERT_TRUE(fromMemory.ok()) << allDiagnostics(fromMemory);
  EXPECT_EQ(fromMemory.image, fromDisk.image);

  const SourceFiles none;
  const CompileResult missing = compileSongSource(text, "main.song", dir.string(), &none);
  EXPECT_NE(allDiagnostics(missing).find("main.song:1: cannot read `part.song`"), std::string::npos)
      << allDiagnostics(missing);
  const CompileResult missingMidi = compileSongSource("midi \"./piece.mid\"\n", "main.song", dir.string(), &none);
  EXPECT_NE(allDiagnostics(missingMidi).find("main.song:1: cannot read MIDI file `./piece.mid`"), std::string::npos)
      << allDiagnostics(missingMidi);

  const CompileResult bytes = compileMidiBytes(formatZero(), "some/where/piece.mid");
  ASSERT_TRUE(bytes.ok()) << allDiagnostics(bytes);
  EXPECT_EQ(bytes.image, compileMidiFile((dir / "piece.mid").string()).image);
}

}  // namespace
