#include "tools/songlib/midi_import.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>

namespace {

constexpr uint64_t kMaxTick = 0xFFFFFFFF;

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
      throw SongError("MIDI file cut short at byte " + std::to_string(pos_) + " (a chunk or event is incomplete)");
    }
  }
  const std::vector<uint8_t>& bytes_;
  size_t pos_;
  size_t end_;
};

struct Timed {
  uint64_t tick;
  int track;
  size_t order;
  int kind;  // 0 tempo, 1 time signature
  uint32_t value;
  uint8_t sig[3];
};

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

}  // namespace

Song importMidi(const std::vector<uint8_t>& bytes, std::vector<std::string>& warnings) {
  Reader header(bytes, 0, bytes.size());
  if (bytes.size() < 4 || header.be(4) != 0x4D546864) throw SongError("not a Standard MIDI File (no MThd header)");
  const uint32_t headerLength = header.be(4);
  if (headerLength < 6) header.fail("the header chunk is shorter than 6 bytes");
  const uint32_t format = header.be(2);
  const uint32_t trackCount = header.be(2);
  const uint32_t division = header.be(2);
  header.skip(headerLength - 6);
  if (format > 1) throw SongError("MIDI format " + std::to_string(format) + " is not supported (only formats 0 and 1)");
  if (division & 0x8000) throw SongError("SMPTE time division is not supported: the file must count ticks per quarter note");
  if (division == 0) throw SongError("the file's time division is 0 ticks per quarter note");

  Song song;
  song.timeDivision = division;
  std::map<std::string, uint64_t> dropped;
  std::vector<Timed> meta;
  // Channel events keep file order within a tick: tracks in file order, events in track order.
  struct ChannelEvent {
    uint64_t tick;
    int track;
    size_t order;
    int channel;
    int kind;  // 0 note, 1 program, 2 bend, 3..9 controller 1..7
    uint8_t a, b;
  };
  std::vector<ChannelEvent> events;
  size_t order = 0;

  int track = 0;
  while (!header.atEnd()) {
    if (bytes.size() - header.offset() < 8) header.fail("trailing bytes after the last chunk");
    const uint32_t type = header.be(4);
    const uint32_t length = header.be(4);
    const size_t begin = header.offset();
    header.skip(length);
    if (type != 0x4D54726B) continue;  // chunks other than MTrk are skipped, as the format allows
    Reader r(bytes, begin, begin + length);
    uint64_t tick = 0;
    uint8_t running = 0;
    bool ended = false;
    while (!r.atEnd() && !ended) {
      tick += r.vlq();
      if (tick > kMaxTick) r.fail("an event lies beyond tick 4294967295");
      uint8_t status = r.peek();
      if (status & 0x80) {
        r.byte();
      } else if (running) {
        status = running;
      } else {
        r.fail("a data byte where a status byte was expected (no running status)");
      }
      if (status == 0xFF) {
        running = 0;
        const uint8_t metaType = r.byte();
        const uint32_t len = r.vlq();
        if (metaType == 0x2F) {
          r.skip(len);
          ended = true;
        } else if (metaType == 0x51 && len == 3) {
          meta.push_back({tick, track, order++, 0, r.be(3), {}});
        } else if (metaType == 0x58 && len == 4) {
          const uint8_t nn = r.byte(), dd = r.byte();
          r.byte();  // MIDI clocks per metronome click: not stored
          const uint8_t bb = r.byte();
          const uint32_t den = dd < 8 ? 1u << dd : 255;
          meta.push_back({tick, track, order++, 1, 0, {nn, static_cast<uint8_t>(std::min<uint32_t>(den, 255)), bb}});
        } else {
          r.skip(len);
          char hex[8];
          std::snprintf(hex, sizeof hex, "0x%02X", metaType);
          ++dropped[std::string("meta event ") + hex + " (" + metaName(metaType) + ")"];
        }
      } else if (status == 0xF0 || status == 0xF7) {
        running = 0;
        r.skip(r.vlq());
        ++dropped["system exclusive"];
      } else if (status >= 0xF0) {
        r.fail("system message where a track event was expected");
      } else {
        running = status;
        const int channel = status & 0x0F;
        switch (status & 0xF0) {
          case 0x80: {
            const uint8_t key = r.data();
            r.data();
            events.push_back({tick, track, order++, channel, 0, key, 0});
            break;
          }
          case 0x90: {
            const uint8_t key = r.data(), velocity = r.data();
            events.push_back({tick, track, order++, channel, 0, key, velocity});
            break;
          }
          case 0xA0:
            r.data();
            r.data();
            ++dropped["polyphonic aftertouch"];
            break;
          case 0xB0: {
            const uint8_t number = r.data(), value = r.data();
            if (number >= 1 && number <= 7) {
              events.push_back({tick, track, order++, channel, 2 + number, value, 0});
            } else {
              ++dropped["controller " + std::to_string(number)];
            }
            break;
          }
          case 0xC0: events.push_back({tick, track, order++, channel, 1, r.data(), 0}); break;
          case 0xD0:
            r.data();
            ++dropped["channel aftertouch"];
            break;
          case 0xE0: {
            const uint8_t lsb = r.data(), msb = r.data();
            events.push_back({tick, track, order++, channel, 2, lsb, msb});
            break;
          }
        }
      }
    }
    ++track;
  }
  if (track == 0) throw SongError("the file holds no track (no MTrk chunk)");
  if (static_cast<uint32_t>(track) != trackCount) {
    warnings.push_back("the header announces " + std::to_string(trackCount) + " tracks, the file holds " +
                       std::to_string(track));
  }

  std::stable_sort(events.begin(), events.end(), [](const ChannelEvent& x, const ChannelEvent& y) {
    return x.tick != y.tick ? x.tick < y.tick : x.track != y.track ? x.track < y.track : x.order < y.order;
  });
  std::array<bool, 16> hasNotes{};
  for (const ChannelEvent& e : events) hasNotes[e.channel] = hasNotes[e.channel] || e.kind == 0;
  std::array<uint64_t, 16> orphaned{};
  for (const ChannelEvent& e : events) {
    if (!hasNotes[e.channel]) {
      ++orphaned[e.channel];
      continue;
    }
    ChannelEvents& ch = song.channels[e.channel];
    const uint32_t tick = static_cast<uint32_t>(e.tick);
    if (e.kind == 0) {
      ch.notes.push_back({tick, e.a, e.b});
    } else if (e.kind == 1) {
      ch.programs.push_back({tick, e.a});
    } else if (e.kind == 2) {
      ch.bends.push_back({tick, e.a, e.b});
    } else {
      ch.controllers[e.kind - 3].push_back({tick, e.a});
    }
  }
  for (int c = 0; c < 16; ++c) {
    if (orphaned[c]) {
      warnings.push_back("dropped " + std::to_string(orphaned[c]) + " program, controller or bend event" +
                         (orphaned[c] == 1 ? "" : "s") + " of channel " + std::to_string(c + 1) +
                         ", which plays no notes (a channel without notes carries no events)");
    }
  }

  // Tempo entries carry the time signature in force; a signature change on its own
  // repeats the tempo in force, and two entries of one tick merge into one.
  std::stable_sort(meta.begin(), meta.end(), [](const Timed& x, const Timed& y) {
    return x.tick != y.tick ? x.tick < y.tick : x.track != y.track ? x.track < y.track : x.order < y.order;
  });
  TempoEvent current{0, 500000};
  for (const Timed& m : meta) {
    if (m.kind == 0) {
      if (m.value == 0) {
        ++dropped["tempo of 0 microseconds per quarter"];
        continue;
      }
      current.microsecondsPerQuarter = m.value;
    } else {
      current.timeSigNumerator = m.sig[0];
      current.timeSigDenominator = m.sig[1];
      current.thirtySecondsPerQuarter = m.sig[2];
    }
    current.tick = static_cast<uint32_t>(m.tick);
    if (!song.tempo.empty() && song.tempo.back().tick == current.tick) {
      song.tempo.back() = current;
    } else {
      song.tempo.push_back(current);
    }
  }

  for (const auto& [what, count] : dropped) {
    warnings.push_back("dropped " + std::to_string(count) + (count == 1 ? " event" : " events") +
                       " a song cannot hold: " + what);
  }
  uint64_t last = 0;
  for (const ChannelEvent& e : events) last = std::max(last, e.tick);
  if (!song.tempo.empty()) last = std::max<uint64_t>(last, song.tempo.back().tick);
  song.lengthTicks = static_cast<uint32_t>(last);
  return song;
}
