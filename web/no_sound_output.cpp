// The page has no sound output of ours: the AudioWorklet pulls blocks from its own
// Player, on its own thread, and nothing else renders there. The transport takes the
// output's lock only once a feeder is attached, which never happens here.
#include "output/sound_output.h"

void soundOutputLock() {}
void soundOutputUnlock() {}
