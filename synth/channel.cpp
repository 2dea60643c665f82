#include "synth/channel.h"

// Not yet built: silent stubs behind the final names.
void channelInit(Channel&) {}
void channelSet(Channel&, const float*) {}
void channelRender(Channel&, int) {}
void lowShelfSet(LowShelf&, float) {}
void lowShelfRender(LowShelf&, float*, int) {}
