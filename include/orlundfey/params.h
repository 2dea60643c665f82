// orlundfey parameter tables: index, name, named values, default and meaning of every
// patch, channel and global parameter and of every modulation source, and the byte
// layout of the patches and global settings they make. The synthesizer addresses the
// parameters by the index constants; the song compiler, the decompiler and the public
// parameter calls of engine.h read and write them by name. One list per family makes
// the constants and the table.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace orl {

// One row of a parameter table. engine.cpp both indexes a table by position and writes defaults
// through the index field, so the two must agree. paramInfo also passes the name, meaning and
// value name pointers on to its caller, so what they point at must outlive the call.
struct ParamInfo {
  // Position within its own family, not within the patch. writeDefaultPatch stores a voice default
  // at patch[index] but a channel default at patch[kPatchVoiceBytes + index].
  int index;
  // Unique only inside one table: "distortionMode" is both a voice and a channel parameter, and
  // "compressorMode" both a channel and a global one. For that reason engine.cpp puts "channel."
  // before the channel names when it joins them with the voice names in one scope.
  const char* name;
  // Copied as it is into a patch or globals byte, so it is the raw stored value (64 for a centred
  // parameter), not the semitones or gain it stands for.
  uint8_t defaultValue;
  // The size also sets the range that paramInfo reports and the setters enforce: four names give a
  // maximum of 3, while an empty span gives 128. The span does not own the strings.
  std::span<const char* const> valueNames;  // named values 0..n-1; empty for plain numbers
  const char* meaning;
};

// The parameter lists: one line per parameter, in patch (or GlobalParams) byte order,
// X(enum constant, song-text name, default, value names, meaning). A parameter with
// value names takes 0..n-1; every other one is a number on the 0..128 parameter scale.
// The enums, counts and tables below are all made from these lists.
#define ORL_OSC_PARAMS(X, n, mode, level)                                                              \
  X(kOsc##n##Mode, "osc" #n "Mode", mode, kOscModes, "waveform of oscillator " #n)                     \
  X(kOsc##n##RingMod, "osc" #n "RingMod", 0, kOffOn, "On: multiplies into the voice instead of adding") \
  X(kOsc##n##Transpose, "osc" #n "Transpose", 64, none, "value - 64 semitones on top of the voice's")   \
  X(kOsc##n##Detune, "osc" #n "Detune", 64, none, "(value - 64)/128 semitones")                        \
  X(kOsc##n##Color, "osc" #n "Color", 64, none, "shape point: TriSaw peak, Pulse width, Noise band")    \
  X(kOsc##n##Level, "osc" #n "Level", level, none, "level, value/128")

// Six entries per envelope, in byte order: envelope 1 takes patch bytes 32..37 and envelope 2
// bytes 38..43. The number n must be written as a literal digit, because # and ## use the argument
// unexpanded. The amplify argument is the default gain: 128 gives envelope 1 a gain of 1, and 0
// leaves envelope 2 without output until a patch raises it.
#define ORL_ENV_PARAMS(X, n, amplify)                                                             \
  X(kEnv##n##Attack, "env" #n "Attack", 0, none, "attack: higher is slower")                      \
  X(kEnv##n##Decay, "env" #n "Decay", 64, none, "decay towards the sustain level: higher is slower") \
  X(kEnv##n##Sustain, "env" #n "Sustain", 128, none, "sustain level on the 0..128 scale")         \
  X(kEnv##n##SustainTime, "env" #n "SustainTime", 64, none, "drift while held: below 64 falls, above rises") \
  X(kEnv##n##Release, "env" #n "Release", 32, none, "release after note-off: higher is slower")   \
  X(kEnv##n##Amplify, "env" #n "Amplify", amplify, none, "output gain, value/128")

// Seven entries per LFO: patch bytes 44..50 for LFO 1 and 51..57 for LFO 2. The mode defaults to
// 3, so kLfoModes needs at least four names for that default to lie in its range. Adding or moving
// a line here shifts the bytes behind it, and banks and saved states already written would then be
// read at the wrong places.
#define ORL_LFO_PARAMS(X, n)                                                                  \
  X(kLfo##n##Mode, "lfo" #n "Mode", 3, kLfoModes, "waveform of LFO " #n)                      \
  X(kLfo##n##Sync, "lfo" #n "Sync", 0, kOffOn, "On: the phase restarts at note-on")           \
  X(kLfo##n##OneShot, "lfo" #n "OneShot", 0, kOffOn, "On: stops at the end of its cycle")     \
  X(kLfo##n##Rate, "lfo" #n "Rate", 64, none, "rate: each 12.8 steps double it")              \
  X(kLfo##n##Phase, "lfo" #n "Phase", 0, none, "start phase, value/128 of the cycle")         \
  X(kLfo##n##Polarity, "lfo" #n "Polarity", 0, kPolarities, "output range")                  \
  X(kLfo##n##Amplify, "lfo" #n "Amplify", 0, none, "amount, not divided by 128")

// Voice parameters (patch bytes 0..58).
#define ORL_VOICE_PARAMS(X)                                                                         \
  X(kPanning, "panning", 64, none, "stereo position: 0 left, 64 centre, 128 right")                 \
  X(kTranspose, "transpose", 64, none, "value - 64 semitones for all oscillators")                  \
  ORL_OSC_PARAMS(X, 1, 1, 128)                                                                      \
  ORL_OSC_PARAMS(X, 2, 0, 0)                                                                        \
  ORL_OSC_PARAMS(X, 3, 0, 0)                                                                        \
  X(kFilter1Mode, "filter1Mode", 0, kFilterModes, "type of filter 1")                              \
  X(kFilter1Cutoff, "filter1Cutoff", 128, none, "cutoff: each 12.8 steps double it, 128 open")     \
  X(kFilter1Resonance, "filter1Resonance", 0, none, "resonance")                                    \
  X(kFilter2Mode, "filter2Mode", 0, kFilterModes, "type of filter 2")                              \
  X(kFilter2Cutoff, "filter2Cutoff", 128, none, "cutoff: each 12.8 steps double it, 128 open")     \
  X(kFilter2Resonance, "filter2Resonance", 0, none, "resonance")                                    \
  X(kFilterRouting, "filterRouting", 0, kRoutings, "how the two filters connect")                  \
  X(kFilterBalance, "filterBalance", 64, none, "below 64 filter 2 softer, above 64 filter 1 softer") \
  X(kDistortionMode, "distortionMode", 0, kDistortionModes, "the voice's distortion stage")        \
  X(kDistortionDrive, "distortionDrive", 32, none, "drive: 32 is 1, each 16 steps double it")      \
  X(kDistortionParam1, "distortionParam1", 128, none, "by mode: output level, crush step, hold rate or cutoff") \
  X(kDistortionParam2, "distortionParam2", 64, none, "by mode: bias, XOR mask or resonance")       \
  ORL_ENV_PARAMS(X, 1, 128)                                                                         \
  ORL_ENV_PARAMS(X, 2, 0)                                                                           \
  ORL_LFO_PARAMS(X, 1)                                                                              \
  ORL_LFO_PARAMS(X, 2)                                                                              \
  X(kRetriggerMode, "retriggerMode", 0, kRetrigger, "what a new note does to a sounding voice")

// Channel parameters (patch bytes 59..87, index = byte - 59).
#define ORL_CHANNEL_PARAMS(X)                                                                         \
  X(kChVolume, "volume", 127, none, "channel volume")                                                 \
  X(kChAuxReturnA, "auxReturnA", 0, none, "level taken back from aux bus A")                          \
  X(kChAuxReturnB, "auxReturnB", 0, none, "level taken back from aux bus B")                          \
  X(kChAuxSendA, "auxSendA", 0, none, "level sent to aux bus A")                                      \
  X(kChAuxSendB, "auxSendB", 0, none, "level sent to aux bus B")                                      \
  X(kChReverbSend, "reverbSend", 0, none, "level sent to the reverb, after the volume")               \
  X(kChDelaySend, "delaySend", 0, none, "level sent to the global delay, after the volume")           \
  X(kChFxOrder, "fxOrder", 0, kFxOrders, "order of distortion and chorus")                           \
  X(kChBassBoost, "bassBoost", 0, none, "150 Hz low shelf")                                           \
  X(kChDistortionMode, "distortionMode", 0, kDistortionModes, "the channel's distortion stage")      \
  X(kChDistortionDrive, "distortionDrive", 32, none, "drive: 32 is 1, each 16 steps double it")      \
  X(kChDistortionParam1, "distortionParam1", 128, none, "by mode: output level, crush step, hold rate or cutoff") \
  X(kChDistortionParam2, "distortionParam2", 64, none, "by mode: bias, XOR mask or resonance")       \
  X(kChChorusAmount, "chorusAmount", 64, none, "chorus wet/dry, 64 off")                              \
  X(kChChorusFeedback, "chorusFeedback", 64, none, "chorus feedback")                                 \
  X(kChChorusDelayLeft, "chorusDelayLeft", 16, none, "chorus delay, left")                            \
  X(kChChorusDelayRight, "chorusDelayRight", 16, none, "chorus delay, right")                         \
  X(kChChorusRate, "chorusRate", 64, none, "chorus LFO rate")                                         \
  X(kChChorusDepth, "chorusDepth", 0, none, "chorus LFO depth")                                       \
  X(kChChorusPhase, "chorusPhase", 64, none, "chorus LFO stereo phase")                               \
  X(kChCompressorMode, "compressorMode", 0, kCompressorModes, "channel compressor")                  \
  X(kChCompressorStereo, "compressorStereo", 0, kCompressorStereo, "one gain for both sides or two") \
  X(kChCompressorAutoGain, "compressorAutoGain", 0, kOffOn, "Off scales the output gain by the threshold")       \
  X(kChCompressorLookahead, "compressorLookahead", 0, none, "lookahead, milliseconds at 44.1 kHz")   \
  X(kChCompressorThreshold, "compressorThreshold", 64, none, "compressor threshold")                  \
  X(kChCompressorRatio, "compressorRatio", 64, none, "compressor ratio")                              \
  X(kChCompressorAttack, "compressorAttack", 32, none, "compressor attack")                            \
  X(kChCompressorRelease, "compressorRelease", 64, none, "compressor release")                        \
  X(kChCompressorOutputGain, "compressorOutputGain", 64, none, "compressor output gain")

// Global parameters (GlobalParams bytes G0..G22; G22 is stored but not read).
#define ORL_GLOBAL_PARAMS(X)                                                                          \
  X(kGReverbDecay, "reverbDecay", 64, none, "reverb decay")                                           \
  X(kGReverbDamping, "reverbDamping", 64, none, "reverb damping")                                     \
  X(kGReverbLowCut, "reverbLowCut", 32, none, "reverb output low cut")                                \
  X(kGReverbInputGain, "reverbInputGain", 64, none, "reverb input gain")                              \
  X(kGDelayAmount, "delayAmount", 64, none, "global delay wet level, 64 off")                          \
  X(kGDelayFeedback, "delayFeedback", 64, none, "global delay feedback")                              \
  X(kGDelayTimeLeft, "delayTimeLeft", 32, none, "delay time left, value x 248 samples")               \
  X(kGDelayTimeRight, "delayTimeRight", 32, none, "delay time right, value x 248 samples")            \
  X(kGDelayRate, "delayRate", 64, none, "delay LFO rate")                                             \
  X(kGDelayDepth, "delayDepth", 0, none, "delay LFO depth")                                           \
  X(kGDelayPhase, "delayPhase", 64, none, "delay LFO stereo phase")                                   \
  X(kGMasterLowCut, "masterLowCut", 0, none, "master low cut")                                        \
  X(kGMasterHighCut, "masterHighCut", 127, none, "master high cut, 127 off")                          \
  X(kGCompressorMode, "compressorMode", 0, kCompressorModes, "master compressor")                     \
  X(kGCompressorStereo, "compressorStereo", 0, kCompressorStereo, "one gain for both sides or two")  \
  X(kGCompressorAutoGain, "compressorAutoGain", 0, kOffOn, "Off scales the output gain by the threshold")        \
  X(kGCompressorLookahead, "compressorLookahead", 0, none, "lookahead, milliseconds at 44.1 kHz")    \
  X(kGCompressorThreshold, "compressorThreshold", 64, none, "compressor threshold")                   \
  X(kGCompressorRatio, "compressorRatio", 64, none, "compressor ratio")                               \
  X(kGCompressorAttack, "compressorAttack", 32, none, "compressor attack")                            \
  X(kGCompressorRelease, "compressorRelease", 64, none, "compressor release")                         \
  X(kGCompressorOutputGain, "compressorOutputGain", 64, none, "compressor output gain")               \
  X(kGReserved, "reserved", 0, none, "stored, not read")

// Keeps the constant and drops the other arguments, so value lists such as kOscModes or none need
// not be declared where the enums are made.
#define ORL_PARAM_ENUM(constant, name, defaultValue, values, meaning) constant,
// Turns each list entry into +1. The expansion begins with a sign, which is why the counts below
// put a 0 in front of the list.
#define ORL_PARAM_COUNT(constant, name, defaultValue, values, meaning) +1

// Each enum counts from 0 in list order, so a voice constant is also its byte in the patch:
// kRetriggerMode is 58. The enums are unscoped, so their constants convert to int for indexing but
// share one namespace, and no constant may appear in two lists.
enum VoiceParam : int { ORL_VOICE_PARAMS(ORL_PARAM_ENUM) };
// Starts again at 0, so kChVolume has the same number as kPanning. Add kPatchVoiceBytes before
// using a channel constant as a patch byte.
enum ChannelParam : int { ORL_CHANNEL_PARAMS(ORL_PARAM_ENUM) };
// These are direct offsets into the GlobalParams block, with nothing to add.
enum GlobalParam : int { ORL_GLOBAL_PARAMS(ORL_PARAM_ENUM) };

// 59: 2 general, 18 oscillator, 8 filter, 4 distortion, 12 envelope and 14 LFO parameters, and the
// retrigger mode.
constexpr int kVoiceParamCount = 0 ORL_VOICE_PARAMS(ORL_PARAM_COUNT);
// 29: 9 level, order and bass parameters, 4 for distortion, 7 for chorus and 9 for the compressor.
constexpr int kChannelParamCount = 0 ORL_CHANNEL_PARAMS(ORL_PARAM_COUNT);
// The GlobalParams block holds kGlobalParamsBytes; the engine reads the bytes before
// the reserved one.
constexpr int kGlobalParamsBytes = 0 ORL_GLOBAL_PARAMS(ORL_PARAM_COUNT);
// 22, the position of the reserved entry, so that entry has to stay last and a new global
// parameter goes before it. The public calls refuse index 22. loadInstruments accepts a block of
// 22 bytes and leaves the 23rd at zero, while a saved state holds all 23.
constexpr int kGlobalParamCount = kGReserved;

// Modulation sources (ModRoute byte 0); 12 and above all act as key tracking.
enum ModSource : int {
  // These numbers are stored in the routes of patches, so renumbering them would change what
  // existing patches do. The values 2 to 6 have no constant here, but a route byte can still hold
  // them: loading a bank copies the routes without looking at their sources.
  kSrcVelocity = 0, kSrcController1 = 1, kSrcController7 = 7,
  kSrcEnv1 = 8, kSrcEnv2 = 9, kSrcLfo1 = 10, kSrcLfo2 = 11, kSrcKey = 12,
};

// A patch: the voice parameters, the channel parameters, the polyphony, the route count.
constexpr int kPatchVoiceBytes = kVoiceParamCount;
// The channel block follows the voice block directly. kChReverbSend, index 5, is therefore patch
// byte 59 + 5 = 64.
constexpr int kPatchChannelBytes = kChannelParamCount;
// Byte 88. Polyphony stands in neither parameter list, so engine.cpp adds it by hand as the last
// patch parameter, and a program with 0 here plays no note.
constexpr int kPatchPolyphonyByte = kPatchVoiceBytes + kPatchChannelBytes;
// Byte 89. This count fixes the length of the patch, and the normalised bank packs its patches
// without gaps. The parameter setters cannot reach it, so editing a parameter never moves the
// patches that follow.
constexpr int kPatchRouteCountByte = kPatchPolyphonyByte + 1;
// 90 bytes, the size of a patch without routes. Two routes make it 96, and the largest count a
// byte can hold, 255, makes it 855, which is what engine.cpp reserves for each program.
constexpr int kPatchHeaderBytes = kPatchRouteCountByte + 1;
// The default that paramInfo reports for polyphony. writeDefaultPatch stores 0 instead, so a
// program that its bank does not supply stays silent rather than playing eight voices of a default
// sound.
constexpr uint8_t kDefaultPolyphony = 8;
// Each route: source, amount, destination.
constexpr int kPatchRouteBytes = 3;
// A patch bank begins with one little-endian u32 offset per program 0..kPatchPrograms-1.
constexpr int kPatchPrograms = 128;

// Entry i must describe patch byte i, because paramInfo looks up public patch indices 0..58 here
// by position.
std::span<const ParamInfo> voiceParamTable();
// Public patch indices 59..87 land here after kVoiceParamCount is taken off: index 70 is entry 11,
// kChDistortionParam1.
std::span<const ParamInfo> channelParamTable();
// Indexed by the public global index without any offset. Its defaults fill the settings of a newly
// created engine; loading a song image or instruments starts from zeroed globals instead and
// copies the supplied bytes over them.
std::span<const ParamInfo> globalParamTable();
std::span<const ParamInfo> modSourceTable();

// Lookup by name (exact, case-sensitive); nullptr when unknown.
const ParamInfo* findParam(std::span<const ParamInfo> table, std::string_view name);

}  // namespace orl
