// Golden renders: the float output of the built-in song, of every end-to-end song and
// of one small song per oscillator, filter, distortion and effect mode, compared by
// SHA-256 with the digests in golden_renders.txt. Any change of a single output bit
// fails the case that shows it, so a change meant to keep the output (a faster
// engine) proves itself here, and a change meant to alter it shows which features
// moved.
//
// After an intended and reviewed change of output, rewrite the digests with
//   ORL_GOLDEN_UPDATE=1 build/tests/test_golden
// (one process runs the cases one after another; each rewrites its own line).
//
// The mode songs come from templates in songs/: a case adds its parameter lines at
// the template's "# @case" marker. Every render uses a fixed sample-and-hold seed and
// starts from a fresh player at 44,100 Hz.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "lib/engine_internals.h"
#include "orlundfey/engine.h"
#include "player/player_object.h"
#include "song/embedded_song.h"
#include "synth/event_stream.h"
#include "synth/seed_clock.h"
#include "synth/voice_lanes.h"
#include "player/worker_pool.h"
#include "tests/support/sha256.h"
#include "tools/songlib/song_text.h"

using namespace orl::synth;

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kRate = 44100;
constexpr uint32_t kSeed = 1;
// The song lengths are whole seconds counted in frames: 2 * 44100 = 88200 for a mode song, 176400
// for an end-to-end song and 882000 for the head of the built-in song. A changed length changes
// both the digest and the frame count stored beside it.
constexpr uint32_t kModeSongFrames = 2 * kRate;
constexpr uint32_t kE2eSongFrames = 4 * kRate;
constexpr uint32_t kBuiltInHeadFrames = 20 * kRate;
constexpr uint32_t kWholeSong = 0;  // render up to the song's last event

// The unoptimised sanitizer build skips the longest renders.
#if !defined(NDEBUG) || defined(__SANITIZE_ADDRESS__)
constexpr bool kOptimised = false;
#else
// Reached only when NDEBUG is defined and the address sanitizer macro is not; either condition
// alone is enough to count the build as slow.
constexpr bool kOptimised = true;
#endif

const fs::path kGoldenDir = fs::path(ORL_SOURCE_DIR) / "tests" / "golden";
// Must stay below kGoldenDir: variables of one source file are initialised in the order they are
// written, and this path is built from that one.
const fs::path kDigestFile = kGoldenDir / "golden_renders.txt";

enum class Source { BuiltIn, SongFile, Template };

// The name does double duty as the GoogleTest parameter name and as the key in the digest file. It
// must therefore be unique and free of spaces, since readDigests splits its lines at white space.
struct GoldenCase {
  std::string name;      // letters, digits and '_' (a test name)
  Source source;
  std::string file;      // SongFile: path below the source dir; Template: file in songs/
  std::string lines;     // Template: parameter lines added at the marker
  uint32_t frames;       // kWholeSong: up to the song's last event
};

// Reads in binary so that no line ending is translated. A file that cannot be opened gives an
// empty string rather than an error, which is how an update run can start without a digest file.
std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The song text of a template case: its lines in place of the marker.
std::string templateText(const GoldenCase& c) {
  std::string text = readText(kGoldenDir / "songs" / c.file);
  const std::string marker = "# @case";
  const size_t at = text.find(marker);
  // Without the marker the template comes back as it stands and the case's lines are not added.
  if (at == std::string::npos) return text;
  std::string lines;
  std::istringstream in(c.lines);
  // Splits at ';' and strips leading spaces; a piece of nothing but spaces is dropped. "osc1Mode =
  // Sine; osc1Color = 40" becomes "osc1Mode = Sine", a newline, two spaces, "osc1Color = 40", a
  // newline and two spaces, so whatever followed the marker lands on a line of its own.
  for (std::string line; std::getline(in, line, ';');) {
    const size_t first = line.find_first_not_of(' ');
    if (first != std::string::npos) lines += line.substr(first) + "\n  ";
  }
  text.replace(at, marker.size(), lines);
  return text;
}

// Turns a case into the binary song the player opens: the built-in song is copied as it is
// embedded, the other two sources go through the song compiler. A compile error is recorded as a
// test failure, but the function still returns the image, because GoogleTest's fatal ASSERT macros
// cannot be used in a function that returns a value.
std::vector<uint8_t> caseImage(const GoldenCase& c) {
  if (c.source == Source::BuiltIn) return {kEmbeddedSong, kEmbeddedSong + kEmbeddedSongSize};
  const CompileResult r = c.source == Source::SongFile
                              ? compileSongFile((fs::path(ORL_SOURCE_DIR) / c.file).string())
                              : compileSongSource(templateText(c), c.file, (kGoldenDir / "songs").string());
  std::string problems;
  for (const Diagnostic& d : r.diagnostics) {
    // Warnings stay out of the message; whether the case fails is decided by r.ok() alone.
    if (!d.warning) problems += d.format() + "\n";
  }
  EXPECT_TRUE(r.ok()) << c.name << ":\n" << problems;
  return r.image;
}

// SHA-256 of the interleaved float frames, in the byte order of the float file that
// `orlundfey render --float` writes.
std::string renderDigest(const std::vector<uint8_t>& image, uint32_t frames, uint32_t* rendered, int threads = 1,
                         LaneWidth lanes = LaneWidth::kBest) {
  auto player = std::unique_ptr<Player>(new Player());
  player->fixSeed(kSeed);
  player->useThreads(threads);
  if (!player->open(image.data(), image.size(), kRate)) {
    ADD_FAILURE() << "open: " << player->transport.error;
    return {};
  }
  // Set before the first block is rendered, so that the whole digest comes from one lane width.
  engineSetLaneWidth(&orl::EngineInternals::state(*player->engine), lanes);
  // A request longer than the song shrinks to the song's length: a song of 66150 samples asked for
  // 88200 frames renders 66150. That is why the count actually rendered goes back to the caller
  // and is stored with the digest.
  if (frames == kWholeSong || frames > player->transport.lengthSamples) frames = player->transport.lengthSamples;
  player->playFrom(0);
  constexpr uint32_t kBlock = 4096;
  std::vector<float> block(2 * kBlock);
  Sha256 sha;
  // Hashes the stream block by block: 88200 frames make 21 blocks of 4096 and a last one of 2184.
  // Just the n frames rendered are hashed, two floats each, since the rest of the buffer still
  // holds the block before. How the bytes are divided between update calls does not affect a
  // SHA-256.
  for (uint32_t left = frames; left > 0;) {
    const uint32_t n = std::min(left, kBlock);
    player->renderBlock(block.data(), n, false);
    sha.update(block.data(), sizeof(float) * 2 * n);
    left -= n;
  }
  *rendered = frames;
  return sha.hex();
}

// Lines "digest name frames"; lines starting with '#' are comments.
std::map<std::string, std::pair<std::string, uint32_t>> readDigests() {
  std::map<std::string, std::pair<std::string, uint32_t>> out;
  std::istringstream in(readText(kDigestFile));
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string digest, name;
    uint32_t frames = 0;
    // A line counts only if all three fields parse; others are skipped silently. If a name occurs
    // twice, the later line wins.
    if (fields >> digest >> name >> frames) out[name] = {digest, frames};
  }
  return out;
}

// Replaces or adds one entry by rewriting the whole file. The old entries have to be read before
// the stream below truncates the file, and two processes doing this at once could lose each
// other's lines. The map writes names in sorted order, so an update changes no line but those
// whose render moved.
void writeDigest(const std::string& name, const std::string& digest, uint32_t frames) {
  auto all = readDigests();
  all[name] = {digest, frames};
  std::ofstream out(kDigestFile, std::ios::binary | std::ios::trunc);
  // readDigests drops comment lines, so the heading has to be written afresh every time.
  out << "# SHA-256 of the float output, render name, frames rendered (44100 Hz, seed 1;\n"
         "# rate48k_ lines: 48000 Hz through the public engine and its resampler).\n"
         "# Rewritten by ORL_GOLDEN_UPDATE=1 build/tests/test_golden after a reviewed change.\n";
  for (const auto& [n, entry] : all) out << entry.first << " " << n << " " << entry.second << "\n";
}

// Builds the full list of cases on each call, including a scan of the song directory, and is
// shared by the parameterised suite, the lane and thread tests, the host-rate list and the check
// for stale names. Adding a case here is enough to bring it into the main comparison; it then
// needs a stored digest.
std::vector<GoldenCase> goldenCases() {
  std::vector<GoldenCase> cases;
  cases.push_back({"builtin_head", Source::BuiltIn, "", "", kBuiltInHeadFrames});
  cases.push_back({"builtin_whole", Source::BuiltIn, "", "", kWholeSong});
  std::vector<fs::path> songs;
  for (const auto& e : fs::directory_iterator(fs::path(ORL_SOURCE_DIR) / "tests" / "e2e" / "songs")) {
    if (e.path().extension() == ".song") songs.push_back(e.path());
  }
  // A directory iterator returns entries in no specified order; sorting keeps the order of the
  // cases the same on every machine.
  std::sort(songs.begin(), songs.end());
  for (const fs::path& p : songs) {
    std::string name = "e2e_" + p.stem().string();
    // GoogleTest accepts only letters, digits and '_' in parameter names, so "two-voices.song"
    // would become "e2e_two_voices". Two files whose names differ only in such characters would
    // collide. The cast is needed because std::isalnum is undefined for negative char values.
    std::replace_if(name.begin(), name.end(), [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); },
                    '_');
    cases.push_back({name, Source::SongFile, "tests/e2e/songs/" + p.filename().string(), "", kE2eSongFrames});
  }
  cases.push_back({"speech", Source::SongFile, "tests/golden/songs/speech.song", "", kModeSongFrames});

  // The three helpers differ in template and name prefix. The prefixes matter beyond display: the
  // thread test picks cases by name, and the digest file is keyed by it.
  auto voice = [&](const std::string& name, const std::string& lines) {
    cases.push_back({"voice_" + name, Source::Template, "voice.song", lines, kModeSongFrames});
  };
  auto channel = [&](const std::string& name, const std::string& lines) {
    cases.push_back({"channel_" + name, Source::Template, "channel.song", lines, kModeSongFrames});
  };
  auto global = [&](const std::string& name, const std::string& lines) {
    cases.push_back({"global_" + name, Source::Template, "globals.song", lines, kModeSongFrames});
  };

  for (const char* mode : {"TriSaw", "Pulse", "Sine", "Noise", "FM", "AuxA", "AuxB"}) {
    voice(std::string("osc_") + mode, std::string("osc1Mode = ") + mode + "; osc1Color = 40");
  }
  voice("osc_three", "osc2Mode = Pulse; osc2Level = 90; osc2Transpose = 76; osc3Mode = Sine; osc3Level = 100; "
                     "osc3Detune = 70; osc3Color = 100");
  voice("osc_ringmod", "osc2Mode = Sine; osc2Level = 110; osc2RingMod = On; osc2Transpose = 71");
  for (const char* mode : {"LowPass", "BandPass", "HighPass", "Notch", "Peak", "LadderLowPass", "LadderHighPass"}) {
    voice(std::string("filter_") + mode,
          std::string("filter1Mode = ") + mode + "; filter1Cutoff = 70; filter1Resonance = 100");
  }
  voice("filter_serial", "filter1Mode = LowPass; filter1Cutoff = 90; filter1Resonance = 60; filter2Mode = "
                         "LadderLowPass; filter2Cutoff = 80; filter2Resonance = 90; filterRouting = Serial");
  voice("filter_parallel", "filter1Mode = BandPass; filter1Cutoff = 60; filter2Mode = HighPass; filter2Cutoff = 90; "
                           "filterRouting = Parallel; filterBalance = 40");
  for (const char* mode : {"Overdrive", "Clip", "BitCrusher", "Decimator", "LowPass", "BandPass", "HighPass", "Notch",
                           "Peak", "LadderLowPass", "LadderHighPass"}) {
    voice(std::string("distortion_") + mode, std::string("distortionMode = ") + mode +
                                                 "; distortionDrive = 90; distortionParam1 = 80; distortionParam2 = 90");
  }
  for (const char* mode : {"Saw", "Triangle", "Pulse", "Sine", "SampleAndHold"}) {
    // Route lines with "->" pass through the same split at ';' as the assignments. Two routes from
    // lfo1 are added, so a changed LFO shape can show in both the filter cutoff and the oscillator
    // detune.
    voice(std::string("lfo_") + mode, std::string("lfo1Mode = ") + mode +
                                          "; lfo1Rate = 90; lfo1Amplify = 100; filter1Mode = LowPass; "
                                          "lfo1 -> filter1Cutoff 110; lfo1 -> osc1Detune 80");
  }
  voice("envelopes", "env1Attack = 30; env1Decay = 50; env1Sustain = 80; env2Attack = 10; env2Decay = 40; "
                     "env2Amplify = 100; env2 -> osc1Color 120; env2 -> filter1Cutoff 100; filter1Mode = "
                     "LowPass; filter1Cutoff = 40");
  voice("routes", "velocity -> osc1Level 100; controller1 -> panning 127; key -> filter1Cutoff 90; filter1Mode = "
                  "Notch; lfo2Mode = Triangle; lfo2Amplify = 80; lfo2Sync = On; lfo2 -> transpose 70");
  voice("retrigger_reset", "retriggerMode = ResetPhase; maxPolyphony = 1; lfo1Amplify = 60; lfo1 -> osc1Detune 90");
  voice("retrigger_restart", "retriggerMode = Restart; maxPolyphony = 1; lfo1Amplify = 60; lfo1OneShot = On; "
                             "lfo1 -> osc1Detune 90");

  // Repeats the mode list of the voice distortion cases with the same drive and parameters under
  // the "channel:" prefix. A new mode has to be added to both lists to be covered in both places.
  for (const char* mode : {"Overdrive", "Clip", "BitCrusher", "Decimator", "LowPass", "BandPass", "HighPass", "Notch",
                           "Peak", "LadderLowPass", "LadderHighPass"}) {
    channel(std::string("distortion_") + mode,
            std::string("channel:distortionMode = ") + mode +
                "; channel:distortionDrive = 90; channel:distortionParam1 = 80; channel:distortionParam2 = 90");
  }
  channel("chorus", "channel:chorusAmount = 100; channel:chorusFeedback = 100; channel:chorusDepth = 70; "
                    "channel:chorusDelayLeft = 30; channel:chorusRate = 90");
  channel("fx_order", "channel:fxOrder = ChorusFirst; channel:chorusAmount = 90; channel:chorusDepth = 40; "
                      "channel:distortionMode = Clip; channel:distortionDrive = 80");
  channel("bass_boost", "channel:bassBoost = 110");
  channel("aux_sends", "channel:auxSendA = 110; channel:auxSendB = 80");
  channel("reverb_delay_sends", "channel:reverbSend = 110; channel:delaySend = 100");
  for (const char* mode : {"Peak", "RMS"}) {
    for (const char* stereo : {"Linked", "Independent"}) {
      // The two loops give four cases, such as "channel_compressor_RMS_Linked". Linked and
      // independent detection can differ only where the left and right signals differ, which is
      // what the panning line is good for.
      channel(std::string("compressor_") + mode + "_" + stereo,
              std::string("panning = 20; channel:compressorMode = ") + mode + "; channel:compressorStereo = " + stereo +
                  "; channel:compressorThreshold = 40; channel:compressorRatio = 110; "
                  "channel:compressorLookahead = 20; channel:compressorAttack = 20");
    }
  }
  channel("compressor_auto_gain", "channel:compressorMode = RMS; channel:compressorAutoGain = On; "
                                  "channel:compressorThreshold = 50; channel:compressorOutputGain = 80");

  // This case sets the delay amount to 0 and the next sets the reverb input gain to 0, so a digest
  // that moves points to one of the two effects.
  global("reverb", "reverbDecay = 120; reverbDamping = 30; reverbLowCut = 50; reverbInputGain = 110; "
                   "delayAmount = 0");
  global("delay", "reverbInputGain = 0; delayAmount = 110; delayFeedback = 100; delayTimeLeft = 40; "
                  "delayTimeRight = 60; delayRate = 70; delayDepth = 50; delayPhase = 20");
  global("master_filter", "masterLowCut = 60; masterHighCut = 80");
  for (const char* mode : {"Peak", "RMS"}) {
    for (const char* stereo : {"Linked", "Independent"}) {
      global(std::string("compressor_") + mode + "_" + stereo,
             std::string("compressorMode = ") + mode + "; compressorStereo = " + stereo +
                 "; compressorThreshold = 40; compressorRatio = 120; compressorLookahead = 10; "
                 "compressorAutoGain = On");
    }
  }
  return cases;
}

class GoldenRender : public ::testing::TestWithParam<GoldenCase> {};

// Compiles the case, renders it on one thread at the best lane width, then either stores the
// digest or compares it with the stored one. An update run returns before the comparison, so it
// passes whatever the output was.
TEST_P(GoldenRender, FloatOutputMatchesStoredDigest) {
  const GoldenCase& c = GetParam();
  // The unoptimised sanitizer build renders the built-in song's head only.
  if (!kOptimised && c.source == Source::BuiltIn && c.frames == kWholeSong) {
    GTEST_SKIP() << "the whole song in optimised builds only";
  }
  const std::vector<uint8_t> image = caseImage(c);
  ASSERT_FALSE(image.empty());
  uint32_t frames = 0;
  const std::string digest = renderDigest(image, c.frames, &frames);
  // renderDigest returns an empty string when the player cannot open the image. Stopping here also
  // keeps an update run from writing a line without a digest.
  ASSERT_FALSE(digest.empty());
  const char* update = std::getenv("ORL_GOLDEN_UPDATE");
  // Only the exact value "1" rewrites the file; with any other value the test compares as usual.
  if (update != nullptr && std::string(update) == "1") {
    writeDigest(c.name, digest, frames);
    return;
  }
  const auto stored = readDigests();
  const auto it = stored.find(c.name);
  // Fatal, because the checks below dereference the iterator.
  ASSERT_NE(it, stored.end()) << c.name << " has no stored digest in " << kDigestFile
                              << "; ORL_GOLDEN_UPDATE=1 build/tests/test_golden adds it";
  // Checked apart from the digest, and without stopping, so that a failure tells a changed song
  // length from changed samples.
  EXPECT_EQ(it->second.second, frames) << c.name << ": frame count changed";
  EXPECT_EQ(it->second.first, digest) << c.name << ": the render changed. If the change is intended, review it "
                                      << "and rewrite the digests with ORL_GOLDEN_UPDATE=1 build/tests/test_golden";
}

// With the case name as the suffix, one render can be rerun through a test filter, for example one
// ending in "/voice_osc_Sine".
INSTANTIATE_TEST_SUITE_P(Songs, GoldenRender, ::testing::ValuesIn(goldenCases()),
                         [](const ::testing::TestParamInfo<GoldenCase>& info) { return info.param.name; });

// The baseline lane width (SSE2) renders the same bits as the one chosen for this
// processor; on a processor without AVX2 both runs take the baseline.
TEST(GoldenRenderLanes, BaselineWidthMatchesStoredDigests) {
  const auto stored = readDigests();
  for (const GoldenCase& c : goldenCases()) {
    // The whole built-in song is always left out here, and its head runs in optimised builds only.
    if (c.source == Source::BuiltIn && !(kOptimised && c.frames != kWholeSong)) continue;
    const auto it = stored.find(c.name);
    // A case without a digest is passed over, as the parameterised test already fails on it.
    if (it == stored.end()) continue;
    uint32_t frames = 0;
    EXPECT_EQ(renderDigest(caseImage(c), c.frames, &frames, 1, LaneWidth::kSse2), it->second.first) << c.name;
  }
}

// Voices and channels spread over worker threads render the same bits.
TEST(GoldenRenderThreads, ThreeThreadsMatchStoredDigests) {
  const auto stored = readDigests();
  for (const GoldenCase& c : goldenCases()) {
    if (c.source == Source::BuiltIn && !(kOptimised && c.frames != kWholeSong)) continue;
    // rfind with position 0 can match at the start of the name only, so this is a prefix test. Of
    // the template cases it keeps voice_osc_AuxA, voice_osc_AuxB and channel_aux_sends; the cases
    // made from song files all run.
    if (c.source == Source::Template && c.name.rfind("voice_osc_Aux", 0) != 0 && c.name != "channel_aux_sends") continue;
    const auto it = stored.find(c.name);
    if (it == stored.end()) continue;
    uint32_t frames = 0;
    EXPECT_EQ(renderDigest(caseImage(c), c.frames, &frames, 3), it->second.first) << c.name;
  }
}

// Renders at 48 kHz through the public engine: the 44.1 kHz engine behind the
// resampler, fed the player's events at the 48 kHz frame nearest their 44.1 kHz
// frame, in blocks of 512 frames. They pin the resampler path (its converter, the
// events' lead and rounding) as the other digests pin the engine.
struct HostRateCase {
  std::string name;  // "rate48k_" and the 44.1 kHz case's name
  // Its frame count is in 44.1 kHz frames; hostRateDigest converts it. It must not be kWholeSong,
  // because the conversion takes 0 literally and would render nothing.
  GoldenCase song;
};
constexpr uint32_t kHostRate = 48000;

std::vector<HostRateCase> hostRateCases() {
  std::vector<HostRateCase> cases;
  for (const GoldenCase& c : goldenCases()) {
    // Cases are chosen by name, so one that is renamed drops out of this list without an error
    // here; its old digest line then fails the check for unknown renders.
    if (c.name == "e2e_mix" || c.name == "speech" || c.name == "global_delay" || c.name == "channel_chorus") {
      cases.push_back({"rate48k_" + c.name, c});
    }
  }
  cases.push_back({"rate48k_builtin_head", {"builtin_head", Source::BuiltIn, "", "", 8 * kRate}});
  return cases;
}

// Works in two passes. A player first steps through the song just to collect its events with their
// times, then a separate engine at 48 kHz receives those events block by block and its output is
// hashed. The seed is therefore set on the engine and not on the player.
std::string hostRateDigest(const std::vector<uint8_t>& image, uint32_t frames44, uint32_t* rendered) {
  struct Timed {
    uint64_t frame;
    orl::MidiEvent event;
  };
  std::vector<Timed> events;
  auto player = std::unique_ptr<Player>(new Player());
  if (!player->open(image.data(), image.size(), kRate)) {
    ADD_FAILURE() << "open: " << player->transport.error;
    return {};
  }
  player->playFrom(0);
  for (uint64_t at = 0; at < frames44;) {
    // Read before the step, which moves the sequencer on. A step as long as this count has reached
    // the next event, and the event buffer then holds what is due at that frame; a shorter step
    // has no events to collect.
    const uint32_t before = player->sequencer.samplesToNextEvent;
    const PlayerStep step = renderStep(*player, nullptr, static_cast<uint32_t>(frames44 - at));
    at += step.frames;
    if (step.frames != before || at > frames44) continue;
    // Adding half the divisor rounds to the nearest frame: frame 100 maps to 108.84 and gives 109,
    // where plain division would give 108. The product needs 64 bits, as it passes 2^32 from frame
    // 89479 on, about two seconds in.
    const uint64_t frame48 = (at * kHostRate + kRate / 2) / kRate;
    const uint8_t* p = player->sequencer.eventBuffer;
    // Decodes MIDI running status: a byte of 0x80 or more sets the status, and data bytes without
    // one reuse the last. The bytes 90 3C 64 40 64 yield two messages, 90 3C 64 and 90 40 64. The
    // status starts at 0 for each buffer, so a buffer has to begin with a status byte.
    for (int status = 0; *p != kEndOfStream;) {
      if (*p >= 0x80) status = *p++;
      // Program change (0xC) and channel pressure (0xD) carry one data byte, the other channel
      // messages two. A wrong count would shift the reading of everything after it.
      const int need = (status >> 4) == 0xC || (status >> 4) == 0xD ? 1 : 2;
      // The event's own frame stays 0 for now; it is relative to a block and is filled in when the
      // blocks are cut.
      events.push_back({frame48, {0, static_cast<uint8_t>(1 + need),
                                  {static_cast<uint8_t>(status), p[0], need == 2 ? p[1] : uint8_t{0}}}});
      p += need;
    }
  }
  orl::EngineConfig config;
  config.sampleRate = kHostRate;
  config.fixedSeed = true;
  config.seed = kSeed;
  auto engine = orl::Engine::create(config);
  if (!engine || !engine->loadSongImage(image.data(), image.size())) {
    ADD_FAILURE() << "engine at " << kHostRate << " Hz";
    return {};
  }
  // Whole seconds convert exactly: 88200 frames become 96000. An event at the very end of the 44.1
  // kHz span maps to frame 96000 as well and is never sent, because the last block ends before it.
  const uint32_t frames = static_cast<uint32_t>(static_cast<uint64_t>(frames44) * kHostRate / kRate);
  constexpr uint32_t kBlock = 512;
  std::vector<float> block(2 * kBlock);
  std::vector<orl::MidiEvent> due;
  Sha256 sha;
  size_t next = 0;
  for (uint32_t at = 0; at < frames; at += kBlock) {
    const uint32_t n = std::min(kBlock, frames - at);
    due.clear();
    // The index carries on from block to block, so an event is handed over once. In the block
    // starting at 512, an event at frame 1000 gets offset 488; one at frame 1024 waits for the
    // next block and gets offset 0. This relies on the events having been collected in time order.
    for (; next < events.size() && events[next].frame < at + n; ++next) {
      orl::MidiEvent e = events[next].event;
      e.frame = static_cast<uint32_t>(events[next].frame - at);
      due.push_back(e);
    }
    engine->process(block.data(), nullptr, n, due.data(), static_cast<uint32_t>(due.size()));
    sha.update(block.data(), sizeof(float) * 2 * n);
  }
  *rendered = frames;
  return sha.hex();
}

TEST(GoldenRenderHostRate, FloatOutputAt48kHzMatchesStoredDigests) {
  // This also applies to an update run, which then leaves the rate48k_ lines untouched.
  if (orl::maxSampleRate() < kHostRate) GTEST_SKIP() << "this build has no resampler";
  const char* update = std::getenv("ORL_GOLDEN_UPDATE");
  const auto stored = readDigests();
  for (const HostRateCase& c : hostRateCases()) {
    uint32_t frames = 0;
    const std::string digest = hostRateDigest(caseImage(c.song), c.song.frames, &frames);
    // The cases share one test, so a fatal failure here or at the lookup below ends it and the
    // remaining cases are not rendered.
    ASSERT_FALSE(digest.empty()) << c.name;
    if (update != nullptr && std::string(update) == "1") {
      // writeDigest reads the file again on every call, so each new line builds on the ones just
      // written and not on the copy in stored.
      writeDigest(c.name, digest, frames);
      continue;
    }
    const auto it = stored.find(c.name);
    ASSERT_NE(it, stored.end()) << c.name << " has no stored digest in " << kDigestFile
                                << "; ORL_GOLDEN_UPDATE=1 build/tests/test_golden adds it";
    EXPECT_EQ(it->second.second, frames) << c.name << ": frame count changed";
    EXPECT_EQ(it->second.first, digest) << c.name << ": the 48 kHz render changed";
  }
}

// The stored digests name no render that no longer exists.
TEST(GoldenRenderFile, ListsOnlyKnownRenders) {
  const auto stored = readDigests();
  // Without this check an empty file would pass, as the loop below would have nothing to look at.
  ASSERT_FALSE(stored.empty()) << kDigestFile << " is missing or empty";
  std::vector<std::string> names;
  for (const GoldenCase& c : goldenCases()) names.push_back(c.name);
  for (const HostRateCase& c : hostRateCases()) names.push_back(c.name);
  // An update run keeps old entries, so the line of a removed or renamed case has to be deleted by
  // hand. Names count even if this build skips their render, because the lists do not depend on
  // the build type.
  for (const auto& [name, entry] : stored) {
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name << " in " << kDigestFile;
  }
}

// Checks the hash the golden comparisons rest on against published test values: no input, input
// split over two calls, and longer messages.
TEST(Sha256, KnownDigests) {
  Sha256 empty;
  EXPECT_EQ(empty.hex(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  Sha256 abc;
  abc.update("ab", 2);
  abc.update("c", 1);
  EXPECT_EQ(abc.hex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  Sha256 twoBlocks;
  // These 56 bytes fill less than one 64-byte block, but the padding byte and the 8-byte length
  // bring them to 65, so the padding spills into a second block.
  const std::string text = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  twoBlocks.update(text.data(), text.size());
  EXPECT_EQ(twoBlocks.hex(), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  Sha256 million;
  const std::string a(1000, 'a');
  // A chunk of 1000 bytes is 15 blocks and 40 bytes over, so the calls keep starting at different
  // places within a block and exercise the buffering between them.
  for (int i = 0; i < 1000; ++i) million.update(a.data(), a.size());
  EXPECT_EQ(million.hex(), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

}  // namespace
