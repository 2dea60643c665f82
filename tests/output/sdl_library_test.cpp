// The run-time loader of the window's and the sound output's libraries: all or nothing,
// and a reason that names what is missing and where to get it.
// Google Test first: Xlib's macros (None, Bool, Status) would otherwise rewrite its names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/sdl_library.h"

namespace {

struct LoadCase {
  const char* name;
  const char* soname;
  std::vector<const char*> symbols;
  bool loads;
  const char* reason;  // the whole message when it does not load
};

TEST(SdlLibraryTest, LoadsAllFunctionsOrNoneAndNamesWhatIsMissing) {
  const LoadCase cases[] = {
      {"present", "libm.so.6", {"cos", "sin"}, true, ""},
      {"absent library", "liborl-absent.so.9", {"cos"}, false,
       "liborl-absent.so.9 not found (install orl-package)"},
      {"absent function", "libm.so.6", {"cos", "orl_absent_function", "sin"}, false,
       "libm.so.6 lacks orl_absent_function (install a newer orl-package)"},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<void*> slots(c.symbols.size(), reinterpret_cast<void*>(1));
    std::string error;
    EXPECT_EQ(loadLibraryFunctions(c.soname, "orl-package", c.symbols.data(), slots.data(), slots.size(), &error),
              c.loads);
    EXPECT_EQ(error, c.reason);
    for (void* slot : slots) EXPECT_EQ(slot != nullptr, c.loads);
  }
}

// Every function the window and the sound output call exists under its listed name in
// the libraries installed here, and the tables are the same on every call.
TEST(SdlLibraryTest, InstalledLibrariesFillTheirTables) {
  std::string missing;
  const SdlFunctions* sdl = sdlFunctions(&missing);
  ASSERT_NE(sdl, nullptr) << missing;
  EXPECT_EQ(sdlFunctions(nullptr), sdl);
  ASSERT_NE(ttfFunctions(&missing), nullptr) << missing;
  ASSERT_NE(x11Functions(&missing), nullptr) << missing;
  ASSERT_NE(xiFunctions(&missing), nullptr) << missing;
  EXPECT_EQ(missing, "");
  // A call through the table reaches the library.
  EXPECT_EQ(sdl->GetCurrentVideoDriver(), nullptr);  // video not started in this process
}

}  // namespace
