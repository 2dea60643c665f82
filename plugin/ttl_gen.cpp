// Writes the bundle's Turtle: manifest.ttl, orlundfey.ttl (ports and properties, their
// names, ranges, defaults and meanings taken from the engine's parameter tables) and
// presets.ttl (a preset per patch of the built-in song, named as in its source, and per
// General MIDI program).
//
// Usage: orl_lv2_ttl OUT_DIR SONG_PATCHES.song BINARY_NAME
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "include/orlundfey/engine.h"
#include "plugin/uris.h"

namespace {

// The General MIDI program names (programs 1..128 of the standard, 0..127 here).
const char* const kGmNames[128] = {
    "Acoustic Grand Piano", "Bright Acoustic Piano", "Electric Grand Piano", "Honky-tonk Piano",
    "Electric Piano 1", "Electric Piano 2", "Harpsichord", "Clavi", "Celesta", "Glockenspiel", "Music Box",
    "Vibraphone", "Marimba", "Xylophone", "Tubular Bells", "Dulcimer", "Drawbar Organ", "Percussive Organ",
    "Rock Organ", "Church Organ", "Reed Organ", "Accordion", "Harmonica", "Tango Accordion",
    "Acoustic Guitar (nylon)", "Acoustic Guitar (steel)", "Electric Guitar (jazz)", "Electric Guitar (clean)",
    "Electric Guitar (muted)", "Overdriven Guitar", "Distortion Guitar", "Guitar Harmonics", "Acoustic Bass",
    "Electric Bass (finger)", "Electric Bass (pick)", "Fretless Bass", "Slap Bass 1", "Slap Bass 2",
    "Synth Bass 1", "Synth Bass 2", "Violin", "Viola", "Cello", "Contrabass", "Tremolo Strings",
    "Pizzicato Strings", "Orchestral Harp", "Timpani", "String Ensemble 1", "String Ensemble 2",
    "Synth Strings 1", "Synth Strings 2", "Choir Aahs", "Voice Oohs", "Synth Voice", "Orchestra Hit",
    "Trumpet", "Trombone", "Tuba", "Muted Trumpet", "French Horn", "Brass Section", "Synth Brass 1",
    "Synth Brass 2", "Soprano Sax", "Alto Sax", "Tenor Sax", "Baritone Sax", "Oboe", "English Horn",
    "Bassoon", "Clarinet", "Piccolo", "Flute", "Recorder", "Pan Flute", "Blown Bottle", "Shakuhachi",
    "Whistle", "Ocarina", "Lead 1 (square)", "Lead 2 (sawtooth)", "Lead 3 (calliope)", "Lead 4 (chiff)",
    "Lead 5 (charang)", "Lead 6 (voice)", "Lead 7 (fifths)", "Lead 8 (bass + lead)", "Pad 1 (new age)",
    "Pad 2 (warm)", "Pad 3 (polysynth)", "Pad 4 (choir)", "Pad 5 (bowed)", "Pad 6 (metallic)", "Pad 7 (halo)",
    "Pad 8 (sweep)", "FX 1 (rain)", "FX 2 (soundtrack)", "FX 3 (crystal)", "FX 4 (atmosphere)",
    "FX 5 (brightness)", "FX 6 (goblins)", "FX 7 (echoes)", "FX 8 (sci-fi)", "Sitar", "Banjo", "Shamisen",
    "Koto", "Kalimba", "Bag pipe", "Fiddle", "Shanai", "Tinkle Bell", "Agogo", "Steel Drums", "Woodblock",
    "Taiko Drum", "Melodic Tom", "Synth Drum", "Reverse Cymbal", "Guitar Fret Noise", "Breath Noise",
    "Seashore", "Bird Tweet", "Telephone Ring", "Helicopter", "Applause", "Gunshot",
};

// Puts a backslash before each double quote and backslash, so the text can stand inside a quoted
// Turtle string: a"b comes out as a\"b. Other characters pass unchanged, line breaks included, and
// this short quoted form cannot hold a raw line break, so the text has to be a single line.
std::string escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// An LV2 symbol: letters, digits and underscores, not starting with a digit.
std::string symbolOf(const std::string& prefix, const std::string& name) {
  std::string s = prefix;
  // The cast keeps bytes above 127 from reaching isalnum as negative values, for which its
  // behaviour is undefined. Names that differ just in replaced characters, such as a.b and a-b,
  // both become a_b.
  for (char c : name) s += (std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
  return s;
}

// Writes one element of the plugin's lv2:port list, so the caller must already have opened that
// list. The index is taken as given, not counted here; the caller keeps the numbers contiguous.
void writePort(std::ostream& o, int index, const std::string& symbol, const std::string& name,
               const orl::ParameterInfo& info, const std::string& group, bool last) {
  o << "    [\n"
    << "      a lv2:InputPort , lv2:ControlPort ;\n"
    << "      lv2:index " << index << " ;\n"
    << "      lv2:symbol \"" << symbol << "\" ;\n"
    << "      lv2:name \"" << escape(name) << "\" ;\n"
    << "      rdfs:comment \"" << escape(info.meaning ? info.meaning : "") << "\" ;\n"
    << "      pg:group orl:" << group << " ;\n"
    << "      lv2:default " << info.defaultValue << " ;\n"
    << "      lv2:minimum " << info.minimum << " ;\n"
    << "      lv2:maximum " << info.maximum;
  o << " ;\n      lv2:portProperty lv2:integer";
  // A parameter with value names becomes an enumeration. The position in the array is the value,
  // so names "off" and "on" give scale points 0 and 1, with a comma before each but the first.
  if (info.valueNames && info.valueNameCount > 0) {
    o << " , lv2:enumeration ;\n      lv2:scalePoint ";
    for (int v = 0; v < info.valueNameCount; ++v) {
      o << (v ? " , " : "") << "[ rdfs:label \"" << escape(info.valueNames[v]) << "\" ; rdf:value " << v << " ]";
    }
  }
  // A comma keeps the port list open for another element, while a full stop ends the plugin's
  // whole statement.
  o << "\n    ]" << (last ? " .\n" : " ,\n");
}

// Each of the three files starts with this block, since prefixes hold for one Turtle document.
// ORL_NS is joined in by literal concatenation, so orl:bank here expands to the same URI as
// kBankUri.
const char* kPrefixes =
    "@prefix atom: <http://lv2plug.in/ns/ext/atom#> .\n"
    "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
    "@prefix foaf: <http://xmlns.com/foaf/0.1/> .\n"
    "@prefix log: <http://lv2plug.in/ns/ext/log#> .\n"
    "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
    "@prefix midi: <http://lv2plug.in/ns/ext/midi#> .\n"
    "@prefix patch: <http://lv2plug.in/ns/ext/patch#> .\n"
    "@prefix pg: <http://lv2plug.in/ns/ext/port-groups#> .\n"
    "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
    "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
    "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
    "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
    "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
    "@prefix urid: <http://lv2plug.in/ns/ext/urid#> .\n"
    "@prefix work: <http://lv2plug.in/ns/ext/worker#> .\n"
    "@prefix xsd: <http://www.w3.org/2001/XMLSchema#> .\n"
    "@prefix orl: <" ORL_NS "> .\n\n";

// One preset, kept until both manifest.ttl and presets.ttl are written. The id ends the preset's
// URI, the label is what the user reads, and bank ("song" or "gm") and the zero-based program
// become its state values.
struct Preset {
  std::string id, label, bank;
  int program;
};

}  // namespace

// Gathers the presets first and opens the output files afterwards, so an unreadable song leaves
// existing Turtle untouched. Returns 2 for wrong usage and 1 when a file cannot be read or
// written.
int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: orl_lv2_ttl OUT_DIR SONG_PATCHES.song BINARY_NAME\n";
    return 2;
  }
  const std::string out = argv[1];
  const std::string binary = argv[3];

  std::vector<Preset> presets;
  {
    std::ifstream in(argv[2]);
    if (!in) {
      std::cerr << "orl_lv2_ttl: cannot read '" << argv[2] << "'\n";
      return 1;
    }
    // Matches at the start of a line, so an indented or commented patch line is passed over: patch
    // 12 "Bass" yields 12 and Bass. The backslash before the last quote is needed because a bare
    // parenthesis and quote would end the raw string there; the regex still reads it as a plain
    // quote.
    const std::regex patchLine(R"(^patch\s+([0-9]+)\s+"([^"]*)\")");
    // The map sorts the presets by program number, and a number that occurs twice keeps the later
    // name.
    std::map<int, std::string> names;
    std::string line;
    std::smatch m;
    while (std::getline(in, line)) {
      // The match refers into the line's own characters, so its groups are copied out before the
      // next getline overwrites them.
      if (std::regex_search(line, m, patchLine)) names[std::stoi(m[1])] = m[2];
    }
    for (const auto& [program, name] : names) {
      presets.push_back({"song-" + std::to_string(program), "Orlundfey: " + name, "song", program});
    }
    for (int p = 0; p < 128; ++p) {
      char label[96];
      // The label counts from 1, as the standard does, while the id and the stored program count
      // from 0: p = 0 gives "GM 001: Acoustic Grand Piano" with id gm-0 and program 0.
      std::snprintf(label, sizeof label, "GM %03d: %s", p + 1, kGmNames[p]);
      presets.push_back({"gm-" + std::to_string(p), label, "gm", p});
    }
  }

  // Opening does not create the directory, so OUT_DIR must exist. A failed open is reported at the
  // end of main.
  std::ofstream manifest(out + "/manifest.ttl");
  manifest << kPrefixes << "<" ORL_PLUGIN_URI ">\n"
           << "    a lv2:Plugin , lv2:InstrumentPlugin ;\n"
           << "    lv2:binary <" << binary << "> ;\n"
           << "    rdfs:seeAlso <orlundfey.ttl> .\n";
  // Hosts discover presets through the manifest, so each is announced here, with its label and
  // state left to presets.ttl. The URI must be built just as in that file or the two descriptions
  // would not join.
  for (const Preset& p : presets) {
    manifest << "\n<" ORL_NS "preset:" << p.id << ">\n"
             << "    a pset:Preset ;\n"
             << "    lv2:appliesTo <" ORL_PLUGIN_URI "> ;\n"
             << "    rdfs:seeAlso <presets.ttl> .\n";
  }

  std::ofstream ttl(out + "/orlundfey.ttl");
  ttl << kPrefixes;
  // The state keys that presets and saved projects carry.
  const char* const keys[][3] = {
      {"builtinBank", "Built-in bank", "xsd:string"},
      {"program", "Program of every channel", "xsd:int"},
      {"sound", "Sound as a song image", "atom:Chunk"},
      {"programs", "Program of each channel", "atom:Chunk"},
  };
  // These names are spelled out again here and must agree with the state URIs in uris.h; the same
  // holds for bank and exportSong below.
  for (const auto& k : keys) {
    ttl << "orl:" << k[0] << "\n    a rdf:Property ;\n    rdfs:label \"" << k[1] << "\" ;\n    rdfs:range " << k[2]
        << " .\n\n";
  }
  ttl << "orl:bank\n"
      << "    a lv2:Parameter ;\n"
      << "    rdfs:label \"Bank\" ;\n"
      << "    rdfs:comment \"A song image, song text or MIDI file whose patches, globals and speech texts the instrument plays\" ;\n"
      << "    rdfs:range atom:Path .\n\n"
      << "orl:exportSong\n"
      << "    a lv2:Parameter ;\n"
      << "    rdfs:label \"Export as song text\" ;\n"
      << "    rdfs:comment \"Setting a path writes the current sound there as song text, which orlundfey-songc compiles\" ;\n"
      << "    rdfs:range atom:Path .\n\n"
      << "orl:patch\n    a pg:InputGroup ;\n    lv2:symbol \"patch\" ;\n"
      << "    rdfs:label \"Patch of the edit channel's program\" .\n\n"
      << "orl:global\n    a pg:InputGroup ;\n    lv2:symbol \"global\" ;\n"
      << "    rdfs:label \"Global effects\" .\n\n";
  // Starts one statement that stays open until the latency port's full stop. Nothing unrelated may
  // be written to this stream in between.
  ttl << "<" ORL_PLUGIN_URI ">\n"
      << "    a lv2:Plugin , lv2:InstrumentPlugin ;\n"
      << "    doap:name \"orlundfey\" ;\n"
      << "    doap:license <https://opensource.org/licenses/MIT> ;\n"
      << "    rdfs:comment \"The orlundfey synthesizer: 16 MIDI channels, each with its program and effects chain, "
         "a global reverb, delay and master chain, and channel 16 singing the loaded speech texts.\" ;\n"
      << "    lv2:requiredFeature urid:map , work:schedule ;\n"
      << "    lv2:optionalFeature lv2:hardRTCapable , log:log ;\n"
      << "    lv2:extensionData state:interface , work:interface ;\n"
      << "    patch:writable orl:bank , orl:exportSong ;\n"
      << "    patch:readable orl:bank ;\n"
      << "    lv2:port [\n"
      << "      a lv2:InputPort , atom:AtomPort ;\n"
      << "      atom:bufferType atom:Sequence ;\n"
      << "      atom:supports midi:MidiEvent , patch:Message ;\n"
      << "      lv2:designation lv2:control ;\n"
      << "      lv2:index " << orlplug::kPortControl << " ;\n"
      << "      lv2:symbol \"control\" ;\n"
      << "      lv2:name \"MIDI in\"\n"
      << "    ] , [\n"
      << "      a lv2:OutputPort , atom:AtomPort ;\n"
      << "      atom:bufferType atom:Sequence ;\n"
      << "      atom:supports patch:Message ;\n"
      << "      lv2:designation lv2:control ;\n"
      << "      lv2:index " << orlplug::kPortNotify << " ;\n"
      << "      lv2:symbol \"notify\" ;\n"
      << "      lv2:name \"Notify\"\n"
      << "    ] , [\n"
      << "      a lv2:OutputPort , lv2:AudioPort ;\n"
      << "      lv2:index " << orlplug::kPortLeft << " ;\n"
      << "      lv2:symbol \"out_left\" ;\n"
      << "      lv2:name \"Left\"\n"
      << "    ] , [\n"
      << "      a lv2:OutputPort , lv2:AudioPort ;\n"
      << "      lv2:index " << orlplug::kPortRight << " ;\n"
      << "      lv2:symbol \"out_right\" ;\n"
      << "      lv2:name \"Right\"\n"
      << "    ] ,\n";
  // The edit channel belongs to the plugin and not to the engine's tables, so its description is
  // built by hand. It counts channels from 1 to 16 and has no value names, hence no scale points.
  orl::ParameterInfo channel{"edit channel", 1, 16, 1,
                             "the MIDI channel whose current program the patch controls edit", nullptr, 0};
  // The counts fix the port numbers: with 10 patch and 4 global parameters, the patch ports would
  // be 5 to 14, the global ones 15 to 18 and the latency 19. Adding a patch parameter therefore
  // shifts every port after it.
  const int patchCount = orl::paramCount(orl::ParamScope::Patch);
  const int globalCount = orl::paramCount(orl::ParamScope::Global);
  writePort(ttl, orlplug::kPortEditChannel, "editChannel", "Edit channel", channel, "patch", false);
  for (int i = 0; i < patchCount; ++i) {
    // Cleared on each pass, so no field of the preceding parameter can carry over.
    orl::ParameterInfo info{};
    orl::paramInfo(orl::ParamScope::Patch, i, &info);
    writePort(ttl, orlplug::kPortFirstParam + i, symbolOf("", info.name), info.name, info, "patch", false);
  }
  for (int i = 0; i < globalCount; ++i) {
    orl::ParameterInfo info{};
    orl::paramInfo(orl::ParamScope::Global, i, &info);
    // LV2 symbols must be unique within a plugin, so the prefix keeps a global parameter apart
    // from a patch parameter of the same name: level would become global_level.
    writePort(ttl, orlplug::kPortFirstParam + patchCount + i, symbolOf("global_", info.name),
              std::string("global.") + info.name, info, "global", false);
  }
  // Last: the latency the engine adds (a resampling engine reports it; 0 at native rates).
  ttl << "    [\n"
      << "      a lv2:OutputPort , lv2:ControlPort ;\n"
      << "      lv2:index " << orlplug::kPortFirstParam + patchCount + globalCount << " ;\n"
      << "      lv2:symbol \"latency\" ;\n"
      << "      lv2:name \"Latency\" ;\n"
      << "      lv2:designation lv2:latency ;\n"
      << "      lv2:portProperty lv2:reportsLatency , lv2:integer ;\n"
      << "      lv2:minimum 0 ;\n"
      << "      lv2:maximum 8192 ;\n"
      << "      units:unit units:frame\n"
      << "    ] .\n";

  std::ofstream pst(out + "/presets.ttl");
  pst << kPrefixes;
  for (const Preset& p : presets) {
    // The state holds a bank name and a program number instead of a sound image. The program is
    // typed xsd:int to match the range declared for orl:program.
    pst << "<" ORL_NS "preset:" << p.id << ">\n"
        << "    a pset:Preset ;\n"
        << "    lv2:appliesTo <" ORL_PLUGIN_URI "> ;\n"
        << "    rdfs:label \"" << escape(p.label) << "\" ;\n"
        << "    state:state [\n"
        << "        orl:builtinBank \"" << p.bank << "\" ;\n"
        << "        orl:program \"" << p.program << "\"^^xsd:int\n"
        << "    ] .\n\n";
  }
  // A stream that failed to open stays failed through later writes, so one test covers all three
  // opens. Files that did open are left in place.
  if (!manifest || !ttl || !pst) {
    std::cerr << "orl_lv2_ttl: cannot write into '" << out << "'\n";
    return 1;
  }
  return 0;
}
