// Small engine fixtures: a patch bank built by hand from PatchDescs, an EngineState on
// the heap, and event streams sent as byte lists.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "synth/engine.h"
#include "synth/params.h"
#include "tools/songlib/song.h"

// Bank bytes: one little-endian offset per program, then the patches in order.
inline std::vector<uint8_t> buildBank(const std::vector<PatchDesc>& patches) { return writePatchBank(patches); }

inline PatchDesc patchWithPolyphony(uint8_t limit) {
  PatchDesc p = defaultPatch();
  p.maxPolyphony = limit;
  return p;
}

class Engine {
 public:
  explicit Engine(std::vector<PatchDesc> patches, int32_t rate = 44100, orl::synth::SeedClock seed = orl::synth::kFreeSeed)
      : bank_(buildBank(patches)), state_(std::make_unique<orl::synth::EngineState>()) {
    orl::synth::engineInit(state_.get(), bank_.data(), rate, seed);
  }

  orl::synth::EngineState& s() { return *state_; }
  orl::synth::EngineState* get() { return state_.get(); }
  const std::vector<uint8_t>& bank() const { return bank_; }
  // The engine reads the bank in place, so a test may rewrite patch bytes between calls.
  uint8_t* bankBytes() { return bank_.data(); }

  // Sends the bytes followed by the terminator.
  void send(std::initializer_list<uint8_t> bytes) {
    std::vector<uint8_t> stream(bytes);
    stream.push_back(0xFD);
    orl::synth::engineProcessEvents(state_.get(), stream.data());
  }

  int countOn(int channel) const {
    int n = 0;
    for (int v = 0; v < orl::synth::kVoiceCount; ++v) n += state_->voiceChannel[v] == channel;
    return n;
  }

 private:
  std::vector<uint8_t> bank_;
  std::unique_ptr<orl::synth::EngineState> state_;
};
