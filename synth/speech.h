// The formant speech voice of channel 16 and the phoneme notation it reads.
//
// Texts are zero-terminated phoneme strings ("!hEH2lOW_"); the reader turns them
// into PhonemeTable rows with duration multipliers and "!"/"_" waits. Once per Frame
// speechTick blends two SpeechElements into a target SpeechFrame; speechRender ramps
// towards it per sample while it reshapes channel 16's own signal through seven
// two-pole resonators (frequencies in Hz, levels in units where 70 is unity and
// every 6 units double the gain).
//
// A block of the synthesizer like the others: the engine state holds one voice
// (EngineState::speechVoice), and the block itself needs numeric.h alone.
#pragma once

#include <cstdint>

namespace orl::synth {

constexpr int kSpeechTextSlots = 64;
constexpr int kPhonemeRows = 52;
constexpr int kPauseRow = 51;
constexpr int kElementCount = 69;
constexpr int kElementParamCount = 19;

// Element parameter indices.
enum SpeechElementParam {
  kElFreq1 = 0, kElBw1, kElFreq2, kElBw2, kElFreq3, kElBw3, kElFreq0,
  kElSourceLevel, kElSourceNoiseLevel, kElBranchNoiseLevel, kElBypassLevel,
  kElLevel1, kElLevel2, kElLevel3, kElLevel4, kElLevel0, kElLevel56,
  kElDuration, kElBlendRank,
};

struct PhonemeRow {
  char name[4];
  int8_t elements[4];  // -1 marks empty places; the filled ones come first
};

extern const PhonemeRow kPhonemeTable[kPhonemeRows];
// The element table: constant, shared by every engine.
extern const float elementTable[kElementCount][kElementParamCount];

struct ResonatorTriple {
  float a;
  float b;
  float c;
};

struct SpeechFrame {
  ResonatorTriple resonator[7];
  float sourceGain;
  float sourceNoiseGain;
  float branchNoiseGain;
  float bypassGain;
};

struct Resonator {
  const ResonatorTriple* coefficients;
  float y1;
  float y2;
};

// The factors of the resonator design at one sample rate.
struct SpeechRate {
  float twoPiOverRate;
  float minusPiOverRate;
};

struct SpeechVoice {
  SpeechRate rate;
  ResonatorTriple outputCoefficients;  // the fixed output resonator (12000 Hz, 4000 Hz, gain 2)
  SpeechFrame current;
  SpeechFrame target;
  // The last tick's target waits here until the voice renders (speechTarget): a Frame
  // in which channel 16 is silent never reads it, and its thirty-odd transcendentals
  // were a few per cent of such a render. Kept as the tick saw them: the elements, the
  // blend's base and exponent, and the formant scale, which a controller may move
  // before the voice is heard.
  int32_t targetPending;
  int32_t targetA;
  int32_t targetB;
  float targetX;
  float targetExponent;
  float targetScale;
  Resonator resonators[7];
  float previousSource;
  const char* texts[kSpeechTextSlots];
  float formantScale;
  int32_t speed;
  uint32_t noiseSeed;
  float noiseState;
  int32_t countdown;
  int32_t slot;
  int32_t stepsLeft;
  int32_t phoneme;
  int32_t multiplier;
  float stepScale;
  const char* textStart;
  const char* textPos;
  int32_t previousElement;
  int32_t currentElement;
  int32_t waitNoteOn;
  int32_t waitNoteOff;
  float highpass1;
  float highpass2;
  Resonator outputResonator;
};

// Result of readSpeechToken.
struct SpeechToken {
  enum Kind { kPhoneme, kWaitNoteOn, kWaitNoteOff } kind;
  int32_t row;         // 0..51 for kPhoneme
  int32_t multiplier;  // >= 1 for kPhoneme
  bool wrapped;        // the reader went back to the start of the text
};

// The text that a null reference selects: the empty text, which repeats pauses.
const char* speechDefaultText();

// Two-pole resonator design for frequency and bandwidth in Hz and a gain at 0 Hz.
void resonatorSet(const SpeechRate& rate, float frequency, float bandwidth, float gain, ResonatorTriple& triple);
float resonatorTick(Resonator& r, float x);
// Level units to gain: 70 is unity, every 6 units double.
float levelToGain(float level);
// Blends elements a and b (a + (b - a) * t) into the coefficients of frame.
void speechSetTarget(const SpeechVoice& sv, int elemA, int elemB, float t, SpeechFrame& frame);
float speechNoise(SpeechVoice& sv);

int matchPhonemeName(const char* name, const char* text);
SpeechToken readSpeechToken(SpeechVoice& sv);

// Sets the voice's rate factors; engine initialisation calls it before speechInit.
void speechSetSampleRate(SpeechVoice& sv, int32_t rate);
void speechInit(SpeechVoice& sv);
void speechReset(SpeechVoice& sv);
void speechTick(SpeechVoice& sv);
// The target the voice ramps to over the Frame, set now if the last tick left it waiting.
const SpeechFrame& speechTarget(SpeechVoice& sv);
void speechRender(SpeechVoice& sv, float* buffer, int n);
void speechControl(SpeechVoice& sv, int controller, uint32_t value);
void speechNoteOn(SpeechVoice& sv);
void speechNoteOff(SpeechVoice& sv);

}  // namespace orl::synth
