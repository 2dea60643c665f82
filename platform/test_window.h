// In-process window backend for tests: nothing is drawn; the test injects clicks,
// close requests and key presses, sets the screen size and reads back the texts,
// progress positions and geometry the program gave its window and controls.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "platform/window.h"

// Holds the state that both sides share: the program changes it through the WindowSystem
// overrides, and the test reads it directly or through control() and window(). Both vectors only
// grow, so a handle keeps its meaning for the life of the object. A reference into them does not:
// creating another window or control may reallocate the storage.
class TestWindowSystem : public WindowSystem {
 public:
  struct Control {
    ControlKind kind;
    std::string text;
    int x, y, width, height;
    bool disabled;
    // The range is only recorded; setProgress stores positions outside it without clamping.
    int rangeLow = 0, rangeHigh = 100, position = 0;
    int redraws = 0;
    bool focused = false;
  };
  struct Window {
    std::string title;
    int x, y, width, height;
    bool shown = false;
    // True from creation, before show is called; destroyWindow clears it but keeps the record
    // readable.
    bool exists = true;
    int drags = 0;
  };

  ScreenMetrics screen{1024, 768};
  // Sum of the requested sleeps; no real time passes, so three calls of sleepMs(20) leave 60 here.
  int sleptMs = 0;
  // Counts peekMessage calls, including those that find the queue empty.
  int polls = 0;
  std::vector<Window> windows;
  std::vector<Control> controls;  // handle h is controls[h - 1]

  // Test-side injections.
  void click(ControlHandle control);
  void pressSurface();
  void requestClose();
  void pressKey(WindowKey key) { queue_.push_back({WindowMessage::kKey, 0, key}); }
  // Two taps before the next escapePressed count as one, since the latch is a flag and not a
  // queue.
  void pressEscape() { escapeLatched_ = true; }
  void holdEscape(bool down) { escapeDown_ = down; }

  const Control& control(ControlHandle h) const { return controls.at(h - 1); }
  const Window& window(WindowHandle w) const;

  ScreenMetrics screenMetrics() override { return screen; }
  WindowHandle createWindow(const char* title, int x, int y, int width, int height) override;
  ControlHandle createControl(WindowHandle window, ControlKind kind, const char* text, int x, int y, int width,
                              int height, bool disabled) override;
  void setText(ControlHandle control, const char* text) override;
  std::string text(ControlHandle control) const override { return controls.at(control - 1).text; }
  void setEnabled(ControlHandle control, bool enabled) override { controls.at(control - 1).disabled = !enabled; }
  // Compares every handle, so at most one control has the focus; a handle that matches none, such
  // as 0, clears it everywhere.
  void setFocus(ControlHandle control) override {
    for (size_t i = 0; i < controls.size(); ++i) controls[i].focused = static_cast<ControlHandle>(i + 1) == control;
  }
  void setProgressRange(ControlHandle control, int low, int high) override;
  void setProgress(ControlHandle control, int position) override;
  void show(WindowHandle window) override;
  bool peekMessage(WindowHandle window, WindowMessage& message) override;
  void postCommand(WindowHandle window, ControlHandle control) override;
  void beginDrag(WindowHandle window) override;
  void destroyWindow(WindowHandle window) override;
  bool windowExists(WindowHandle window) override;
  bool escapePressed() override;
  void sleepMs(int milliseconds) override { sleptMs += milliseconds; }

 private:
  Window& mutableWindow(WindowHandle w);
  std::deque<WindowMessage> queue_;
  bool escapeLatched_ = false;
  bool escapeDown_ = false;
};
