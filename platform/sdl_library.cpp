// Run-time loading of the window's and the sound output's libraries (see the header).
#include "platform/sdl_library.h"

#include <dlfcn.h>

#include <iterator>

// Resolves libraries at run time into tables of typed function pointers. loadLibraryFunctions()
// does the work on untyped slots; each getter generated by ORL_LIBRARY_LOADER calls it once, moves
// the slots into its table and keeps the result, success or failure, for the life of the process.
bool loadLibraryFunctions(const char* soname, const char* package, const char* const* names, void** slots,
                          size_t count, std::string* error) {
  // Cleared first, so that a failed dlopen also leaves every slot null.
  for (size_t i = 0; i < count; ++i) slots[i] = nullptr;
  // Local: our symbols come from the table only, and nothing loaded later binds to them.
  void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    *error = std::string(soname) + " not found (install " + package + ")";
    return false;
  }
  for (size_t i = 0; i < count; ++i) {
    slots[i] = dlsym(handle, names[i]);
    if (!slots[i]) {
      *error = std::string(soname) + " lacks " + names[i] + " (install a newer " + package + ")";
      dlclose(handle);
      // slots[i] is null already, since its lookup failed. The earlier ones would point into a
      // library that may just have been unmapped.
      for (size_t j = 0; j < i; ++j) slots[j] = nullptr;
      return false;
    }
  }
  return true;
}

namespace {

// Holds the outcome beside the table, so a failure is remembered too: later calls return the same
// reason without trying to load again.
template <class Table>
struct LoadedTable {
  Table table{};
  bool ok = false;
  std::string missing;
};

}  // namespace

// Adjacent literals join, so SDL_ and Delay become "SDL_Delay".
#define ORL_LIBRARY_NAME(prefix, name) #prefix #name,
// Expects loaded, raw and i in the scope where it expands. Names and assignments come from the
// same LIST, which is what keeps raw[i] matched to its member; both must expand it in full.
#define ORL_LIBRARY_ASSIGN(prefix, name) loaded.table.name = reinterpret_cast<decltype(loaded.table.name)>(raw[i++]);
// The process's one table per library, filled at the first call (a function-local
// static: thread-safe, and never written again).
#define ORL_LIBRARY_LOADER(Table, getter, LIST, soname, package)                             \
  const Table* getter(std::string* missing) {                                               \
    static const LoadedTable<Table> table = [] {                                            \
      static constexpr const char* kNames[] = {LIST(ORL_LIBRARY_NAME)};                     \
      void* raw[std::size(kNames)] = {};                                                    \
      LoadedTable<Table> loaded;                                                            \
      if (!loadLibraryFunctions(soname, package, kNames, raw, std::size(kNames), &loaded.missing)) \
        return loaded;                                                                      \
      size_t i = 0;                                                                         \
      LIST(ORL_LIBRARY_ASSIGN)                                                              \
      loaded.ok = true;                                                                     \
      return loaded;                                                                        \
    }();                                                                                    \
    if (!table.ok && missing) *missing = table.missing;                                     \
    return table.ok ? &table.table : nullptr;                                               \
  }

ORL_LIBRARY_LOADER(SdlFunctions, sdlFunctions, ORL_SDL_FUNCTIONS, "libSDL2-2.0.so.0", "libsdl2-2.0-0")
ORL_LIBRARY_LOADER(TtfFunctions, ttfFunctions, ORL_TTF_FUNCTIONS, "libSDL2_ttf-2.0.so.0", "libsdl2-ttf-2.0-0")
ORL_LIBRARY_LOADER(X11Functions, x11Functions, ORL_X11_FUNCTIONS, "libX11.so.6", "libx11-6")
ORL_LIBRARY_LOADER(XiFunctions, xiFunctions, ORL_XI_FUNCTIONS, "libXi.so.6", "libxi6")
