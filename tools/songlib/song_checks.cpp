// The checks of a placed song against what the image format and the player can hold.
#include <algorithm>

#include "player/song_format.h"
#include "tools/songlib/song_builder.h"
#include "tools/songlib/song_lexer.h"

using namespace orl;

namespace songtext {

// The index is the kind that checkChannels() hands to consider(), so the order of names and the
// numbers there must change together.
const char* Builder::listKind(int list) {
  static const char* names[] = {"program change", "pitch bend", "controller event"};
  return names[list];
}

// Finds channels that carry events but no notes, and programs in use without a patch. It needs
// sorted lists, since front() stands for the earliest event, and the defined_ set from
// buildPatches().
void Builder::checkChannels() {
  // A bank given as bytes is checked by the player's loader.
  const bool rawBank = ast_.rawBlocks.count("patchBank") != 0;
  // Shared by all channels, so a missing program is reported once, at the first use met in channel
  // order.
  std::set<int> reported;
  for (int c = 0; c < 16; ++c) {
    const PlacedChannel& ch = channels_[c];
    if (ch.notes.empty()) {
      const Placed* first = nullptr;
      int kind = 0;
      auto consider = [&](const std::vector<Placed>& list, int k) {
        // The strict comparison keeps the list seen first when ticks are equal: programs, then
        // bends, then controllers.
        if (!list.empty() && (!first || list.front().tick < first->tick)) {
          first = &list.front();
          kind = k;
        }
      };
      consider(ch.programs, 0);
      consider(ch.bends, 1);
      for (const auto& list : ch.controllers) consider(list, 2);
      if (first) {
        diag_.error(first->loc, "channel " + std::to_string(c + 1) + " has a " + listKind(kind) +
                                    " but no notes; a channel without notes can carry no events at all");
      }
      continue;
    }
    for (const Placed& p : ch.programs) {
      if (!rawBank && !defined_.count(p.a) && reported.insert(p.a).second) {
        diag_.error(p.loc, "program " + std::to_string(p.a) + " has no patch: define `patch " +
                               std::to_string(p.a) + "`");
      }
    }
    const Placed* firstOn = nullptr;
    for (const Placed& n : ch.notes) {
      // b is the velocity; an entry with 0 is a note-off and needs no patch.
      if (n.b != 0) {
        firstOn = &n;
        break;
      }
    }
    // A program change at the same tick as the first note is in time. Only a later one, or none,
    // leaves that note on program 0.
    if (!rawBank && firstOn && (ch.programs.empty() || ch.programs.front().tick > firstOn->tick) && !defined_.count(0) &&
        reported.insert(0).second) {
      diag_.error(firstOn->loc, "channel " + std::to_string(c + 1) +
                                    " plays a note before any program change, so it uses program 0, which has no "
                                    "patch: define `patch 0` or give the channel a program at or before this note");
    }
  }
}

// previous starts at 0, so the first event's distance from the song's start is limited too: a lone
// note at tick 20000000 fails, but passes with another at 10000000. The list must be sorted, or
// the unsigned difference would wrap.
void Builder::checkList(const std::vector<Placed>& list, const std::string& what) {
  uint64_t previous = 0;
  for (const Placed& p : list) {
    if (p.tick - previous > kMaxDelta) {
      diag_.error(p.loc, what + " at tick " + std::to_string(p.tick) + " lies " + std::to_string(p.tick - previous) +
                             " ticks after the previous one of its list; the gap may be at most 16777215 ticks "
                             "(add an event in between, e.g. a repeated controller value)");
      return;
    }
    previous = p.tick;
  }
}

// Each list is stored with deltas of its own, so gaps are measured list by list: dense notes do
// not help a controller whose values lie far apart.
void Builder::checkDeltas() {
  uint64_t previous = 0;
  for (const PlacedTempo& t : tempo_) {
    if (t.tick - previous > kMaxDelta) {
      diag_.error(t.loc, "tempo entry at tick " + std::to_string(t.tick) +
                             " lies more than 16777215 ticks after the previous one");
      break;
    }
    previous = t.tick;
  }
  for (int c = 0; c < 16; ++c) {
    const PlacedChannel& ch = channels_[c];
    const std::string name = "channel " + std::to_string(c + 1) + ": ";
    checkList(ch.notes, name + "note");
    checkList(ch.programs, name + "program change");
    checkList(ch.bends, name + "pitch bend");
    for (int k = 0; k < 7; ++k) checkList(ch.controllers[k], name + "controller " + std::to_string(k + 1));
  }
}

uint64_t Builder::lastEventTick() const {
  uint64_t last = 0;
  auto see = [&](const std::vector<Placed>& list) {
    if (!list.empty()) last = std::max(last, list.back().tick);
  };
  for (const PlacedChannel& ch : channels_) {
    see(ch.notes);
    see(ch.programs);
    see(ch.bends);
    for (const auto& list : ch.controllers) see(list);
  }
  if (!tempo_.empty()) last = std::max(last, tempo_.back().tick);
  return last;
}

// Without a written length the song runs to its last event or the order list's end, whichever is
// later. A written length is returned as it stands, with only a warning when it cuts events off.
uint64_t Builder::songLength() {
  const uint64_t last = lastEventTick();
  if (!ast_.length) return std::max(last, orderEnd_);
  if (*ast_.length < last) {
    diag_.warn(ast_.lengthLoc, "events after tick " + std::to_string(*ast_.length) +
                                   " (up to tick " + std::to_string(last) + ") are never played");
  }
  return *ast_.length;
}

// A written `length` beyond the last event gets a tempo entry at that tick, repeating
// the tempo in force, so the song lasts as long as written (more entries on the way
// where the gap exceeds a delta). They change nothing audible: the tempo stays, and
// their streams hold only the end byte.
void Builder::markWrittenEnd(uint64_t length) {
  if (!ast_.length) return;
  const uint64_t last = lastEventTick();
  if (length <= last) return;
  PlacedTempo mark;
  mark.loc = ast_.lengthLoc;
  // The count starts from the last tempo entry, not the last event, because the gap limit applies
  // within the tempo list. length lies beyond every event here, so appending keeps that list
  // sorted.
  if (!tempo_.empty()) {
    mark.tempo = tempo_.back().tempo;
    mark.tick = tempo_.back().tick;
  } else {
    mark.tempo.microsecondsPerQuarter = kDefaultTempo;
  }
  // With no tempo entry and a length of 40000000, this adds entries at 16777215, 33554430 and
  // 40000000.
  while (mark.tick < length) {
    mark.tick = std::min(length, mark.tick + kMaxDelta);
    tempo_.push_back(mark);
  }
}

// Merges the notes of all channels, note-offs included, and counts each run of equal ticks. The
// per-channel bytes are reckoned for all 16 channels even if some are silent, so the size is an
// upper bound.
void Builder::checkStreams() {
  struct Hit {
    uint64_t tick;
    Loc loc;
  };
  std::vector<Hit> hits;
  for (const PlacedChannel& ch : channels_) {
    for (const Placed& p : ch.notes) hits.push_back({p.tick, p.loc});
  }
  std::stable_sort(hits.begin(), hits.end(), [](const Hit& x, const Hit& y) { return x.tick < y.tick; });
  for (size_t i = 0; i < hits.size();) {
    size_t j = i;
    for (; j < hits.size() && hits[j].tick == hits[i].tick; ++j) {
      const uint64_t notes = j - i + 1;
      // Tested note by note, so the error points at the first note that no longer fits.
      const uint64_t bytes = kStreamBytesPerChannel * 16 + 2 * notes + 1;
      if (bytes > kEventBufferBytes) {
        diag_.error(hits[j].loc, "too many notes at tick " + std::to_string(hits[i].tick) + ": " +
                                     std::to_string(notes) + " notes could need " + std::to_string(bytes) +
                                     " bytes in one event stream, more than " + std::to_string(kEventBufferBytes) +
                                     " (" + std::to_string(kStreamBytesPerChannel) + " per channel, 2 per note, "
                                     "1 to end), so a tick holds at most " + std::to_string(kMaxNotesPerTick) +
                                     " notes; spread them over more ticks");
        return;
      }
    }
    i = j;
  }
}

// The sequencer turns each gap between event ticks into a 32-bit sample count.
void Builder::checkSampleGaps(uint64_t length) {
  struct Point {
    uint64_t tick;
    Loc loc;
  };
  // An event of any kind ends a gap, including the tempo entries that markWrittenEnd() added.
  std::vector<Point> points;
  for (const PlacedTempo& t : tempo_) points.push_back({t.tick, t.loc});
  for (const PlacedChannel& ch : channels_) {
    for (const Placed& p : ch.notes) points.push_back({p.tick, p.loc});
    for (const Placed& p : ch.programs) points.push_back({p.tick, p.loc});
    for (const Placed& p : ch.bends) points.push_back({p.tick, p.loc});
    for (const auto& list : ch.controllers) {
      for (const Placed& p : list) points.push_back({p.tick, p.loc});
    }
  }
  std::stable_sort(points.begin(), points.end(), [](const Point& x, const Point& y) { return x.tick < y.tick; });
  uint64_t now = 0;
  uint64_t tempo = kDefaultTempo;
  size_t nextTempo = 0;
  const uint64_t denominator = static_cast<uint64_t>(td_) * kTempoUnitsPerTick;
  for (const Point& p : points) {
    // Events past the song's length are not played, so their gaps do not matter; the points are
    // sorted, so the loop can end here.
    if (p.tick > length) break;
    // Takes up the tempo in force where the gap begins; of several entries at one tick the last
    // wins. An entry at p.tick itself applies only from the next gap on.
    while (nextTempo < tempo_.size() && tempo_[nextTempo].tick <= now) {
      tempo = tempo_[nextTempo++].tempo.microsecondsPerQuarter;
    }
    // Multiplies before dividing so that the fraction is lost only once. Points that share a tick
    // give 0.
    const uint64_t samples = (p.tick - now) * (441 * tempo) / denominator;
    if (samples > 0xFFFFFFFFull) {
      diag_.error(p.loc, "the " + std::to_string(p.tick - now) + " ticks from tick " + std::to_string(now) +
                             " to this event last more than 4294967295 samples at this tempo; add an event in between");
      return;
    }
    now = p.tick;
  }
}

}  // namespace songtext
