// Fuzz target: what the instrument plugin does with the MIDI a host sends on the General
// MIDI set: any channel message (status 0x80..0xEF, data bytes 0..127, as the plugin
// passes them after its checks) through the General MIDI translation into an engine,
// between short renders. Pedal holds, RPN bend ranges and program changes all in play.
#include <cstdlib>
#include <memory>
#include <string>

#include "include/orlundfey/engine.h"
#include "plugin/gm_midi.h"
#include "plugin/sound.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::unique_ptr<orlplug::Sound> sound = [] {
    auto s = std::make_unique<orlplug::Sound>();
    std::string error;
    if (!orlplug::soundBuiltin("gm", *s, error)) std::abort();
    return s;
  }();
  static std::unique_ptr<orl::Engine> engine = [] {
    orl::EngineConfig config;
    config.fixedSeed = true;
    config.seed = 1;
    auto e = orl::Engine::create(config);
    if (!e || !e->loadInstruments(sound->bank, sound->bankSize, sound->globals, orlplug::kGlobalBytes, nullptr, 0)) {
      std::abort();
    }
    return e;
  }();
  static float left[512], right[512];
  engine->reset();
  orlplug::GmChannel channels[16];
  orlplug::GmMessage out[orlplug::kGmMessagesMax];
  orl::MidiEvent events[orlplug::kGmMessagesMax];
  size_t i = 0;
  int blocks = 0;
  while (i + 3 <= size && blocks < 64) {
    const uint8_t msg[3] = {static_cast<uint8_t>(0x80 | (data[i] % 0x70)), static_cast<uint8_t>(data[i + 1] & 0x7F),
                            static_cast<uint8_t>(data[i + 2] & 0x7F)};
    i += 3;
    const int n = orlplug::gmTranslate(channels[msg[0] & 0x0F], msg, out);
    if (n < 0 || n > orlplug::kGmMessagesMax) std::abort();
    for (int k = 0; k < n; ++k) {
      events[k].frame = 0;
      events[k].size = out[k].size;
      for (int b = 0; b < 3; ++b) events[k].bytes[b] = out[k].bytes[b];
    }
    const uint32_t frames = i < size ? data[i++] % 200 : 0;
    engine->process(left, right, frames, events, static_cast<uint32_t>(n));
    ++blocks;
  }
  return 0;
}
