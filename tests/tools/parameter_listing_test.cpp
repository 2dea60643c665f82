// `orlundfey-songc --list-parameters`: every parameter of every table is listed with
// its patch byte, and every value name with its number.
#include <gtest/gtest.h>

#include <string>

#include "tools/songlib/song_names.h"

using namespace orl;

namespace {

// Searches the text of parameterListing() for what the parameter tables hold, so a table entry
// that the listing drops or moves fails by name. The space after the name ends the match at a
// whole name: a longer name that merely starts the same does not count.
bool listsLine(const std::string& listing, int byte, const std::string& name) {
  char head[64];
  std::snprintf(head, sizeof head, "  %3d  %s ", byte, name.c_str());
  return listing.find(head) != std::string::npos;
}

TEST(ParameterListing, NamesEveryParameterAtItsByteWithItsValues) {
  const std::string listing = parameterListing();
  for (const ParamInfo& p : voiceParamTable()) {
    EXPECT_TRUE(listsLine(listing, p.index, p.name)) << p.name;
    for (size_t i = 0; i < p.valueNames.size(); ++i) {
      EXPECT_NE(listing.find(std::to_string(i) + "=" + p.valueNames[i]), std::string::npos) << p.name;
    }
  }
  for (const ParamInfo& p : channelParamTable()) {
    // Channel parameters follow the voice bytes in a patch, so their listed byte is offset by
    // kPatchVoiceBytes.
    EXPECT_TRUE(listsLine(listing, kPatchVoiceBytes + p.index, std::string("channel:") + p.name)) << p.name;
  }
  for (const ParamInfo& p : globalParamTable()) EXPECT_TRUE(listsLine(listing, p.index, p.name)) << p.name;
  for (const ParamInfo& p : modSourceTable()) {
    EXPECT_NE(listing.find(std::to_string(p.index) + "=" + p.name), std::string::npos) << p.name;
  }
  EXPECT_NE(listing.find("130.81 Hz"), std::string::npos);
}

}  // namespace
