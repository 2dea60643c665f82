// What the Win32 backends share: the window handle behind the layer's opaque
// PlatformWindow (the sound device binds itself to it).
#pragma once

#include <windows.h>

struct PlatformWindow {
  HWND hwnd = nullptr;
};
