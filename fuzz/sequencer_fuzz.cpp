// Fuzz target: an image opened by the player (loader, length measurement) and then
// stepped through the sequencer to its end, with a seek into the middle.
//
// Every event stream goes to the engine, so the interpreter and the parameter
// evaluation see what an image can make the sequencer emit; nothing is rendered.
#include <cstdlib>
#include <cstring>

#include "player/player_object.h"

namespace {

// Bounds the steps of one input; an image holds at most a few thousand events per
// kilobyte, so real inputs end far earlier.
constexpr uint32_t kMaxTicks = 200000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Player* player = new Player();
  Player& p = *player;
  p.unload();
  if (!p.open(data, size, 44100)) {
    if (p.transport.error[0] == 0) std::abort();  // a refusal always says why
    return 0;
  }
  rewindSong(p);
  uint32_t ticks = 0;
  bool ended = false;
  while (!ended && ticks < kMaxTicks) {
    ended = renderStep(p, nullptr, p.sequencer.samplesToNextEvent).ended;
    ++ticks;
    if (p.sequencer.eventLength == 0 || p.sequencer.eventLength > kEventBufferBytes) std::abort();
    if (p.sequencer.eventBuffer[p.sequencer.eventLength - 1] != kEventStreamEnd) std::abort();
  }
  // The measured length counted the same ticks.
  if (ticks < kMaxTicks && (p.transport.state == kPlaying || ticks != p.transport.tickCount)) std::abort();
  p.playFrom(static_cast<int32_t>(p.transport.lengthMs / 2));
  return 0;
}
