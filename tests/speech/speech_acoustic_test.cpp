// The voice as heard: a sawtooth through a held vowel shows that vowel's first two
// formants in the output, and controller 5 at 0 lowers them by a factor of 0.707.
// Formants are read from the output alone, as peaks of an LPC spectral envelope.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "synth/speech.h"

using namespace orl::synth;

namespace {

constexpr int kRate = 44100;
constexpr int kFrame = 128;

// Speaks `text` at the slowest speed over a 110 Hz sawtooth and returns one channel
// of the output after the first half second.
std::vector<double> speakOverSawtooth(const char* text, uint32_t formantValue, int samples) {
  SpeechVoice sv{};
  speechSetSampleRate(sv, kRate);
  speechInit(sv);
  sv.texts[1] = text;
  speechControl(sv, 5, formantValue);
  speechControl(sv, 4, 127);
  speechControl(sv, 4, 1);
  const int skip = kRate / 2;
  std::vector<double> out;
  std::vector<float> buffer(2 * kFrame);
  double phase = 0.0;
  for (int done = 0; done < skip + samples; done += kFrame) {
    speechTick(sv);
    for (int i = 0; i < kFrame; ++i) {
      buffer[2 * i] = static_cast<float>(2.0 * phase - 1.0);
      buffer[2 * i + 1] = 0.0f;
      phase += 110.0 / kRate;
      if (phase >= 1.0) phase -= 1.0;
    }
    speechRender(sv, buffer.data(), kFrame);
    for (int i = 0; i < kFrame; ++i) {
      if (done + i >= skip && static_cast<int>(out.size()) < samples) out.push_back(buffer[2 * i]);
    }
  }
  return out;
}

// Low-pass at 4 kHz (windowed sinc) and keep every fourth sample: the formants of
// interest lie below 3 kHz, and the output's tilted top would otherwise draw the
// predictor's poles.
std::vector<double> decimateByFour(const std::vector<double>& x) {
  constexpr int kTaps = 201;
  constexpr double kCutoff = 4000.0 / kRate;
  std::vector<double> h(kTaps);
  for (int i = 0; i < kTaps; ++i) {
    const double m = i - (kTaps - 1) / 2.0;
    const double sinc = m == 0.0 ? 2.0 * kCutoff : std::sin(2.0 * M_PI * kCutoff * m) / (M_PI * m);
    h[i] = sinc * (0.42 - 0.5 * std::cos(2.0 * M_PI * i / (kTaps - 1)) + 0.08 * std::cos(4.0 * M_PI * i / (kTaps - 1)));
  }
  std::vector<double> y;
  for (size_t i = kTaps; i < x.size(); i += 4) {
    double acc = 0.0;
    for (int k = 0; k < kTaps; ++k) acc += h[k] * x[i - k];
    y.push_back(acc);
  }
  return y;
}

// Frequencies of the peaks of the LPC envelope (autocorrelation method, Hann window)
// between 150 Hz and 4 kHz, in ascending order; x is sampled at `rate`.
std::vector<double> lpcPeaks(const std::vector<double>& x, int order, double rate) {
  const size_t n = x.size();
  std::vector<double> w(n);
  for (size_t i = 0; i < n; ++i) w[i] = x[i] * (0.5 - 0.5 * std::cos(2.0 * M_PI * i / (n - 1)));
  std::vector<double> r(order + 1, 0.0);
  for (int lag = 0; lag <= order; ++lag) {
    for (size_t i = lag; i < n; ++i) r[lag] += w[i] * w[i - lag];
  }
  // Levinson-Durbin: a[0] = 1, prediction error filter A(z) = sum a[k] z^-k.
  std::vector<double> a(order + 1, 0.0);
  a[0] = 1.0;
  double err = r[0];
  for (int i = 1; i <= order; ++i) {
    double acc = r[i];
    for (int j = 1; j < i; ++j) acc += a[j] * r[i - j];
    const double k = -acc / err;
    std::vector<double> prev = a;
    for (int j = 1; j < i; ++j) a[j] = prev[j] + k * prev[i - j];
    a[i] = k;
    err *= 1.0 - k * k;
  }
  std::vector<double> envelope;
  std::vector<double> freqs;
  for (double f = 150.0; f <= 4000.0; f += 1.0) {
    double re = 0.0, im = 0.0;
    for (int k = 0; k <= order; ++k) {
      re += a[k] * std::cos(2.0 * M_PI * f * k / rate);
      im -= a[k] * std::sin(2.0 * M_PI * f * k / rate);
    }
    envelope.push_back(-std::log(re * re + im * im));
    freqs.push_back(f);
  }
  std::vector<double> peaks;
  for (size_t i = 1; i + 1 < envelope.size(); ++i) {
    if (envelope[i] > envelope[i - 1] && envelope[i] >= envelope[i + 1]) peaks.push_back(freqs[i]);
  }
  return peaks;
}

// First two envelope peaks above 300 Hz: the low end holds a weak resonator 0 and
// the skirts of the output high-passes, which are no formants of a vowel.
std::vector<double> firstTwoFormants(const char* text, uint32_t formantValue) {
  const std::vector<double> peaks = lpcPeaks(decimateByFour(speakOverSawtooth(text, formantValue, 1 << 15)), 14, kRate / 4.0);
  std::vector<double> formants;
  for (double p : peaks) {
    if (p > 300.0 && formants.size() < 2) formants.push_back(p);
  }
  return formants;
}

// Vowels whose first two formants lie far apart ("aa" at 790/880 Hz merges into one
// peak at this pitch).
TEST(SpeechAcoustics, AHeldVowelShowsItsFormantsAndControllerFiveLowersThem) {
  struct Case {
    const char* text;
    int element;
  } cases[] = {{"99eh", 16}, {"99ae", 1}};
  for (const Case& c : cases) {
    const double tabled[2] = {elementTable[c.element][kElFreq1], elementTable[c.element][kElFreq2]};
    const std::vector<double> plain = firstTwoFormants(c.text, 64);
    const std::vector<double> lowered = firstTwoFormants(c.text, 0);
    ASSERT_EQ(plain.size(), 2u) << c.text;
    ASSERT_EQ(lowered.size(), 2u) << c.text;
    for (int k = 0; k < 2; ++k) {
      EXPECT_NEAR(plain[k] / tabled[k], 1.0, 0.05) << c.text << " formant " << k + 1 << " at " << plain[k] << " Hz";
      EXPECT_NEAR(lowered[k] / (tabled[k] * std::sqrt(0.5)), 1.0, 0.05)
          << c.text << " lowered formant " << k + 1 << " at " << lowered[k] << " Hz";
      EXPECT_NEAR(lowered[k] / plain[k], std::sqrt(0.5), 0.03) << c.text << " formant " << k + 1;
    }
  }
}

}  // namespace
