// Parameter tables: index, name, named values and default of every patch, channel
// and global parameter and of every modulation source. The engine addresses the
// parameters by the index constants; the song compiler and decompiler read and write
// them by name. One table per family keeps the three in step.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

struct ParamInfo {
  int index;
  const char* name;
  uint8_t defaultValue;
  std::span<const char* const> valueNames;  // named values 0..n-1; empty for plain numbers
};

// Voice parameters (patch bytes 0..58).
enum VoiceParam : int {
  kPanning = 0, kTranspose = 1,
  kOsc1Mode = 2, kOsc1RingMod, kOsc1Transpose, kOsc1Detune, kOsc1Color, kOsc1Level,
  kOsc2Mode = 8, kOsc2RingMod, kOsc2Transpose, kOsc2Detune, kOsc2Color, kOsc2Level,
  kOsc3Mode = 14, kOsc3RingMod, kOsc3Transpose, kOsc3Detune, kOsc3Color, kOsc3Level,
  kFilter1Mode = 20, kFilter1Cutoff, kFilter1Resonance,
  kFilter2Mode = 23, kFilter2Cutoff, kFilter2Resonance,
  kFilterRouting = 26, kFilterBalance = 27,
  kDistortionMode = 28, kDistortionDrive, kDistortionParam1, kDistortionParam2,
  kEnv1Attack = 32, kEnv1Decay, kEnv1Sustain, kEnv1SustainTime, kEnv1Release, kEnv1Amplify,
  kEnv2Attack = 38, kEnv2Decay, kEnv2Sustain, kEnv2SustainTime, kEnv2Release, kEnv2Amplify,
  kLfo1Mode = 44, kLfo1Sync, kLfo1OneShot, kLfo1Rate, kLfo1Phase, kLfo1Polarity, kLfo1Amplify,
  kLfo2Mode = 51, kLfo2Sync, kLfo2OneShot, kLfo2Rate, kLfo2Phase, kLfo2Polarity, kLfo2Amplify,
  kRetriggerMode = 58,
};

// Channel parameters (patch bytes 59..87, index = byte - 59).
enum ChannelParam : int {
  kChVolume = 0, kChAuxReturnA, kChAuxReturnB, kChAuxSendA, kChAuxSendB,
  kChReverbSend, kChDelaySend, kChFxOrder, kChBassBoost,
  kChDistortionMode, kChDistortionDrive, kChDistortionParam1, kChDistortionParam2,
  kChChorusAmount, kChChorusFeedback, kChChorusDelayLeft, kChChorusDelayRight,
  kChChorusRate, kChChorusDepth, kChChorusPhase,
  kChCompressorMode, kChCompressorStereo, kChCompressorAutoGain, kChCompressorLookahead,
  kChCompressorThreshold, kChCompressorRatio, kChCompressorAttack, kChCompressorRelease,
  kChCompressorOutputGain,
};

// Global parameters (GlobalParams bytes G0..G22; G22 is stored but not read).
enum GlobalParam : int {
  kGReverbDecay = 0, kGReverbDamping, kGReverbLowCut, kGReverbInputGain,
  kGDelayAmount, kGDelayFeedback, kGDelayTimeLeft, kGDelayTimeRight,
  kGDelayRate, kGDelayDepth, kGDelayPhase,
  kGMasterLowCut, kGMasterHighCut,
  kGCompressorMode, kGCompressorStereo, kGCompressorAutoGain, kGCompressorLookahead,
  kGCompressorThreshold, kGCompressorRatio, kGCompressorAttack, kGCompressorRelease,
  kGCompressorOutputGain, kGReserved,
};

// Modulation sources (ModRoute byte 0); 12 and above all act as key tracking.
enum ModSource : int {
  kSrcVelocity = 0, kSrcController1 = 1, kSrcController7 = 7,
  kSrcEnv1 = 8, kSrcEnv2 = 9, kSrcLfo1 = 10, kSrcLfo2 = 11, kSrcKey = 12,
};

constexpr int kPatchVoiceBytes = 59;
constexpr int kPatchChannelBytes = 29;
constexpr int kPatchPolyphonyByte = 88;
constexpr int kPatchRouteCountByte = 89;
constexpr int kPatchHeaderBytes = 90;
constexpr int kGlobalParamsBytes = 23;
constexpr uint8_t kDefaultPolyphony = 8;

std::span<const ParamInfo> voiceParamTable();
std::span<const ParamInfo> channelParamTable();
std::span<const ParamInfo> globalParamTable();
std::span<const ParamInfo> modSourceTable();

// Lookup by name (exact, case-sensitive); nullptr when unknown.
const ParamInfo* findParam(std::span<const ParamInfo> table, std::string_view name);
