#include "tools/songlib/gm_set.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>

#include "orlundfey/params.h"
#include "tools/songlib/song_text.h"

using namespace orl;

extern const char kGmSongText[];
extern const char kGmDrumText[];

namespace {

// Channel parameters as route destinations and as bytes of PatchDesc::channel.
constexpr int channelDest(ChannelParam c) { return kPatchVoiceBytes + c; }
constexpr uint8_t kBipolar = 2;

// The engine controllers the import writes (see the header) and the sources they are.
enum Source : uint8_t { kModWheel = 1, kBendFine, kBendCoarse, kPan, kReverb, kChorus, kLoudness };

// Route amounts: the contribution is source x (amount - 64) / 64.
constexpr uint8_t amountFor(double factor) { return static_cast<uint8_t>(64 + factor * 64 + 0.5); }

uint8_t& voiceByte(PatchDesc& p, VoiceParam i) { return p.voice[i]; }
uint8_t& channelByte(PatchDesc& p, ChannelParam i) { return p.channel[i]; }

// Volume, pan and reverb: shared by melodic and drum patches. The patch's channel
// volume becomes the depth of the loudness route, so it stays the patch's level trim.
void wireMix(PatchDesc& p, uint8_t reverbDepth) {
  const int trim = channelByte(p, kChVolume);
  channelByte(p, kChVolume) = 0;
  // Pan 64 adds 63: start one below the patch's own panning so the centre stays put.
  // The wiring routes go first, so the patch's own routes move from a value in range
  // (a route that pulled below 0 first would be clamped there).
  voiceByte(p, kPanning) = static_cast<uint8_t>(std::max(0, voiceByte(p, kPanning) - 63));
  const ModRouteDesc mix[] = {{kLoudness, static_cast<uint8_t>(64 + (std::min(trim, 127) * 63 + 63) / 127), channelDest(kChVolume)},
                              {kPan, 127, kPanning},
                              {kReverb, reverbDepth, channelDest(kChReverbSend)}};
  p.routes.insert(p.routes.begin(), std::begin(mix), std::end(mix));
}

}  // namespace

PatchDesc wireMelodicPatch(PatchDesc p) {
  wireMix(p, 127);
  // Both bend controllers rest at 64: take their centre contributions off the transpose.
  const double centre = kControllerCentre * (kBendFineStep + kBendCoarseStep);
  voiceByte(p, kTranspose) = static_cast<uint8_t>(std::max(0.0, voiceByte(p, kTranspose) - centre));
  const ModRouteDesc bend[] = {{kBendFine, amountFor(kBendFineStep), kTranspose},
                               {kBendCoarse, amountFor(kBendCoarseStep), kTranspose}};
  p.routes.insert(p.routes.begin() + 3, std::begin(bend), std::end(bend));
  voiceByte(p, kLfo1Polarity) = kBipolar;
  p.routes.push_back({kModWheel, amountFor(0.5), kLfo1Amplify});
  p.routes.push_back({kSrcLfo1, amountFor(1.0 / 64), kTranspose});
  // A patch without a chorus of its own gets a plain one, silent until controller 6 opens it.
  if (channelByte(p, kChChorusAmount) == 64 && channelByte(p, kChChorusDepth) == 0) {
    channelByte(p, kChChorusDelayLeft) = 60;
    channelByte(p, kChChorusDelayRight) = 76;
    channelByte(p, kChChorusRate) = 40;
    channelByte(p, kChChorusDepth) = 24;
  }
  p.routes.push_back({kChorus, amountFor(0.25), channelDest(kChChorusAmount)});
  return p;
}

// Drums take a quarter of the reverb the file asks for, so hits stay short and dry
// (a kick falls 20 dB within 300 ms), the kick none at all.
PatchDesc wireDrumPatch(PatchDesc p, DrumGroup group) {
  wireMix(p, group == kDrumKick ? 64 : amountFor(0.25));
  return p;
}

namespace {

// Compiles one carried text and resolves shared entries to their patches.
std::vector<PatchDesc> loadPatches(const char* text, const char* name, size_t count) {
  const CompileResult r = compileSongSource(text, name);
  if (!r.ok()) {
    std::string all;
    for (const Diagnostic& d : r.diagnostics) all += d.format() + "\n";
    throw std::logic_error("the carried General MIDI set does not compile:\n" + all);
  }
  if (r.song.patches.size() != count) {
    throw std::logic_error(std::string(name) + " defines " + std::to_string(r.song.patches.size()) +
                           " patches, the import needs " + std::to_string(count));
  }
  std::vector<PatchDesc> out = r.song.patches;
  for (PatchDesc& p : out) {
    if (p.sameAs >= 0) p = r.song.patches[p.sameAs];
  }
  return out;
}

struct Set {
  std::vector<PatchDesc> melodic;
  std::vector<PatchDesc> drums;
};

const Set& carriedSet() {
  static const Set set = [] {
    Set s;
    for (PatchDesc& p : loadPatches(kGmSongText, "tools/gm/gm.song", 128)) s.melodic.push_back(wireMelodicPatch(p));
    for (PatchDesc& p : loadPatches(kGmDrumText, "tools/gm/drums.song", kDrumGroups)) {
      s.drums.push_back(wireDrumPatch(p, static_cast<DrumGroup>(s.drums.size())));
    }
    return s;
  }();
  return set;
}

// GM percussion keys 27..87. The note is what the group's patch plays: the pitch of a
// drum body, or, through key routes, the length (hats, cymbals) and noise share
// (percussion).
constexpr DrumKey kDrumMap[] = {
    {27, kDrumPercussion, 49, "High Q"},
    {28, kDrumSnare, 74, "Slap"},
    {29, kDrumPercussion, 100, "Scratch Push"},
    {30, kDrumPercussion, 98, "Scratch Pull"},
    {31, kDrumSnare, 76, "Sticks"},
    {32, kDrumPercussion, 93, "Square Click"},
    {33, kDrumSnare, 100, "Metronome Click"},  // a snare's shortest, brightest tick
    {34, kDrumPercussion, 101, "Metronome Bell"},
    {35, kDrumKick, 33, "Acoustic Bass Drum"},
    {36, kDrumKick, 36, "Bass Drum 1"},
    {37, kDrumSnare, 76, "Side Stick"},
    {38, kDrumSnare, 55, "Acoustic Snare"},
    {39, kDrumSnare, 70, "Hand Clap"},
    {40, kDrumSnare, 58, "Electric Snare"},
    {41, kDrumTom, 41, "Low Floor Tom"},
    {42, kDrumHat, 60, "Closed Hi-Hat"},
    {43, kDrumTom, 43, "High Floor Tom"},
    {44, kDrumHat, 66, "Pedal Hi-Hat"},
    {45, kDrumTom, 46, "Low Tom"},
    {46, kDrumHat, 84, "Open Hi-Hat"},
    {47, kDrumTom, 48, "Low-Mid Tom"},
    {48, kDrumTom, 51, "Hi-Mid Tom"},
    {49, kDrumCymbal, 56, "Crash Cymbal 1"},
    {50, kDrumTom, 53, "High Tom"},
    {51, kDrumCymbal, 76, "Ride Cymbal 1"},
    {52, kDrumCymbal, 54, "Chinese Cymbal"},
    {53, kDrumCymbal, 84, "Ride Bell"},
    {54, kDrumPercussion, 8, "Tambourine"},
    {55, kDrumCymbal, 66, "Splash Cymbal"},
    {56, kDrumPercussion, 79, "Cowbell"},
    {57, kDrumCymbal, 58, "Crash Cymbal 2"},
    {58, kDrumCymbal, 90, "Vibraslap"},  // a short high cymbal: a bright rattle
    {59, kDrumCymbal, 78, "Ride Cymbal 2"},
    {60, kDrumPercussion, 72, "Hi Bongo"},
    {61, kDrumPercussion, 65, "Low Bongo"},
    {62, kDrumPercussion, 71, "Mute Hi Conga"},
    {63, kDrumPercussion, 60, "Open Hi Conga"},
    {64, kDrumPercussion, 55, "Low Conga"},
    {65, kDrumPercussion, 72, "High Timbale"},
    {66, kDrumPercussion, 71, "Low Timbale"},
    {67, kDrumPercussion, 93, "High Agogo"},
    {68, kDrumPercussion, 91, "Low Agogo"},
    {69, kDrumPercussion, 2, "Cabasa"},
    {70, kDrumPercussion, 6, "Maracas"},
    {71, kDrumPercussion, 96, "Short Whistle"},
    {72, kDrumPercussion, 94, "Long Whistle"},
    {73, kDrumPercussion, 18, "Short Guiro"},
    {74, kDrumPercussion, 18, "Long Guiro"},
    {75, kDrumPercussion, 91, "Claves"},
    {76, kDrumPercussion, 86, "Hi Wood Block"},
    {77, kDrumPercussion, 81, "Low Wood Block"},
    {78, kDrumPercussion, 72, "Mute Cuica"},
    {79, kDrumPercussion, 67, "Open Cuica"},
    {80, kDrumPercussion, 113, "Mute Triangle"},
    {81, kDrumPercussion, 113, "Open Triangle"},
    {82, kDrumPercussion, 2, "Shaker"},
    {83, kDrumPercussion, 106, "Jingle Bell"},
    {84, kDrumPercussion, 110, "Bell Tree"},
    {85, kDrumPercussion, 12, "Castanets"},
    {86, kDrumKick, 38, "Mute Surdo"},
    {87, kDrumKick, 36, "Open Surdo"},
};

constexpr const char* kGroupNames[kDrumGroups] = {"kick", "snare", "hi-hat", "tom", "cymbal", "percussion"};

}  // namespace

const DrumKey* gmDrumKey(int key) {
  for (const DrumKey& d : kDrumMap) {
    if (d.key == key) return &d;
  }
  return nullptr;
}

const char* drumGroupName(int group) { return group >= 0 && group < kDrumGroups ? kGroupNames[group] : "?"; }

const PatchDesc& gmPatch(int program) { return carriedSet().melodic.at(static_cast<size_t>(program)); }
const PatchDesc& gmDrumPatch(int group) { return carriedSet().drums.at(static_cast<size_t>(group)); }
