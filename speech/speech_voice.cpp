#include "speech/speech.h"

// Not yet built: stubs behind the final names.
void speechSetSampleRate(int32_t) {}
void speechInit(SpeechVoice&) {}
void speechReset(SpeechVoice&) {}
void speechTick(SpeechVoice&) {}
void speechRender(SpeechVoice&, float*, int) {}
void speechControl(SpeechVoice&, int, uint32_t) {}
void speechNoteOn(SpeechVoice& sv) { sv.waitNoteOn = 0; }
void speechNoteOff(SpeechVoice& sv) { sv.waitNoteOff = 0; }
