// Engine state, rate constants and the Frame cycle.
//
// engineRender serves any request Frame by Frame: a Frame (frameSize sample frames,
// 128 at 44.1 kHz) is rendered completely into mainBus when the first of its samples
// is asked for, and copied out in as many pieces as the caller's requests cut it into.
// A Frame start moves all control-rate state (modulation, envelopes, LFOs, channel
// settings, the speech schedule) once, then renders voices by channel, each channel's
// chain and sends, and the global stages over the main bus.
#include "synth/engine.h"

#include <cmath>
#include <cstring>

#include "synth/dc_blocker.h"
#include "synth/envelope.h"
#include "synth/midi.h"
#include "synth/modulation.h"
#include "synth/params.h"

RateConstants gRate;
EngineState* gEngine = nullptr;

namespace {

constexpr float kMeterDecay = 0.9999f;  // peak-hold decay per sample frame

}  // namespace

void setSampleRate(int32_t rate) {
  const float r = static_cast<float>(rate);
  gRate.frameSize = roundToInt(r * 128.0f / 44100.0f + 0.5f);
  gRate.frameSizeInverse = 1.0f / static_cast<float>(gRate.frameSize);
  // Float as written: gives the oscillator step 12740060 for middle C at 44.1 kHz.
  gRate.middleCPhaseStep = 261.62558f * 2147483648.0f / r;
  gRate.rateRatio = 44100.0f / r;
  const float w = kTwoPi * 150.0f / r;
  gRate.sin150 = sinSet(w);
  gRate.cos150 = cosSet(w);
  gRate.dcPole = 1.0f - 126.0f / r;
}

void engineInit(EngineState* state, const uint8_t* bank, int32_t rate) {
  gEngine = state;
  std::memset(static_cast<void*>(state), 0, sizeof(EngineState));
  // Rates outside 1..96468 are clamped: every Frame must hold 1..280 sample frames.
  if (rate < 1) rate = 1;
  if (rate > kMaxSampleRate) rate = kMaxSampleRate;
  EngineState& s = *state;
  s.sampleRate = rate;
  setSampleRate(rate);
  speechSetSampleRate(rate);
  s.patchBank = bank;
  for (int v = 0; v < kVoiceCount; ++v) {
    s.voiceChannel[v] = -1;
    voiceInit(s.voices[v]);
  }
  for (int c = 0; c < kChannelCount; ++c) {
    s.channelControls[c].controllers[6] = 127;
    ModDelay& chorus = s.channels[c].chorus;
    chorus.lineL = s.channelDelayLines[c][0];
    chorus.lineR = s.channelDelayLines[c][1];
    chorus.mask = kChorusLength - 1;
    channelInit(s.channels[c]);
  }
  reverbInit(s.reverb);
  s.globalDelay.lineL = s.globalDelayLines[0];
  s.globalDelay.lineR = s.globalDelayLines[1];
  s.globalDelay.mask = kGlobalDelayLength - 1;
  modDelayClear(s.globalDelay);
  speechInit(s.speechVoice);
  compressorInit(s.masterCompressor);
  dcBlockerClear(s.masterDcBlocker);
}

void updateLevelMeter(const EngineState& s, const float* buffer, int n, float* levels) {
  if (s.meterMode == 0) {
    float left = levels[0];
    float right = levels[1];
    for (int i = 0; i < n; ++i) {
      const float l = std::fabs(buffer[2 * i]);
      const float r = std::fabs(buffer[2 * i + 1]);
      if (l > left) left = l;
      if (r > right) right = r;
      left *= kMeterDecay;
      right *= kMeterDecay;
    }
    levels[0] = left;
    levels[1] = right;
  } else {
    float sumL = 0.0f;
    float sumR = 0.0f;
    for (int i = 0; i < n; ++i) {
      const float l = buffer[2 * i];
      const float r = buffer[2 * i + 1];
      sumL += l * l;
      sumR += r * r;
    }
    const float count = static_cast<float>(n);
    levels[0] = sumL / count;
    levels[1] = sumR / count;
  }
}

void renderFrame(EngineState& s, int n) {
  const size_t stereoBytes = sizeof(float) * 2 * static_cast<size_t>(n);
  const size_t monoBytes = sizeof(float) * static_cast<size_t>(n);
  std::memset(s.mainBus, 0, stereoBytes);
  std::memset(s.auxBusA, 0, stereoBytes);
  std::memset(s.auxBusB, 0, stereoBytes);
  std::memset(s.reverbBus, 0, monoBytes);
  std::memset(s.delayBus, 0, monoBytes);

  // Voices that read no aux bus depend on nothing else rendered in this Frame: their
  // signals are rendered up front, all side by side.
  Voice* voices[kVoiceCount];
  float* signal[kVoiceCount];
  float* second[kVoiceCount];
  int count = 0;
  for (int v = 0; v < kVoiceCount; ++v) {
    if (s.voiceChannel[v] < 0 || voiceReadsAux(s.voices[v])) continue;
    voices[count] = &s.voices[v];
    signal[count] = s.voiceSignal[v];
    second[count] = s.voiceSecond[v];
    ++count;
  }
  const AuxBuses aux{s.auxBusA, s.auxBusB};
  voicesRenderSignals(voices, signal, second, count, aux, n);

  // Index order matters: a channel hears on the aux buses only what lower-numbered
  // channels sent in this Frame.
  for (int c = 0; c < kChannelCount; ++c) {
    bool active = false;
    for (int v = 0; v < kVoiceCount; ++v) {
      if (s.voiceChannel[v] == c) {
        active = true;
        break;
      }
    }
    if (!active) {
      // A silent channel costs nothing; its effect memories wait for its next voice.
      s.channelLevels[c][0] = 0.0f;
      s.channelLevels[c][1] = 0.0f;
      continue;
    }
    std::memset(s.channelBuffer, 0, stereoBytes);
    // Voices that read the aux buses hear what the lower channels have sent by now.
    count = 0;
    for (int v = 0; v < kVoiceCount; ++v) {
      if (s.voiceChannel[v] != c || !voiceReadsAux(s.voices[v])) continue;
      voices[count] = &s.voices[v];
      signal[count] = s.voiceSignal[v];
      second[count] = s.voiceSecond[v];
      ++count;
    }
    voicesRenderSignals(voices, signal, second, count, aux, n);
    // Summed in voice-index order, as the result depends on it.
    for (int v = 0; v < kVoiceCount; ++v) {
      if (s.voiceChannel[v] == c) voiceMix(s.voices[v], s.voiceSignal[v], s.channelBuffer, n);
    }
    if (c == kChannelCount - 1) speechRender(s.speechVoice, s.channelBuffer, n);
    channelRender(s.channels[c], s.channelBuffer, detectorBuffer(s), channelBuses(s), n);
    updateLevelMeter(s, s.channelBuffer, n, s.channelLevels[c]);
  }

  reverbRender(s.reverb, s.reverbBus, s.mainBus, n);
  globalDelayRender(s.globalDelay, s.delayBus, s.mainBus, n);
  dcBlockerRender(s.masterDcBlocker, s.mainBus, s.mainBus, n);
  masterFilterRender(s.masterFilter, s.mainBus, s.mainBus, n);
  compressorRender(s.masterCompressor, s.mainBus, detectorBuffer(s), n);
  updateLevelMeter(s, s.mainBus, n, s.mainLevels);
}

void startFrame(EngineState& s) {
  // Voices first: each is evaluated with the envelope and LFO outputs of the
  // previous tick, then ticked; one whose amplitude envelope has ended is freed.
  for (int v = 0; v < kVoiceCount; ++v) {
    if (s.voiceChannel[v] < 0) continue;
    evaluateVoiceParams(s, v);
    voiceTick(s.voices[v]);
    if (s.voices[v].env[0].state == kEnvOff) s.voiceChannel[v] = -1;
  }
  for (int c = 0; c < kChannelCount; ++c) evaluateChannelParams(s, c);
  speechTick(s.speechVoice);
  s.frameSamplesLeft = gRate.frameSize;
  renderFrame(s, gRate.frameSize);
}

void engineRender(EngineState* state, float* out, int32_t sampleCount, float* outRight, int32_t add) {
  gEngine = state;
  EngineNumericMode mode;
  EngineState& s = *state;
  int32_t remaining = sampleCount;
  while (remaining > 0) {
    if (s.frameSamplesLeft == 0) startFrame(s);
    const int32_t k = remaining < s.frameSamplesLeft ? remaining : s.frameSamplesLeft;
    const float* src = s.mainBus + 2 * (gRate.frameSize - s.frameSamplesLeft);
    remaining -= k;
    s.frameSamplesLeft -= k;
    if (outRight == nullptr) {
      if (add) {
        for (int32_t i = 0; i < 2 * k; ++i) out[i] += src[i];
      } else {
        std::memcpy(out, src, sizeof(float) * 2 * static_cast<size_t>(k));
      }
      out += 2 * k;
    } else {
      if (add) {
        for (int32_t i = 0; i < k; ++i) {
          out[i] += src[2 * i];
          outRight[i] += src[2 * i + 1];
        }
      } else {
        for (int32_t i = 0; i < k; ++i) {
          out[i] = src[2 * i];
          outRight[i] = src[2 * i + 1];
        }
      }
      out += k;
      outRight += k;
    }
  }
}

size_t engineStateSize() { return sizeof(EngineState); }

int32_t engineFrameSize(const EngineState*) { return gRate.frameSize; }

void engineSetMeterMode(EngineState* state, int32_t mode) { state->meterMode = mode; }

void engineGetChannelLevels(const EngineState* state, int channel, float* left, float* right) {
  *left = state->channelLevels[channel][0];
  *right = state->channelLevels[channel][1];
}

void engineGetMainLevels(const EngineState* state, float* left, float* right) {
  *left = state->mainLevels[0];
  *right = state->mainLevels[1];
}

SpeechVoice* engineSpeechVoice(EngineState* state) { return &state->speechVoice; }

void engineProcessEvents(EngineState* state, const uint8_t* events) {
  gEngine = state;
  EngineNumericMode mode;
  midiInterpret(*state, events);
}

void engineSetGlobals(EngineState* state, const uint8_t* params) {
  gEngine = state;
  float* g = state->globalParamValues;
  for (int i = 0; i < kGlobalParamCount; ++i) g[i] = static_cast<float>(params[i]);
  reverbSet(state->reverb, g + kGReverbDecay);
  modDelaySet(state->globalDelay, g + kGDelayAmount);
  compressorSet(state->masterCompressor, g + kGCompressorMode);
  masterFilterSet(state->masterFilter, g[kGMasterLowCut], g[kGMasterHighCut]);
}

void engineSetSpeechTexts(EngineState* state, const char* const* table) {
  gEngine = state;
  SpeechVoice& sv = *engineSpeechVoice(state);
  for (int i = 0; i < kSpeechTextSlots; ++i) sv.texts[i] = table != nullptr ? table[i] : nullptr;
  sv.textStart = sv.texts[0];
  sv.textPos = sv.texts[0];
}

void engineGetVoiceCounts(const EngineState* state, int32_t* counts) {
  for (int c = 0; c <= kChannelCount; ++c) counts[c] = 0;
  for (int v = 0; v < kVoiceCount; ++v) {
    const int32_t c = state->voiceChannel[v];
    if (c < 0) continue;
    counts[c] += 1;
    counts[kChannelCount] += 1;
  }
}

void engineGetPrograms(const EngineState* state, int32_t* programs) {
  for (int c = 0; c < kChannelCount; ++c) programs[c] = state->channelControls[c].program;
}
