// C++ exceptions in a module built without exception handling (clang 14's wasm32
// target has none): a throw ends the call. The thrown error's text goes to the page
// first, which reports it as the file's problem and starts a fresh module instance,
// since the one that threw is left mid-operation. Only the song toolchain throws,
// for input it cannot read; the engine and the player never do.
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <typeinfo>

#include "tools/songlib/compiler_diagnostics.h"
#include "tools/songlib/song.h"

extern "C" {
__attribute__((import_module("env"), import_name("orl_thrown"))) void orlThrown(const char* what);

void* __cxa_allocate_exception(size_t bytes) noexcept {
  // An object of any type: the largest alignment the target has.
  void* p = std::aligned_alloc(16, (bytes + 15) / 16 * 16);
  if (p == nullptr) __builtin_trap();
  return p;
}

void __cxa_free_exception(void* p) noexcept { std::free(p); }

[[noreturn]] void __cxa_throw(void* thrown, std::type_info* type, void (*)(void*)) {
  const char* what = "an internal error of the song toolchain";
  if (*type == typeid(SongError)) {
    what = static_cast<SongError*>(thrown)->what();
  } else if (*type == typeid(songtext::TooManyErrors)) {
    what = "too many errors";
  } else if (*type == typeid(std::logic_error)) {
    what = static_cast<std::logic_error*>(thrown)->what();
  } else if (*type == typeid(std::runtime_error)) {
    what = static_cast<std::runtime_error*>(thrown)->what();
  } else if (*type == typeid(std::bad_alloc) || *type == typeid(std::length_error)) {
    what = "out of memory";
  }
  orlThrown(what);
  __builtin_trap();
}
}
