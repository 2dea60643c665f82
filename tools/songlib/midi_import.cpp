#include "tools/songlib/midi_import.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <utility>

#include "player/song_format.h"
#include "orlundfey/params.h"
#include "tools/songlib/gm_set.h"
#include "tools/songlib/midi_file.h"
#include "tools/songlib/midi_loudness.h"
#include "tools/songlib/song_text.h"

using namespace orl;

namespace {

constexpr int kDrumChannel = 9;     // MIDI channel 10, the drum channel unless the file says otherwise
constexpr int kSpeechChannel = 15;  // channel 16
constexpr int kSongChannels = 15;   // channels 1..15 take the file's music
constexpr int kFirstDrumProgram = 127 - kDrumGroups + 1;

// Engine controllers (gm_set.h).
enum Cc { kCcMod = 1, kCcBendFine, kCcBendCoarse, kCcPan, kCcReverb, kCcChorus, kCcLoudness };

// The ring-out after the last event, until the output stays below -60 dBFS, is at most this.
constexpr double kMaxRingOutSeconds = 6.0;

// The mix aims at this integrated loudness; the master limiter holds peaks at
// kLimiterThreshold (-3.1 dBFS: room for the rise between samples, which bright noise such
// as a maracas burst pushes past 1.5 dB) whatever gain that takes.
constexpr double kTargetLufs = -15.0;
constexpr double kMaxGainDb = 24.0;
constexpr int kLimiterThreshold = 83;
// The true peak (between samples) an import may reach, with a margin to the -1 dBTP it
// promises for the places the loudness step does not hear; one threshold step in dB.
constexpr double kMaxTruePeakDb = -1.5;
constexpr double kThresholdStepDb = 10.0 / 128 * 6.0206;

std::string plural(uint64_t n, const std::string& one, const std::string& many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The length a note of no length plays for.
constexpr double kShortestNoteSeconds = 0.05;

// `seconds` in ticks at the file's tempo in force at `tick`, at least 1.
uint64_t secondsInTicks(const MidiFile& file, uint64_t tick, double seconds) {
  uint32_t us = 500000;
  for (const TempoEvent& t : file.tempo) {
    if (t.tick > tick) break;
    us = t.microsecondsPerQuarter;
  }
  return std::max<uint64_t>(1, static_cast<uint64_t>(std::ceil(seconds * 1e6 / us * file.division)));
}

// Per MIDI channel: the controllers as the file last set them.
struct SourceState {
  int program = 0;
  int volume = 100;
  int expression = 127;
  int pan = 64;
  int modulation = 0;
  int pressure = 0;  // channel aftertouch: vibrato on top of the modulation wheel
  int reverb = 40;
  int chorus = 0;
  int bend = 8192;
  double bendRange = 2.0;  // semitones either way
  int rpnMsb = 127, rpnLsb = 127;
  bool pedal = false;
  std::array<int, 128> sounding{};  // note-ons not yet turned off, per key
  std::array<int, 128> held{};      // note-offs the pedal is holding back, per key
};

struct SourceStats {
  uint64_t notes = 0;
  double energy = 0;  // sum of (velocity x volume)^2: what "quiet" means when merging
  int firstProgram = 0;
  bool programSeen = false;
};

struct Output {
  std::vector<ChannelEvents>& channels;
  void value(std::vector<ValueEvent>& list, uint64_t tick, int v) {
    const uint32_t t = static_cast<uint32_t>(tick);
    // One value per list and tick: the sequencer plays later ones in later streams, and
    // the last one is what the file means.
    if (!list.empty() && list.back().tick == t) {
      list.back().value = static_cast<uint8_t>(v);
    } else {
      list.push_back({t, static_cast<uint8_t>(v)});
    }
  }
  void program(int ch, uint64_t tick, int p) { value(channels[ch].programs, tick, p); }
  void cc(int ch, int k, uint64_t tick, int v) { value(channels[ch].controllers[k - 1], tick, v); }
  void note(int ch, uint64_t tick, int key, int velocity) {
    channels[ch].notes.push_back({static_cast<uint32_t>(tick), static_cast<uint8_t>(key),
                                       static_cast<uint8_t>(velocity)});
  }
};

// Fine and coarse bend controllers for a bend value and range.
std::pair<int, int> bendControllers(int bend, double range) {
  const double semitones = (bend - 8192) / 8192.0 * range;
  const int coarse = std::clamp(static_cast<int>(std::lround(semitones / kBendCoarseStep)), -64, 63);
  const double rest = semitones - coarse * kBendCoarseStep;
  const int fine = std::clamp(static_cast<int>(std::lround(rest / kBendFineStep)), -64, 63);
  return {kControllerCentre + fine, kControllerCentre + coarse};
}

std::array<uint8_t, 23> mixGlobals(bool dry) {
  std::array<uint8_t, 23> g = defaultGlobals();
  const std::pair<GlobalParam, uint8_t> mix[] = {
      // A hall of a few seconds, kept out of the bass.
      {kGReverbDecay, 58}, {kGReverbDamping, 56}, {kGReverbLowCut, 40}, {kGReverbInputGain, 64},
      // A soft echo for the patches that send to it.
      {kGDelayAmount, 80}, {kGDelayFeedback, 76}, {kGDelayTimeLeft, 71}, {kGDelayTimeRight, 95},
      {kGDelayRate, 30}, {kGDelayDepth, 3},
      // Below 15 Hz out, a gentle top roll-off.
      {kGMasterLowCut, 5}, {kGMasterHighCut, 122},
      // The master limiter: independent peak detection, 3 ms lookahead, full ratio, an
      // attack that settles within the lookahead, so no peak gets past it.
      {kGCompressorMode, 1}, {kGCompressorStereo, 1}, {kGCompressorLookahead, 3}, {kGCompressorThreshold, kLimiterThreshold},
      {kGCompressorRatio, 127}, {kGCompressorAttack, 48}, {kGCompressorRelease, 92}, {kGCompressorOutputGain, 64},
  };
  for (const auto& [i, v] : mix) g[i] = v;
  if (dry) {  // no hall and no echo: what the patches play, levelled and limited
    g[kGReverbInputGain] = 0;
    g[kGDelayAmount] = 64;
  }
  return g;
}

// Sets the master output gain for `db` and lowers the limiter's threshold by as much,
// so the peaks stay where they were.
void setMasterGain(std::array<uint8_t, 23>& globals, double db) {
  const double octaves = std::clamp(db, -kMaxGainDb, kMaxGainDb) / (20 * std::log10(2.0));
  const long gain = std::clamp(64 + std::lround(16 * octaves), 0l, 127l);
  const double applied = (gain - 64) / 16.0;
  const long threshold = std::clamp(kLimiterThreshold - std::lround(applied * 12.8), 0l, 127l);
  globals[kGCompressorOutputGain] = static_cast<uint8_t>(gain);
  globals[kGCompressorThreshold] = static_cast<uint8_t>(threshold);
}

// The sequencer turns each interval between two event ticks into whole samples and
// drops almost all of the remainders, so a file played at its own tempo map runs early,
// the more so the more events it has (half a sample per sixteenth adds up to 54 ms in ten
// minutes). The tempo track is rebuilt here so that the sample at which the sequencer
// reaches each event tick stays within kAlignSamples of the exact time from the file's
// tempo map, at the toolchain's 44100 Hz: where the lost fractions add up past that, one
// interval plays at the tempo that catches up (landing a little late, so the next
// correction comes later) and the interval after it returns to the file's tempo.
// Corrections sit on ticks that already carry events, so they split no interval.
constexpr uint32_t kStartTempo = 500000;  // the sequencer's tempo before any entry
constexpr double kAlignSamples = 0.4e-3 * kToolchainSampleRate;

void alignTempoToSamples(Song& song, const std::vector<TempoEvent>& fileTempo) {
  std::vector<uint32_t> ticks;
  for (const ChannelEvents& ch : song.channels) {
    if (ch.notes.empty()) continue;  // the sequencer skips a channel without notes
    for (const NoteEvent& e : ch.notes) ticks.push_back(e.tick);
    for (const ValueEvent& e : ch.programs) ticks.push_back(e.tick);
    for (const BendEvent& e : ch.bends) ticks.push_back(e.tick);
    for (const auto& list : ch.controllers) {
      for (const ValueEvent& e : list) ticks.push_back(e.tick);
    }
  }
  for (const TempoEvent& t : fileTempo) ticks.push_back(t.tick);
  std::sort(ticks.begin(), ticks.end());
  ticks.erase(std::unique(ticks.begin(), ticks.end()), ticks.end());
  while (!ticks.empty() && ticks.back() > song.lengthTicks) ticks.pop_back();
  if (ticks.empty()) return;

  using Wide = __int128;
  const uint32_t rate = kToolchainSampleRate / 100;
  const uint64_t den = uint64_t{song.timeDivision} * kTempoUnitsPerTick;
  std::vector<TempoEvent> out;
  size_t next = 0;                 // the file's next tempo entry
  TempoEvent file{0, kStartTempo};  // the file's entry in force
  uint32_t played = kStartTempo;    // what the sequencer plays
  uint32_t accumulator = 0;
  Wide exact = 0;   // exact position of the current tick, in samples times den
  Wide actual = 0;  // the sequencer's position, in samples times den
  for (size_t i = 0; i + 1 < ticks.size(); ++i) {
    const uint32_t tick = ticks[i];
    bool fileEntry = false;
    for (; next < fileTempo.size() && fileTempo[next].tick <= tick; ++next) {
      file = fileTempo[next];
      fileEntry = true;
    }
    const uint32_t fileUs = std::clamp<uint32_t>(file.microsecondsPerQuarter, 1, kMaxMicrosecondsPerQuarter);
    const uint64_t delta = ticks[i + 1] - tick;
    const Wide exactNext = exact + Wide{delta} * rate * file.microsecondsPerQuarter;
    auto step = [&](uint32_t us, uint32_t& acc) {
      const uint64_t product = delta * (uint64_t{rate} * us);
      uint64_t q = product / den;
      const uint32_t r = static_cast<uint32_t>(product % den);
      const uint32_t sum = acc + r;
      if (sum < acc) ++q;
      acc = sum;
      return q;
    };
    uint32_t us = fileUs;
    uint32_t acc = accumulator;
    uint64_t q = step(us, acc);
    const double error = static_cast<double>(exactNext - actual - Wide{q} * den) / static_cast<double>(den);
    if (std::fabs(error) > kAlignSamples) {
      // Land behind the exact time by most of the tolerance when running early, since
      // the floors keep pulling the same way.
      const double aim = static_cast<double>(exactNext - actual) / static_cast<double>(den) -
                         (error > 0 ? -0.75 * kAlignSamples : 0.0);
      const double wanted = std::max(aim, 0.0) * static_cast<double>(den) / (static_cast<double>(rate) * delta);
      us = static_cast<uint32_t>(std::clamp(std::llround(wanted), 1ll, static_cast<long long>(kMaxMicrosecondsPerQuarter)));
      acc = accumulator;
      q = step(us, acc);
    }
    if (us != played || fileEntry) {
      TempoEvent e = file;
      e.tick = tick;
      e.microsecondsPerQuarter = us;
      out.push_back(e);
      played = us;
    }
    accumulator = acc;
    actual += Wide{q} * den;
    exact = exactNext;
  }
  // Entries past the last event tick keep what they say (the time signature, the length).
  for (; next < fileTempo.size(); ++next) {
    if (!out.empty() && out.back().tick == fileTempo[next].tick) out.pop_back();
    out.push_back(fileTempo[next]);
    out.back().microsecondsPerQuarter =
        std::clamp<uint32_t>(out.back().microsecondsPerQuarter, 1, kMaxMicrosecondsPerQuarter);
  }
  song.tempo = std::move(out);
}

// When a file has more parts (melodic channels and drum groups) than the song has
// channels, the parts take turns: each part's notes fall into turns, from a note-on to
// kTurnGapSeconds after the last sound (a note-off, or a drum hit) that follows without
// such a pause, and each turn takes a channel that no other part has used for that
// long. A part that moves starts its turn with its program and controllers as the file
// has set them by then. The channels fill greedily in order of turn start, which needs
// no more channels than ever sound at once, so it fails only when more parts than
// channels truly overlap.
constexpr double kTurnGapSeconds = 3.0;

struct Turn {
  uint64_t start, end;
  int part;
  int channel = -1;
};

// The turns of `parts` (their event lists, drum parts' hits without note-offs) laid on
// the channels of `pool`; a part with a `fixed` channel keeps it. False when at some
// moment more parts sound than the pool has channels. `moves` counts turns on a channel
// other than the part's previous one.
bool takeTurns(const std::vector<ChannelEvents>& parts, const std::vector<bool>& drumPart, const std::vector<int>& home,
               const std::vector<int>& fixed, const std::vector<int>& pool, const MidiFile& file,
               std::array<ChannelEvents, 16>& out, uint64_t& moves) {
  std::vector<Turn> turns;
  for (int v = 0; v < static_cast<int>(parts.size()); ++v) {
    std::vector<std::pair<uint64_t, uint64_t>> spans;
    std::array<std::vector<uint64_t>, 128> open;
    size_t tempo = 0;  // the notes come in tick order: the tempo in force moves forward with them
    uint32_t us = 500000;
    for (const NoteEvent& n : parts[v].notes) {
      for (; tempo < file.tempo.size() && file.tempo[tempo].tick <= n.tick; ++tempo) {
        us = file.tempo[tempo].microsecondsPerQuarter;
      }
      const uint64_t gap = static_cast<uint64_t>(std::ceil(kTurnGapSeconds * 1e6 / us * file.division));
      if (n.velocity > 0 && drumPart[v]) {
        spans.push_back({n.tick, n.tick + gap});
      } else if (n.velocity > 0) {
        open[n.key].push_back(n.tick);
      } else if (!open[n.key].empty()) {
        spans.push_back({open[n.key].front(), n.tick + gap});
        open[n.key].erase(open[n.key].begin());
      }
    }
    for (const auto& keyOpen : open) {
      for (uint64_t t : keyOpen) spans.push_back({t, kMaxTick});
    }
    std::sort(spans.begin(), spans.end());
    for (const auto& [a, b] : spans) {
      if (!turns.empty() && turns.back().part == v && a <= turns.back().end) {
        turns.back().end = std::max(turns.back().end, b);
      } else {
        turns.push_back({a, b, v});
      }
    }
  }
  std::stable_sort(turns.begin(), turns.end(), [](const Turn& x, const Turn& y) { return x.start < y.start; });
  std::array<uint64_t, 16> freeFrom{};
  std::array<int, 16> lastPart;
  lastPart.fill(-1);
  std::vector<int> previous(parts.size(), -1);
  moves = 0;
  for (Turn& t : turns) {
    int chosen = fixed[t.part];
    for (int c : pool) {
      if (fixed[t.part] >= 0 || freeFrom[c] > t.start) continue;
      auto rank = [&](int ch) { return lastPart[ch] == t.part ? 0 : ch == home[t.part] ? 1 : lastPart[ch] < 0 ? 2 : 3; };
      if (chosen < 0 || rank(c) < rank(chosen)) chosen = c;
    }
    if (chosen < 0) return false;
    t.channel = chosen;
    freeFrom[chosen] = t.end;
    lastPart[chosen] = t.part;
    if (previous[t.part] >= 0 && previous[t.part] != chosen) ++moves;
    previous[t.part] = chosen;
  }

  // Each turn's events on its channel, in time order per channel.
  std::stable_sort(turns.begin(), turns.end(),
                   [](const Turn& x, const Turn& y) { return x.channel != y.channel ? x.channel < y.channel : x.start < y.start; });
  auto put = [](std::vector<ValueEvent>& list, uint64_t tick, uint8_t v) {
    const uint32_t at = static_cast<uint32_t>(tick);
    if (!list.empty() && list.back().tick == at) {
      list.back().value = v;
    } else {
      list.push_back({at, v});
    }
  };
  // The lists are in tick order: a turn's events are found by bisection, so the work
  // grows with the events, not with events times turns.
  auto after = [](const auto& list, uint64_t tick) {
    return std::upper_bound(list.begin(), list.end(), tick, [](uint64_t t, const auto& e) { return t < e.tick; });
  };
  auto from = [](const auto& list, uint64_t tick) {
    return std::lower_bound(list.begin(), list.end(), tick, [](const auto& e, uint64_t t) { return e.tick < t; });
  };
  // The value in force at the turn's start, then the turn's own events.
  auto copy = [&](const std::vector<ValueEvent>& src, std::vector<ValueEvent>& dst, const Turn& t) {
    auto it = after(src, t.start);
    if (it != src.begin()) put(dst, t.start, std::prev(it)->value);
    for (const auto end = after(src, t.end); it != end; ++it) put(dst, it->tick, it->value);
  };
  for (const Turn& t : turns) {
    const ChannelEvents& src = parts[t.part];
    ChannelEvents& dst = out[t.channel];
    copy(src.programs, dst.programs, t);
    for (size_t k = 0; k < src.controllers.size(); ++k) copy(src.controllers[k], dst.controllers[k], t);
    dst.notes.insert(dst.notes.end(), from(src.notes, t.start), after(src.notes, t.end));
  }
  return true;
}

// The kits a program change on a drum channel chooses (the GS and GM2 kit numbers),
// played by the one set of group patches: each kit moves its groups' notes (pitch, and
// with it length and colour) and adds to the reverb send. Kit numbers not listed play
// the standard kit.
struct Kit {
  int first, last;  // program range of the kit and its variations
  const char* name;
  std::array<int, kDrumGroups> shift;  // semitones per group: kick, snare, hi-hat, tom, cymbal, percussion
  int reverb;                          // added to the reverb send
};
constexpr Kit kKits[] = {
    {0, 7, "standard", {0, 0, 0, 0, 0, 0}, 0},
    {8, 15, "room", {0, 0, 0, -2, 0, 0}, 24},
    {16, 23, "power", {-3, -2, 0, -3, 0, 0}, 16},
    {24, 24, "electronic", {-5, 3, 5, -3, 0, 0}, 0},
    {25, 31, "TR-808", {-7, 4, 7, -5, 5, 0}, 0},
    {32, 39, "jazz", {5, 2, 0, 3, 0, 0}, 8},
    {40, 47, "brush", {3, 7, 0, 2, -2, 0}, 8},
    {48, 55, "orchestra", {-2, 0, 0, -2, 0, 0}, 24},
};

const Kit* kitOf(int program) {
  for (const Kit& k : kKits) {
    if (program >= k.first && program <= k.last) return &k;
  }
  return nullptr;
}

int kitReverb(int program) { return kitOf(program) ? kitOf(program)->reverb : 0; }

// The vibrato controller for the modulation wheel and channel aftertouch: full pressure
// adds half the wheel's depth (half a semitone), as GM players do.
int vibratoValue(int modulation, int pressure) { return std::min(127, modulation + pressure / 2); }

}  // namespace

std::array<uint8_t, 23> gmMixGlobals() { return mixGlobals(false); }

std::pair<int, int> bendControllerValues(int bend, double range) { return bendControllers(bend, range); }

uint8_t loudnessValue(int volume, int expression) {
  const double v = volume / 127.0, e = expression / 127.0;
  return static_cast<uint8_t>(std::clamp(std::lround(127.0 * v * v * e * e), 0l, 127l));
}

uint8_t velocityValue(int velocity) {
  return static_cast<uint8_t>(std::clamp(std::lround(127.0 * std::pow(velocity / 127.0, 1.5)), 1l, 127l));
}

Song importMidiSong(const std::vector<uint8_t>& bytes, std::vector<std::string>& warnings) {
  MidiImport imported = importMidi(bytes, warnings);
  Song song = std::move(imported.song);
  song.patches = patchTable(imported.patches);
  return song;
}

std::vector<PatchDesc> patchTable(const std::map<int, PatchDesc>& patches) {
  std::vector<PatchDesc> table;
  if (patches.empty()) return table;
  const int first = patches.begin()->first;
  table.resize(patches.rbegin()->first + 1);
  for (int prog = 0; prog < static_cast<int>(table.size()); ++prog) {
    const auto it = patches.find(prog);
    if (it != patches.end()) {
      table[prog] = it->second;
    } else if (prog < first) {
      table[prog] = patches.begin()->second;
    } else {
      table[prog].sameAs = first;
    }
  }
  return table;
}

MidiImport importMidi(const std::vector<uint8_t>& bytes, std::vector<std::string>& warnings,
                      const MidiImportOptions& options) {
  MidiFile file = readMidiFile(bytes);
  warnings.insert(warnings.end(), file.warnings.begin(), file.warnings.end());
  std::map<std::string, uint64_t>& dropped = file.dropped;

  MidiImport result;
  Song& song = result.song;
  song.timeDivision = file.division;
  song.tempo = file.tempo;
  song.globals = mixGlobals(options.dry);
  for (const TempoEvent& t : file.tempo) {
    if (t.microsecondsPerQuarter > kMaxMicrosecondsPerQuarter) {
      warnings.push_back("the tempo at tick " + std::to_string(t.tick) + " (" + std::to_string(t.microsecondsPerQuarter) +
                         " microseconds per quarter) is slower than the player can hold: it plays at " +
                         std::to_string(kMaxMicrosecondsPerQuarter));
    }
  }
  for (TempoEvent& t : song.tempo) t.microsecondsPerQuarter = std::min(t.microsecondsPerQuarter, kMaxMicrosecondsPerQuarter);

  // Which channels play drums: the rhythm-part setting in force at a channel's first note.
  std::array<bool, 16> drum{};
  drum[kDrumChannel] = true;
  {
    std::array<uint64_t, 16> firstNote;
    firstNote.fill(UINT64_MAX);
    for (const MidiEvent& e : file.events) {
      if ((e.status & 0xF0) == 0x90 && e.data2 > 0) firstNote[e.status & 0x0F] = std::min(firstNote[e.status & 0x0F], e.tick);
    }
    uint64_t late = 0;
    for (const RhythmPart& p : file.rhythmParts) {
      if (p.tick <= firstNote[p.channel]) {
        drum[p.channel] = p.drums;
      } else if (p.drums != drum[p.channel]) {
        ++late;
      }
    }
    if (late > 0) dropped["rhythm-part changes after a channel's first note (a channel keeps one role)"] += late;
    for (int ch = 0; ch < 16; ++ch) {
      if (drum[ch] != (ch == kDrumChannel) && firstNote[ch] != UINT64_MAX) {
        warnings.push_back("MIDI channel " + std::to_string(ch + 1) + (drum[ch] ? " plays drums" : " plays a melodic part") +
                           ", as the file's rhythm-part setting says");
      }
    }
  }
  // The drum channel whose controllers the kit follows: channel 10 when it plays drums,
  // else the first drum channel. Other drum channels scale their velocities instead.
  int kitSource = -1;

  // What each channel plays, and which drum groups the kit needs.
  std::array<SourceStats, 16> stats{};
  std::array<bool, kDrumGroups> groupUsed{};
  {
    std::array<int, 16> volume;
    volume.fill(100);
    for (const MidiEvent& e : file.events) {
      const int ch = e.status & 0x0F;
      switch (e.status & 0xF0) {
        case 0x90:
          if (e.data2 == 0) break;
          ++stats[ch].notes;
          stats[ch].energy += std::pow(e.data2 / 127.0 * volume[ch] / 127.0, 2);
          if (drum[ch]) {
            if (const DrumKey* d = gmDrumKey(e.data1)) groupUsed[d->group] = true;
          }
          break;
        case 0xB0:
          if (e.data1 == 7) volume[ch] = e.data2;
          break;
        case 0xC0:
          if (!stats[ch].programSeen && stats[ch].notes == 0) stats[ch].firstProgram = e.data1;
          stats[ch].programSeen = true;
          break;
      }
    }
  }

  if (std::all_of(stats.begin(), stats.end(), [](const SourceStats& st) { return st.notes == 0; })) {
    throw SongError("the file plays no notes");
  }
  for (int ch = 0; ch < 16; ++ch) {
    if (drum[ch] && stats[ch].notes > 0 && (kitSource < 0 || ch == kDrumChannel)) kitSource = ch;
  }

  // The parts (melodic channels and drum groups) keep a channel each when the song has
  // enough. When it has not, they take turns on the channels (takeTurns); only where
  // more of them sound at once than there are channels do drum groups share and then
  // the quietest channels merge, one step at a time until the turns fit.
  const size_t warningsBefore = warnings.size();
  const std::map<std::string, uint64_t> droppedBefore = dropped;
  int budget = std::numeric_limits<int>::max();  // parts kept apart
  uint64_t lastTick = 0;
  for (;;) {
  warnings.resize(warningsBefore);
  dropped = droppedBefore;
  result.drumPrograms.clear();
  for (ChannelEvents& c : song.channels) c = ChannelEvents{};

  // Drum groups share when channels run short, down to one channel for the whole kit.
  std::array<int, kDrumGroups> groupOf{};  // the group whose channel plays a group's notes
  for (int g = 0; g < kDrumGroups; ++g) groupOf[g] = g;
  std::vector<int> melodic;
  for (int ch = 0; ch < 16; ++ch) {
    if (!drum[ch] && stats[ch].notes > 0) melodic.push_back(ch);
  }
  auto groupCount = [&] {
    int n = 0;
    for (int g = 0; g < kDrumGroups; ++g) n += groupUsed[g] && groupOf[g] == g;
    return n;
  };
  const std::pair<DrumGroup, DrumGroup> shares[] = {{kDrumPercussion, kDrumTom}, {kDrumCymbal, kDrumHat},
                                                    {kDrumTom, kDrumSnare},       {kDrumHat, kDrumSnare},
                                                    {kDrumSnare, kDrumKick}};
  const int speechKept = options.keepSpeechChannel && stats[kSpeechChannel].notes > 0 ? 1 : 0;
  for (const auto& [from, to] : shares) {
    if (static_cast<int>(melodic.size()) - speechKept + groupCount() <= budget) break;
    if (!groupUsed[from] || groupOf[from] != from) continue;
    for (int g = 0; g < kDrumGroups; ++g) {
      if (groupOf[g] == from) groupOf[g] = to;
    }
    groupUsed[to] = true;
    warnings.push_back(std::string("the drum kit's ") + drumGroupName(from) + " sounds play on the " +
                       drumGroupName(to) + " channel: more parts sound at once than the song has channels");
  }
  // Then the quietest channels merge into the channel whose program lies nearest.
  std::array<int, 16> mergedInto;
  mergedInto.fill(-1);
  while (static_cast<int>(melodic.size()) - speechKept + groupCount() > budget) {
    // A channel 16 kept for the speech voice stays; it never merges.
    auto quietest = std::min_element(melodic.begin(), melodic.end(), [&](int a, int b) {
      const bool keepA = speechKept && a == kSpeechChannel, keepB = speechKept && b == kSpeechChannel;
      return keepA != keepB ? keepB : stats[a].energy < stats[b].energy;
    });
    const int from = *quietest;
    melodic.erase(quietest);
    int into = melodic.front();
    for (int ch : melodic) {
      if (std::abs(stats[ch].firstProgram - stats[from].firstProgram) <
          std::abs(stats[into].firstProgram - stats[from].firstProgram)) {
        into = ch;
      }
    }
    mergedInto[from] = into;
    warnings.push_back("MIDI channel " + std::to_string(from + 1) + " (" + plural(stats[from].notes, "note", "notes") +
                       ") plays on MIDI channel " + std::to_string(into + 1) +
                       "'s channel and program: more parts sound at once than the song has channels, and it is "
                       "the quietest");
  }
  for (int ch = 0; ch < 16; ++ch) {
    while (mergedInto[ch] >= 0 && mergedInto[mergedInto[ch]] >= 0) mergedInto[ch] = mergedInto[mergedInto[ch]];
  }

  // Channel numbers: melodic channels keep theirs; channel 16 (unless kept) and the drum
  // groups take the free ones, channel 10 first. Parts that take turns play on parts
  // of their own first: MIDI channel numbers, then 16 up for the drum groups.
  const int partCount = static_cast<int>(melodic.size()) - speechKept + groupCount();
  const bool turns = partCount > kSongChannels;
  budget = partCount;
  std::vector<ChannelEvents> channels(turns ? 16 + kDrumGroups : 16);
  std::array<int, 16> slotOf;
  slotOf.fill(-1);
  std::array<int, kDrumGroups> groupSlot;
  groupSlot.fill(-1);
  std::array<bool, 16> taken{};
  if (turns) {
    for (int ch : melodic) slotOf[ch] = ch;
    for (int g = 0; g < kDrumGroups; ++g) {
      if (groupUsed[g] && groupOf[g] == g) groupSlot[g] = 16 + g;
    }
    taken.fill(true);
  }
  taken[kSpeechChannel] = true;
  for (int ch : melodic) {
    if (ch != kSpeechChannel || speechKept) {
      slotOf[ch] = ch;
      taken[ch] = true;
    }
  }
  auto freeSlot = [&] {
    if (!taken[kDrumChannel]) return kDrumChannel;
    for (int s = 0; s < 16; ++s) {
      if (!taken[s]) return s;
    }
    throw SongError("no free channel is left for the file's channels (an import fault)");
  };
  for (int g = 0; g < kDrumGroups && !turns; ++g) {
    if (groupUsed[g] && groupOf[g] == g) {
      groupSlot[g] = freeSlot();
      taken[groupSlot[g]] = true;
    }
  }
  if (!turns && stats[kSpeechChannel].notes > 0 && !drum[kSpeechChannel] && !speechKept && mergedInto[kSpeechChannel] < 0) {
    slotOf[kSpeechChannel] = freeSlot();
    taken[slotOf[kSpeechChannel]] = true;
    warnings.push_back("MIDI channel 16 plays on channel " + std::to_string(slotOf[kSpeechChannel] + 1) +
                       ": channel 16 is the speech voice's (a song text with speech texts keeps it there)");
  }
  for (int ch = 0; ch < 16; ++ch) {
    if (mergedInto[ch] >= 0) slotOf[ch] = slotOf[mergedInto[ch]];
  }

  // Drum groups play on programs the file does not select, from 122 up where free.
  std::set<int> selected;
  for (int ch = 0; ch < 16; ++ch) {
    if (!drum[ch] && stats[ch].notes > 0) selected.insert(stats[ch].firstProgram);
  }
  for (const MidiEvent& e : file.events) {
    if ((e.status & 0xF0) == 0xC0 && !drum[e.status & 0x0F]) selected.insert(e.data1);
  }
  for (int g = 0; g < kDrumGroups; ++g) {
    if (groupSlot[g] < 0) continue;
    int prog = kFirstDrumProgram + g;
    while (prog >= 0 && selected.count(prog)) --prog;
    if (prog < 0) throw SongError("the file selects every program; none is left for the drum kit");
    selected.insert(prog);
    result.drumPrograms[g] = prog;
    if (prog != kFirstDrumProgram + g) {
      warnings.push_back(std::string("the drum kit's ") + drumGroupName(g) + " plays on program " + std::to_string(prog) +
                         ", since the file selects program " + std::to_string(kFirstDrumProgram + g));
    }
  }

  // The events. Every channel starts at tick 0 with its program and controllers, so a
  // channel's sound never depends on what played before.
  Output out{channels};
  std::array<SourceState, 16> state{};
  std::map<int, uint64_t> mergedEvents;
  auto sendControllers = [&](int src, uint64_t tick) {
    const SourceState& s = state[src];
    if (drum[src]) {
      if (src != kitSource) return;
      for (int g = 0; g < kDrumGroups; ++g) {
        if (groupSlot[g] < 0) continue;
        out.cc(groupSlot[g], kCcPan, tick, s.pan);
        out.cc(groupSlot[g], kCcReverb, tick, std::min(127, s.reverb + kitReverb(s.program)));
        out.cc(groupSlot[g], kCcLoudness, tick, loudnessValue(s.volume, s.expression));
      }
      return;
    }
    const int slot = slotOf[src];
    const auto [fine, coarse] = bendControllers(s.bend, s.bendRange);
    out.cc(slot, kCcMod, tick, vibratoValue(s.modulation, s.pressure));
    out.cc(slot, kCcBendFine, tick, fine);
    out.cc(slot, kCcBendCoarse, tick, coarse);
    out.cc(slot, kCcPan, tick, s.pan);
    out.cc(slot, kCcReverb, tick, s.reverb);
    out.cc(slot, kCcChorus, tick, s.chorus);
    out.cc(slot, kCcLoudness, tick, loudnessValue(s.volume, s.expression));
  };
  auto setProgram = [&](int src, uint64_t tick, int program) {
    state[src].program = program;
    out.program(slotOf[src], tick, program);
    sendControllers(src, tick);  // a program change clears controllers 1..6
  };
  for (int g = 0; g < kDrumGroups; ++g) {
    if (groupSlot[g] < 0) continue;
    out.program(groupSlot[g], 0, result.drumPrograms[g]);
  }
  for (int ch = 0; ch < 16; ++ch) {
    if (stats[ch].notes == 0) continue;
    if (drum[ch]) {
      sendControllers(ch, 0);
    } else if (mergedInto[ch] < 0) {
      setProgram(ch, 0, 0);
    }
  }
  auto noteOff = [&](int src, uint64_t tick, int key) {
    SourceState& s = state[src];
    if (s.sounding[key] == 0) return;
    --s.sounding[key];
    out.note(slotOf[src], tick, key, 0);
  };
  auto releaseHeld = [&](int src, uint64_t tick) {
    SourceState& s = state[src];
    for (int key = 0; key < 128; ++key) {
      for (; s.held[key] > 0; --s.held[key]) noteOff(src, tick, key);
    }
  };
  lastTick = 0;
  for (const MidiEvent& e : file.events) {
    const int src = e.status & 0x0F;
    SourceState& s = state[src];
    const uint64_t tick = e.tick;
    const bool drums = drum[src];
    const bool merged = mergedInto[src] >= 0;
    const int kind = e.status & 0xF0;
    if (stats[src].notes == 0) {
      if (kind != 0x80) ++dropped["events of channels that play no notes"];
      continue;
    }
    lastTick = std::max(lastTick, tick);
    if (kind == 0x90 && e.data2 > 0) {
      if (drums) {
        const DrumKey* d = gmDrumKey(e.data1);
        if (!d) {
          ++dropped["drum key " + std::to_string(e.data1) + " (the kit has no sound for it)"];
          continue;
        }
        int velocity = e.data2;
        if (src != kitSource) {  // heard at the kit's loudness: the velocity carries the difference
          const SourceState& kit = state[kitSource];
          const double ratio = static_cast<double>(s.volume * s.expression) / std::max(1, kit.volume * kit.expression);
          velocity = std::clamp(static_cast<int>(std::lround(velocity * ratio)), 1, 127);
        }
        const Kit* kit = kitOf(s.program);
        const int note = std::clamp(d->note + (kit ? kit->shift[d->group] : 0), 0, 127);
        out.note(groupSlot[groupOf[d->group]], tick, note, velocityValue(velocity));
        continue;
      }
      if (s.held[e.data1] > 0) {  // a key struck again under the pedal restarts
        --s.held[e.data1];
        noteOff(src, tick, e.data1);
      }
      ++s.sounding[e.data1];
      out.note(slotOf[src], tick, e.data1, velocityValue(e.data2));
      continue;
    }
    if (kind == 0x80 || kind == 0x90) {
      if (drums) continue;  // drums ring out by themselves
      if (s.pedal) {
        if (s.sounding[e.data1] > s.held[e.data1]) ++s.held[e.data1];
      } else {
        noteOff(src, tick, e.data1);
      }
      continue;
    }
    if (kind == 0xA0) {
      ++dropped["polyphonic aftertouch"];
      continue;
    }
    if (kind == 0xD0) {
      if (drums) {
        ++dropped["channel aftertouch on a drum channel"];
        continue;
      }
      s.pressure = e.data1;
      if (merged) {
        ++mergedEvents[src];
        continue;
      }
      out.cc(slotOf[src], kCcMod, tick, vibratoValue(s.modulation, s.pressure));
      continue;
    }
    if (kind == 0xC0) {
      if (drums) {
        const int reverbBefore = kitReverb(s.program);
        s.program = e.data1;
        if (!kitOf(e.data1)) {
          ++dropped["drum kit choices other than standard, room, power, electronic, TR-808, jazz, brush and "
                    "orchestra (they play the standard kit)"];
        }
        if (kitReverb(s.program) != reverbBefore) sendControllers(src, tick);
      } else if (merged) {
        ++mergedEvents[src];
      } else {
        setProgram(src, tick, e.data1);
      }
      continue;
    }
    if (kind == 0xE0) {
      if (drums) {
        ++dropped["pitch bend on a drum channel"];
        continue;
      }
      s.bend = e.data1 | e.data2 << 7;
      if (merged) {
        ++mergedEvents[src];
        continue;
      }
      const auto [fine, coarse] = bendControllers(s.bend, s.bendRange);
      out.cc(slotOf[src], kCcBendFine, tick, fine);
      out.cc(slotOf[src], kCcBendCoarse, tick, coarse);
      continue;
    }
    // Controllers.
    const int number = e.data1, v = e.data2;
    bool send = true;
    switch (number) {
      case 1: s.modulation = v; break;
      case 7: s.volume = v; break;
      case 11: s.expression = v; break;
      case 10: s.pan = v; break;
      case 91: s.reverb = v; break;
      case 93: s.chorus = v; break;
      case 64:
        s.pedal = v >= 64;
        if (!s.pedal) releaseHeld(src, tick);
        send = false;
        break;
      case 101: s.rpnMsb = v; send = false; break;
      case 100: s.rpnLsb = v; send = false; break;
      case 99:
      case 98:
        s.rpnMsb = s.rpnLsb = 127;  // an NRPN: its data entries mean nothing here
        ++dropped["NRPN (controllers 98, 99)"];
        send = false;
        break;
      case 6:
      case 38:
        send = false;
        if (s.rpnMsb == 0 && s.rpnLsb == 0) {
          const double semis = std::floor(s.bendRange);
          s.bendRange = number == 6 ? v + (s.bendRange - semis) : semis + v / 100.0;
        } else if (s.rpnMsb != 127 || s.rpnLsb != 127) {
          ++dropped["RPN data other than the pitch bend range"];
        }
        break;
      case 121:  // reset all controllers
        s.modulation = 0;
        s.pressure = 0;
        s.expression = 127;
        s.bend = 8192;
        s.pedal = false;
        s.rpnMsb = s.rpnLsb = 127;
        releaseHeld(src, tick);
        break;
      case 120:
      case 123:
      case 124:
      case 125:
      case 126:
      case 127:
        s.pedal = false;
        s.held.fill(0);
        for (int key = 0; key < 128; ++key) {
          while (s.sounding[key] > 0) noteOff(src, tick, key);
        }
        send = false;
        break;
      case 0:
      case 32: ++dropped["bank select (controllers 0 and 32; the GM set is one bank)"]; send = false; break;
      default:
        ++dropped["controller " + std::to_string(number)];
        send = false;
        break;
    }
    if (!send) continue;
    if (merged) {
      ++mergedEvents[src];
      continue;
    }
    sendControllers(src, tick);
  }
  for (const auto& [src, count] : mergedEvents) {
    warnings.push_back("dropped " + plural(count, "program, controller or bend event", "program, controller or bend events") +
                       " of MIDI channel " + std::to_string(src + 1) + ", which plays merged into another");
  }
  for (int src = 0; src < 16; ++src) {  // the pedal lifts and every note ends where the file ends
    if (stats[src].notes == 0 || drum[src]) continue;
    releaseHeld(src, lastTick);
    for (int key = 0; key < 128; ++key) {
      while (state[src].sounding[key] > 0) noteOff(src, lastTick, key);
    }
  }

  // A note whose note-off shares its note-on's tick would start and stop in one event
  // stream and never sound: it plays for kShortestNoteSeconds instead, or up to the next
  // note-on of its key.
  uint64_t lengthened = 0;
  for (ChannelEvents& ch : channels) {
    std::vector<NoteEvent>& notes = ch.notes;
    std::array<long, 128> lastOn;
    lastOn.fill(-1);
    for (size_t i = 0; i < notes.size(); ++i) {
      const int key = notes[i].key;
      if (notes[i].velocity > 0) {
        lastOn[key] = static_cast<long>(i);
        continue;
      }
      const long on = std::exchange(lastOn[key], -1);
      if (on < 0 || notes[on].tick != notes[i].tick) continue;
      uint64_t until = notes[i].tick + secondsInTicks(file, notes[i].tick, kShortestNoteSeconds);
      for (size_t k = i + 1; k < notes.size() && notes[k].tick < until; ++k) {
        if (notes[k].key == key && notes[k].velocity > 0) until = notes[k].tick;
      }
      if (until == notes[i].tick) continue;
      notes[i].tick = static_cast<uint32_t>(std::min<uint64_t>(until, 0xFFFFFFFF));
      ++lengthened;
    }
    std::stable_sort(notes.begin(), notes.end(), [](const NoteEvent& x, const NoteEvent& y) { return x.tick < y.tick; });
  }
  if (lengthened > 0) {
    warnings.push_back(plural(lengthened, "note", "notes") + " of no length (the note-off on the note-on's tick) " +
                       "play for " + std::to_string(std::lround(kShortestNoteSeconds * 1000)) + " ms");
  }

  if (!turns) {
    std::move(channels.begin(), channels.end(), song.channels.begin());
    break;
  }
  std::vector<bool> drumPart(channels.size(), false);
  std::vector<int> home(channels.size(), -1), fixed(channels.size(), -1);
  for (int g = 0; g < kDrumGroups; ++g) drumPart[16 + g] = true;
  for (int ch : melodic) home[ch] = ch == kSpeechChannel ? -1 : ch;
  home[16] = kDrumChannel;
  if (speechKept) fixed[kSpeechChannel] = kSpeechChannel;
  std::vector<int> pool;
  for (int c = 0; c < kSongChannels; ++c) pool.push_back(c);
  uint64_t moves = 0;
  if (takeTurns(channels, drumPart, home, fixed, pool, file, song.channels, moves)) {
    warnings.push_back(std::to_string(partCount) + " parts (MIDI channels and drum groups) take turns on the song's " +
                       std::to_string(kSongChannels) + " channels: a part moves to a channel no other part has " +
                       "sounded on for " + std::to_string(std::lround(kTurnGapSeconds)) + " s (" +
                       plural(moves, "move", "moves") + ")");
    break;
  }
  budget = partCount - 1;
  }  // the parts fit

  if (std::all_of(song.channels.begin(), song.channels.end(), [](const ChannelEvents& c) { return c.notes.empty(); })) {
    throw SongError("the file plays no notes a song can hold (only drum keys the kit has no sound for)");
  }

  // The patches the events select.
  for (int ch = 0; ch < 16; ++ch) {
    for (const ValueEvent& p : song.channels[ch].programs) {
      if (options.ownPrograms.count(p.value) || result.patches.count(p.value)) continue;
      int group = -1;
      for (const auto& [g, prog] : result.drumPrograms) {
        if (prog == p.value) group = g;
      }
      result.patches[p.value] = group >= 0 ? gmDrumPatch(group) : gmPatch(p.value);
    }
  }

  double ringOut = kMaxRingOutSeconds;
  // The mix: a few seconds of the song rendered at eight places set the master gain.
  // Programs the text defines are heard with their GM patches here.
  {
    std::map<int, PatchDesc> all = result.patches;
    for (int ch = 0; ch < 16; ++ch) {
      for (const ValueEvent& p : song.channels[ch].programs) {
        if (all.count(p.value)) continue;
        int group = -1;
        for (const auto& [g, prog] : result.drumPrograms) {
          if (prog == p.value) group = g;
        }
        all[p.value] = group >= 0 ? gmDrumPatch(group) : gmPatch(p.value);
      }
    }
    Song trial = song;
    trial.patches = patchTable(all);
    trial.lengthTicks = static_cast<uint32_t>(lastTick);
    trial.globals[kGCompressorMode] = 0;  // measured raw: the limiter only takes peaks off what the gain makes
    try {
      const std::vector<uint8_t> image = writeSongImage(trial);
      const double lufs = sampledLoudness(image);
      if (std::isfinite(lufs)) setMasterGain(song.globals, kTargetLufs - lufs);
      const double gain = std::pow(2.0, (song.globals[kGCompressorOutputGain] - 64) / 16.0);
      ringOut = ringOutSeconds(image, gain, kMaxRingOutSeconds);
      // The limiter holds the samples; between them the wave can rise higher. Where the
      // mix as set reaches past kMaxTruePeakDb, the threshold comes down by as much.
      Song mixed = trial;
      mixed.globals = song.globals;
      const double truePeak = sampledTruePeak(writeSongImage(mixed));
      if (truePeak > kMaxTruePeakDb) {
        const long steps = std::lround(std::ceil((truePeak - kMaxTruePeakDb) / kThresholdStepDb));
        song.globals[kGCompressorThreshold] =
            static_cast<uint8_t>(std::clamp<long>(song.globals[kGCompressorThreshold] - steps, 0, 127));
      }
    } catch (const SongError&) {
      // The compiler reports what the image cannot hold; the mix stays at unity.
    }
  }

  // The length covers the ring-out, at the last tempo. A closing loudness value on the
  // last channel marks the end, so `length auto` of a song text covers it too.
  int closing = -1;
  for (int ch = 0; ch < 16; ++ch) {
    if (!song.channels[ch].notes.empty()) closing = ch;
  }
  const uint32_t usPerQuarter = song.tempo.empty() ? 500000 : song.tempo.back().microsecondsPerQuarter;
  const double tailTicks = ringOut * 1e6 / usPerQuarter * song.timeDivision;
  uint64_t end = lastTick + static_cast<uint64_t>(std::ceil(tailTicks));
  if (!song.tempo.empty()) end = std::max<uint64_t>(end, song.tempo.back().tick);
  end = std::min<uint64_t>(end, 0xFFFFFFFF);
  if (closing >= 0) {
    auto& loudness = song.channels[closing].controllers[kCcLoudness - 1];
    if (loudness.empty() || loudness.back().tick != end) {
      loudness.push_back({static_cast<uint32_t>(end), loudness.empty() ? uint8_t{127} : loudness.back().value});
    }
  }
  song.lengthTicks = static_cast<uint32_t>(end);
  alignTempoToSamples(song, file.tempo);

  for (const auto& [what, count] : dropped) {
    warnings.push_back("dropped " + plural(count, "event", "events") + " a song cannot hold: " + what);
  }
  return result;
}

namespace {

// The one-line song text that imports a file of this name from its folder.
std::string midiLine(const std::string& fileName, bool dry) {
  std::string quoted;
  for (char c : fileName) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return "midi \"" + quoted + "\"" + (dry ? " dry" : "") + "\n";
}

}  // namespace

CompileResult compileMidiFile(const std::string& path, bool dry) {
  const std::filesystem::path p(path);
  const std::string dir = p.has_parent_path() ? p.parent_path().string() : ".";
  return compileSongSource(midiLine(p.filename().string(), dry), path, dir);
}

CompileResult compileMidiBytes(const std::vector<uint8_t>& bytes, const std::string& name, bool dry) {
  const std::string fileName = std::filesystem::path(name).filename().string();
  const SourceFiles files{{std::filesystem::path(fileName).lexically_normal().string(), bytes}};
  return compileSongSource(midiLine(fileName, dry), name, ".", &files);
}

bool isMidiFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char magic[4] = {};
  return in.read(magic, 4) && std::string(magic, 4) == "MThd";
}
