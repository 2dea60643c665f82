// Small songs and helpers shared by the player tests.
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "player/player_object.h"
#include "tools/songlib/song.h"

// A song the loader accepts: one default patch, default globals, no events.
inline Song basicSong() {
  Song s;
  s.timeDivision = 128;
  s.lengthTicks = 100000;
  s.globals = defaultGlobals();
  s.patches = {defaultPatch()};
  return s;
}

inline std::unique_ptr<Player> newPlayer() { return std::unique_ptr<Player>(new Player()); }

inline std::string hexBytes(const uint8_t* p, uint32_t n) {
  std::string out;
  char b[4];
  for (uint32_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, i ? " %02X" : "%02X", p[i]);
    out += b;
  }
  return out;
}

struct Step {
  uint32_t now;
  std::optional<uint32_t> samples;  // none once the song has ended
  std::string stream;
};

// Steps an opened player through its whole song from a reset, as playback does.
inline std::vector<Step> stepAll(Player& p) {
  std::vector<Step> steps;
  rewindSong(p);
  for (bool ended = false; !ended;) {
    ended = renderStep(p, nullptr, p.sequencer.samplesToNextEvent).ended;
    Step s{p.sequencer.now, std::nullopt, hexBytes(p.sequencer.eventBuffer, p.sequencer.eventLength)};
    if (!ended) s.samples = p.sequencer.samplesToNextEvent;
    steps.push_back(s);
  }
  return steps;
}
