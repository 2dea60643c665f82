// Host rates other than 44,100 Hz: the engine renders at 44.1 kHz and a resampler
// takes it to the host rate, so pitch, delay times and the spectrum are those of the
// 44.1 kHz render. Each case runs at 48, 88.2, 96 and 192 kHz against 44.1 kHz.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "orlundfey/engine.h"
#include "player/player_object.h"
#include "synth/event_stream.h"
#include "tools/songlib/song_text.h"

using namespace orl::synth;

namespace {

// Frames in one process() call. render() pads its buffers by the same amount, so both uses have to
// change together.
constexpr uint32_t kBlock = 256;
// 88,200 is exactly twice the engine's 44,100; the other three need a fractional ratio, 160/147
// for 48,000 and multiples of it for 96,000 and 192,000.
const uint32_t kHostRates[] = {48000, 88200, 96000, 192000};

// Times are in seconds so that one list can be played at any host rate; render() overwrites
// event.frame with the offset it works out for the block.
struct HostEvent {
  double seconds;
  orl::MidiEvent event;
};

// A sine instrument (program 0) and a short click into the delay (program 1), without
// reverb, compressor or master filters.
const char* kInstruments = R"(timeDivision 96
tempo 120bpm
globals
  reverbInputGain = 0
  delayAmount = 128
  delayFeedback = 0
  delayTimeLeft = 50
  delayTimeRight = 50
  delayDepth = 0
  masterLowCut = 0
  masterHighCut = 127
  compressorMode = Off
end
patch 0 "Sine"
  osc1Mode = Sine
  env1Attack = 0
  env1Release = 0
end
patch 1 "Click"
  osc1Mode = Sine
  env1Attack = 0
  env1Decay = 10
  env1Sustain = 0
  env1Release = 0
  channel:delaySend = 128
end
pattern p
  step 1/4
  length 1
  0 program 0
  0 C4 1 1
end
order
  1:p
end
)";

// Each diagnostic of any kind fails the test, but the image is still returned, so the caller goes
// on to render whatever was compiled.
std::vector<uint8_t> image(const std::string& text) {
  const CompileResult r = compileSongSource(text, "host_rate", ORL_SOURCE_DIR);
  for (const Diagnostic& d : r.diagnostics) ADD_FAILURE() << d.format();
  return r.image;
}

std::vector<uint8_t> songFile(const char* file) {
  const CompileResult r = compileSongFile((std::filesystem::path(ORL_SOURCE_DIR) / file).string());
  EXPECT_TRUE(r.ok()) << file;
  return r.image;
}

// Renders `seconds` at `rate` in blocks of kBlock frames, each event at the host frame
// nearest its time; returns the left and right channels.
struct Render {
  std::vector<float> left, right;
  // In host frames, not 44.1 kHz frames: divide by the render's own rate to get seconds.
  uint32_t latency;
};
// `events` must be sorted by time, since one forward pass hands them out. If the engine can't be
// created the result has empty channels and latency 0; the check is an EXPECT because gtest's
// ASSERT macros can't be used in a function that returns a value.
Render render(const std::vector<uint8_t>& img, uint32_t rate, const std::vector<HostEvent>& events, double seconds) {
  orl::EngineConfig config;
  config.sampleRate = rate;
  // A fixed seed keeps chance differences between engines out of the comparison across rates.
  config.fixedSeed = true;
  config.seed = 1;
  const char* error = nullptr;
  auto engine = orl::Engine::create(config, &error);
  EXPECT_NE(engine, nullptr) << rate << ": " << (error ? error : "");
  if (!engine) return {};
  EXPECT_TRUE(engine->loadSongImage(img.data(), img.size())) << engine->lastError();
  const uint64_t frames = static_cast<uint64_t>(seconds * rate);
  // Each call writes a full block, so the last one can run past `frames`. One second at 48 kHz is
  // 187.5 blocks: the last starts at 47,872 and ends at 48,128, 128 frames over. The resize below
  // cuts that tail off.
  Render out{std::vector<float>(frames + kBlock), std::vector<float>(frames + kBlock), engine->latencyFrames()};
  size_t next = 0;
  for (uint64_t at = 0; at < frames; at += kBlock) {
    std::vector<orl::MidiEvent> due;
    // Takes the events that fall before the end of this block. At 48 kHz an event at 0.01 s is
    // frame 480, so it goes out with the block starting at 256, at offset 224.
    while (next < events.size() && std::llround(events[next].seconds * rate) < static_cast<long long>(at + kBlock)) {
      orl::MidiEvent e = events[next++].event;
      const long long frame = std::llround(events[next - 1].seconds * rate) - static_cast<long long>(at);
      // An event whose time has already passed, as in an unsorted list, lands on the first frame
      // of the block instead of wrapping to a huge unsigned offset.
      e.frame = static_cast<uint32_t>(frame < 0 ? 0 : frame);
      due.push_back(e);
    }
    engine->process(out.left.data() + at, out.right.data() + at, kBlock, due.data(), static_cast<uint32_t>(due.size()));
  }
  out.left.resize(frames);
  out.right.resize(frames);
  return out;
}

// Frequency from the upward zero crossings (linearly interpolated) in [from, to) s.
double frequency(const std::vector<float>& x, uint32_t rate, double from, double to) {
  // The window must lie inside x, as only `to` bounds the loop.
  double first = -1, last = -1;
  int crossings = 0;
  for (size_t i = static_cast<size_t>(from * rate); i + 1 < static_cast<size_t>(to * rate); ++i) {
    if (x[i] < 0 && x[i + 1] >= 0) {
      // The fraction is where the line between the two samples meets zero: -0.2 followed by 0.6
      // gives -0.2 / -0.8, a quarter of a sample after i.
      const double t = i + x[i] / (x[i] - x[i + 1]);
      if (first < 0) first = t;
      last = t;
      ++crossings;
    }
  }
  // N crossings enclose N - 1 whole periods. With fewer than two there is no period to measure,
  // and the 0 returned fails any comparison with a real pitch.
  return crossings > 1 ? (crossings - 1) * rate / (last - first) : 0;
}

// A build without the resampler (Windows) accepts 44.1 kHz only; the rate cases skip.
#define ORL_NEEDS_RESAMPLER() \
  if (orl::maxSampleRate() == 44100) GTEST_SKIP() << "this build has no resampler"

TEST(HostRate, WithoutResamplerOnly44100IsAccepted) {
  if (orl::maxSampleRate() != 44100) GTEST_SKIP() << "this build has the resampler";
  orl::EngineConfig config;
  config.sampleRate = 48000;
  const char* error = nullptr;
  EXPECT_EQ(orl::Engine::create(config, &error), nullptr);
  ASSERT_NE(error, nullptr);
  EXPECT_NE(std::string(error).find("44100"), std::string::npos) << error;
}

TEST(HostRate, RefusesRatesOutsideTheResamplersRange) {
  ORL_NEEDS_RESAMPLER();
  // 7,999 and 192,001 lie one step outside the accepted range; the pitch test below renders at
  // 8,000 and 192,000 themselves.
  for (uint32_t rate : {1u, 7999u, 192001u}) {
    orl::EngineConfig config;
    config.sampleRate = rate;
    const char* error = nullptr;
    EXPECT_EQ(orl::Engine::create(config, &error), nullptr) << rate;
    EXPECT_NE(error, nullptr);
  }
  EXPECT_EQ(orl::maxSampleRate(), 192000u);
}

TEST(HostRate, A4SoundsAt440Hz) {
  ORL_NEEDS_RESAMPLER();
  const std::vector<uint8_t> img = image(kInstruments);
  // Key 81, not the usual 69, is the A at 440 Hz here: the oscillator plays pitch 60 at 130.81 Hz,
  // an octave below standard middle C.
  const std::vector<HostEvent> note = {{0.01, {0, 3, {0x90, 81, 100}}}};
  // Measuring from 0.2 s leaves out the start of the note and the resampler's latency.
  const double reference = frequency(render(img, 44100, note, 1.0).left, 44100, 0.2, 1.0);
  EXPECT_NEAR(reference, 440.0, 0.44);
  for (uint32_t rate : {8000u, 22050u, 48000u, 88200u, 96000u, 192000u}) {
    const double hz = frequency(render(img, rate, note, 1.0).left, rate, 0.2, 1.0);
    // 0.44 Hz is 0.1 percent, under 2 cents, whereas a render left at the wrong rate would be off
    // by the ratio of the rates.
    EXPECT_NEAR(hz, 440.0, 0.44) << rate << " Hz";
    std::printf("A4 at %u Hz: %.4f Hz\n", rate, hz);
  }
}

// First frame at or after `from` that reaches 0.02 in size, or x.size() if there is none.
size_t onset(const std::vector<float>& x, size_t from = 0) {
  while (from < x.size() && std::fabs(x[from]) < 0.02f) ++from;
  return from;
}

// The seconds between the click and its echo in the left channel.
double echoGap(const std::vector<float>& x, uint32_t rate) {
  // The same level as in onset(), so click and echo are both timed at a comparable point of their
  // rise.
  const float threshold = 0.02f;
  const size_t click = onset(x);
  size_t echo = click + static_cast<size_t>(0.1 * rate);  // past the click's own decay
  while (echo < x.size() && std::fabs(x[echo]) < threshold) ++echo;
  // Without an echo the search stops at the end of x, and the gap then misses the expected delay
  // by far more than the tolerance.
  return static_cast<double>(echo - click) / rate;
}

TEST(HostRate, DelayEchoComesAtTheSameTimeInSeconds) {
  ORL_NEEDS_RESAMPLER();
  const std::vector<uint8_t> img = image(kInstruments);
  // The program change must come before the note, which would otherwise play the sustained sine of
  // program 0 and leave no separate echo to find.
  const std::vector<HostEvent> click = {{0.0, {0, 2, {0xC0, 1, 0}}}, {0.01, {0, 3, {0x90, 69, 127}}},
                                        {0.05, {0, 3, {0x80, 69, 0}}}};
  const std::vector<float> native = render(img, 44100, click, 0.6).left;
  const double reference = echoGap(native, 44100);
  // A delay time of 50 at 248 frames a unit is 12,400 frames, or 0.2812 s at 44.1 kHz.
  EXPECT_NEAR(reference, 50 * 248 / 44100.0, 0.003);
  for (uint32_t rate : kHostRates) {
    const Render r = render(img, rate, click, 0.6);
    const double gap = echoGap(r.left, rate);
    // If the delay counted host frames, the echo at 96 kHz would come after 12,400 / 96,000 =
    // 0.129 s, far outside this half millisecond.
    EXPECT_NEAR(gap, reference, 0.0005) << rate << " Hz";
    // The click itself comes latencyFrames() after its 44.1 kHz time.
    const double late = static_cast<double>(onset(r.left)) / rate - static_cast<double>(onset(native)) / 44100;
    EXPECT_NEAR(late, static_cast<double>(r.latency) / rate, 0.0002) << rate << " Hz";
    std::printf("latency at %u Hz: %u frames (%.3f ms), click measured %.3f ms late\n", rate, r.latency,
                1000.0 * r.latency / rate, 1000.0 * late);
    std::printf("echo at %u Hz: %.5f s (44.1 kHz: %.5f s)\n", rate, gap, reference);
  }
}

// In-place forward radix-2 transform without scaling. The size must be a power of two, which
// octaveBands() ensures by padding.
void fft(std::vector<std::complex<double>>& a) {
  const size_t n = a.size();
  // Puts the input in bit-reversed order, with j counting along as the reverse of i: for n = 8, i
  // = 1, 2, 3 gives j = 4, 2, 6. Swapping only when i < j keeps a pair from being swapped back.
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  // Joins neighbouring transforms of len / 2 into one of len, doubling until the whole array is a
  // single transform.
  for (size_t len = 2; len <= n; len <<= 1) {
    const std::complex<double> w = std::polar(1.0, -2 * M_PI / static_cast<double>(len));
    for (size_t i = 0; i < n; i += len) {
      std::complex<double> wk = 1;
      for (size_t k = 0; k < len / 2; ++k, wk *= w) {
        const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * wk;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
      }
    }
  }
}

// Energy in the octave bands 31.25..62.5 Hz up to 8..16 kHz over [from, from + seconds).
std::vector<double> octaveBands(const std::vector<float>& x, uint32_t rate, size_t from, double seconds) {
  const size_t frames = static_cast<size_t>(seconds * rate);
  // The frames are padded with zeros up to a power of two: 3.5 s at 44.1 kHz is 154,350 frames in
  // an array of 262,144.
  size_t n = 1;
  while (n < frames) n <<= 1;
  std::vector<std::complex<double>> a(n);
  // A Hann window: without it the cut edges leak low-band energy over the high bands.
  for (size_t i = 0; i < frames; ++i) {
    const double hann = 0.5 - 0.5 * std::cos(2 * M_PI * static_cast<double>(i) / static_cast<double>(frames));
    a[i] = hann * (from + i < x.size() ? x[from + i] : 0.0f);
  }
  fft(a);
  std::vector<double> bands;
  for (double low = 31.25; low < 16000; low *= 2) {
    double energy = 0;
    // Bin k stands for k * rate / n Hz. With n = 262,144 at 44.1 kHz the lowest band covers bins
    // 186 to 371. The upper edge is excluded, so no bin counts in two bands.
    for (size_t k = static_cast<size_t>(std::ceil(low * n / rate)); k < low * 2 * n / rate; ++k) energy += std::norm(a[k]);
    // The squared bins grow with both the transform size and the number of frames; dividing by
    // both gives mean power, which can be compared across rates.
    bands.push_back(energy / (static_cast<double>(n) * frames));
  }
  return bands;
}

// The player's events over the first `seconds` of a song, timed in seconds.
std::vector<HostEvent> songEvents(const std::vector<uint8_t>& img, double seconds) {
  auto p = std::make_unique<Player>();
  EXPECT_TRUE(p->open(img.data(), img.size(), 44100)) << p->transport.error;
  p->playFrom(0);
  std::vector<HostEvent> events;
  uint64_t at = 0;
  const uint64_t frames = static_cast<uint64_t>(seconds * 44100);
  while (at < frames) {
    // Read before the step so that it can be compared with the frames the step then covers.
    const uint32_t before = p->sequencer.samplesToNextEvent;
    const PlayerStep step = renderStep(*p, nullptr, static_cast<uint32_t>(frames - at));
    at += step.frames;
    // Only a step that ran through the whole countdown has arrived at events; one cut short by the
    // frame limit has nothing to collect.
    if (step.frames != before || at > frames) continue;
    const uint8_t* s = p->sequencer.eventBuffer;
    // The stream uses running status: a byte below 0x80 at the start of a message is data for the
    // previous status, so 0x90 60 100 64 100 is two note-ons.
    for (int status = 0; *s != kEndOfStream;) {
      if (*s >= 0x80) status = *s++;
      // Program change (0xC) and channel pressure (0xD) carry one data byte, the other channel
      // messages two.
      const int need = (status >> 4) == 0xC || (status >> 4) == 0xD ? 1 : 2;
      events.push_back({at / 44100.0, {0, static_cast<uint8_t>(1 + need),
                                        {static_cast<uint8_t>(status), s[0], need == 2 ? s[1] : uint8_t{0}}}});
      s += need;
    }
  }
  return events;
}

TEST(HostRate, SongSpectrumWithinOneDecibelOfTheNativeRender) {
  ORL_NEEDS_RESAMPLER();
  const std::vector<uint8_t> img = songFile("tests/e2e/songs/mix.song");
  // Taken from the player once, so every rate is given the same events at the same times.
  const std::vector<HostEvent> events = songEvents(img, 4.0);
  const Render native = render(img, 44100, events, 4.0);
  const std::vector<double> reference = octaveBands(native.left, 44100, 0, 3.5);
  for (uint32_t rate : kHostRates) {
    const Render r = render(img, rate, events, 4.0);
    // Starting at r.latency lines the window up with the native one; analysing 3.5 of the 4 s
    // leaves room for the shift.
    const std::vector<double> bands = octaveBands(r.left, rate, r.latency, 3.5);
    double worst = 0;
    for (size_t b = 0; b < bands.size(); ++b) {
      // 1 dB is about 26 percent in energy. A band that is silent in either render also fails,
      // since the result is then infinite or NaN.
      const double db = 10 * std::log10(bands[b] / reference[b]);
      EXPECT_LT(std::fabs(db), 1.0) << rate << " Hz, band from " << 31.25 * (1 << b) << " Hz";
      worst = std::max(worst, std::fabs(db));
    }
    std::printf("spectrum at %u Hz: worst octave band %.4f dB, latency %u frames\n", rate, worst, r.latency);
  }
}

}  // namespace
