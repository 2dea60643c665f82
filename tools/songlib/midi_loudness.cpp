#include "tools/songlib/midi_loudness.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "player/player_object.h"

namespace {

constexpr uint32_t kRate = 44100;
#ifndef ORL_FUZZ_SHORT_MEASURE
constexpr int kPlaces = 8;
constexpr uint32_t kSettleFrames = kRate;         // reverb and envelopes catch up after a seek
constexpr uint32_t kBlockFrames = kRate * 2 / 5;  // 400 ms
constexpr int kBlocksPerPlace = 8;
constexpr uint32_t kMaxLeadMs = 2000;  // the ring-out's run-up to the song's end
constexpr double kMaxRingOutLimit = std::numeric_limits<double>::infinity();  // the caller's limit holds
#else
// The fuzz build (fuzz/CMakeLists.txt) hears a short excerpt: the full measure renders
// over a minute of audio for every input, which under the sanitizers leaves the fuzzer
// a few inputs a minute for the import's handling of the file. The same code runs,
// over less time; the program always measures in full.
constexpr int kPlaces = 1;
constexpr uint32_t kSettleFrames = kRate / 10;
constexpr uint32_t kBlockFrames = kRate / 10;
constexpr int kBlocksPerPlace = 1;
constexpr uint32_t kMaxLeadMs = 100;
constexpr double kMaxRingOutLimit = 0.25;
#endif

// One biquad in direct form I, double precision: the K-weighting's two stages.
struct Biquad {
  double b0, b1, b2, a1, a2;
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  double run(double x) {
    const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    x2 = x1, x1 = x, y2 = y1, y1 = y;
    return y;
  }
};

// The K-weighting at 44.1 kHz: a +4 dB shelf above about 1.7 kHz, then a high-pass near 38 Hz.
std::pair<Biquad, Biquad> kWeighting() {
  const double pi = 3.14159265358979323846;
  double k = std::tan(pi * 1681.974450955533 / kRate);
  const double vh = std::pow(10.0, 3.999843853973347 / 20), vb = std::pow(vh, 0.4996667741545416);
  const double q1 = 0.7071752369554196;
  double a0 = 1 + k / q1 + k * k;
  Biquad shelf{(vh + vb * k / q1 + k * k) / a0, 2 * (k * k - vh) / a0, (vh - vb * k / q1 + k * k) / a0,
               2 * (k * k - 1) / a0, (1 - k / q1 + k * k) / a0};
  k = std::tan(pi * 38.13547087602444 / kRate);
  const double q2 = 0.5003270373238773;
  a0 = 1 + k / q2 + k * k;
  Biquad highPass{1 / a0, -2 / a0, 1 / a0, 2 * (k * k - 1) / a0, (1 - k / q2 + k * k) / a0};
  return {shelf, highPass};
}

}  // namespace

double sampledLoudness(const std::vector<uint8_t>& image) {
  const double silent = -std::numeric_limits<double>::infinity();
  auto player = std::make_unique<Player>();
  player->fixSeed(1);  // the same file imports to the same image
  if (!player->open(image.data(), image.size(), kRate)) return silent;
  std::vector<float> buffer(2 * static_cast<size_t>(kBlockFrames));
  std::vector<double> blocks;
  const uint32_t length = player->transport.lengthMs;
  for (int place = 0; place < kPlaces; ++place) {
    player->playFrom(static_cast<int32_t>(static_cast<uint64_t>(length) * place / kPlaces));
    auto [shelfL, highL] = kWeighting();
    auto [shelfR, highR] = kWeighting();
    for (uint32_t done = 0; done < kSettleFrames; done += kBlockFrames) {
      player->renderBlock(buffer.data(), kBlockFrames, false);
      for (uint32_t i = 0; i < kBlockFrames; ++i) {
        highL.run(shelfL.run(buffer[2 * i]));
        highR.run(shelfR.run(buffer[2 * i + 1]));
      }
    }
    for (int b = 0; b < kBlocksPerPlace; ++b) {
      player->renderBlock(buffer.data(), kBlockFrames, false);
      double sum = 0;
      for (uint32_t i = 0; i < kBlockFrames; ++i) {
        const double l = highL.run(shelfL.run(buffer[2 * i])), r = highR.run(shelfR.run(buffer[2 * i + 1]));
        sum += l * l + r * r;
      }
      blocks.push_back(sum / kBlockFrames);
    }
  }
  player->unload();
  auto gated = [&](double floor) {
    double sum = 0;
    int n = 0;
    for (double ms : blocks) {
      if (ms > floor) sum += ms, ++n;
    }
    return n ? sum / n : 0.0;
  };
  const double absolute = std::pow(10.0, (-70 + 0.691) / 10);
  const double relative = gated(absolute) * 0.1;
  const double mean = gated(std::max(absolute, relative));
  return mean > 0 ? -0.691 + 10 * std::log10(mean) : silent;
}

namespace {

// A 4x interpolator: a windowed sinc of 12 taps per phase, the phases between two samples.
struct Oversampler {
  static constexpr int kTaps = 12;
  static constexpr int kPhases = 4;
  double coef[kPhases][kTaps];
  double history[kTaps] = {};
  int pos = 0;
  Oversampler() {
    const double pi = 3.14159265358979323846;
    for (int ph = 0; ph < kPhases; ++ph) {
      for (int t = 0; t < kTaps; ++t) {
        const double x = t - (kTaps / 2 - 1) - static_cast<double>(ph) / kPhases;  // distance in samples
        const double sinc = x == 0 ? 1.0 : std::sin(pi * x) / (pi * x);
        const double w = 0.5 + 0.5 * std::cos(pi * x / (kTaps / 2));  // Hann over the span
        coef[ph][t] = sinc * w;
      }
    }
  }
  // Pushes one sample and returns the largest magnitude among the four points it adds.
  double push(double v) {
    history[pos] = v;
    pos = (pos + 1) % kTaps;
    double peak = 0;
    for (int ph = 0; ph < kPhases; ++ph) {
      double y = 0;
      for (int t = 0; t < kTaps; ++t) y += coef[ph][t] * history[(pos + t) % kTaps];
      peak = std::max(peak, std::fabs(y));
    }
    return peak;
  }
};

}  // namespace

double sampledTruePeak(const std::vector<uint8_t>& image) {
  auto player = std::make_unique<Player>();
  player->fixSeed(1);  // the same file imports to the same image
  if (!player->open(image.data(), image.size(), kRate)) return -std::numeric_limits<double>::infinity();
  std::vector<float> buffer(2 * static_cast<size_t>(kBlockFrames));
  const uint32_t length = player->transport.lengthMs;
  double peak = 0;
  for (int place = 0; place < kPlaces; ++place) {
    player->playFrom(static_cast<int32_t>(static_cast<uint64_t>(length) * place / kPlaces));
    Oversampler left, right;
    for (uint32_t done = 0; done < kSettleFrames + kBlocksPerPlace * kBlockFrames; done += kBlockFrames) {
      player->renderBlock(buffer.data(), kBlockFrames, false);
      if (done < kSettleFrames / 2) continue;  // the limiter's gain settles after the seek
      for (uint32_t i = 0; i < kBlockFrames; ++i) {
        peak = std::max({peak, left.push(buffer[2 * i]), right.push(buffer[2 * i + 1])});
      }
    }
  }
  player->unload();
  return 20 * std::log10(peak);
}

double ringOutSeconds(const std::vector<uint8_t>& image, double gain, double limit) {
  auto player = std::make_unique<Player>();
  player->fixSeed(1);  // the same file imports to the same image
  if (!player->open(image.data(), image.size(), kRate)) return limit;
  limit = std::min(limit, kMaxRingOutLimit);
  const uint32_t lengthMs = player->transport.lengthMs;
  const uint32_t leadMs = std::min<uint32_t>(lengthMs, kMaxLeadMs);
  player->playFrom(static_cast<int32_t>(lengthMs - leadMs));
  constexpr uint32_t kStep = kRate / 20;  // 50 ms
  std::vector<float> buffer(2 * kStep);
  const double floor = std::pow(10.0, -60 / 20.0) / gain;
  const uint32_t leadFrames = static_cast<uint32_t>(static_cast<uint64_t>(leadMs) * kRate / 1000);
  const uint32_t totalFrames = leadFrames + static_cast<uint32_t>(limit * kRate);
  double lastLoud = 0;
  for (uint32_t done = 0; done < totalFrames; done += kStep) {
    player->renderBlock(buffer.data(), kStep, false);
    float peak = 0;
    for (float v : buffer) peak = std::max(peak, std::fabs(v));
    if (!(peak < floor)) lastLoud = static_cast<double>(done + kStep) / kRate;  // NaN counts as loud
  }
  player->unload();
  return std::clamp(lastLoud - leadMs / 1000.0, 0.0, limit);
}
