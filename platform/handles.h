// Opaque handle of the player window, passed through the player to the sound output
// (which binds its device to the window, as a cooperative level asks for).
#pragma once

struct PlatformWindow;
using WindowHandle = PlatformWindow*;
