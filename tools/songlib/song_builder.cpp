/*
 * Turns parsed song records into event lists with absolute ticks, one set per channel, and those
 * into a Song and its image bytes. Imported MIDI events and the order list's patterns land in the
 * same channel and tempo lists, which are sorted once both are in; the checks and the song length
 * then rely on that order. Errors gather in the shared diagnostics, and build() stops at several
 * points so that later steps need not cope with half-resolved input. The Song and image are filled
 * in only when no error was reported.
 */
#include "tools/songlib/song_builder.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "player/song_format.h"
#include "tools/songlib/midi_import.h"
#include "tools/songlib/song_lexer.h"
#include "tools/songlib/song_names.h"

using namespace orl;

namespace songtext {
namespace {

// By tick; at one tick a note-off made from a note length comes first.
void sortPlaced(std::vector<Placed>& list) {
  // With a note of length 4 at tick 0 and the same key again at tick 4, the computed off (order 0)
  // sorts before the new note-on (order 1) and cannot cut it short. The sort must be stable:
  // events equal in both fields keep the sequence they were placed in, MIDI events first, then
  // patterns in order-list sequence.
  std::stable_sort(list.begin(), list.end(),
                   [](const Placed& x, const Placed& y) { return x.tick != y.tick ? x.tick < y.tick : x.order < y.order; });
}

}  // namespace

void Builder::build() {
  // This comes first because it may supply the time division used below, and adds patches and
  // globals to the syntax records that later steps read.
  importMidis();
  if (diag_.errors()) return;
  // The text's own value wins, then the MIDI file's, then the default. When text and MIDI both
  // give one they are equal, since importMidis() reports a mismatch as an error.
  td_ = ast_.timeDivision.value_or(midiDivision_.value_or(kDefaultTimeDivision));
  // Tempos written outside the patterns hold their position as a tick already, so no step scaling
  // applies.
  for (const EventSpec& e : ast_.tempos) addTempo(e.pos, e);
  resolvePatterns();
  if (diag_.errors()) return;
  placeOrder();
  for (const PatternDef& p : ast_.patterns) {
    if (!p.used) diag_.warn(p.loc, "pattern " + code(p.name) + " is never played (no order row names it)");
  }
  if (diag_.errors()) return;
  for (PlacedChannel& ch : channels_) {
    sortPlaced(ch.notes);
    sortPlaced(ch.programs);
    sortPlaced(ch.bends);
    for (auto& list : ch.controllers) sortPlaced(list);
  }
  std::stable_sort(tempo_.begin(), tempo_.end(), [](const PlacedTempo& x, const PlacedTempo& y) { return x.tick < y.tick; });
  // Must run before checkChannels(), which looks programs up in the defined_ set filled here.
  const std::vector<PatchDesc> patches = buildPatches();
  const uint64_t length = songLength();
  // Runs after songLength(), whose result it needs, and before the checks, so that the tempo
  // entries it adds are checked like the others.
  markWrittenEnd(length);
  checkChannels();
  checkDeltas();
  checkStreams();
  checkSampleGaps(length);
  const std::vector<std::string> texts = buildTexts();
  if (diag_.errors()) return;

  Song& song = result_.song;
  song.timeDivision = td_;
  song.lengthTicks = static_cast<uint32_t>(length);
  for (const PlacedTempo& t : tempo_) {
    TempoEvent e = t.tempo;
    e.tick = static_cast<uint32_t>(t.tick);
    song.tempo.push_back(e);
  }
  // Section times depend on the finished tempo list, so placeOrder() left them at 0 and they are
  // filled in here.
  for (SongSection& section : result_.sections) section.seconds = secondsAt(song, section.tick);
  for (int c = 0; c < 16; ++c) {
    const PlacedChannel& src = channels_[c];
    ChannelEvents& dst = song.channels[c];
    for (const Placed& p : src.notes) dst.notes.push_back({static_cast<uint32_t>(p.tick), p.a, p.b});
    for (const Placed& p : src.programs) dst.programs.push_back({static_cast<uint32_t>(p.tick), p.a});
    for (const Placed& p : src.bends) dst.bends.push_back({static_cast<uint32_t>(p.tick), p.a, p.b});
    for (int k = 0; k < 7; ++k) {
      for (const Placed& p : src.controllers[k]) dst.controllers[k].push_back({static_cast<uint32_t>(p.tick), p.a});
    }
  }
  song.globals = ast_.globals;
  song.patches = patches;
  song.speechTexts = texts;
  // Blocks given as bytes travel beside the described ones. For these first three blocks,
  // buildPatches() and buildTexts() have already refused a text that gives both forms.
  if (auto raw = ast_.rawBlocks.find("globals"); raw != ast_.rawBlocks.end()) song.rawGlobals = raw->second;
  if (auto raw = ast_.rawBlocks.find("patchBank"); raw != ast_.rawBlocks.end()) song.rawPatchBank = raw->second;
  if (auto raw = ast_.rawBlocks.find("speechBlock"); raw != ast_.rawBlocks.end()) song.rawSpeechBlock = raw->second;
  if (auto raw = ast_.rawBlocks.find("trailer"); raw != ast_.rawBlocks.end()) song.trailer = raw->second;
  try {
    result_.image = writeSongImage(song);
  } catch (const SongError& e) {
    diag_.error(Loc{}, e.what());
  }
}

// Appends each MIDI file's events at their own ticks, without an offset, so several files play on
// top of one another and of the patterns. A file that fails is reported and skipped, so one run
// shows the errors of all of them; build() stops afterwards.
void Builder::importMidis() {
  for (const MidiDef& m : ast_.midis) {
    std::vector<uint8_t> bytes;
    if (!readSourceFile(ast_.files, m.path, bytes)) {
      diag_.error(m.loc, "cannot read MIDI file " + code(m.shown));
      continue;
    }
    result_.inputs.push_back(m.path.string());
    Song imported;
    std::vector<std::string> warnings;
    // The General MIDI set plays every program the text leaves out, and the import's
    // mix stands unless the text sets globals of its own.
    MidiImportOptions options;
    // From the second file on, this list also holds the patches that earlier files added below, so
    // those count as the song's own too.
    for (const PatchDef& p : ast_.patches) options.ownPrograms.insert(p.program);
    options.keepSpeechChannel = !ast_.texts.empty();
    options.dry = m.dry;
    try {
      MidiImport gm = importMidi(bytes, warnings, options);
      imported = std::move(gm.song);
      for (const auto& [program, desc] : gm.patches) ast_.patches.push_back({program, m.loc, desc, {}, -1});
      // Each file replaces the globals here, so with several files the last one imported decides.
      if (ast_.globalsSetAt.empty()) ast_.globals = imported.globals;
    } catch (const SongError& e) {
      diag_.error(m.loc, m.shown + ": " + e.what());
      continue;
    }
    for (const std::string& w : warnings) diag_.warn(m.loc, m.shown + ": " + w);
    // Ticks are taken over unscaled, so the divisions must agree: tick 480 is one quarter note at
    // 480 ticks per quarter but two at 240.
    if (ast_.timeDivision && *ast_.timeDivision != imported.timeDivision) {
      diag_.error(m.loc, m.shown + " counts " + std::to_string(imported.timeDivision) +
                             " ticks per quarter note but the song sets timeDivision " +
                             std::to_string(*ast_.timeDivision) + " at " + diag_.where(ast_.timeDivisionLoc) +
                             ": remove that line or make it match");
      continue;
    }
    if (midiDivision_ && *midiDivision_ != imported.timeDivision) {
      diag_.error(m.loc, m.shown + " counts " + std::to_string(imported.timeDivision) +
                             " ticks per quarter note, an earlier MIDI file " + std::to_string(*midiDivision_));
      continue;
    }
    midiDivision_ = imported.timeDivision;
    for (const TempoEvent& t : imported.tempo) {
      // Each tempo over the limit gets its own error. The entries are still appended below, but
      // build() ends before using them.
      if (t.microsecondsPerQuarter > kMaxMicrosecondsPerQuarter) {
        diag_.error(m.loc, m.shown + ": the tempo at tick " + std::to_string(t.tick) + " (" +
                               std::to_string(t.microsecondsPerQuarter) + " microseconds per quarter) is slower "
                               "than the player can hold (at most " + std::to_string(kMaxMicrosecondsPerQuarter) + ")");
      }
    }
    for (const TempoEvent& t : imported.tempo) tempo_.push_back({t.tick, t, m.loc});
    for (int c = 0; c < 16; ++c) {
      const ChannelEvents& ch = imported.channels[c];
      // Order 1 marks a written event, so a note-off computed from a pattern note's length sorts
      // ahead of it at the same tick.
      for (const NoteEvent& e : ch.notes) channels_[c].notes.push_back({e.tick, 1, e.key, e.velocity, m.loc});
      for (const ValueEvent& e : ch.programs) channels_[c].programs.push_back({e.tick, 1, e.value, 0, m.loc});
      for (const BendEvent& e : ch.bends) channels_[c].bends.push_back({e.tick, 1, e.data1, e.data2, m.loc});
      for (int k = 0; k < 7; ++k) {
        for (const ValueEvent& e : ch.controllers[k]) {
          channels_[c].controllers[k].push_back({e.tick, 1, e.value, 0, m.loc});
        }
      }
    }
  }
}

// Works out each pattern's step and length in ticks, which needs td_ and so has to wait for the
// MIDI import. A denominator of 0 marks a step given directly in ticks; otherwise it is a fraction
// of a whole note. At timeDivision 128 a whole note has 512 ticks, so a step of 1/16 gives 32,
// while 1/3 leaves a remainder of 2 and is refused.
void Builder::resolvePatterns() {
  for (PatternDef& p : ast_.patterns) {
    if (p.step.den == 0) {
      p.stepTicks = p.step.num;
    } else {
      const uint64_t whole = 4ull * td_ * p.step.num;
      if (whole % p.step.den != 0) {
        diag_.error(p.step.loc, "step " + std::to_string(p.step.num) + "/" + std::to_string(p.step.den) +
                                    " is not a whole number of ticks at timeDivision " + std::to_string(td_) +
                                    " (a whole note is " + std::to_string(4ull * td_) + " ticks)");
        continue;
      }
      p.stepTicks = whole / p.step.den;
      if (p.stepTicks == 0) p.stepTicks = 1;
    }
    uint64_t steps = 0;
    // An event without a length still takes up one step: an event at step 15, or one at step 12
    // with length 4, makes 16 steps. A written pattern length replaces this count, even when it is
    // shorter.
    for (const EventSpec& e : p.events) steps = std::max(steps, e.pos + std::max<uint64_t>(e.length, 1));
    steps = p.length.value_or(steps);
    // Dividing the limit avoids forming a product that could overflow, and the steps > 0 test
    // keeps the division from dividing by zero.
    if (steps > kMaxTick || (steps > 0 && p.stepTicks > kMaxTick / steps)) {
      diag_.error(p.loc, "pattern " + code(p.name) + " is longer than 4294967295 ticks");
      continue;
    }
    p.lengthTicks = steps * p.stepTicks;
  }
}

// Walks the order rows with a running start tick. All items of a row start together and the next
// pass starts after the longest of them: patterns of 512 and 768 ticks, repeated twice, move start
// on by 1536.
void Builder::placeOrder() {
  uint64_t start = 0;
  size_t mark = 0;
  for (size_t rowIndex = 0; rowIndex < ast_.order.size(); ++rowIndex) {
    const OrderRow& row = ast_.order[rowIndex];
    // mark only moves forward, so the sections must be listed by ascending row. Several may open
    // the same row and then share its start tick.
    for (; mark < ast_.sections.size() && ast_.sections[mark].row == rowIndex; ++mark) {
      result_.sections.push_back({ast_.sections[mark].name, static_cast<uint32_t>(start), 0.0});
    }
    std::vector<PatternDef*> patterns;
    for (const OrderItem& item : row.items) {
      PatternDef* found = nullptr;
      for (PatternDef& p : ast_.patterns) {
        if (p.name == item.pattern) found = &p;
      }
      if (!found) {
        std::vector<std::string> names;
        for (const PatternDef& p : ast_.patterns) names.push_back(p.name);
        diag_.error(item.loc, "no pattern named " + code(item.pattern) + hint(nearestName(item.pattern, names)));
      }
      // A null is kept for an unknown name so that patterns stays parallel to row.items. The
      // placing loop skips it, and the remaining names are still checked.
      patterns.push_back(found);
    }
    uint64_t rowTicks = 0;
    for (PatternDef* p : patterns) {
      if (p) rowTicks = std::max(rowTicks, p->lengthTicks);
    }
    for (uint64_t r = 0; r < row.repeat; ++r) {
      for (size_t i = 0; i < row.items.size(); ++i) {
        if (!patterns[i]) continue;
        patterns[i]->used = true;
        // place() returns nothing, so a rise in the error count is the sign to stop; otherwise
        // each further repeat could report the same problem again.
        const int before = diag_.errors();
        place(*patterns[i], row.items[i].channel, start);
        if (diag_.errors() > before) return;
      }
      start += rowTicks;
      if (start > kMaxTick) {
        diag_.error(row.loc, "the order list runs past tick 4294967295");
        return;
      }
    }
  }
  for (; mark < ast_.sections.size(); ++mark) {
    diag_.error(ast_.sections[mark].loc, "section " + code(ast_.sections[mark].name) + " starts no order row");
  }
  // Counts the empty steps at the end of a row too, so it can lie beyond the last event;
  // songLength() takes the later of the two.
  orderEnd_ = start;
}

// Bounding both factors first keeps the sum within 64 bits: two values of at most 4294967295 have
// a product below 2^64, with room left for a start within the same limit. Callers must pass such a
// start. On failure tick is left unchanged.
bool Builder::tickOf(uint64_t start, uint64_t steps, uint64_t stepTicks, Loc loc, uint64_t& tick) {
  if (steps > kMaxTick || stepTicks > kMaxTick || start + steps * stepTicks > kMaxTick) {
    diag_.error(loc, "this event lies beyond tick 4294967295");
    return false;
  }
  tick = start + steps * stepTicks;
  return true;
}

void Builder::place(const PatternDef& p, int channel, uint64_t start) {
  PlacedChannel& ch = channels_[channel];
  placedCount_ += p.events.size();
  // The count runs over the whole order list and is tested before anything is pushed, so a pattern
  // of 4096 events is stopped at its 4097th placement. A note counts once even when it also places
  // a note-off.
  if (placedCount_ > kMaxPlacedEvents) {
    diag_.error(p.loc, "the order list places more than " + std::to_string(kMaxPlacedEvents) +
                           " events; no song image could hold them");
    return;
  }
  for (const EventSpec& e : p.events) {
    uint64_t tick = 0;
    if (!tickOf(start, e.pos, p.stepTicks, e.loc, tick)) return;
    const uint8_t a = static_cast<uint8_t>(e.a), b = static_cast<uint8_t>(e.b);
    switch (e.kind) {
      case EventKind::Note: {
        ch.notes.push_back({tick, 1, a, b, e.loc});
        // The off is measured from the note's own tick and stored with velocity 0. A length of 0
        // places none, which leaves ending the note to another event.
        if (e.length > 0) {
          uint64_t off = 0;
          if (!tickOf(tick, e.length, p.stepTicks, e.loc, off)) return;
          ch.notes.push_back({off, 0, a, 0, e.loc});
        }
        break;
      }
      case EventKind::Program: ch.programs.push_back({tick, 1, a, 0, e.loc}); break;
      // Here a is the controller number, which must be 1 to 7, and b its value.
      case EventKind::Controller: ch.controllers[e.a - 1].push_back({tick, 1, b, 0, e.loc}); break;
      case EventKind::Bend:
        // The bend value is split into seven-bit halves, low half first: 8192 gives 0 and 64.
        ch.bends.push_back({tick, 1, static_cast<uint8_t>(e.a & 127), static_cast<uint8_t>(e.a >> 7), e.loc});
        break;
      // Tempo goes to the song-wide list, so the channel the pattern is placed on plays no part.
      case EventKind::Tempo: addTempo(tick, e); break;
    }
  }
}

// Bank entries run from program 0 to the highest defined program. Shared patches and
// numbers without a patch point at an earlier program's bytes; only a number below
// every stored patch needs a copy, since an entry cannot point forward.
std::vector<PatchDesc> Builder::buildPatches() {
  std::vector<PatchDesc> patches;
  if (const auto raw = ast_.rawBlockAt.find("patchBank"); raw != ast_.rawBlockAt.end()) {
    // The bank's own bytes: the player's loader checks the programs the song selects.
    if (!ast_.patches.empty()) {
      diag_.error(ast_.patches.front().loc, "the patch bank is given as bytes at " + diag_.where(raw->second) +
                                                 "; a song gives either patches or the bank's bytes");
    }
    return {};
  }
  int top = -1;
  for (const PatchDef& p : ast_.patches) {
    top = std::max(top, p.program);
    defined_.insert(p.program);
  }
  if (top < 0) {
    diag_.error(Loc{0, 0}, "the song defines no patch; it needs at least one (every channel starts on program 0)");
    return patches;
  }
  std::vector<const PatchDef*> byProgram(top + 1, nullptr);
  for (const PatchDef& p : ast_.patches) byProgram[p.program] = &p;
  patches.resize(top + 1);
  std::vector<bool> stored(top + 1, false);
  for (int prog = 0; prog <= top; ++prog) {
    const PatchDef* def = byProgram[prog];
    if (!def) continue;
    if (def->sameAs < 0) {
      patches[prog] = def->desc;
      stored[prog] = true;
      continue;
    }
    const PatchDef* target = def->sameAs <= top ? byProgram[def->sameAs] : nullptr;
    // Sharing goes one step only: the target must hold a patch of its own, which rules out chains,
    // cycles and a program sharing itself.
    if (!target || target->sameAs >= 0) {
      diag_.error(def->loc, "program " + std::to_string(def->sameAs) +
                                (target ? " shares a patch itself; name the program that defines the patch"
                                        : " has no patch to share"));
      continue;
    }
    // Program 5 sharing 2 becomes a reference, while program 2 sharing 5 has to take a copy.
    if (def->sameAs < prog) {
      patches[prog].sameAs = def->sameAs;
    } else {
      patches[prog] = target->desc;
      stored[prog] = true;
    }
  }
  int firstStored = -1;
  for (int prog = 0; prog <= top && firstStored < 0; ++prog) {
    if (stored[prog]) firstStored = prog;
  }
  if (firstStored < 0) return patches;  // an error was reported above
  for (int prog = 0; prog <= top; ++prog) {
    if (byProgram[prog]) continue;
    // With only 3 and 7 defined, programs 0 to 2 get copies of patch 3, and 4 to 6 point at it.
    // These fillers are not added to defined_, so checkChannels() still reports a channel that
    // selects one.
    if (prog < firstStored) {
      patches[prog] = patches[firstStored];
    } else {
      patches[prog] = PatchDesc{};
      patches[prog].sameAs = firstStored;
    }
  }
  return patches;
}

std::vector<std::string> Builder::buildTexts() {
  if (const auto raw = ast_.rawBlockAt.find("speechBlock"); raw != ast_.rawBlockAt.end() && !ast_.texts.empty()) {
    diag_.error(ast_.texts.front().loc, "the speech block is given as bytes at " + diag_.where(raw->second) +
                                            "; a song gives either speech texts or the block's bytes");
    return {};
  }
  // The globals conflict is checked here along with the texts, because build() tests for errors
  // right after this call.
  if (const auto raw = ast_.rawBlockAt.find("globals"); raw != ast_.rawBlockAt.end() && !ast_.globalsSetAt.empty()) {
    diag_.error(ast_.globalsSetAt.begin()->second, "the globals are given as bytes at " + diag_.where(raw->second) +
                                                       "; a song gives either global settings or the block's bytes");
    return {};
  }
  std::vector<TextDef> texts = ast_.texts;
  // Texts may be written in any order. Once sorted, each index must equal its position, which
  // catches gaps and duplicates alike: 0, 1, 1 fails at position 2.
  std::sort(texts.begin(), texts.end(), [](const TextDef& x, const TextDef& y) { return x.index < y.index; });
  std::vector<std::string> out;
  // Adds up the block's size: 4 bytes for the count, then for each text a 4-byte offset, its
  // characters and one more byte. Texts of 5 and 3 characters need 4 + 10 + 8 = 22 bytes.
  size_t size = 4;
  for (size_t i = 0; i < texts.size(); ++i) {
    if (texts[i].index != static_cast<int>(i)) {
      diag_.error(texts[i].loc, "speech texts are numbered 0, 1, 2, ... without gaps; text " + std::to_string(i) +
                                    " is missing");
      return out;
    }
    size += 4 + texts[i].text.size() + 1;
    if (size >= kSpeechBlockLimit) {
      diag_.error(texts[i].loc, "the speech texts need " + std::to_string(size) +
                                    " bytes up to here; the player takes at most " + std::to_string(kSpeechBlockLimit - 1));
      return out;
    }
    out.push_back(texts[i].text);
  }
  return out;
}

}  // namespace songtext
