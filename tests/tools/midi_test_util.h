// Helpers for the MIDI import tests: Standard MIDI Files written byte by byte, and
// checks on import warnings.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace miditest {

using Bytes = std::vector<uint8_t>;

// Builds one MTrk chunk from (delta, raw event bytes) pairs; adds the end-of-track meta.
class Track {
 public:
  // The delta counts ticks from the previous event, not from the track's start. Event bytes go in
  // unchecked, so a test can leave out the status byte to use running status.
  Track& at(uint32_t delta, Bytes event) {
    putVlq(delta);
    body_.insert(body_.end(), event.begin(), event.end());
    return *this;
  }
  Bytes chunk(bool endOfTrack = true) const {
    // Works on a copy, so the track can still grow or be written again; the end meta must be in
    // before the size is taken.
    Bytes body = body_;
    if (endOfTrack) body.insert(body.end(), {0x00, 0xFF, 0x2F, 0x00});
    Bytes out = {'M', 'T', 'r', 'k'};
    putBe(out, static_cast<uint32_t>(body.size()), 4);
    out.insert(out.end(), body.begin(), body.end());
    return out;
  }
  static void putBe(Bytes& out, uint32_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }

 private:
  void putVlq(uint32_t v) {
    // Seven bits per byte, lowest group last and the only one without the high bit: 480 becomes
    // 0x83 0x60, and 0 still yields one byte.
    Bytes groups = {static_cast<uint8_t>(v & 0x7F)};
    while (v >>= 7) groups.insert(groups.begin(), static_cast<uint8_t>(0x80 | (v & 0x7F)));
    body_.insert(body_.end(), groups.begin(), groups.end());
  }
  Bytes body_;
};

inline Bytes smf(uint16_t format, uint16_t division, const std::vector<Track>& tracks) {
  // The header fills 14 bytes, putting the first track's length at offsets 18 to 21.
  Bytes out = {'M', 'T', 'h', 'd', 0, 0, 0, 6};
  Track::putBe(out, format, 2);
  Track::putBe(out, static_cast<uint32_t>(tracks.size()), 2);
  Track::putBe(out, division, 2);
  for (const Track& t : tracks) {
    const Bytes c = t.chunk();
    out.insert(out.end(), c.begin(), c.end());
  }
  return out;
}

// Only the low 24 bits are stored: 500000 gives 07 A1 20.
inline Bytes tempoMeta(uint32_t us) {
  return {0xFF, 0x51, 0x03, static_cast<uint8_t>(us >> 16), static_cast<uint8_t>(us >> 8), static_cast<uint8_t>(us)};
}

// Matches substrings, so a test may quote part of a warning.
inline bool mentions(const std::vector<std::string>& warnings, const std::string& what) {
  for (const std::string& w : warnings) {
    if (w.find(what) != std::string::npos) return true;
  }
  return false;
}

inline std::string joined(const std::vector<std::string>& warnings) {
  std::string out;
  for (const std::string& w : warnings) out += w + "\n";
  return out;
}

}  // namespace miditest
