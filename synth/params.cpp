#include "synth/params.h"

namespace {

constexpr const char* kOffOn[] = {"Off", "On"};
constexpr const char* kOscModes[] = {"Off", "TriSaw", "Pulse", "Sine", "Noise", "FM", "AuxA", "AuxB"};
constexpr const char* kFilterModes[] = {"Off",   "LowPass", "BandPass",      "HighPass",
                                        "Notch", "Peak",    "LadderLowPass", "LadderHighPass"};
constexpr const char* kRoutings[] = {"Single", "Serial", "Parallel"};
constexpr const char* kDistortionModes[] = {"Off",      "Overdrive", "Clip",  "BitCrusher",
                                            "Decimator", "LowPass",  "BandPass", "HighPass",
                                            "Notch",    "Peak",      "LadderLowPass", "LadderHighPass"};
constexpr const char* kLfoModes[] = {"Saw", "Triangle", "Pulse", "Sine", "SampleAndHold"};
constexpr const char* kPolarities[] = {"Positive", "Negative", "Bipolar"};
constexpr const char* kRetrigger[] = {"Free", "ResetPhase", "Restart"};
constexpr const char* kFxOrders[] = {"DistortionFirst", "ChorusFirst"};
constexpr const char* kCompressorModes[] = {"Off", "Peak", "RMS"};
constexpr const char* kCompressorStereo[] = {"Linked", "Independent"};

constexpr std::span<const char* const> none{};

#define OSC(n, base)                                              \
  {base + 0, "osc" #n "Mode", n == 1 ? 1 : 0, kOscModes},         \
      {base + 1, "osc" #n "RingMod", 0, kOffOn},                  \
      {base + 2, "osc" #n "Transpose", 64, none},                 \
      {base + 3, "osc" #n "Detune", 64, none},                    \
      {base + 4, "osc" #n "Color", 64, none},                     \
      {base + 5, "osc" #n "Level", n == 1 ? 128 : 0, none}

#define ENV(n, base, amplify)                           \
  {base + 0, "env" #n "Attack", 0, none},               \
      {base + 1, "env" #n "Decay", 64, none},           \
      {base + 2, "env" #n "Sustain", 128, none},        \
      {base + 3, "env" #n "SustainTime", 64, none},     \
      {base + 4, "env" #n "Release", 32, none},         \
      {base + 5, "env" #n "Amplify", amplify, none}

#define LFO(n, base)                                    \
  {base + 0, "lfo" #n "Mode", 3, kLfoModes},            \
      {base + 1, "lfo" #n "Sync", 0, kOffOn},           \
      {base + 2, "lfo" #n "OneShot", 0, kOffOn},        \
      {base + 3, "lfo" #n "Rate", 64, none},            \
      {base + 4, "lfo" #n "Phase", 0, none},            \
      {base + 5, "lfo" #n "Polarity", 0, kPolarities},  \
      {base + 6, "lfo" #n "Amplify", 0, none}

const ParamInfo kVoiceParams[] = {
    {0, "panning", 64, none},
    {1, "transpose", 64, none},
    OSC(1, 2),
    OSC(2, 8),
    OSC(3, 14),
    {20, "filter1Mode", 0, kFilterModes},
    {21, "filter1Cutoff", 128, none},
    {22, "filter1Resonance", 0, none},
    {23, "filter2Mode", 0, kFilterModes},
    {24, "filter2Cutoff", 128, none},
    {25, "filter2Resonance", 0, none},
    {26, "filterRouting", 0, kRoutings},
    {27, "filterBalance", 64, none},
    {28, "distortionMode", 0, kDistortionModes},
    {29, "distortionDrive", 32, none},
    {30, "distortionParam1", 128, none},
    {31, "distortionParam2", 64, none},
    ENV(1, 32, 128),
    ENV(2, 38, 0),
    LFO(1, 44),
    LFO(2, 51),
    {58, "retriggerMode", 0, kRetrigger},
};

const ParamInfo kChannelParams[] = {
    {0, "volume", 127, none},
    {1, "auxReturnA", 0, none},
    {2, "auxReturnB", 0, none},
    {3, "auxSendA", 0, none},
    {4, "auxSendB", 0, none},
    {5, "reverbSend", 0, none},
    {6, "delaySend", 0, none},
    {7, "fxOrder", 0, kFxOrders},
    {8, "bassBoost", 0, none},
    {9, "distortionMode", 0, kDistortionModes},
    {10, "distortionDrive", 32, none},
    {11, "distortionParam1", 128, none},
    {12, "distortionParam2", 64, none},
    {13, "chorusAmount", 64, none},
    {14, "chorusFeedback", 64, none},
    {15, "chorusDelayLeft", 16, none},
    {16, "chorusDelayRight", 16, none},
    {17, "chorusRate", 64, none},
    {18, "chorusDepth", 0, none},
    {19, "chorusPhase", 64, none},
    {20, "compressorMode", 0, kCompressorModes},
    {21, "compressorStereo", 0, kCompressorStereo},
    {22, "compressorAutoGain", 0, kOffOn},
    {23, "compressorLookahead", 0, none},
    {24, "compressorThreshold", 64, none},
    {25, "compressorRatio", 64, none},
    {26, "compressorAttack", 32, none},
    {27, "compressorRelease", 64, none},
    {28, "compressorOutputGain", 64, none},
};

const ParamInfo kGlobalParams[] = {
    {0, "reverbDecay", 64, none},
    {1, "reverbDamping", 64, none},
    {2, "reverbLowCut", 32, none},
    {3, "reverbInputGain", 64, none},
    {4, "delayAmount", 64, none},
    {5, "delayFeedback", 64, none},
    {6, "delayTimeLeft", 32, none},
    {7, "delayTimeRight", 32, none},
    {8, "delayRate", 64, none},
    {9, "delayDepth", 0, none},
    {10, "delayPhase", 64, none},
    {11, "masterLowCut", 0, none},
    {12, "masterHighCut", 127, none},
    {13, "compressorMode", 0, kCompressorModes},
    {14, "compressorStereo", 0, kCompressorStereo},
    {15, "compressorAutoGain", 0, kOffOn},
    {16, "compressorLookahead", 0, none},
    {17, "compressorThreshold", 64, none},
    {18, "compressorRatio", 64, none},
    {19, "compressorAttack", 32, none},
    {20, "compressorRelease", 64, none},
    {21, "compressorOutputGain", 64, none},
    {22, "reserved", 0, none},
};

const ParamInfo kModSources[] = {
    {0, "velocity", 0, none},   {1, "controller1", 0, none}, {2, "controller2", 0, none},
    {3, "controller3", 0, none}, {4, "controller4", 0, none}, {5, "controller5", 0, none},
    {6, "controller6", 0, none}, {7, "controller7", 0, none}, {8, "env1", 0, none},
    {9, "env2", 0, none},       {10, "lfo1", 0, none},       {11, "lfo2", 0, none},
    {12, "key", 0, none},
};

static_assert(sizeof kVoiceParams / sizeof kVoiceParams[0] == kPatchVoiceBytes);
static_assert(sizeof kChannelParams / sizeof kChannelParams[0] == kPatchChannelBytes);
static_assert(sizeof kGlobalParams / sizeof kGlobalParams[0] == kGlobalParamsBytes);

}  // namespace

std::span<const ParamInfo> voiceParamTable() { return kVoiceParams; }
std::span<const ParamInfo> channelParamTable() { return kChannelParams; }
std::span<const ParamInfo> globalParamTable() { return kGlobalParams; }
std::span<const ParamInfo> modSourceTable() { return kModSources; }

const ParamInfo* findParam(std::span<const ParamInfo> table, std::string_view name) {
  for (const ParamInfo& p : table) {
    if (name == p.name) return &p;
  }
  return nullptr;
}
