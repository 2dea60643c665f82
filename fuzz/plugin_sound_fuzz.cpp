// Fuzz target: what the instrument plugin loads a sound from, and the engine's own state
// bytes, on arbitrary bytes:
// - the engine's state (Engine::loadState, a host project's bytes) and a song image
//   (Engine::loadSongImage) through the public engine header;
// - a bank file (soundFromFile: a song image, song text or MIDI file told apart by
//   content, as the plugin's worker loads one), which for an image is also the plugin's
//   state restore (soundFromImage). The file lies alone in a folder of its own, so a
//   text's includes find nothing but itself.
// A sound that loads goes to an engine as the plugin hands it over, every program plays
// a note, and then it is saved and restored as the host saves the plugin's state.
//
// Beyond memory safety: a refusal says why; a state the engine accepts saves again to
// the same bytes; a loaded sound saves, and restores to the same bank, globals and
// speech texts.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "include/orlundfey/engine.h"
#include "plugin/sound.h"

namespace {

constexpr uint32_t kBlockFrames = 128;

float gLeft[kBlockFrames], gRight[kBlockFrames];

orl::Engine& engine() {
  static std::unique_ptr<orl::Engine> e = [] {
    orl::EngineConfig config;
    config.fixedSeed = true;
    config.seed = 1;
    auto made = orl::Engine::create(config);
    if (!made) std::abort();
    return made;
  }();
  return *e;
}

char gFolder[] = "/tmp/fuzz-plugin-sound-XXXXXX";

// The bank file, in a folder made at the first input and removed at exit.
const std::string& bankPath() {
  static const std::string path = [] {
    if (!mkdtemp(gFolder)) std::abort();
    std::atexit([] {
      std::remove((std::string(gFolder) + "/bank").c_str());
      rmdir(gFolder);
    });
    return std::string(gFolder) + "/bank";
  }();
  return path;
}

// A state the engine took saves again to the same bytes, and those load.
void checkEngineState(const uint8_t* data, size_t size) {
  orl::Engine& e = engine();
  if (!e.loadState(data, size)) {
    if (!e.lastError() || !*e.lastError()) std::abort();
    return;
  }
  std::vector<uint8_t> saved(e.stateSize());
  if (e.saveState(saved.data(), saved.size()) != saved.size()) std::abort();
  if (!e.loadState(saved.data(), saved.size())) std::abort();
  std::vector<uint8_t> again(e.stateSize());
  if (e.saveState(again.data(), again.size()) != again.size() || again != saved) std::abort();
}

// One note on every program with a patch, sixteen at a time over the sixteen channels.
void playEveryProgram(const orlplug::Sound& sound) {
  orl::Engine& e = engine();
  for (uint32_t first = 0; first < sound.programCount; first += 16) {
    orl::MidiEvent events[32];
    uint32_t n = 0;
    for (uint32_t c = 0; c < 16 && first + c < sound.programCount; ++c) {
      events[n++] = {0, 2, {static_cast<uint8_t>(0xC0 | c), static_cast<uint8_t>(first + c), 0}};
      events[n++] = {0, 3, {static_cast<uint8_t>(0x90 | c), 60, 100}};
    }
    e.process(gLeft, gRight, kBlockFrames, events, n);
  }
  e.allNotesOff();
  e.process(gLeft, gRight, kBlockFrames, nullptr, 0);
}

bool sameSound(const orlplug::Sound& a, const orlplug::Sound& b) {
  if (a.bankSize != b.bankSize || a.programCount != b.programCount || a.textCount != b.textCount) return false;
  if (std::memcmp(a.bank, b.bank, a.bankSize) != 0 || std::memcmp(a.globals, b.globals, sizeof a.globals) != 0) {
    return false;
  }
  for (uint32_t i = 0; i < a.textCount; ++i) {
    if (std::strcmp(a.textData + a.textOffset[i], b.textData + b.textOffset[i]) != 0) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  checkEngineState(data, size);
  if (!engine().loadSongImage(data, size) && !*engine().lastError()) std::abort();

  const std::string& path = bankPath();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || (size > 0 && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0) std::abort();
  static auto sound = std::make_unique<orlplug::Sound>();
  static auto restored = std::make_unique<orlplug::Sound>();
  std::string error;
  if (!orlplug::soundFromFile(path, *sound, error)) {
    if (error.empty()) std::abort();
    return 0;
  }

  // Handed to the engine as the plugin's applySound does; a refusal keeps the old sound.
  const char* texts[orlplug::kTextsMax];
  for (uint32_t i = 0; i < sound->textCount; ++i) texts[i] = sound->textData + sound->textOffset[i];
  if (engine().loadInstruments(sound->bank, sound->bankSize, sound->globals, orlplug::kGlobalBytes, texts,
                               static_cast<int>(sound->textCount))) {
    playEveryProgram(*sound);
  } else if (!*engine().lastError()) {
    std::abort();
  }

  // The host saves the state and restores it.
  const std::vector<uint8_t> state = orlplug::soundToImage(*sound);
  if (!orlplug::soundFromImage(state.data(), state.size(), *restored, error, "the saved sound")) {
    std::fprintf(stderr, "the saved sound does not restore: %s\n", error.c_str());
    std::abort();
  }
  if (!sameSound(*sound, *restored)) {
    std::fprintf(stderr, "the restored sound differs from the saved one\n");
    std::abort();
  }
  return 0;
}
