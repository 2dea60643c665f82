// Writes the seed inputs of the fuzz targets: the song the program carries, small
// songs built with the song writer (every list kind, tempo changes, speech texts,
// routes from every source, patch bytes at their extremes, an empty song), and for
// the event target the streams the sequencer makes of the carried song, and for the
// plugin's sound target the engine's state bytes of those songs' instruments.
//
//   orl_fuzz_corpus <directory>
// writes <directory>/<target>/seed-<name> for every target.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "include/orlundfey/engine.h"
#include "player/player_object.h"
#include "song/embedded_song.h"
#include "synth/params.h"
#include "tools/songlib/song.h"

using namespace orl::synth;

namespace {

namespace fs = std::filesystem;

bool writeFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) std::fprintf(stderr, "orl_fuzz_corpus: %s: cannot write\n", path.c_str());
  return static_cast<bool>(out);
}

Song baseSong() {
  Song s;
  s.timeDivision = 96;
  s.lengthTicks = 4000;
  s.globals = defaultGlobals();
  s.patches = {defaultPatch()};
  return s;
}

void addNote(ChannelEvents& ch, uint32_t tick, uint8_t key, uint8_t velocity, uint32_t length) {
  ch.notes.push_back({tick, key, velocity});
  ch.notes.push_back({tick + length, key, 0});
}

// Every list kind on a few channels, two tempo changes, speech on channel 16.
Song everyListSong() {
  Song s = baseSong();
  PatchDesc lead = defaultPatch();
  lead.maxPolyphony = 2;
  lead.routes = {{kSrcVelocity, 100, kEnv1Amplify}, {kSrcController1, 90, kFilter1Cutoff},
                 {kSrcLfo1, 80, kOsc1Detune},      {kSrcKey, 70, kPanning},
                 {kSrcController7, 127, 59 + kChVolume}};
  PatchDesc mono = defaultPatch();
  mono.maxPolyphony = 1;
  mono.routes = {{kSrcEnv2, 20, kOsc2Level}, {kSrcLfo2, 110, 59 + kChChorusAmount}};
  PatchDesc alias;
  alias.sameAs = 1;
  s.patches = {defaultPatch(), lead, mono, alias};
  s.tempo = {{0, 500000}, {384, 300000, 3, 4, 8}, {1536, 750000}};
  for (int c : {0, 1, 5, 15}) {
    ChannelEvents& ch = s.channels[c];
    ch.programs = {{0, static_cast<uint8_t>(c % 4)}, {768, static_cast<uint8_t>((c + 1) % 4)}};
    ch.bends = {{96, 0, 64}, {200, 127, 127}};
    for (int k = 0; k < 7; ++k) ch.controllers[k] = {{static_cast<uint32_t>(10 * k), static_cast<uint8_t>(20 * k)}};
    for (uint32_t i = 0; i < 12; ++i) addNote(ch, 48 * i, static_cast<uint8_t>(36 + 5 * i + c), 100, 40 + 10 * i);
  }
  s.channels[0].notes.push_back({100, 60, 127});  // chord of held notes
  s.channels[0].notes.push_back({100, 64, 127});
  s.channels[0].notes.push_back({100, 67, 127});
  s.channels[15].controllers[3] = {{0, 0}, {200, 1}};  // speech text selection
  s.channels[15].controllers[4] = {{0, 64}, {300, 20}};
  s.speechTexts = {"hello world", "!dDumAs sOng", "aa ee ii oo uu"};
  return s;
}

// Patch and global bytes at the ends of their range.
Song extremeSong(uint8_t value, uint32_t seed) {
  Song s = baseSong();
  PatchDesc p = defaultPatch();
  uint32_t x = seed;
  for (uint8_t& b : p.voice) {
    x = x * 196314165u + 907633515u;
    b = (x >> 24) & 1 ? value : static_cast<uint8_t>(x >> 16);
  }
  for (uint8_t& b : p.channel) {
    x = x * 196314165u + 907633515u;
    b = (x >> 24) & 1 ? value : static_cast<uint8_t>(x >> 16);
  }
  p.maxPolyphony = 16;
  for (int r = 0; r < 8; ++r) {
    x = x * 196314165u + 907633515u;
    p.routes.push_back({static_cast<uint8_t>(x >> 8), static_cast<uint8_t>(x >> 16), static_cast<uint8_t>(x >> 24)});
  }
  s.patches = {p};
  for (uint8_t& g : s.globals) {
    x = x * 196314165u + 907633515u;
    g = (x >> 24) & 1 ? value : static_cast<uint8_t>(x >> 16);
  }
  for (uint32_t i = 0; i < 24; ++i) addNote(s.channels[i % 3], 20 * i, static_cast<uint8_t>(24 + 4 * i), 127, 60);
  return s;
}

Song emptySong() {
  Song s = baseSong();
  s.lengthTicks = 0;
  return s;
}

// A tick at the note bound: many notes of several channels at once.
Song denseSong() {
  Song s = baseSong();
  s.patches[0].maxPolyphony = 16;
  for (int c = 0; c < 16; ++c) {
    for (uint8_t k = 0; k < 40; ++k) s.channels[c].notes.push_back({0, static_cast<uint8_t>(20 + k), 90});
    for (uint8_t k = 0; k < 40; ++k) s.channels[c].notes.push_back({50, static_cast<uint8_t>(20 + k), 0});
  }
  return s;
}

// Event target input: one step per sequencer tick of the carried song, with the
// samples to the next tick as render units (capped at one byte).
std::vector<std::vector<uint8_t>> carriedSongSteps() {
  std::vector<std::vector<uint8_t>> steps;
  auto player = std::make_unique<Player>();
  Player& p = *player;
  if (!p.open(kEmbeddedSong, kEmbeddedSongSize, 44100)) return steps;
  rewindSong(p);
  for (bool ended = false; !ended;) {
    ended = renderStep(p, nullptr, p.sequencer.samplesToNextEvent).ended;
    std::vector<uint8_t> step;
    const uint32_t length = p.sequencer.eventLength - 1;  // without the 0xFD the target appends
    if (length > 255) continue;
    step.push_back(static_cast<uint8_t>(length));
    step.insert(step.end(), p.sequencer.eventBuffer, p.sequencer.eventBuffer + length);
    uint32_t units = 0;
    if (!ended) units = p.sequencer.samplesToNextEvent / fuzz::kFramesPerRenderUnit;
    step.push_back(static_cast<uint8_t>(units > 255 ? 255 : units));
    steps.push_back(step);
  }
  return steps;
}

std::vector<uint8_t> join(const std::vector<std::vector<uint8_t>>& steps, size_t first, size_t count) {
  std::vector<uint8_t> out;
  for (size_t i = first; i < first + count && i < steps.size(); ++i) out.insert(out.end(), steps[i].begin(), steps[i].end());
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: orl_fuzz_corpus <directory>\n");
    return 2;
  }
  const fs::path root = argv[1];
  bool ok = true;
  const std::vector<uint8_t> carried(kEmbeddedSong, kEmbeddedSong + kEmbeddedSongSize);
  std::vector<std::pair<std::string, std::vector<uint8_t>>> images = {{"carried", carried}};
  try {
    images.push_back({"every-list", writeSongImage(everyListSong())});
    images.push_back({"extreme-255", writeSongImage(extremeSong(255, 1))});
    images.push_back({"extreme-0", writeSongImage(extremeSong(0, 2))});
    images.push_back({"extreme-128", writeSongImage(extremeSong(128, 3))});
    images.push_back({"empty", writeSongImage(emptySong())});
    images.push_back({"dense", writeSongImage(denseSong())});
  } catch (const SongError& e) {
    std::fprintf(stderr, "orl_fuzz_corpus: %s\n", e.what());
    return 1;
  }
  for (const char* target : {"song_image", "sequencer", "render"}) {
    fs::create_directories(root / target);
    for (const auto& [name, bytes] : images) ok &= writeFile(root / target / ("seed-" + name), bytes);
  }

  // The render target also takes patch and global bytes over the carried song: an odd
  // first byte, then the bytes.
  for (uint8_t fill : {uint8_t{0}, uint8_t{64}, uint8_t{127}, uint8_t{128}, uint8_t{255}}) {
    std::vector<uint8_t> overlay(1 + 23 + 14 * 120, fill);
    overlay[0] = 1;
    ok &= writeFile(root / "render" / ("seed-overlay-" + std::to_string(fill)), overlay);
  }

  fs::create_directories(root / "events");
  const auto steps = carriedSongSteps();
  if (steps.empty()) {
    std::fprintf(stderr, "orl_fuzz_corpus: the carried song gave no event streams\n");
    return 1;
  }
  // The whole song in one input, and stretches of it starting in the middle.
  const size_t kStretch = 40;
  for (size_t first : {size_t{0}, steps.size() / 3, steps.size() / 2}) {
    if (first > 0 && first + kStretch > steps.size()) continue;
    ok &= writeFile(root / "events" / ("seed-carried-" + std::to_string(first)),
                    join(steps, first, first == 0 ? steps.size() : kStretch));
  }
  // Every message kind, running status across streams, channel 16 speech controls,
  // a reset, and messages cut short by the end of a stream.
  const std::vector<uint8_t> kinds = {
      20, 0xC0, 0x05, 0xB0, 0x01, 0x40, 0x90, 0x3C, 0x64, 0x40, 0x50, 0xE0, 0x00, 0x40, 0xA0, 0x3C, 0x10, 0xD0, 0x20, 0x80, 0x3C,
      30,
      12, 0xCF, 0x01, 0x9F, 0x30, 0x7F, 0xBF, 0x04, 0x01, 0xBF, 0x05, 0x30, 0x40,
      40,
      4, 0x3C, 0x00, 0x3E, 0x7F,
      20,
      6, 0xB0, 0x78, 0x00, 0xB1, 0x7B, 0x00,
      10,
      5, 0xFF, 0x91, 0x40, 0x70, 0xFE,
      50,
      2, 0x92, 0x30,
      10,
  };
  ok &= writeFile(root / "events" / "seed-kinds", kinds);

  // The plugin's sound target takes images (its bank files and saved state) and the
  // engine's state bytes: the state of an engine holding each image's instruments.
  fs::create_directories(root / "plugin_sound");
  const auto engine = orl::Engine::create(orl::EngineConfig{});
  if (!engine) {
    std::fprintf(stderr, "orl_fuzz_corpus: no engine\n");
    return 1;
  }
  for (const auto& [name, bytes] : images) {
    ok &= writeFile(root / "plugin_sound" / ("seed-" + name), bytes);
    if (!engine->loadSongImage(bytes.data(), bytes.size())) continue;  // refused: no state to save
    std::vector<uint8_t> state(engine->stateSize());
    if (engine->saveState(state.data(), state.size()) != state.size()) {
      std::fprintf(stderr, "orl_fuzz_corpus: the engine's state of %s does not save\n", name.c_str());
      return 1;
    }
    ok &= writeFile(root / "plugin_sound" / ("seed-state-" + name), state);
  }
  return ok ? 0 : 1;
}
