/*
 * Keeps windows and controls as plain records and drives the program through one first-in,
 * first-out queue. The test's injections and the program's own postCommand append to that queue,
 * and peekMessage hands the entries back one at a time. Posting and polling ignore their window
 * argument, so all windows share the queue. Escape stays outside it, in two flags that
 * escapePressed combines.
 */
#include "platform/test_window.h"

#include <stdexcept>

// Window handles of this backend are 1-based indices disguised as pointers; they are
// never dereferenced.
namespace {
// Adding 1 keeps the first window's handle from being null: index 0 becomes 1, so windowExists can
// take null to mean no window.
WindowHandle handleOf(size_t index) { return reinterpret_cast<WindowHandle>(index + 1); }
size_t indexOf(WindowHandle w) { return reinterpret_cast<size_t>(w) - 1; }
}  // namespace

// A null handle wraps to the largest size_t in indexOf, so at() throws instead of reading outside
// the vector.
const TestWindowSystem::Window& TestWindowSystem::window(WindowHandle w) const { return windows.at(indexOf(w)); }
TestWindowSystem::Window& TestWindowSystem::mutableWindow(WindowHandle w) { return windows.at(indexOf(w)); }

// A disabled button gives no click, as on the real backends.
void TestWindowSystem::click(ControlHandle control) {
  // The disabled flag is tested when the click is injected; disabling the control afterwards
  // leaves an already queued click in place.
  if (!controls.at(control - 1).disabled) queue_.push_back({WindowMessage::kCommand, control});
}
void TestWindowSystem::pressSurface() { queue_.push_back({WindowMessage::kLButtonDown, 0}); }
void TestWindowSystem::requestClose() { queue_.push_back({WindowMessage::kClose, 0}); }

WindowHandle TestWindowSystem::createWindow(const char* title, int x, int y, int width, int height) {
  windows.push_back(Window{title, x, y, width, height});
  return handleOf(windows.size() - 1);
}

ControlHandle TestWindowSystem::createControl(WindowHandle, ControlKind kind, const char* text, int x, int y,
                                              int width, int height, bool disabled) {
  controls.push_back(Control{kind, text, x, y, width, height, disabled});
  return static_cast<ControlHandle>(controls.size());
}

void TestWindowSystem::setText(ControlHandle control, const char* text) { controls.at(control - 1).text = text; }

void TestWindowSystem::setProgressRange(ControlHandle control, int low, int high) {
  Control& c = controls.at(control - 1);
  c.rangeLow = low;
  c.rangeHigh = high;
}

void TestWindowSystem::setProgress(ControlHandle control, int position) {
  Control& c = controls.at(control - 1);
  c.position = position;
  // Counts calls, not changes: setting position 5 twice adds 2.
  ++c.redraws;
}

void TestWindowSystem::show(WindowHandle window) { mutableWindow(window).shown = true; }

bool TestWindowSystem::peekMessage(WindowHandle, WindowMessage& message) {
  ++polls;
  if (queue_.empty()) return false;
  message = queue_.front();
  queue_.pop_front();
  return true;
}

void TestWindowSystem::postCommand(WindowHandle, ControlHandle control) {
  // Unlike click, this queues the command even for a disabled control.
  queue_.push_back({WindowMessage::kCommand, control});
}

void TestWindowSystem::beginDrag(WindowHandle window) { ++mutableWindow(window).drags; }

void TestWindowSystem::destroyWindow(WindowHandle window) {
  Window& w = mutableWindow(window);
  // A repeated destroy returns here, so one window yields a single kDestroy.
  if (!w.exists) return;
  w.exists = false;
  // Messages still waiting are dropped, so kDestroy is the next one polled.
  queue_.clear();
  queue_.push_back({WindowMessage::kDestroy, 0});
}

bool TestWindowSystem::windowExists(WindowHandle window) { return window && mutableWindow(window).exists; }

bool TestWindowSystem::escapePressed() {
  const bool pressed = escapeDown_ || escapeLatched_;
  // A tap is reported by one call and then forgotten, while a held key keeps answering true until
  // holdEscape(false).
  escapeLatched_ = false;
  return pressed;
}
