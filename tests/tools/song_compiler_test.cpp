// Song text compiler: what it refuses (with file:line and a useful hint), the limits
// it accepts right up to, and how patterns, lengths and the order list place events.
#include <gtest/gtest.h>

#include <tuple>

#include "synth/params.h"
#include "tests/tools/song_test_util.h"

using namespace orl::synth;

using songtest::allDiagnostics;
using songtest::compileText;

namespace {

// Compiles short song texts and checks either the diagnostics or the song and image that come out.
// Most tests build their text from the helpers here and pass it to compileText, which reports
// problems under the name test.song; the include test writes real files instead. Refused texts run
// as one table of parameterized cases, and the limit tests then compile the largest values that
// the table's neighbouring cases go just beyond. The remaining tests read the compiled song: patch
// bytes, event ticks, section marks and length.
const std::string kPatch0 = "patch 0\nend\n";

// One pattern on channel 1 with the given lines, played once.
std::string withPattern(const std::string& lines, const std::string& head = "") {
  return head + kPatch0 + "pattern p\n" + lines + "end\norder\n  1:p\nend\n";
}

std::string repeatLines(const std::string& line, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += line + "\n";
  return out;
}

// One refused text. The name also becomes the name of the test, so it must be unique and hold only
// letters and digits.
struct Refusal {
  const char* name;
  std::string source;
  std::string expected;  // must appear in one diagnostic, "test.song:<line>: ..." included
};

// GoogleTest finds this by argument-dependent lookup and prints the name alone, not a source that
// can run to thousands of lines.
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

class CompileRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(CompileRefusal, NamesFileLineAndProblem) {
  const Refusal& c = GetParam();
  const CompileResult r = compileText(c.source);
  EXPECT_FALSE(r.ok());
  // A refused text must leave no partial image behind.
  EXPECT_TRUE(r.image.empty());
  // The search covers all diagnostics together, so further messages beside the expected one do not
  // fail the case.
  EXPECT_NE(allDiagnostics(r).find(c.expected), std::string::npos) << allDiagnostics(r);
}

std::string speechTexts(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += "speech " + std::to_string(i) + " \"a\"\n";
  return out;
}

// Many rows sit one step past a limit, so changing a limit means changing its row here and its
// partner in CompileLimits. Some worked values: C4 is key 60, which makes G#9 key 128; a whole
// note at timeDivision 96 is 384 ticks, and 384 / 7 is not whole; 16777216 is 2^24, one more than
// a 24-bit delta holds. SampleGapBeyond32Bits keeps its delta at 16777215 and stretches each tick
// to 9.7 s, so that the sample count is refused and not the delta.
INSTANTIATE_TEST_SUITE_P(
    Table, CompileRefusal,
    ::testing::Values(
        Refusal{"ValueAbove127", "patch 0\n  osc2Level = 200\nend\n",
                "test.song:2: value 200 for osc2Level is out of range: 0 to 128"},
        Refusal{"NegativeValue", "patch 0\n  osc2Level = -1\nend\n", "test.song:2: value -1 for osc2Level is out of range"},
        Refusal{"ChannelValueAbove128", "patch 0\n  channel:volume = 129\nend\n",
                "test.song:2: value 129 for channel:volume is out of range: 0 to 128"},
        Refusal{"GlobalValueAbove127", kPatch0 + "globals\n  reverbDecay = 300\nend\n",
                "test.song:4: value 300 for reverbDecay is out of range"},
        Refusal{"TypoInParameter", "patch 0\n  filter1Cutof = 72\nend\n",
                "test.song:2: unknown patch parameter `filter1Cutof`; did you mean `filter1Cutoff`?"},
        Refusal{"WrongCase", "patch 0\n  Osc1mode = Pulse\nend\n", "did you mean `osc1Mode`?"},
        Refusal{"TypoInValueName", "patch 0\n  osc1Mode = Pluse\nend\n",
                "test.song:2: unknown value `Pluse` for osc1Mode; did you mean `Pulse`?"},
        Refusal{"NumberForPlainParameterOnly", "patch 0\n  osc1Level = loud\nend\n",
                "test.song:2: osc1Level takes a number from 0 to 128, not `loud`"},
        Refusal{"MissingEquals", "patch 0\n  osc1Mode Pulse\nend\n",
                "test.song:2: missing `=` between `osc1Mode` and `Pulse`: write osc1Mode = Pulse"},
        Refusal{"MissingValue", "patch 0\n  osc1Mode =\nend\n", "test.song:2: missing value after `osc1Mode =`"},
        Refusal{"ChannelParameterWithoutPrefix", "patch 0\n  volume = 100\nend\n",
                "test.song:2: `volume` is a channel parameter: write channel:volume"},
        Refusal{"GlobalInPatch", "patch 0\n  reverbDecay = 100\nend\n", "is a global parameter"},
        Refusal{"TypoInGlobal", kPatch0 + "globals\n  reverbDecy = 1\nend\n", "did you mean `reverbDecay`?"},
        Refusal{"SettingTwice", "patch 0\n  osc1Mode = Sine\n  osc1Mode = Pulse\nend\n",
                "test.song:3: osc1Mode is already set at test.song:2"},
        Refusal{"PolyphonyZero", "patch 0\n  maxPolyphony = 0\nend\n", "test.song:2: maxPolyphony 0"},
        Refusal{"UnknownRouteSource", "patch 0\n  velocty -> env1Amplify 127\nend\n", "did you mean `velocity`?"},
        Refusal{"ControllerSourceSpelledCc", "patch 0\n  cc7 -> channel:volume\nend\n", "did you mean `controller7`?"},
        Refusal{"UnknownRouteDestination", "patch 0\n  velocity -> env1Amplfy\nend\n", "did you mean `env1Amplify`?"},
        Refusal{"RouteAmountAbove255", "patch 0\n  velocity -> env1Amplify 256\nend\n",
                "test.song:2: route amount 256 is out of range: 0 to 255"},
        Refusal{"ProgramWithoutPatch", withPattern("  0 program 4, C4 100 1\n"),
                "test.song:4: program 4 has no patch: define `patch 4`"},
        Refusal{"ProgramZeroWithoutPatch", "patch 1\nend\npattern p\n  0 C4 100 1\nend\norder\n  1:p\nend\n",
                "test.song:4: channel 1 plays a note before any program change, so it uses program 0"},
        Refusal{"NoPatchAtAll", "timeDivision 96\n", "test.song: the song defines no patch"},
        Refusal{"ShareOfMissingPatch", kPatch0 + "patch 3 = 7\n", "test.song:3: program 7 has no patch to share"},
        Refusal{"ProgramAbove127", "patch 128\nend\n", "test.song:1: program 128 is out of range: 0 to 127"},
        Refusal{"TooManySpeechTexts", kPatch0 + speechTexts(257),
                "test.song:259: speech text 256 is one too many: a song holds at most 256 texts"},
        // 4 (count) + 4 (offset) + 8183 + 1 (zero) = 8192 bytes.
        Refusal{"SpeechBlockOf8192Bytes", kPatch0 + "speech 0 \"" + std::string(8183, 'a') + "\"\n",
                "test.song:3: the speech texts need 8192 bytes up to here; the player takes at most 8191"},
        Refusal{"SpeechTextGap", kPatch0 + "speech 0 \"a\"\nspeech 2 \"b\"\n", "test.song:4: speech texts are numbered"},
        Refusal{"UnclosedText", kPatch0 + "speech 0 \"hello\n", "test.song:3: the quoted text is not closed"},
        Refusal{"TooManyNotesAtOneTick", withPattern(repeatLines("  0 C4 100", 1880)),
                "test.song:1883: too many notes at tick 0: 1880 notes could need 4097 bytes"},
        Refusal{"DeltaBeyond24Bits", withPattern("  0 C4 100\n  16777216 C4 off\n", "timeDivision 960\n"),
                "test.song:6: channel 1: note at tick 16777216 lies 16777216 ticks after the previous one"},
        Refusal{"TempoDeltaBeyond24Bits", kPatch0 + "tempo 120bpm\ntempo 100bpm at 16777216\n",
                "test.song:4: tempo entry at tick 16777216 lies more than 16777215 ticks after the previous one"},
        Refusal{"TempoTooSlow", kPatch0 + "tempo 9739155us\n", "test.song:3: tempo 9739155us does not fit"},
        Refusal{"TempoInBpmTooSlow", kPatch0 + "tempo 6bpm\n", "test.song:3: tempo 6bpm does not fit"},
        Refusal{"TempoWithoutUnit", kPatch0 + "tempo 120\n", "test.song:3: a tempo is written as beats per minute"},
        Refusal{"SampleGapBeyond32Bits",
                withPattern("  0 C4 100\n  16777215 C4 off\n", "timeDivision 1\ntempo 9739154us\n"),
                "test.song:7: the 16777215 ticks from tick 0 to this event last more than 4294967295 samples"},
        Refusal{"TimeDivisionZero", kPatch0 + "timeDivision 0\n", "test.song:3: timeDivision 0 is out of range"},
        Refusal{"TimeDivisionTooLarge", kPatch0 + "timeDivision 429497\n", "timeDivision 429497 is out of range"},
        Refusal{"UnclosedPatch", "patch 0\n  osc1Mode = Pulse\n", "test.song:1: patch 0 is not closed: add `end`"},
        Refusal{"MissingEndBetweenBlocks", "patch 0\n  osc1Mode = Pulse\npatch 1\nend\n",
                "test.song:3: `patch` cannot stand inside patch 0 (opened at test.song:1); is an `end` missing above?"},
        Refusal{"NotANote", withPattern("  0 H4 100\n"), "test.song:4: `H4` is not an event"},
        Refusal{"KeyAbove127", withPattern("  0 G#9 100\n"), "test.song:4: `G#9` is not an event"},
        Refusal{"VelocityAbove127", withPattern("  0 C4 128\n"), "test.song:4: velocity 128 is out of range"},
        Refusal{"NoteOffWithLength", withPattern("  0 C4 off 2\n"), "test.song:4: a note-off (velocity 0) takes no length"},
        Refusal{"ControllerEight", withPattern("  0 cc8 1\n"), "test.song:4: only controllers cc1 to cc7 exist"},
        Refusal{"BendAbove14Bits", withPattern("  0 bend 16384\n"), "test.song:4: bend 16384 is out of range"},
        Refusal{"StepNotWholeTicks", withPattern("  step 1/7\n  0 C4 100\n", "timeDivision 96\n"),
                "test.song:5: step 1/7 is not a whole number of ticks at timeDivision 96"},
        Refusal{"UnknownPattern", kPatch0 + "pattern bass\n  0 C4 100 1\nend\norder\n  1:bas\nend\n",
                "test.song:7: no pattern named `bas`; did you mean `bass`?"},
        Refusal{"ChannelSeventeen", withPattern("") + "order\n  17:p\nend\n", "channel `17` in `17:p` must be 1 to 16"},
        Refusal{"EventsWithoutNotes", withPattern("  0 cc7 100\n"),
                "test.song:4: channel 1 has a controller event but no notes"},
        Refusal{"SectionWithoutName", kPatch0 + "pattern p\n  0 C4 100 1\nend\norder\n  section\n  1:p\nend\n",
                "test.song:7: a section mark is `section \"name\"`, one quoted name"},
        Refusal{"SectionNameNotQuoted", kPatch0 + "pattern p\n  0 C4 100 1\nend\norder\n  section Chorus\n  1:p\nend\n",
                "test.song:7: a section mark is `section \"name\"`"},
        Refusal{"SectionAfterTheLastRow", kPatch0 + "pattern p\n  0 C4 100 1\nend\norder\n  1:p\n  section \"Coda\"\nend\n",
                "test.song:8: section `Coda` starts no order row"},
        Refusal{"UnknownStatement", "pach 0\nend\n", "test.song:1: unknown statement `pach`; did you mean `patch`?"},
        Refusal{"MissingInclude", "include \"nowhere.song\"\n", "test.song:1: cannot read `nowhere.song`"}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

// The largest values each limit admits compile.
TEST(CompileLimits, AcceptsEveryLimitExactly) {
  // 4 + 4 + 8182 + 1 = 8191 bytes, one letter less than the refused block.
  EXPECT_TRUE(compileText(kPatch0 + "speech 0 \"" + std::string(8182, 'a') + "\"\n").ok());
  // One-letter texts keep the block far below 8191 bytes, so only the number of texts is tested.
  EXPECT_TRUE(compileText(kPatch0 + speechTexts(256)).ok());
  EXPECT_TRUE(compileText(withPattern(repeatLines("  0 C4 100", 1879))).ok());
  // At timeDivision 960 and the default 120 bpm this gap lasts about 8738 s, or 3.9e8 samples at
  // 44100 Hz. That is well within 32 bits, so only the delta limit is in play.
  EXPECT_TRUE(compileText(withPattern("  0 C4 100\n  16777215 C4 off\n", "timeDivision 960\n")).ok());
  EXPECT_TRUE(compileText(kPatch0 + "tempo 9739154us\n").ok());
  EXPECT_TRUE(compileText(kPatch0 + "timeDivision 429496\n").ok());
  // A parameter's own default may be written even where it lies above 127.
  EXPECT_TRUE(compileText("patch 0\n  osc1Level = 128\n  env2Amplify = 128\n  channel:volume = 128\n  maxPolyphony = 127\nend\n").ok());
}

TEST(CompileIncludes, ProblemsNameTheIncludedFile) {
  const auto dir = songtest::scratchDir();
  songtest::writeFile(dir / "patches.song", "patch 0\n  osc1Mode = Pulse\n  osc1Color = 300\nend\n");
  songtest::writeFile(dir / "main.song", "# main\ninclude \"patches.song\"\n");
  const CompileResult r = compileSongFile((dir / "main.song").string());
  EXPECT_FALSE(r.ok());
  EXPECT_NE(allDiagnostics(r).find("patches.song:3: value 300 for osc1Color"), std::string::npos) << allDiagnostics(r);

  // A file that includes itself never runs out of includes, so the compiler has to stop at a
  // nesting depth and report it.
  songtest::writeFile(dir / "loop.song", "include \"loop.song\"\n");
  const CompileResult loop = compileSongFile((dir / "loop.song").string());
  EXPECT_NE(allDiagnostics(loop).find("includes nest deeper"), std::string::npos) << allDiagnostics(loop);
}

TEST(CompileWarnings, UnplayedEventsAndPatternsAreNamed) {
  const CompileResult r = compileText(withPattern("  0 C4 100 4\n", "length 2\n") + "pattern spare\nend\n");
  ASSERT_TRUE(r.ok()) << allDiagnostics(r);
  const std::string text = allDiagnostics(r);
  EXPECT_NE(text.find("test.song:1: warning: events after tick 2 (up to tick 4) are never played"), std::string::npos)
      << text;
  EXPECT_NE(text.find("warning: pattern `spare` is never played"), std::string::npos) << text;
  EXPECT_EQ(r.song.lengthTicks, 2u);
}

// Parameters and routes land on the patch bytes the engine reads.
TEST(CompilePatches, NamesMapToPatchBytes) {
  const CompileResult r = compileText(
      "patch 2\n"
      "  osc1Mode = Pulse\n"
      "  filter1Cutoff = 72\n"
      "  distortionMode = Clip\n"
      "  channel:distortionMode = BitCrusher\n"
      "  lfo1Mode = 6\n"
      "  maxPolyphony = 3\n"
      "  velocity -> env1Amplify 127\n"
      "  controller7 -> channel:volume\n"
      "  key -> 88 0\n"
      "end\n"
      "patch 4 = 2\n");
  ASSERT_TRUE(r.ok()) << allDiagnostics(r);
  // The bank runs from program 0 to the highest one defined, 4, with the undefined programs filled
  // in.
  ASSERT_EQ(r.song.patches.size(), 5u);
  const PatchDesc& p = r.song.patches[2];
  EXPECT_EQ(p.voice[kOsc1Mode], 2);
  EXPECT_EQ(p.voice[kFilter1Cutoff], 72);
  EXPECT_EQ(p.voice[kDistortionMode], 2);
  EXPECT_EQ(p.channel[kChDistortionMode], 3);
  EXPECT_EQ(p.voice[kLfo1Mode], 6);
  // A parameter the text does not set keeps its default.
  EXPECT_EQ(p.voice[kOsc2Mode], defaultPatch().voice[kOsc2Mode]);
  EXPECT_EQ(p.maxPolyphony, 3);
  // The route with amount 0 is kept, not dropped as having no effect.
  ASSERT_EQ(p.routes.size(), 3u);
  EXPECT_EQ(p.routes[0].source, kSrcVelocity);
  EXPECT_EQ(p.routes[0].amount, 127);
  EXPECT_EQ(p.routes[0].destination, kEnv1Amplify);
  EXPECT_EQ(p.routes[1].source, kSrcController7);
  EXPECT_EQ(p.routes[1].amount, 127);  // the default amount
  // Route destinations number the channel bytes after the voice bytes.
  EXPECT_EQ(p.routes[1].destination, kPatchVoiceBytes + kChVolume);
  // A destination may also be written as a bare byte number.
  EXPECT_EQ(p.routes[2].destination, 88);
  // Programs below the first patch get its bytes; programs above share it; 4 shares 2.
  EXPECT_EQ(r.song.patches[0].sameAs, -1);
  // Program 0 carries its own copy of program 2's bytes, while 3 and 4 only refer to index 2.
  EXPECT_EQ(r.song.patches[0].voice, p.voice);
  EXPECT_EQ(r.song.patches[3].sameAs, 2);
  EXPECT_EQ(r.song.patches[4].sameAs, 2);
}

// Steps, lengths, chords and repeats become ticks; a note length's note-off comes
// before a note written at the same tick, so repeated notes retrigger.
TEST(CompilePatterns, PlaceEventsAtTicks) {
  const CompileResult r = compileText(
      "timeDivision 96\n" + kPatch0 +
      "pattern a\n"
      "  step 1/8\n"
      "  length 4\n"
      "  0 C4 100 2, E4 90 2\n"
      "  2 C4 80 2, bend 8192, cc3 5\n"
      "  3 tempo 90bpm 3/4\n"
      "end\n"
      "pattern b\n"
      "  step 24\n"
      "  0 program 0\n"
      "  1 G2 70\n"
      "end\n"
      "order\n"
      "  1:a 3:b x2\n"
      "end\n");
  ASSERT_TRUE(r.ok()) << allDiagnostics(r);
  const auto& notes = r.song.channels[0].notes;
  // Row length: pattern a is 4 eighths = 192 ticks; the row plays twice.
  ASSERT_EQ(notes.size(), 12u);
  // An eighth is 48 ticks. The first chord sounds from 0 for 2 steps, to 96, where both note-offs
  // precede the new C4; that one ends at 192, just before the repeat's first note. Each play gives
  // 6 events, and the second is the first moved by 192.
  const std::vector<std::array<int, 3>> expected = {
      {0, 60, 100}, {0, 64, 90}, {96, 60, 0}, {96, 64, 0}, {96, 60, 80}, {192, 60, 0},
      {192, 60, 100}, {192, 64, 90}, {288, 60, 0}, {288, 64, 0}, {288, 60, 80}, {384, 60, 0}};
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(notes[i].tick, static_cast<uint32_t>(expected[i][0])) << i;
    EXPECT_EQ(notes[i].key, expected[i][1]) << i;
    EXPECT_EQ(notes[i].velocity, expected[i][2]) << i;
  }
  ASSERT_EQ(r.song.channels[0].bends.size(), 2u);
  // A bend is split into 7-bit halves, low first: 8192 = 64 * 128 + 0.
  EXPECT_EQ(r.song.channels[0].bends[0].data1, 0);
  EXPECT_EQ(r.song.channels[0].bends[0].data2, 64);
  // Controllers are stored from index 0, so cc3 is at 2. Its second event is at 96 + 192 = 288.
  ASSERT_EQ(r.song.channels[0].controllers[2].size(), 2u);
  EXPECT_EQ(r.song.channels[0].controllers[2][1].tick, 288u);
  ASSERT_EQ(r.song.tempo.size(), 2u);
  // Step 3 is tick 144, and the repeat adds the second entry. 60000000 / 90 = 666666.67, which is
  // rounded to the nearest microsecond.
  EXPECT_EQ(r.song.tempo[0].tick, 144u);
  EXPECT_EQ(r.song.tempo[0].microsecondsPerQuarter, 666667u);
  EXPECT_EQ(r.song.tempo[0].timeSigNumerator, 3);
  ASSERT_EQ(r.song.channels[2].notes.size(), 2u);
  // Pattern b's step is 24 ticks, and its second play starts with the row at 192, not after its
  // own last event. G2 has no length, so each play gives a note-on alone.
  EXPECT_EQ(r.song.channels[2].notes[1].tick, 192u + 24u);
  // The song lasts to the end of the order list.
  EXPECT_EQ(r.song.lengthTicks, 384u);
}

// Section marks name the tick where the next row starts, repeats and rows of different
// lengths included, and their times follow the tempo entries.
TEST(CompileSections, MarkTheStartOfTheirRow) {
  const CompileResult r = compileText(
      "timeDivision 96\n"
      "tempo 120bpm\n"
      "tempo 60bpm at 384\n" +
      kPatch0 +
      "pattern bar\n"
      "  step 1/4\n"
      "  length 4\n"
      "  0 C4 100 1\n"
      "end\n"
      "pattern half\n"
      "  step 1/4\n"
      "  length 2\n"
      "  0 E4 100 1\n"
      "end\n"
      "order\n"
      "  section \"Intro\"\n"
      "  1:half x2\n"
      "  section \"Verse\"\n"
      "  section \"Verse, again\"\n"
      "  1:bar 2:half\n"
      "  1:bar\n"
      "  section \"End\"\n"
      "  1:half\n"
      "end\n");
  ASSERT_TRUE(r.ok()) << allDiagnostics(r);
  // A mark before a repeated row is recorded once, not once per repeat.
  ASSERT_EQ(r.sections.size(), 4u);
  // `half` is 192 ticks and `bar` 384. Intro's row plays twice, to 384, which takes 2 s at 120
  // bpm. The next row lasts as long as its longer pattern, to 768, and the bar after it to 1152:
  // 768 ticks at 60 bpm are 8 s more, so End is at 10 s. Two marks before one row share its tick.
  const std::vector<std::tuple<std::string, uint32_t, double>> expected = {
      {"Intro", 0, 0.0}, {"Verse", 384, 2.0}, {"Verse, again", 384, 2.0}, {"End", 1152, 10.0}};
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(r.sections[i].name, std::get<0>(expected[i]));
    EXPECT_EQ(r.sections[i].tick, std::get<1>(expected[i]));
    EXPECT_DOUBLE_EQ(r.sections[i].seconds, std::get<2>(expected[i]));
  }
  EXPECT_EQ(r.song.lengthTicks, 1344u);
  // The last `half` adds 2 quarters at 60 bpm, so 10 + 2 s.
  EXPECT_DOUBLE_EQ(secondsAt(r.song, r.song.lengthTicks), 12.0);
  // The image holds no trace of the marks.
  const std::string unmarked = "timeDivision 96\ntempo 120bpm\ntempo 60bpm at 384\n" + kPatch0 +
                               "pattern half\n  step 1/4\n  length 2\n  0 E4 100 1\nend\norder\n  1:half\nend\n";
  const CompileResult a = compileText(unmarked);
  std::string marked = unmarked;
  // The order row is the only place where this string occurs, so the mark goes in on a line of its
  // own just before it.
  marked.insert(marked.find("  1:half"), "  section \"A\"\n");
  const CompileResult b = compileText(marked);
  ASSERT_TRUE(a.ok() && b.ok()) << allDiagnostics(b);
  EXPECT_EQ(a.image, b.image);
}

}  // namespace
