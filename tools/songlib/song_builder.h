// Song builder: syntax records -> placed events -> Song and image.
//
// Patterns are placed by the order list at absolute ticks; every placed event keeps
// the file and line it came from, so limits that only show up after placement (a
// delta beyond 24 bits, an overfull event stream) still point at a source line. The
// checks of what the image and the player can hold are in song_checks.cpp and take
// their limits from player/song_format.h, as the loader does.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tools/songlib/song_syntax.h"

namespace songtext {

// Far more than any playable song; stops a large `xN` from exhausting memory.
constexpr uint64_t kMaxPlacedEvents = 1u << 24;
constexpr uint32_t kDefaultTimeDivision = 128;
constexpr uint32_t kDefaultTempo = 500000;  // the sequencer's tempo before any tempo entry

struct Placed {
  uint64_t tick = 0;
  int order = 1;  // 0: a note-off made from a note length; sorts before what is written at its tick
  uint8_t a = 0, b = 0;
  Loc loc;
};

struct PlacedTempo {
  uint64_t tick = 0;
  TempoEvent tempo{};
  Loc loc;
};

struct PlacedChannel {
  std::vector<Placed> notes, programs, bends;
  std::array<std::vector<Placed>, 7> controllers;
};


class Builder {
 public:
  Builder(Diagnostics& diag, Ast& ast, CompileResult& result) : diag_(diag), ast_(ast), result_(result) {}

  // Places everything, checks it and, when no error was found, writes the Song and
  // image into the result.
  void build();

 private:
  void importMidis();
  void addTempo(uint64_t tick, const EventSpec& e) { tempo_.push_back({tick, e.tempo, e.loc}); }
  void resolvePatterns();
  void placeOrder();
  bool tickOf(uint64_t start, uint64_t steps, uint64_t stepTicks, Loc loc, uint64_t& tick);
  void place(const PatternDef& p, int channel, uint64_t start);

  // Bank entries run from program 0 to the highest defined program. Shared patches and
  // numbers without a patch point at an earlier program's bytes; only a number below
  // every stored patch needs a copy, since an entry cannot point forward.
  std::vector<PatchDesc> buildPatches();
  std::vector<std::string> buildTexts();

  // -- checks (song_checks.cpp) ----------------------------------------------------
  static const char* listKind(int list);
  void checkChannels();
  void checkList(const std::vector<Placed>& list, const std::string& what);
  void checkDeltas();
  // The tick of the song's last event of any kind (lists are sorted by now).
  uint64_t lastEventTick() const;
  uint64_t songLength();
  // The player's song ends at its last event, whatever lengthTicks says: a written
  // `length` beyond it is marked with tempo entries that repeat the tempo in force.
  void markWrittenEnd(uint64_t length);

  // The sequencer gathers one tick's events into one stream of kEventBufferBytes; a
  // tick holds at most kMaxNotesPerTick notes whatever else it carries (the player's
  // loader checks the same bound).
  void checkStreams();

  // The sequencer turns each gap between event ticks into a 32-bit sample count.
  void checkSampleGaps(uint64_t length);

  Diagnostics& diag_;
  Ast& ast_;
  CompileResult& result_;
  uint32_t td_ = kDefaultTimeDivision;
  std::optional<uint32_t> midiDivision_;
  std::array<PlacedChannel, 16> channels_;
  std::vector<PlacedTempo> tempo_;
  std::set<int> defined_;
  uint64_t orderEnd_ = 0;
  uint64_t placedCount_ = 0;
};

}  // namespace songtext
