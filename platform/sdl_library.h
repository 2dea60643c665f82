// SDL2, SDL2_ttf, libX11 and libXi, loaded when the window or the sound output first
// needs them rather than by the program loader at start-up. A render, the song tools
// and the informational commands then map none of them (together they pull in some sixty
// libraries: sound servers, Wayland, fonts, codecs), and a machine without a desktop
// runs them without any of these installed.
//
// Each library's functions are a table of pointers, typed from the library's own
// declarations and filled once for the whole process (the first caller loads, later ones
// wait for it and share the result). A library that cannot be loaded, or lacks one of
// the functions, yields a null table and a one-line reason naming it and the Debian
// package that provides it. Libraries are never unloaded: SDL leaves threads running.
#pragma once

#include <SDL.h>
#include <SDL_ttf.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <cstddef>
#include <string>

// The functions used from each library: name without the prefix, which the loader adds.
#define ORL_SDL_FUNCTIONS(F)                                                                                    \
  F(SDL_, InitSubSystem) F(SDL_, QuitSubSystem) F(SDL_, GetError) F(SDL_, SetHint) F(SDL_, Delay)               \
  F(SDL_, GetCurrentVideoDriver) F(SDL_, GetDesktopDisplayMode) F(SDL_, RWFromConstMem) F(SDL_, CreateWindow)   \
  F(SDL_, DestroyWindow) F(SDL_, ShowWindow) F(SDL_, GetWindowSize) F(SDL_, SetWindowHitTest)                   \
  F(SDL_, PumpEvents) F(SDL_, PollEvent) F(SDL_, CreateRenderer) F(SDL_, DestroyRenderer)                       \
  F(SDL_, SetRenderDrawColor) F(SDL_, RenderFillRect) F(SDL_, RenderDrawRect) F(SDL_, RenderSetClipRect)        \
  F(SDL_, RenderCopy) F(SDL_, RenderPresent) F(SDL_, CreateTextureFromSurface) F(SDL_, DestroyTexture)          \
  F(SDL_, FreeSurface) F(SDL_, GetCurrentAudioDriver) F(SDL_, OpenAudioDevice) F(SDL_, CloseAudioDevice)        \
  F(SDL_, PauseAudioDevice) F(SDL_, LockAudioDevice) F(SDL_, UnlockAudioDevice)
#define ORL_TTF_FUNCTIONS(F) \
  F(TTF_, Init) F(TTF_, Quit) F(TTF_, OpenFontRW) F(TTF_, CloseFont) F(TTF_, RenderUTF8_Blended)
#define ORL_X11_FUNCTIONS(F)                                                                                  \
  F(X, OpenDisplay) F(X, CloseDisplay) F(X, KeysymToKeycode) F(X, QueryExtension) F(X, QueryKeymap) F(X, Flush) \
  F(X, Pending) F(X, NextEvent) F(X, GetEventData) F(X, FreeEventData)
#define ORL_XI_FUNCTIONS(F) F(XI, QueryVersion) F(XI, SelectEvents)

#define ORL_LIBRARY_SLOT(prefix, name) decltype(&::prefix##name) name;
struct SdlFunctions {
  ORL_SDL_FUNCTIONS(ORL_LIBRARY_SLOT)
};
struct TtfFunctions {
  ORL_TTF_FUNCTIONS(ORL_LIBRARY_SLOT)
};
struct X11Functions {
  ORL_X11_FUNCTIONS(ORL_LIBRARY_SLOT)
};
struct XiFunctions {
  ORL_XI_FUNCTIONS(ORL_LIBRARY_SLOT)
};
#undef ORL_LIBRARY_SLOT

// The loaded table, or null with *missing (when given) set to the reason, e.g.
// "libSDL2-2.0.so.0 not found (install libsdl2-2.0-0)".
const SdlFunctions* sdlFunctions(std::string* missing);
const TtfFunctions* ttfFunctions(std::string* missing);
const X11Functions* x11Functions(std::string* missing);
const XiFunctions* xiFunctions(std::string* missing);

// Opens the library `soname` and fills slots[i] with its symbol names[i], all or
// nothing. On failure returns false and says why in one line that names the library,
// the symbol it lacks if any, and `package` to install. The tables above go through it.
bool loadLibraryFunctions(const char* soname, const char* package, const char* const* names, void** slots,
                          size_t count, std::string* error);
