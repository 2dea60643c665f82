// Fuzz target: the engine's event interpreter on arbitrary byte streams, each ended
// with 0xFD, between short renders. The bank gives every program a patch, as the
// loader guarantees for songs; the streams themselves are not trusted.
#include <cstdlib>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "synth/engine.h"
#include "synth/seed_clock.h"

using namespace orl::synth;

namespace {

constexpr uint32_t kMaxRenderFrames = 255 * fuzz::kFramesPerRenderUnit;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fuzz::EngineSetup setup = fuzz::makeEngineSetup();
  static EngineState* engine = new EngineState();
  static float out[2 * kMaxRenderFrames];
  static uint8_t stream[256 + 1];
  if (!setup.ok) std::abort();
  engineInit(engine, setup.bank.data(), 44100, fixedSeed(0x5eed));
  engineSetGlobals(engine, setup.song.globalParams);
  engineSetSpeechTexts(engine, setup.song.speechTexts);

  size_t i = 0;
  uint32_t rendered = 0;
  while (i < size && rendered < fuzz::kMaxEventInputFrames) {
    size_t length = data[i++];
    if (length > size - i) length = size - i;
    for (size_t k = 0; k < length; ++k) stream[k] = data[i + k];
    stream[length] = 0xFD;
    i += length;
    engineProcessEvents(engine, stream);
    if (i < size) {
      const uint32_t frames = data[i++] * fuzz::kFramesPerRenderUnit;
      engineRender(engine, out, static_cast<int32_t>(frames), nullptr, 0);
      rendered += frames;
    }
  }
  return 0;
}
