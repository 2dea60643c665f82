// Names shared by the song compiler and decompiler: note names, parameter names with
// their family prefix, and the nearest-name search behind "did you mean" hints.
//
// Parameter names come from the tables in orlundfey/params.h; nothing here repeats them.
// In song text a voice parameter is written bare (`osc1Mode`), a channel parameter
// with the prefix `channel:` (`channel:volume`), because the two families share names
// such as distortionMode.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orlundfey/params.h"

// Key number 0..127 from a note name (C4 = 60, C#4 / Db4 = 61, C-1 = 0, G9 = 127) or
// a plain key number; nullopt when the token is neither or lies outside 0..127.
std::optional<int> parseKeyName(std::string_view token);
// The name the writer uses for a key: sharps, octave from -1 (60 -> "C4").
std::string keyName(int key);

// A patch parameter named in song text, resolved to its image position.
struct PatchParamRef {
  const orl::ParamInfo* info = nullptr;
  bool channel = false;  // channel parameter (patch byte 59 + index) rather than voice
  int patchByte() const { return channel ? orl::kPatchVoiceBytes + info->index : info->index; }
};

// Resolves `name` or `channel:name`; nullopt when no such parameter exists.
std::optional<PatchParamRef> findPatchParam(std::string_view name);
// How the writer spells a patch parameter (`osc1Mode`, `channel:volume`).
std::string patchParamName(const PatchParamRef& ref);

// Edits (insert, delete, replace) that turn a into b.
size_t editDistance(const std::string& a, const std::string& b);
// The candidate closest to `name` by edit distance (ignoring letter case), or "" when
// none is close enough to be a plausible typo.
std::string nearestName(std::string_view name, const std::vector<std::string>& candidates);
// Every name a patch accepts on the left of `=`.
std::vector<std::string> patchParamNames();
std::vector<std::string> tableNames(std::span<const orl::ParamInfo> table, std::string_view prefix = "");
// "Off, TriSaw, Pulse, ..." for error messages.
std::string joinValueNames(const orl::ParamInfo& info);
// Every voice, channel and global parameter and every modulation source with its
// patch byte, meaning, range, named values and default, as `orlundfey-songc --list-parameters`
// prints them.
std::string parameterListing();
