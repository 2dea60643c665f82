#include "synth/voice.h"

// Not yet built: silent stubs behind the final names.
void voiceInit(Voice&) {}
void voiceSetParameters(Voice&, const float*) {}
void voiceNoteOn(Voice& v, int note, int velocity) {
  v.note = note;
  v.velocity = static_cast<float>(velocity);
  v.gate = 1;
}
void voiceNoteOff(Voice& v) { v.gate = 0; }
void voiceTick(Voice&) {}
void voiceRender(Voice&, int) {}
