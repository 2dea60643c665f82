// The names the instrument plugin and its hosts share: the plugin's URI, its ports in
// index order, and the properties of its sound. The Turtle generator writes them into
// the bundle, the plugin maps them at instantiation, the test host drives them.
#pragma once

#include <cstdint>

namespace orlplug {

#define ORL_PLUGIN_URI "urn:orlundfey:instrument"
#define ORL_NS "urn:orlundfey:"

// Properties (patch:Set on the control port, and state keys).
constexpr const char* kBankUri = ORL_NS "bank";             // atom:Path: load a song image, song text or MIDI file
constexpr const char* kExportUri = ORL_NS "exportSong";     // atom:Path: write the current sound as song text
constexpr const char* kSoundUri = ORL_NS "sound";           // state: the sound as a song image (atom:Chunk)
constexpr const char* kProgramsUri = ORL_NS "programs";     // state: 16 channel programs (atom:Chunk)
constexpr const char* kBuiltinUri = ORL_NS "builtinBank";   // state (presets): "song" or "gm"
constexpr const char* kProgramUri = ORL_NS "program";       // state (presets): program for every channel

// Ports, in index order: the event input, the notify output, two audio outputs, the
// edit channel, then one control input per patch parameter and per global parameter
// (their order is the engine's parameter tables'), and last the latency output.
enum Port : uint32_t {
  kPortControl = 0,
  kPortNotify = 1,
  kPortLeft = 2,
  kPortRight = 3,
  kPortEditChannel = 4,
  kPortFirstParam = 5,
};

}  // namespace orlplug
