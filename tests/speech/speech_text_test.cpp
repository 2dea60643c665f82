// Speech texts: the token reader, name matching, the phoneme and element tables and
// the installation of the song's texts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "synth/speech.h"
#include "synth/engine.h"

using namespace orl::synth;

namespace {

// Reads `count` tokens from `text` and spells them: "16" (row), "16x12" (row with a
// multiplier), "!" and "_" (waits), a leading "~" when the reader wrapped around.
std::string readTokens(const char* text, int count) {
  SpeechVoice sv{};
  sv.textStart = text;
  sv.textPos = text;
  std::string out;
  for (int i = 0; i < count; ++i) {
    const SpeechToken token = readSpeechToken(sv);
    if (!out.empty()) out += ' ';
    if (token.wrapped) out += '~';
    if (token.kind == SpeechToken::kWaitNoteOn) {
      out += '!';
    } else if (token.kind == SpeechToken::kWaitNoteOff) {
      out += '_';
    } else {
      out += std::to_string(token.row);
      if (token.multiplier != 1) out += "x" + std::to_string(token.multiplier);
    }
  }
  return out;
}

TEST(ReadSpeechToken, ReadsTextsAsTabled) {
  struct Case {
    const char* text;
    int count;
    const char* tokens;
  } cases[] = {
      {"sil", 2, "0 ~0"},
      {"SIL", 1, "0"},
      {"Sh", 1, "3"},
      {"NG", 1, "1"},
      {"s h", 4, "42 51 32 ~42"},
      // The end of a text never completes a longer name.
      {"aat", 3, "16 34 ~16"},
      {"aas", 3, "16 42 ~16"},
      {"t", 2, "34 ~34"},
      {"si", 3, "42 51 ~42"},
      {"0aa", 1, "16"},
      {"aa", 1, "16"},
      {"12aa", 1, "16x12"},
      {"#", 2, "51 ~51"},
      {"3#", 2, "51x3 ~51x3"},
      // Digits before a marker make that marker an ordinary pause character.
      {"3!aa", 3, "51x3 16 ~51x3"},
      {"", 3, "~51 ~51 ~51"},
      // A text ending in a phoneme loops straight into its first token.
      {"aaae", 4, "16 9 ~16 9"},
      {"!hEH2lOW_", 10, "! 32 8 45x2 23 _ ~51 ! 32 8"},
      {"_aa", 4, "_ 16 ~51 _"},
      // Bytes from 0x80 upward end the digits and read as a pause.
      {"5\xC8" "aa", 3, "51x5 16 ~51x5"},
      {"123456789aa", 1, "16x9999"},
  };
  for (const Case& c : cases) EXPECT_EQ(readTokens(c.text, c.count), c.tokens) << '"' << c.text << '"';
}

TEST(ReadSpeechToken, DigitsAtTheEndStayOnTheTerminator) {
  const char text[] = "aa7";
  SpeechVoice sv{};
  sv.textStart = sv.textPos = text;
  readSpeechToken(sv);
  const SpeechToken pause = readSpeechToken(sv);
  EXPECT_EQ(pause.row, kPauseRow);
  EXPECT_EQ(pause.multiplier, 7);
  EXPECT_FALSE(pause.wrapped);
  EXPECT_EQ(sv.textPos, text + 3);
  const SpeechToken next = readSpeechToken(sv);
  EXPECT_TRUE(next.wrapped);
  EXPECT_EQ(next.row, 16);
  EXPECT_EQ(sv.textPos, text + 2);

  // A text of nothing but digits keeps reading pauses from inside itself.
  const char digits[] = "7";
  sv.textStart = sv.textPos = digits;
  for (int i = 0; i < 4; ++i) {
    const SpeechToken t = readSpeechToken(sv);
    EXPECT_EQ(t.row, kPauseRow);
    EXPECT_EQ(t.multiplier, 7);
    EXPECT_GE(sv.textPos, digits);
    EXPECT_LE(sv.textPos, digits + 1);
  }
}

TEST(ReadSpeechToken, WrapToALeadingMarkerConsumesNothing) {
  const char text[] = "!aa";
  SpeechVoice sv{};
  sv.textStart = text;
  sv.textPos = text + 3;
  const SpeechToken t = readSpeechToken(sv);
  EXPECT_TRUE(t.wrapped);
  EXPECT_EQ(t.row, kPauseRow);
  EXPECT_EQ(sv.textPos, text);
}

TEST(MatchPhonemeName, ComparesWithBit5Set) {
  EXPECT_EQ(matchPhonemeName("sh", "SHx"), 2);
  EXPECT_EQ(matchPhonemeName("sil", "sIl"), 3);
  EXPECT_EQ(matchPhonemeName("sh", "s"), 0);  // the text ends inside the name
  EXPECT_EQ(matchPhonemeName("sil", "si"), 0);
  EXPECT_EQ(matchPhonemeName("sh", "sx"), 0);
  EXPECT_EQ(matchPhonemeName("h", "h"), 1);
  // OR-ing 0x20 also folds '@' onto '`': the comparison is that bit, not letter case.
  EXPECT_EQ(matchPhonemeName("`", "@"), 1);
}

TEST(PhonemeTable, RowsAreWellFormed) {
  bool seenOneLetter = false;
  for (int r = 0; r < kPauseRow; ++r) {
    const PhonemeRow& row = kPhonemeTable[r];
    const size_t length = std::strlen(row.name);
    ASSERT_GE(length, 1u) << r;
    ASSERT_LE(length, 3u) << r;
    // Longer names stand before every one-letter name, so they win the match.
    if (length == 1) seenOneLetter = true;
    EXPECT_FALSE(seenOneLetter && length > 1) << row.name;
    bool empty = false;
    for (int8_t e : row.elements) {
      if (e == -1) {
        empty = true;
      } else {
        EXPECT_FALSE(empty) << "filled place after an empty one in row " << r;
        EXPECT_GE(e, 0);
        EXPECT_LT(e, kElementCount);
      }
    }
    EXPECT_NE(row.elements[0], -1) << r;
  }
  EXPECT_STREQ(kPhonemeTable[kPauseRow].name, " ");
  EXPECT_EQ(kPhonemeTable[kPauseRow].elements[0], 18);
  EXPECT_EQ(kPhonemeTable[kPauseRow].elements[1], -1);
  EXPECT_EQ(kPhonemeTable[50].elements[3], 30);  // "j" fills all four places
}

TEST(ElementTable, DecodesToTheTabledValues) {
  EXPECT_EQ(elementTable[4][kElFreq1], 790.0f);
  EXPECT_EQ(elementTable[4][kElFreq2], 880.0f);
  EXPECT_EQ(elementTable[4][kElDuration], 15.0f);
  EXPECT_EQ(elementTable[38][kElBw1], 160.0f);
  EXPECT_EQ(elementTable[68][kElLevel56], 25.0f);
  EXPECT_EQ(elementTable[8][kElDuration], 0.0f);
  EXPECT_EQ(elementTable[51][kElDuration], 0.0f);
  // The pause element is nearly silent on every path.
  for (int p : {kElSourceLevel, kElSourceNoiseLevel, kElBranchNoiseLevel, kElBypassLevel, kElLevel1, kElLevel2,
                kElLevel3, kElLevel4, kElLevel0, kElLevel56}) {
    EXPECT_LT(levelToGain(elementTable[18][p]), 0.0004f) << p;
  }
}

// The values come from a compact form: one scale byte per parameter and signed byte
// deltas of one running sum over all parameters. A mistyped value almost always
// breaks that form, so checking it guards the whole table.
TEST(ElementTable, FitsTheCompactForm) {
  const int scale[kElementParamCount] = {10, 10, 20, 10, 20, 10, 10, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  int sum = 0;
  for (int p = 0; p < kElementParamCount; ++p) {
    for (int e = 0; e < kElementCount; ++e) {
      const float v = elementTable[e][p];
      ASSERT_EQ(v, std::round(v)) << e << "," << p;
      const int iv = static_cast<int>(v);
      ASSERT_EQ(iv % scale[p], 0) << e << "," << p;
      const int delta = iv / scale[p] - sum;
      EXPECT_GE(delta, -128) << e << "," << p;
      EXPECT_LE(delta, 127) << e << "," << p;
      sum = iv / scale[p];
    }
  }
  for (int e = 0; e < kElementCount; ++e) EXPECT_GT(elementTable[e][kElBlendRank], 0.0f) << e;
}

TEST(EngineSetSpeechTexts, InstallsEntriesWithoutResettingTheVoice) {
  auto state = std::make_unique<EngineState>();
  SpeechVoice& sv = state->speechVoice;
  sv.countdown = 5;
  sv.phoneme = 7;
  sv.waitNoteOn = 1;
  const char* table[256] = {};
  table[1] = "aa";
  table[63] = "ae";
  table[64] = "iy";
  engineSetSpeechTexts(state.get(), table);
  EXPECT_EQ(sv.texts[1], table[1]);
  EXPECT_EQ(sv.texts[63], table[63]);
  // Entry 0 is null: the voice goes idle rather than reading the default text.
  EXPECT_EQ(sv.textStart, nullptr);
  EXPECT_EQ(sv.textPos, nullptr);
  EXPECT_EQ(sv.countdown, 5);
  EXPECT_EQ(sv.phoneme, 7);
  EXPECT_EQ(sv.waitNoteOn, 1);

  table[0] = "sil";
  engineSetSpeechTexts(state.get(), table);
  EXPECT_EQ(sv.textStart, table[0]);
  EXPECT_EQ(sv.textPos, table[0]);
}

}  // namespace
