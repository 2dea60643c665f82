// Window layer: the little a player window needs from a window system.
//
// One top-level window with three kinds of child control (push button, centred
// static label, smooth progress bar), a message queue that is polled rather than
// waited on, a posted click, the keys that move the focus and press the focused
// button, the asynchronous state of the Escape key, screen metrics and dragging the
// window by its surface. Which button has the focus is the caller's to decide; the
// backend shows it. Coordinates are pixels; control
// positions are relative to the window's client area. Backends: SDL2 (the real
// program on Linux), Win32 (on Windows) and an in-process test backend whose events
// a test injects.
#pragma once

#include <memory>
#include <string>

#include "platform/handles.h"

enum class ControlKind { kButton, kLabel, kProgressBar };

// The keys of keyboard use: Tab and Shift+Tab move the focus, Space or Enter presses
// the focused button.
enum class WindowKey { kNext, kPrevious, kActivate };

// Controls are told apart by their handle; 0 is no control.
using ControlHandle = int;

struct WindowMessage {
  enum Kind {
    kCommand,      // a click on a control (or a posted one): control is set
    kLButtonDown,  // a press on the window's own surface
    kClose,        // the user asked to close the window (system menu, Alt+F4)
    kDestroy,      // the window is being destroyed
    kKey,          // a key of keyboard use while the window has the focus: key is set
  } kind;
  ControlHandle control = 0;
  WindowKey key = WindowKey::kNext;
};

struct ScreenMetrics {
  int width;
  int height;
};

class WindowSystem {
 public:
  virtual ~WindowSystem() = default;

  virtual ScreenMetrics screenMetrics() = 0;
  // A captionless, bordered, always-on-top window, hidden until show().
  virtual WindowHandle createWindow(const char* title, int x, int y, int width, int height) = 0;
  virtual ControlHandle createControl(WindowHandle window, ControlKind kind, const char* text, int x, int y,
                                      int width, int height, bool disabled) = 0;
  virtual void setText(ControlHandle control, const char* text) = 0;
  virtual std::string text(ControlHandle control) const = 0;
  // A disabled button looks it and gives no clicks.
  virtual void setEnabled(ControlHandle control, bool enabled) = 0;
  // Shows the keyboard focus on this button (0: on none).
  virtual void setFocus(ControlHandle control) = 0;
  virtual void setProgressRange(ControlHandle control, int low, int high) = 0;
  // Moves the bar and redraws it at once, even while no messages are being polled.
  virtual void setProgress(ControlHandle control, int position) = 0;
  virtual void show(WindowHandle window) = 0;

  // Takes the next message for the window, if one is waiting.
  virtual bool peekMessage(WindowHandle window, WindowMessage& message) = 0;
  virtual void postCommand(WindowHandle window, ControlHandle control) = 0;
  // Lets the user drag the window by the surface point just pressed.
  virtual void beginDrag(WindowHandle window) = 0;
  virtual void destroyWindow(WindowHandle window) = 0;
  virtual bool windowExists(WindowHandle window) = 0;
  // True while Escape is down or when it was pressed since the last call, however
  // short the press (a tap between two calls counts).
  virtual bool escapePressed() = 0;
  virtual void sleepMs(int milliseconds) = 0;
};

// The SDL2 backend. Returns null, with a reason in *error, when no display can be opened
// or when one of the libraries it loads is not installed (then *libraryMissing is set,
// and the reason names the library and its package).
std::unique_ptr<WindowSystem> createSdlWindowSystem(std::string* error, bool* libraryMissing = nullptr);
// The Win32 backend. Returns null, with a reason in *error, when the window class cannot be made.
std::unique_ptr<WindowSystem> createWin32WindowSystem(std::string* error);
