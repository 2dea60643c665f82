/*
 * Turns the parameter lists of the public header into constant tables for voice, channel and
 * global parameters, adds a hand-written table of modulation sources, and finds entries by name.
 * The lists expand here through one row macro, so each name array a list mentions must be declared
 * above the expansion. Callers take a span from an accessor and pass it to the lookup.
 */
#include "orlundfey/params.h"

namespace orl {

namespace {

constexpr const char* kOffOn[] = {"Off", "On"};
// Positions follow the oscillator's mode numbers: index 5, "FM", is the mode that oscillatorRender
// dispatches to renderFm.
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

// An empty span marks a row whose values have no names.
constexpr std::span<const char* const> none{};

// The trailing comma lets a list's consecutive expansions form one initializer.
#define ORL_PARAM_ROW(constant, name, defaultValue, values, meaning) {constant, name, defaultValue, values, meaning},

const ParamInfo kVoiceParams[] = {ORL_VOICE_PARAMS(ORL_PARAM_ROW)};
const ParamInfo kChannelParams[] = {ORL_CHANNEL_PARAMS(ORL_PARAM_ROW)};
const ParamInfo kGlobalParams[] = {ORL_GLOBAL_PARAMS(ORL_PARAM_ROW)};

// Each number equals the row's position, 0 to 12; keep both in step when editing.
const ParamInfo kModSources[] = {
    {0, "velocity", 0, none, "note velocity"},   {1, "controller1", 0, none, "controller 1"},
    {2, "controller2", 0, none, "controller 2"}, {3, "controller3", 0, none, "controller 3"},
    {4, "controller4", 0, none, "controller 4"}, {5, "controller5", 0, none, "controller 5"},
    {6, "controller6", 0, none, "controller 6"}, {7, "controller7", 0, none, "controller 7"},
    {8, "env1", 0, none, "envelope 1"},          {9, "env2", 0, none, "envelope 2"},
    {10, "lfo1", 0, none, "LFO 1"},              {11, "lfo2", 0, none, "LFO 2"},
    {12, "key", 0, none, "key tracking, (note - 48) x 2"},
};

// The lists fix the patch and GlobalParams layouts that song images carry: a parameter
// added to a list would move every later byte.
static_assert(kVoiceParamCount == 59 && kChannelParamCount == 29 && kPatchHeaderBytes == 90);
static_assert(kGlobalParamsBytes == 23 && kGlobalParamCount == 22);

}  // namespace

std::span<const ParamInfo> voiceParamTable() { return kVoiceParams; }
std::span<const ParamInfo> channelParamTable() { return kChannelParams; }
std::span<const ParamInfo> globalParamTable() { return kGlobalParams; }
std::span<const ParamInfo> modSourceTable() { return kModSources; }

// Scans in table order for an exact, case-sensitive match; an unknown name or empty table gives
// nullptr. The result points into the caller's table, so the loop must bind by reference.
const ParamInfo* findParam(std::span<const ParamInfo> table, std::string_view name) {
  for (const ParamInfo& p : table) {
    if (name == p.name) return &p;
  }
  return nullptr;
}

}  // namespace orl
