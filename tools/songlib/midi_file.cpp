#include "tools/songlib/midi_file.h"

#include <algorithm>
#include <cstdio>

using namespace orl;

namespace {

constexpr uint64_t kMaxTick = 0xFFFFFFFF;
constexpr uint32_t kHeaderId = 0x4D546864;  // "MThd"
constexpr uint32_t kTrackId = 0x4D54726B;   // "MTrk"

// An event or chunk that runs past the end of the bytes it may use.
struct CutShort : SongError {
  using SongError::SongError;
};

class Reader {
 public:
  Reader(const std::vector<uint8_t>& bytes, size_t begin, size_t end) : bytes_(bytes), pos_(begin), end_(end) {}

  bool atEnd() const { return pos_ >= end_; }
  size_t offset() const { return pos_; }
  uint8_t peek() const {
    need(1);
    return bytes_[pos_];
  }
  uint8_t byte() {
    need(1);
    return bytes_[pos_++];
  }
  uint32_t be(int count) {
    uint32_t v = 0;
    for (int i = 0; i < count; ++i) v = v << 8 | byte();
    return v;
  }
  // Variable-length quantity: at most four bytes, seven bits each.
  uint32_t vlq() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      const uint8_t b = byte();
      v = v << 7 | (b & 0x7F);
      if (!(b & 0x80)) return v;
    }
    fail("a variable-length number runs over four bytes");
  }
  const uint8_t* bytesAt(size_t offset) const { return bytes_.data() + offset; }
  void skip(uint32_t count) {
    need(count);
    pos_ += count;
  }
  [[noreturn]] void fail(const std::string& what) const {
    throw SongError("malformed MIDI file at byte " + std::to_string(pos_) + ": " + what);
  }
  uint8_t data() {
    const uint8_t b = byte();
    if (b & 0x80) fail("a data byte has its top bit set");
    return b;
  }

 private:
  void need(size_t count) const {
    if (end_ - pos_ < count) {
      throw CutShort("MIDI file cut short at byte " + std::to_string(pos_) + " (a chunk or event is incomplete)");
    }
  }
  const std::vector<uint8_t>& bytes_;
  size_t pos_;
  size_t end_;
};

struct Ordered {
  uint64_t tick;
  int track;
  size_t order;
};

bool before(const Ordered& x, const Ordered& y) {
  return x.tick != y.tick ? x.tick < y.tick : x.track != y.track ? x.track < y.track : x.order < y.order;
}

struct TimedMeta : Ordered {
  bool tempo;  // else a time signature
  uint32_t value;
  uint8_t sig[3];
};

struct TimedEvent : Ordered {
  MidiEvent event;
};

struct TimedRhythm : Ordered {
  RhythmPart part;
};

// The rhythm-part settings a system exclusive message (its bytes after F0) makes: a GS
// "use for rhythm part" (41 dev 42 12 40 1x 15 vv sum F7; part x is channel x for 1..9,
// 10 for 0, x+1 for A..F; vv 0 melodic, 1 or 2 a drum map), or a GS reset or General
// MIDI system on (channel 10 drums, the others melodic). Empty for any other message.
std::vector<RhythmPart> rhythmSettings(const uint8_t* m, size_t n, uint64_t tick) {
  std::vector<RhythmPart> out;
  const bool gmOn = n >= 4 && m[0] == 0x7E && m[2] == 0x09 && (m[3] == 0x01 || m[3] == 0x03);
  const bool gs = n >= 9 && m[0] == 0x41 && m[2] == 0x42 && m[3] == 0x12;
  const bool gsReset = gs && m[4] == 0x40 && m[5] == 0x00 && m[6] == 0x7F && m[7] == 0x00;
  if (gmOn || gsReset) {
    for (uint8_t ch = 0; ch < 16; ++ch) out.push_back({tick, ch, ch == 9});
  } else if (gs && m[4] == 0x40 && (m[5] & 0xF0) == 0x10 && m[6] == 0x15 && m[7] <= 2) {
    const int part = m[5] & 0x0F;
    const uint8_t channel = static_cast<uint8_t>(part == 0 ? 9 : part <= 9 ? part - 1 : part);
    out.push_back({tick, channel, m[7] != 0});
  }
  return out;
}

const char* metaName(uint8_t type) {
  switch (type) {
    case 0x00: return "sequence number";
    case 0x01: return "text";
    case 0x02: return "copyright";
    case 0x03: return "track name";
    case 0x04: return "instrument name";
    case 0x05: return "lyric";
    case 0x06: return "marker";
    case 0x07: return "cue point";
    case 0x20: return "channel prefix";
    case 0x21: return "port";
    case 0x54: return "SMPTE offset";
    case 0x59: return "key signature";
    case 0x7F: return "sequencer-specific";
    default: return "unknown";
  }
}

// Reads one MTrk body into `events` and `metas`, its ticks counted from `start`; returns
// the track's last tick. Running status that a meta event or system exclusive message
// has cancelled is taken up again when a data byte follows, as players do, and counted in
// `resumed`.
uint64_t readTrack(Reader& r, int track, uint64_t start, size_t& order, std::vector<TimedEvent>& events,
                   std::vector<TimedMeta>& metas, std::vector<TimedRhythm>& rhythm,
                   std::map<std::string, uint64_t>& dropped, uint64_t& resumed) {
  uint64_t tick = start;
  uint8_t running = 0;
  uint8_t cancelled = 0;  // the running status a meta or system exclusive message cancelled
  while (!r.atEnd()) {
    tick += r.vlq();
    if (tick > kMaxTick) r.fail("an event lies beyond tick 4294967295");
    uint8_t status = r.peek();
    if (status & 0x80) {
      r.byte();
    } else if (running) {
      status = running;
    } else if (cancelled) {
      status = running = cancelled;
      ++resumed;
    } else {
      r.fail("a data byte where a status byte was expected (no running status)");
    }
    if (status == 0xFF) {
      if (running) cancelled = running;
      running = 0;
      const uint8_t type = r.byte();
      const uint32_t len = r.vlq();
      if (type == 0x2F) {
        r.skip(len);
        return tick;
      }
      if (type == 0x51 && len == 3) {
        metas.push_back({{tick, track, order++}, true, r.be(3), {}});
      } else if (type == 0x58 && len == 4) {
        const uint8_t nn = r.byte(), dd = r.byte();
        r.byte();  // MIDI clocks per metronome click: a song has no metronome
        const uint8_t bb = r.byte();
        const uint32_t den = dd < 8 ? 1u << dd : 255;
        metas.push_back({{tick, track, order++}, false, 0, {nn, static_cast<uint8_t>(std::min<uint32_t>(den, 255)), bb}});
      } else {
        r.skip(len);
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02X", type);
        ++dropped[std::string("meta event ") + hex + " (" + metaName(type) + ")"];
      }
      continue;
    }
    if (status == 0xF0 || status == 0xF7) {
      if (running) cancelled = running;
      running = 0;
      const uint32_t len = r.vlq();
      const size_t at = r.offset();
      r.skip(len);
      const std::vector<RhythmPart> parts =
          status == 0xF0 ? rhythmSettings(r.bytesAt(at), len, tick) : std::vector<RhythmPart>{};
      for (const RhythmPart& p : parts) rhythm.push_back({{tick, track, order++}, p});
      if (parts.empty()) ++dropped["system exclusive"];
      continue;
    }
    if (status >= 0xF0) r.fail("system message where a track event was expected");
    running = status;
    MidiEvent e{tick, status, r.data(), 0};
    const uint8_t kind = status & 0xF0;
    if (kind != 0xC0 && kind != 0xD0) e.data2 = r.data();
    events.push_back({{tick, track, order++}, e});
  }
  return tick;
}

}  // namespace

MidiFile readMidiFile(const std::vector<uint8_t>& bytes) {
  Reader header(bytes, 0, bytes.size());
  if (bytes.size() < 4 || header.be(4) != kHeaderId) throw SongError("not a Standard MIDI File (no MThd header)");
  const uint32_t headerLength = header.be(4);
  if (headerLength < 6) header.fail("the header chunk is shorter than 6 bytes");
  MidiFile file;
  file.format = header.be(2);
  const uint32_t trackCount = header.be(2);
  file.division = header.be(2);
  header.skip(headerLength - 6);
  if (file.format > 2) {
    throw SongError("MIDI format " + std::to_string(file.format) + " is not supported (only formats 0, 1 and 2)");
  }
  if (file.division & 0x8000) {
    throw SongError("SMPTE time division is not supported: the file must count ticks per quarter note");
  }
  if (file.division == 0) throw SongError("the file's time division is 0 ticks per quarter note");

  std::vector<TimedEvent> events;
  std::vector<TimedMeta> metas;
  std::vector<TimedRhythm> rhythm;
  size_t order = 0;
  int track = 0;
  uint64_t start = 0;    // format 2: each track starts where the one before ended
  uint64_t resumed = 0;  // data bytes read with the running status a meta event cancelled
  while (!header.atEnd()) {
    if (bytes.size() - header.offset() < 8) header.fail("trailing bytes after the last chunk");
    const uint32_t type = header.be(4);
    uint32_t length = header.be(4);
    const size_t begin = header.offset();
    const bool clipped = length > bytes.size() - begin;
    if (clipped) {
      // The chunk announces more than the file holds: what is there is read.
      if (type == kTrackId) {
        file.warnings.push_back("track " + std::to_string(track + 1) + " announces " + std::to_string(length) +
                                " bytes, the file holds " + std::to_string(bytes.size() - begin) +
                                ": the track is read to the end of the file");
      }
      length = static_cast<uint32_t>(bytes.size() - begin);
    }
    header.skip(length);
    if (type != kTrackId) continue;  // chunks other than MTrk are skipped, as the format allows
    Reader r(bytes, begin, begin + length);
    try {
      const uint64_t end = readTrack(r, track, start, order, events, metas, rhythm, file.dropped, resumed);
      if (file.format == 2) start = end;
    } catch (const CutShort&) {
      if (!clipped) throw;
      file.warnings.push_back("track " + std::to_string(track + 1) + " ends inside an event where the file ends: "
                              "its events up to there are read");
    }
    ++track;
  }
  if (track == 0) throw SongError("the file holds no track (no MTrk chunk)");
  if (static_cast<uint32_t>(track) != trackCount) {
    file.warnings.push_back("the header announces " + std::to_string(trackCount) + " tracks, the file holds " +
                            std::to_string(track));
  }
  if (file.format == 2 && track > 1) {
    file.warnings.push_back("format 2 holds independent patterns: its " + std::to_string(track) +
                            " tracks play one after another");
  }
  if (resumed > 0) {
    file.warnings.push_back(std::to_string(resumed) + (resumed == 1 ? " event continues" : " events continue") +
                            " the running status of a channel message from before a meta event or system exclusive "
                            "message (read as that status)");
  }

  std::stable_sort(events.begin(), events.end(), before);
  file.events.reserve(events.size());
  for (const TimedEvent& e : events) file.events.push_back(e.event);
  std::stable_sort(rhythm.begin(), rhythm.end(), before);
  for (const TimedRhythm& p : rhythm) file.rhythmParts.push_back(p.part);

  // Tempo entries carry the time signature in force; a signature change on its own
  // repeats the tempo in force, and two entries of one tick merge into one.
  std::stable_sort(metas.begin(), metas.end(), before);
  TempoEvent current{0, 500000};
  for (const TimedMeta& m : metas) {
    if (m.tempo) {
      if (m.value == 0) {
        ++file.dropped["tempo of 0 microseconds per quarter"];
        continue;
      }
      current.microsecondsPerQuarter = m.value;
    } else {
      current.timeSigNumerator = m.sig[0];
      current.timeSigDenominator = m.sig[1];
      current.thirtySecondsPerQuarter = m.sig[2];
    }
    current.tick = static_cast<uint32_t>(m.tick);
    if (!file.tempo.empty() && file.tempo.back().tick == current.tick) {
      file.tempo.back() = current;
    } else {
      file.tempo.push_back(current);
    }
  }
  return file;
}
