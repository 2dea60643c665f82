// The public engine: a song sent as timestamped events renders the player's bits in
// any block sizes; loads, parameters and saved state behave as the header promises.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "lib/engine_internals.h"
#include "orlundfey/engine.h"
#include "player/player_object.h"
#include "song/embedded_song.h"
#include "synth/event_stream.h"
#include "tools/songlib/song_text.h"

using namespace orl::synth;

namespace {

constexpr uint32_t kRate = 44100;
// The player and the engines are both fixed to this seed, so their random draws agree; without
// that the bit comparisons between them could not hold.
constexpr uint32_t kSeed = 1;

// The path is relative to the source tree. A failed compile is recorded but does not stop the
// test, so the caller goes on with whatever image came back.
std::vector<uint8_t> compiled(const std::string& file) {
  const CompileResult r = compileSongFile((std::filesystem::path(ORL_SOURCE_DIR) / file).string());
  EXPECT_TRUE(r.ok()) << file;
  return r.image;
}

struct TimedEvent {
  uint64_t frame;
  orl::MidiEvent event;
};

// Splits one event stream (running status, ended by 0xFD) into messages.
void splitStream(const uint8_t* p, uint64_t frame, std::vector<TimedEvent>& out) {
  // Status lives outside the loop because a message may leave its status byte out and reuse the
  // last one. The stream has to begin with a status byte, or its first message would go out with
  // status 0.
  int status = 0;
  while (*p != kEndOfStream) {
    // With running status, 90 3C 64 40 64 FD gives two messages: 90 3C 64 and 90 40 64. The second
    // starts on a data byte, so status stays 0x90.
    if (*p >= 0x80) status = *p++;
    // Program change (0xC) and channel pressure (0xD) carry one data byte, the other channel
    // messages two. For 0xC5 need is 1, so the event gets size 2 and its third byte is zero.
    const int need = (status >> 4) == 0xC || (status >> 4) == 0xD ? 1 : 2;
    // The event's own frame stays 0 here, since it counts from the start of a block and no block
    // is chosen yet. The absolute frame sits in TimedEvent until eventRender converts it.
    orl::MidiEvent e{0, static_cast<uint8_t>(1 + need), {static_cast<uint8_t>(status), p[0], need == 2 ? p[1] : uint8_t{0}}};
    out.push_back({frame, e});
    p += need;
  }
}

// The events the player's sequencer hands the engine over the first `frames` frames,
// each at the frame where the player hands it over.
std::vector<TimedEvent> sequencedEvents(const std::vector<uint8_t>& image, uint32_t frames, uint32_t rate = kRate) {
  auto p = std::make_unique<Player>();
  EXPECT_TRUE(p->open(image.data(), image.size(), rate)) << p->transport.error;
  p->playFrom(0);
  std::vector<TimedEvent> events;
  uint64_t at = 0;
  while (at < frames) {
    // Read before the step, because the step moves the sequencer on and the old distance would be
    // lost.
    const uint32_t before = p->sequencer.samplesToNextEvent;
    // No output buffer is passed: only the timing and the events are wanted. The step may cover
    // fewer frames than asked for, so its own count drives the loop.
    const PlayerStep step = renderStep(*p, nullptr, static_cast<uint32_t>(frames - at));
    at += step.frames;
    // Only a step that covered the whole distance has reached an event; after a shorter one the
    // buffer holds nothing new. Since the step is already added to at, the events are stamped with
    // the frame after it. Those exactly at the end of the range are kept too.
    if (step.frames == before && at <= frames) splitStream(p->sequencer.eventBuffer, at, events);
  }
  return events;
}

// Renders the reference sound: the player runs the song with its own sequencer, and the engine fed
// by sequencedEvents has to match it.
std::vector<float> playerRender(const std::vector<uint8_t>& image, uint32_t frames, uint32_t rate = kRate) {
  auto p = std::make_unique<Player>();
  p->fixSeed(kSeed);
  EXPECT_TRUE(p->open(image.data(), image.size(), rate)) << p->transport.error;
  p->playFrom(0);
  std::vector<float> out(2 * static_cast<size_t>(frames));
  for (uint32_t done = 0; done < frames;) {
    // The last block takes what is left: 8 seconds at 44,100 Hz are 352,800 frames, which is 86
    // blocks of 4096 and one of 544.
    const uint32_t n = std::min<uint32_t>(4096, frames - done);
    p->renderBlock(out.data() + 2 * static_cast<size_t>(done), n, false);
    done += n;
  }
  return out;
}

// A refused configuration records a failure and returns null, so tests that expect a refusal call
// Engine::create themselves.
std::unique_ptr<orl::Engine> makeEngine(uint32_t rate = kRate, bool nativeRate = false) {
  orl::EngineConfig config;
  config.sampleRate = rate;
  config.nativeRate = nativeRate;
  config.fixedSeed = true;
  config.seed = kSeed;
  const char* error = nullptr;
  auto engine = orl::Engine::create(config, &error);
  EXPECT_NE(engine, nullptr) << (error ? error : "");
  return engine;
}

// Renders through process() in random block sizes (1 frame to 3 Frames and more),
// planar or interleaved at random, and returns the frames interleaved.
std::vector<float> eventRender(orl::Engine& engine, const std::vector<TimedEvent>& events, uint32_t frames,
                               uint32_t randomSeed) {
  // This seed picks the block sizes, boundary choices and output layouts. It has nothing to do
  // with the engine's own seed, so changing it must not change the sound.
  std::mt19937 random(randomSeed);
  // The upper limit equals the length of the planar buffers below; raise both together, or a
  // planar block would overrun them.
  std::uniform_int_distribution<uint32_t> size(1, 700);
  std::vector<float> out(2 * static_cast<size_t>(frames));
  std::vector<float> left(700), right(700);
  std::vector<orl::MidiEvent> block;
  size_t next = 0;
  for (uint32_t done = 0; done < frames;) {
    const uint32_t n = std::min(size(random), frames - done);
    block.clear();
    // An event on the boundary may go at the end of this block or the start of the next.
    const bool takeBoundary = random() & 1;
    // Relies on the events being in frame order, as sequencedEvents makes them. Each block uses up
    // all events before its end, so none left over can lie before done and the subtraction below
    // cannot wrap.
    while (next < events.size() &&
           (events[next].frame < done + n || (takeBoundary && events[next].frame == done + n))) {
      orl::MidiEvent e = events[next].event;
      // With done at 1000 and n at 200, an event at 1150 gets frame 150. One at 1200 gets frame
      // 200, equal to the block length, if the boundary is taken now, or frame 0 in the next
      // block.
      e.frame = static_cast<uint32_t>(events[next].frame - done);
      block.push_back(e);
      ++next;
    }
    if (random() & 1) {
      // A null right channel makes the first buffer interleaved, so the block lands directly in
      // its place in the result.
      engine.process(out.data() + 2 * static_cast<size_t>(done), nullptr, n, block.data(),
                     static_cast<uint32_t>(block.size()));
    } else {
      engine.process(left.data(), right.data(), n, block.data(), static_cast<uint32_t>(block.size()));
      for (uint32_t i = 0; i < n; ++i) {
        out[2 * (done + i)] = left[i];
        out[2 * (done + i) + 1] = right[i];
      }
    }
    done += n;
  }
  return out;
}

struct SongCase {
  const char* name;
  const char* file;  // null: the built-in song
  uint32_t frames;
};

class EventsMatchPlayer : public testing::TestWithParam<SongCase> {};

TEST_P(EventsMatchPlayer, SameBitsInAnyBlockSizes) {
  const SongCase& c = GetParam();
  const std::vector<uint8_t> image =
      c.file ? compiled(c.file) : std::vector<uint8_t>(kEmbeddedSong, kEmbeddedSong + kEmbeddedSongSize);
  const std::vector<float> expected = playerRender(image, c.frames);
  const std::vector<TimedEvent> events = sequencedEvents(image, c.frames);
  ASSERT_FALSE(events.empty());
  // Two runs with block seeds 17 and 18 cut the same song differently. Each gets a new engine, so
  // nothing carries over from the first.
  for (uint32_t run = 0; run < 2; ++run) {
    auto engine = makeEngine();
    ASSERT_TRUE(engine->loadSongImage(image.data(), image.size())) << engine->lastError();
    const std::vector<float> got = eventRender(*engine, events, c.frames, 17 + run);
    // Compares bytes rather than values, so even 0.0 against -0.0 counts as a difference.
    ASSERT_EQ(0, std::memcmp(expected.data(), got.data(), sizeof(float) * expected.size())) << c.name << " run " << run;
  }
}

INSTANTIATE_TEST_SUITE_P(Songs, EventsMatchPlayer,
                         testing::Values(SongCase{"builtin", nullptr, 8 * kRate},
                                         SongCase{"speech", "tests/golden/songs/speech.song", 3 * kRate},
                                         SongCase{"mix", "tests/e2e/songs/mix.song", 4 * kRate}),
                         [](const testing::TestParamInfo<SongCase>& info) { return std::string(info.param.name); });

// Tests use these bytes as a fingerprint of the engine's settings: equal before and after means
// that nothing saved has changed.
std::vector<uint8_t> savedState(const orl::Engine& engine) {
  std::vector<uint8_t> bytes(engine.stateSize());
  EXPECT_EQ(bytes.size(), engine.saveState(bytes.data(), bytes.size()));
  return bytes;
}

// The reset comes first so that the result does not depend on what the engine played before, and
// two calls can be compared. The notes go to channels 1, 16 and 2. Only the first is released, at
// frame 9000, which a 4000-frame render does not reach.
std::vector<float> renderNotes(orl::Engine& engine, uint32_t frames) {
  engine.reset();
  const orl::MidiEvent notes[] = {{0, 3, {0x90, 60, 100}}, {0, 3, {0x9F, 64, 100}}, {300, 3, {0x91, 67, 90}},
                                  {9000, 3, {0x80, 60, 0}}};
  std::vector<float> out(2 * static_cast<size_t>(frames));
  engine.process(out.data(), nullptr, frames, notes, 4);
  return out;
}

TEST(EngineState, RoundTripKeepsTheSoundAndTheBytes) {
  const std::vector<uint8_t> image(kEmbeddedSong, kEmbeddedSong + kEmbeddedSongSize);
  auto a = makeEngine();
  ASSERT_TRUE(a->loadSongImage(image.data(), image.size()));
  const std::vector<uint8_t> state = savedState(*a);
  auto b = makeEngine();
  ASSERT_TRUE(b->loadState(state.data(), state.size())) << b->lastError();
  // Saving again from the restored engine must give the same bytes, which also catches a setting
  // that loads but is not heard in the notes below.
  EXPECT_EQ(state, savedState(*b));
  EXPECT_EQ(renderNotes(*a, 20000), renderNotes(*b, 20000));
  EXPECT_STREQ("", b->lastError());
}

TEST(EngineState, DamagedBytesAreRefusedAndChangeNothing) {
  const std::vector<uint8_t> image(kEmbeddedSong, kEmbeddedSong + kEmbeddedSongSize);
  auto source = makeEngine();
  ASSERT_TRUE(source->loadSongImage(image.data(), image.size()));
  const std::vector<uint8_t> good = savedState(*source);

  auto target = makeEngine();
  // The target has no song and a setting of its own, so its state differs from the source's. A
  // load that took over part of the damaged bytes would then show in the comparisons at the end.
  ASSERT_TRUE(target->setGlobalParam(orl::findParam(orl::ParamScope::Global, "reverbDecay"), 99));
  const std::vector<uint8_t> before = savedState(*target);
  const std::vector<float> soundBefore = renderNotes(*target, 4000);

  std::vector<std::vector<uint8_t>> bad;
  for (size_t n : {size_t{0}, size_t{3}, size_t{8}, size_t{12}, good.size() / 2, good.size() - 1}) {
    bad.emplace_back(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
  }
  std::mt19937 random(5);
  for (int k = 0; k < 40; ++k) {
    std::vector<uint8_t> flipped = good;
    // The mask is 1 to 255 and never 0, so the chosen byte really changes; a zero mask would leave
    // a good state that loads.
    flipped[random() % flipped.size()] ^= static_cast<uint8_t>(1 + random() % 255);
    bad.push_back(flipped);
  }
  std::vector<uint8_t> longer = good;
  // One byte too many must be refused as well, so the length has to match exactly.
  longer.push_back(0);
  bad.push_back(longer);
  for (const std::vector<uint8_t>& bytes : bad) {
    EXPECT_FALSE(target->loadState(bytes.data(), bytes.size()));
    EXPECT_STRNE("", target->lastError());
  }
  // Checked once after all 47 refused loads, since a change made by any of them would still be
  // there.
  EXPECT_EQ(before, savedState(*target));
  EXPECT_EQ(soundBefore, renderNotes(*target, 4000));
}

TEST(EngineParams, TableMatchesTheEnginesParameters) {
  EXPECT_EQ(59 + 29 + 1, orl::paramCount(orl::ParamScope::Patch));
  EXPECT_EQ(22, orl::paramCount(orl::ParamScope::Global));
  for (orl::ParamScope scope : {orl::ParamScope::Patch, orl::ParamScope::Global}) {
    for (int i = 0; i < orl::paramCount(scope); ++i) {
      orl::ParameterInfo info;
      ASSERT_TRUE(orl::paramInfo(scope, i, &info));
      EXPECT_EQ(i, orl::findParam(scope, info.name)) << info.name;  // names are unique
      EXPECT_LE(info.minimum, info.defaultValue);
      EXPECT_LE(info.defaultValue, info.maximum);
      EXPECT_EQ(info.valueNames != nullptr, info.valueNameCount > 0);
    }
    orl::ParameterInfo info;
    // Valid indices run from 0 to the count less one; both neighbours of that range are refused.
    EXPECT_FALSE(orl::paramInfo(scope, orl::paramCount(scope), &info));
    EXPECT_FALSE(orl::paramInfo(scope, -1, &info));
  }
  // Indices are fixed here, not just names: the first 59 patch parameters take 0 to 58, so this
  // one comes right after them.
  EXPECT_EQ(orl::findParam(orl::ParamScope::Patch, "channel.volume"), 59);
  EXPECT_EQ(orl::findParam(orl::ParamScope::Patch, "nonsense"), -1);
}

TEST(EngineParams, SetBetweenBlocksIsHeardFromTheNextFrame) {
  auto engine = makeEngine();
  const int poly = orl::findParam(orl::ParamScope::Patch, "polyphony");
  // An empty bank plays nothing until the program has a polyphony.
  std::vector<float> out(2 * 1024, 1.0f);
  const orl::MidiEvent on{0, 3, {0x90, 60, 100}};
  engine->process(out.data(), nullptr, 256, &on, 1);
  // The buffer was filled with 1.0, so zeros prove that process wrote silence and did not just
  // leave the buffer alone.
  for (size_t i = 0; i < 2 * 256; ++i) EXPECT_EQ(0.0f, out[i]);
  ASSERT_TRUE(engine->setPatchParam(0, poly, 4));
  EXPECT_EQ(4, engine->patchParam(0, poly));
  // Three refusals follow, for the value, the patch number and the parameter index. The value read
  // back afterwards must still be 4.
  EXPECT_FALSE(engine->setPatchParam(0, poly, 65));
  EXPECT_FALSE(engine->setPatchParam(128, poly, 1));
  EXPECT_FALSE(engine->setPatchParam(0, orl::paramCount(orl::ParamScope::Patch), 1));
  EXPECT_EQ(4, engine->patchParam(0, poly));

  // A level change between blocks: the Frame under way keeps its sound, the next moves.
  auto a = makeEngine();
  auto b = makeEngine();
  for (orl::Engine* e : {a.get(), b.get()}) ASSERT_TRUE(e->setPatchParam(0, poly, 4));
  const int volume = orl::findParam(orl::ParamScope::Patch, "channel.volume");
  std::vector<float> outA(2 * 512), outB(2 * 512);
  // 200 frames end inside Frame 1, which covers 128 to 255. The volume change made there must
  // leave frames up to 255 alike and show from 256 on.
  a->process(outA.data(), nullptr, 200, &on, 1);
  b->process(outB.data(), nullptr, 200, &on, 1);
  ASSERT_TRUE(b->setPatchParam(0, volume, 30));
  // The offset counts floats: 200 frames of two channels are 400. The 312 frames added here bring
  // both renders to 512.
  a->process(outA.data() + 400, nullptr, 312, nullptr, 0);
  b->process(outB.data() + 400, nullptr, 312, nullptr, 0);
  EXPECT_EQ(0, std::memcmp(outA.data(), outB.data(), sizeof(float) * 2 * 256));  // Frames 0 and 1
  EXPECT_NE(0, std::memcmp(outA.data() + 512, outB.data() + 512, sizeof(float) * 2 * 256));
}

TEST(EngineLoads, RefusedLoadsKeepTheInstruments) {
  auto engine = makeEngine();
  const std::vector<uint8_t> image(kEmbeddedSong, kEmbeddedSong + kEmbeddedSongSize);
  ASSERT_TRUE(engine->loadSongImage(image.data(), image.size()));
  const std::vector<uint8_t> before = savedState(*engine);
  EXPECT_FALSE(engine->loadSongImage(image.data(), 20));
  EXPECT_NE(std::string(engine->lastError()).find("tempo track"), std::string::npos) << engine->lastError();
  const uint8_t globals[4] = {};
  EXPECT_FALSE(engine->loadInstruments(nullptr, 0, globals, sizeof globals, nullptr, 0));
  std::string huge(9000, 'a');
  const char* texts[] = {huge.c_str()};
  // This time the globals are full length, which leaves the overlong text as the reason to refuse.
  const std::vector<uint8_t> fullGlobals(23, 64);
  EXPECT_FALSE(engine->loadInstruments(nullptr, 0, fullGlobals.data(), fullGlobals.size(), texts, 1));
  EXPECT_EQ(before, savedState(*engine));
}

// Speech slots may all name one long text: the image's block holds it once, and so
// does the engine.
TEST(EngineLoads, SpeechSlotsSharingALongTextFit) {
  std::vector<uint8_t> image(kEmbeddedSong, kEmbeddedSong + kEmbeddedSongSize);
  // Parsed only to find where the speech block begins. Its pointers lead into image, so it must
  // not be used once the appends below may have moved that buffer.
  LoadedSong song{};
  ASSERT_TRUE(loadSongImage(song, image.data(), image.size()));
  image.resize(static_cast<size_t>(song.speechBlock - image.data()) - 4);  // up to the block's size field
  // Held once per slot, the text would take 64 times 7001 bytes, or 448,064; shared, it takes
  // 7001.
  const uint32_t slots = 64;
  const std::string text(7000, 'a');
  // Counts the slot count, the offset table and the text with its zero, but not the size field
  // itself: 4 + 256 + 7000 + 1 = 7261.
  const uint32_t size = 4 + 4 * slots + static_cast<uint32_t>(text.size()) + 1;
  // Appends the lowest byte first: 7261 is 0x1C5D and becomes 5D 1C 00 00.
  auto u32 = [&](uint32_t v) {
    for (int k = 0; k < 4; ++k) image.push_back(static_cast<uint8_t>(v >> (8 * k)));
  };
  u32(size);
  u32(slots);
  // Every slot gets the same offset, 260, counted from the slot count: 4 bytes for the count and
  // 256 for the table.
  for (uint32_t t = 0; t < slots; ++t) u32(4 + 4 * slots);
  image.insert(image.end(), text.begin(), text.end() + 1);  // with its terminating zero

  auto engine = makeEngine();
  ASSERT_TRUE(engine->loadSongImage(image.data(), image.size())) << engine->lastError();
  auto restored = makeEngine();
  const std::vector<uint8_t> state = savedState(*engine);
  ASSERT_TRUE(restored->loadState(state.data(), state.size())) << restored->lastError();
  EXPECT_EQ(state, savedState(*restored));
  auto p = std::make_unique<Player>();
  EXPECT_TRUE(p->open(image.data(), image.size(), kRate)) << p->transport.error;
}

TEST(EngineEvents, HostileEventsAreHarmless) {
  auto engine = makeEngine();
  const std::vector<uint8_t> image(kEmbeddedSong, kEmbeddedSong + kEmbeddedSongSize);
  ASSERT_TRUE(engine->loadSongImage(image.data(), image.size()));
  std::mt19937 random(3);
  std::vector<float> out(2 * 300);
  for (int block = 0; block < 300; ++block) {
    orl::MidiEvent events[8];
    for (orl::MidiEvent& e : events) {
      // Frames reach 399 in a block of 300 and come in no order, so some events lie past the end
      // and others go backwards.
      e.frame = random() % 400;
      // Sizes run from 0 to 4, while channel messages take 2 or 3 bytes, and the random bytes need
      // not form a message at all.
      e.size = static_cast<uint8_t>(random() % 5);
      for (uint8_t& b : e.bytes) b = static_cast<uint8_t>(random());
    }
    engine->process(out.data(), nullptr, 300, events, 8);
  }
  // After the random input the engine must still take a plain call and a block without events.
  engine->allNotesOff();
  engine->process(out.data(), nullptr, 300, nullptr, 0);
}

// A player at a device's rate other than 44,100 Hz renders as an engine at that
// native rate fed the same events: the player's engine is the public one.
TEST(EngineNativeRate, PlayerAtADeviceRateIsTheNativeEngine) {
  const std::vector<uint8_t> image(kEmbeddedSong, kEmbeddedSong + kEmbeddedSongSize);
  for (uint32_t rate : {22050u, 48000u, 96000u}) {
    const uint32_t frames = 3 * rate;
    const std::vector<float> expected = playerRender(image, frames, rate);
    auto engine = makeEngine(rate, true);
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(0u, engine->latencyFrames());
    ASSERT_TRUE(engine->loadSongImage(image.data(), image.size())) << engine->lastError();
    // The events are sequenced again at each rate, because their frame numbers depend on it.
    const std::vector<float> got = eventRender(*engine, sequencedEvents(image, frames, rate), frames, 5);
    EXPECT_EQ(0, std::memcmp(expected.data(), got.data(), sizeof(float) * expected.size())) << rate << " Hz";
  }
}

TEST(EngineNativeRate, RatesItTakesAndRefuses) {
  struct RateCase {
    uint32_t rate;
    bool accepted;
  };
  // Tests both ends of the accepted range and the first value beyond each.
  for (const RateCase& c : {RateCase{1, true}, RateCase{44100, true}, RateCase{orl::kMaxNativeSampleRate, true},
                            RateCase{0, false}, RateCase{orl::kMaxNativeSampleRate + 1, false}}) {
    orl::EngineConfig config;
    config.sampleRate = c.rate;
    config.nativeRate = true;
    const char* error = nullptr;
    auto engine = orl::Engine::create(config, &error);
    EXPECT_EQ(c.accepted, engine != nullptr) << c.rate;
    if (engine) {
      EXPECT_EQ(c.rate, engine->sampleRate());
    } else {
      // A refusal must come with a reason: error started as null, so create has to have set it.
      EXPECT_NE(nullptr, error) << c.rate;
    }
  }
  // At 44,100 Hz the native engine is the engine.
  const std::vector<uint8_t> image(kEmbeddedSong, kEmbeddedSong + kEmbeddedSongSize);
  auto native = makeEngine(kRate, true);
  auto plain = makeEngine(kRate, false);
  for (orl::Engine* e : {native.get(), plain.get()}) ASSERT_TRUE(e->loadSongImage(image.data(), image.size()));
  EXPECT_EQ(renderNotes(*plain, 30000), renderNotes(*native, 30000));
}

// A voice whose sample-and-hold LFO moves its filter and pitch: the seed is heard.
std::vector<uint8_t> sampleAndHoldSong() {
  const std::filesystem::path songs = std::filesystem::path(ORL_SOURCE_DIR) / "tests/golden/songs";
  // If the file cannot be read the text stays empty and the marker is not found. The replace below
  // then throws, so no song without the LFO lines gets through.
  std::ifstream in(songs / "voice.song");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t at = text.find("# @case");
  EXPECT_NE(at, std::string::npos);
  // 7 is the length of the marker. The inserted lines take its place, so they land at the point in
  // the song where it stood.
  text.replace(at, 7, "lfo1Mode = SampleAndHold\n  lfo1Rate = 90\n  lfo1Amplify = 100\n  filter1Mode = LowPass\n  "
                      "lfo1 -> filter1Cutoff 110\n  lfo1 -> osc1Detune 80\n");
  const CompileResult r = compileSongSource(text, "voice.song", songs.string());
  EXPECT_TRUE(r.ok());
  return r.image;
}

TEST(EngineReset, ANewSeedSoundsAsAFreshEngineAndLaterResetsKeepIt) {
  const std::vector<uint8_t> image = sampleAndHoldSong();
  const std::vector<TimedEvent> events = sequencedEvents(image, 2 * kRate);
  // The events and block cuts are the same in every call, so two renders can differ only through
  // the engine's state and seed.
  auto render = [&](orl::Engine& e) { return eventRender(e, events, 2 * kRate, 9); };
  orl::EngineConfig config;
  config.fixedSeed = true;
  config.seed = 77;
  auto fresh = orl::Engine::create(config);
  auto reseeded = makeEngine();
  for (orl::Engine* e : {fresh.get(), reseeded.get()}) ASSERT_TRUE(e->loadSongImage(image.data(), image.size()));
  // Playing first leaves the engine in a used state, so the reset has to clear that as well as
  // change the seed.
  const std::vector<float> before = render(*reseeded);
  reseeded->reset(true, 77);
  const std::vector<float> expected = render(*fresh);
  ASSERT_NE(before, expected);  // the seed is heard, so the comparisons below mean something
  EXPECT_EQ(expected, render(*reseeded));
  // Without arguments a reset keeps the last seed, 77, and starts its draws from the beginning
  // again.
  reseeded->reset();
  EXPECT_EQ(expected, render(*reseeded));
  // Going back to the first seed must bring back the first render, so nothing of seed 77 remains.
  reseeded->reset(true, kSeed);
  EXPECT_EQ(before, render(*reseeded));
}

// An executor that runs every item on the calling thread, in reverse, and counts them.
struct CountingExecutor {
  int items = 0;
  // Going backwards shows that the result does not hang on the order of the items. All work stays
  // on the calling thread, so a plain int is enough for the count.
  static void run(void* self, int items, orl::Executor::Task task, void* ctx) {
    static_cast<CountingExecutor*>(self)->items += items;
    for (int i = items - 1; i >= 0; --i) task(ctx, i);
  }
};

TEST(EngineExecutor, LentAfterCreationChangesNoBitAndCanBeTakenBack) {
  const std::vector<uint8_t> image = compiled("tests/e2e/songs/mix.song");
  const uint32_t frames = 4 * kRate;
  const std::vector<TimedEvent> events = sequencedEvents(image, frames);
  auto inline_ = makeEngine();
  ASSERT_TRUE(inline_->loadSongImage(image.data(), image.size()));
  const std::vector<float> expected = eventRender(*inline_, events, frames, 3);

  // Declared before the engine that keeps a pointer to it, so it is destroyed after that engine.
  CountingExecutor counter;
  auto lent = makeEngine();
  ASSERT_TRUE(lent->loadSongImage(image.data(), image.size()));
  // A song this light does not repay a hand-over; the engine is told it does, so that
  // the executor gets work (a reset restores the default).
  auto handOutEverything = [&] { orl::EngineInternals::state(*lent).aheadMinVoiceFrames = 2; };
  lent->setExecutor(orl::Executor{CountingExecutor::run, &counter, 4});
  handOutEverything();
  EXPECT_EQ(expected, eventRender(*lent, events, frames, 3));
  // Without this check the equal sound would prove nothing, as the executor might never have been
  // given work.
  EXPECT_GT(counter.items, 0);
  // It stays across a reset; taken back, the engine works inline again.
  lent->reset();
  // The reset put the threshold back, so it has to be lowered again before each render that should
  // hand out work.
  handOutEverything();
  const int afterFirst = counter.items;
  EXPECT_EQ(expected, eventRender(*lent, events, frames, 3));
  EXPECT_GT(counter.items, afterFirst);
  // An executor with a null function takes the lent one back. The threshold is lowered once more
  // below, so an executor still in place would get work and raise the count.
  lent->setExecutor(orl::Executor{nullptr, nullptr, 1});
  lent->reset();
  handOutEverything();
  const int afterSecond = counter.items;
  EXPECT_EQ(expected, eventRender(*lent, events, frames, 3));
  EXPECT_EQ(afterSecond, counter.items);
}

}  // namespace
