/*
 * Translates between the names of song text and the numbers of a song image, and finds the likely
 * name behind a typo. Parameter names are looked up in the parameter tables, where the `channel:`
 * prefix picks the table. The typo search compares lower-case copies by edit distance, and
 * parameterListing prints the same tables, so its text follows a change in them.
 */
#include "tools/songlib/song_names.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

using namespace orl;

namespace {

constexpr std::string_view kChannelPrefix = "channel:";
constexpr const char* kSharpNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
// Semitones above the C of the same octave. A and B stand at 9 and 11 because an octave runs from
// C to B, not from A to G.
constexpr int kLetterSemitone[7] = {9, 11, 0, 2, 4, 5, 7};  // A B C D E F G

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

// Levenshtein distance kept in one row: after round i, row[j] is the distance between the first i
// characters of `a` and the first j of `b`. An empty `a` leaves the starting row, so the answer is
// then the length of `b`.
size_t editDistance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      // The old row[j] is the diagonal of the next column, so it is saved before the line below
      // overwrites it.
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::optional<int> parseKeyName(std::string_view token) {
  if (token.empty()) return std::nullopt;
  if (std::all_of(token.begin(), token.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    // Three digits at most keep std::stoi in range; leading zeros pass, so `060` is key 60.
    if (token.size() > 3) return std::nullopt;
    const int key = std::stoi(std::string(token));
    return key <= 127 ? std::optional<int>(key) : std::nullopt;
  }
  const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(token[0])));
  if (letter < 'A' || letter > 'G') return std::nullopt;
  int semitone = kLetterSemitone[letter - 'A'];
  size_t i = 1;
  if (i < token.size() && (token[i] == '#' || token[i] == 'b')) {
    // `b` is a flat here because a letter came before it: `Bb3` is B lowered by one, (3 + 1) * 12
    // + 11 - 1 = 58.
    semitone += token[i] == '#' ? 1 : -1;
    ++i;
  }
  bool negative = false;
  if (i < token.size() && token[i] == '-') {
    negative = true;
    ++i;
  }
  if (i == token.size() || token.size() - i > 1) return std::nullopt;  // octaves -1..9
  if (token[i] < '0' || token[i] > '9') return std::nullopt;
  const int octave = negative ? -(token[i] - '0') : token[i] - '0';
  const int key = (octave + 1) * 12 + semitone;
  // The single octave digit does not keep the key in range: `G#9` gives 10 * 12 + 8 = 128 and
  // `C-2` gives -12, and both are refused. `Cb4` passes and gives 59, the key of `B3`.
  if (key < 0 || key > 127) return std::nullopt;
  return key;
}

// `key` must not be negative, or the remainder could index before the table. Key 61 gives 61 % 12
// = 1, `C#`, and 61 / 12 - 1 = 4.
std::string keyName(int key) { return kSharpNames[key % 12] + std::to_string(key / 12 - 1); }

std::optional<PatchParamRef> findPatchParam(std::string_view name) {
  if (name.starts_with(kChannelPrefix)) {
    // A prefixed name is not looked for among the voice parameters, so a name both tables share
    // stays unambiguous.
    const ParamInfo* info = findParam(channelParamTable(), name.substr(kChannelPrefix.size()));
    if (!info) return std::nullopt;
    return PatchParamRef{info, true};
  }
  const ParamInfo* info = findParam(voiceParamTable(), name);
  if (!info) return std::nullopt;
  return PatchParamRef{info, false};
}

std::string patchParamName(const PatchParamRef& ref) {
  return ref.channel ? std::string(kChannelPrefix) + ref.info->name : std::string(ref.info->name);
}

std::string nearestName(std::string_view name, const std::vector<std::string>& candidates) {
  const std::string wanted = lower(name);
  std::string best;
  size_t bestDistance = SIZE_MAX;
  for (const std::string& c : candidates) {
    const size_t d = editDistance(wanted, lower(c));
    // Strictly less, so the first of several equally near candidates wins.
    if (d < bestDistance) {
      bestDistance = d;
      best = c;
    }
  }
  // A third of the name may be wrong, but at least two edits are always forgiven.
  const size_t limit = std::max<size_t>(2, wanted.size() / 3);
  return bestDistance <= limit ? best : std::string();
}

std::vector<std::string> tableNames(std::span<const ParamInfo> table, std::string_view prefix) {
  std::vector<std::string> names;
  for (const ParamInfo& p : table) names.push_back(std::string(prefix) + p.name);
  return names;
}

std::vector<std::string> patchParamNames() {
  std::vector<std::string> names = tableNames(voiceParamTable());
  for (std::string& n : tableNames(channelParamTable(), kChannelPrefix)) names.push_back(std::move(n));
  // A patch setting added by hand, because the names above come from the two parameter tables
  // alone.
  names.push_back("maxPolyphony");
  return names;
}

std::string joinValueNames(const ParamInfo& info) {
  std::string out;
  for (const char* n : info.valueNames) {
    if (!out.empty()) out += ", ";
    out += n;
  }
  return out;
}

namespace {

void listTable(std::string& out, std::span<const ParamInfo> table, const char* prefix, int firstByte) {
  char line[48];
  for (const ParamInfo& p : table) {
    const std::string name = std::string(prefix) + p.name;
    std::string range;
    std::string shownDefault = std::to_string(p.defaultValue);
    if (p.valueNames.empty()) {
      range = "0..128";
    } else {
      range = "0.." + std::to_string(p.valueNames.size() - 1) + ": ";
      for (size_t i = 0; i < p.valueNames.size(); ++i) {
        range += (i ? " " : "") + std::to_string(i) + "=" + p.valueNames[i];
      }
      if (p.defaultValue < p.valueNames.size()) shownDefault = p.valueNames[p.defaultValue];
    }
    // The fixed columns add up to 2 + 3 + 2 + 30 + 1 = 38 characters, the indent of the range line
    // below. A name over 30 characters shifts the text, and snprintf cuts the line at 47.
    std::snprintf(line, sizeof line, "  %3d  %-30s ", firstByte + p.index, name.c_str());
    out += line + std::string(p.meaning) + "\n" + std::string(38, ' ') + range + ", default " + shownDefault + "\n";
  }
}

}  // namespace

std::string parameterListing() {
  std::string out;
  out += "Voice parameters: patch bytes 0.." + std::to_string(kPatchVoiceBytes - 1) +
         ", set in a `patch` block as `name = value`.\n";
  listTable(out, voiceParamTable(), "", 0);
  out += "\nChannel parameters: patch bytes " + std::to_string(kPatchVoiceBytes) + ".." +
         std::to_string(kPatchVoiceBytes + kPatchChannelBytes - 1) + ", set in a `patch` block as `channel:name = value`.\n";
  listTable(out, channelParamTable(), "channel:", kPatchVoiceBytes);
  out += "\nPatch settings: byte " + std::to_string(kPatchPolyphonyByte) + " maxPolyphony 1..127 (default " +
         std::to_string(kDefaultPolyphony) + "); byte " + std::to_string(kPatchRouteCountByte) +
         " counts the routes, written `<source> -> <destination> [<amount>]`.\n";
  out += "\nGlobal parameters: GlobalParams bytes, set in the `globals` block as `name = value`.\n";
  listTable(out, globalParamTable(), "", 0);
  out += "\nModulation sources (route byte 0; any byte from " + std::to_string(kSrcKey) +
         " up acts as key tracking):\n ";
  for (const ParamInfo& p : modSourceTable()) out += " " + std::to_string(p.index) + "=" + p.name;
  out += "\nRoute destinations are patch bytes: a voice parameter, a channel:parameter or a byte 0..255 (from " +
         std::to_string(kPatchPolyphonyByte) + " up they change nothing). Route amounts are 0..255, 64 meaning none.\n";
  out += "\nNumbers are on the parameter scale 0..128 (128 is the top: full level, open cutoff); a value\n"
         "with names takes the name or its number. Transposes are value - 64 semitones: pitch 60 sounds at\n"
         "130.81 Hz with transpose = 64; transpose = 76 puts a patch at concert pitch (60 at 261.63 Hz).\n";
  return out;
}
