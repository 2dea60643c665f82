/*
 * Every token read is a phoneme token on kPauseRow, whatever the voice holds, and setting the
 * speech texts just stores the state in gEngine.
 */
#include "speech/speech.h"
#include "synth/engine.h"

// Not yet built: stubs behind the final names.
const PhonemeRow kPhonemeTable[kPhonemeRows] = {};
float elementTable[kElementCount][kElementParamCount];
int matchPhonemeName(const char*, const char*) { return 0; }
SpeechToken readSpeechToken(SpeechVoice&) { return {SpeechToken::kPhoneme, kPauseRow, 1, false}; }
void decodeElementTable() {}
void engineSetSpeechTexts(EngineState* state, const char* const*) { gEngine = state; }
