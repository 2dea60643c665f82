// Win32 backend of the window layer: a captionless, always-on-top popup of the
// class named by the single byte 0xA0, with the system's own controls (flat
// buttons, a centred static label, a smooth common-controls progress bar), all in
// the system's regular GUI font (DEFAULT_GUI_FONT: Tahoma or MS Shell Dlg, not the
// bold system font). The label's text is a dark grey (#505050 on the button face,
// about 7:1) rather than the disabled grey, centred vertically so its line is the
// buttons' line. Messages are polled with
// PeekMessage and dispatched; what the window procedure sees of interest (a
// command from a control, a press on the surface, close, destroy) is queued for
// peekMessage to hand out. Dragging is the system's own: a press on the surface
// becomes a press on a caption. Escape is the asynchronous key state (its low bit
// latches a tap between two polls), so it counts whichever window has the focus, and
// an Escape key message to the window counts too. Tab, Space and Enter are taken from
// the queue before the buttons see them and handed out as keys: the caller moves the
// focus, which the buttons show as the system draws it.
#include <windows.h>
#include <commctrl.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/win32_platform.h"
#include "platform/window.h"

namespace {

constexpr char kClassName[] = "\xA0";
constexpr DWORD kWindowExStyle = WS_EX_TOPMOST | WS_EX_WINDOWEDGE | WS_EX_CLIENTEDGE;
// WS_VISIBLE comes with show(): the window stays hidden while the player starts.
constexpr DWORD kWindowStyle = WS_POPUP | WS_BORDER | WS_SYSMENU;
constexpr DWORD kButtonStyle = WS_CHILD | WS_VISIBLE | BS_FLAT;
constexpr DWORD kLabelStyle = WS_CHILD | WS_VISIBLE | WS_GROUP | SS_CENTER | SS_CENTERIMAGE;
constexpr COLORREF kLabelText = RGB(0x50, 0x50, 0x50);
constexpr DWORD kProgressStyle = WS_CHILD | WS_VISIBLE | PBS_SMOOTH;

class Win32WindowSystem;
Win32WindowSystem* gSystem = nullptr;  // the one instance; the window procedure reaches it here

class Win32WindowSystem final : public WindowSystem {
 public:
  ~Win32WindowSystem() override {
    for (auto& w : windows_) {
      if (w->hwnd && IsWindow(w->hwnd)) DestroyWindow(w->hwnd);
    }
    if (registered_) UnregisterClassA(kClassName, nullptr);
    gSystem = nullptr;
  }

  bool start(std::string* error) {
    if (gSystem) {
      *error = "the window system is already in use";
      return false;
    }
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    WNDCLASSA wc{};
    wc.lpfnWndProc = &Win32WindowSystem::windowProc;
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
    wc.lpszClassName = kClassName;
    if (!RegisterClassA(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
      *error = "cannot register the window class (error " + std::to_string(GetLastError()) + ")";
      return false;
    }
    registered_ = true;
    if (GetSystemMetrics(SM_CXSCREEN) <= 0) {
      *error = "no screen";
      return false;
    }
    gSystem = this;
    return true;
  }

  ScreenMetrics screenMetrics() override { return {GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)}; }

  WindowHandle createWindow(const char* title, int x, int y, int width, int height) override {
    HWND hwnd = CreateWindowExA(kWindowExStyle, kClassName, title, kWindowStyle, x, y, width, height, nullptr,
                                nullptr, nullptr, nullptr);
    if (!hwnd) return nullptr;
    windows_.push_back(std::make_unique<PlatformWindow>());
    windows_.back()->hwnd = hwnd;
    return windows_.back().get();
  }

  ControlHandle createControl(WindowHandle window, ControlKind kind, const char* text, int x, int y, int width,
                              int height, bool disabled) override {
    if (!window || !window->hwnd) return 0;
    const char* cls = "Button";
    DWORD style = kButtonStyle;
    if (kind == ControlKind::kLabel) {
      cls = "Static";
      style = kLabelStyle;
    } else if (kind == ControlKind::kProgressBar) {
      cls = PROGRESS_CLASSA;
      style = kProgressStyle;
    }
    // A label is never input: its disabled flag asks only for the quieter colour,
    // which WM_CTLCOLORSTATIC gives it; the disabled grey would read as unavailable.
    if (disabled && kind != ControlKind::kLabel) style |= WS_DISABLED;
    HWND hwnd = CreateWindowExA(0, cls, text, style, x, y, width, height, window->hwnd, nullptr, nullptr, nullptr);
    if (!hwnd) return 0;
    SendMessageA(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), TRUE);
    controls_.push_back(hwnd);
    return static_cast<ControlHandle>(controls_.size());
  }

  void setText(ControlHandle control, const char* text) override {
    if (HWND h = controlWindow(control)) SetWindowTextA(h, text);
  }

  std::string text(ControlHandle control) const override {
    HWND h = controlWindow(control);
    if (!h) return {};
    std::string s(static_cast<size_t>(GetWindowTextLengthA(h)) + 1, '\0');
    s.resize(static_cast<size_t>(GetWindowTextA(h, s.data(), static_cast<int>(s.size()))));
    return s;
  }

  void setEnabled(ControlHandle control, bool enabled) override {
    if (HWND h = controlWindow(control)) EnableWindow(h, enabled ? TRUE : FALSE);
  }

  void setFocus(ControlHandle control) override {
    HWND h = controlWindow(control);
    if (!h) return;
    SetFocus(h);
    // The focus rectangle shows once the keyboard is used, as in a dialog.
    if (keyboardUsed_) SendMessageA(GetParent(h), WM_CHANGEUISTATE, MAKEWPARAM(UIS_CLEAR, UISF_HIDEFOCUS), 0);
  }

  void setProgressRange(ControlHandle control, int low, int high) override {
    if (HWND h = controlWindow(control)) SendMessageA(h, PBM_SETRANGE, 0, MAKELPARAM(low, high));
  }

  void setProgress(ControlHandle control, int position) override {
    HWND h = controlWindow(control);
    if (!h) return;
    SendMessageA(h, PBM_SETPOS, static_cast<WPARAM>(position), 0);
    UpdateWindow(h);  // paints now: during an export no message is dispatched
  }

  void show(WindowHandle window) override {
    if (!window || !window->hwnd) return;
    ShowWindow(window->hwnd, SW_SHOWDEFAULT);
    UpdateWindow(window->hwnd);
  }

  bool peekMessage(WindowHandle window, WindowMessage& message) override {
    MSG m;
    while (queue_.empty() && window && window->hwnd && PeekMessageA(&m, window->hwnd, 0, 0, PM_REMOVE)) {
      if (m.message == WM_KEYDOWN && takeKey(m)) continue;
      DispatchMessageA(&m);
    }
    if (queue_.empty()) return false;
    message = queue_.front();
    queue_.pop_front();
    return true;
  }

  void postCommand(WindowHandle, ControlHandle control) override {
    queue_.push_back({WindowMessage::kCommand, control});
  }

  void beginDrag(WindowHandle window) override {
    if (!window || !window->hwnd) return;
    ReleaseCapture();
    SendMessageA(window->hwnd, WM_NCLBUTTONDOWN, HTCAPTION, 0);
  }

  void destroyWindow(WindowHandle window) override {
    if (!window || !window->hwnd) return;
    queue_.clear();
    HWND hwnd = window->hwnd;
    window->hwnd = nullptr;
    DestroyWindow(hwnd);  // the window procedure queues kDestroy
  }

  bool windowExists(WindowHandle window) override { return window && window->hwnd && IsWindow(window->hwnd); }

  bool escapePressed() override {
    const bool latched = escapeLatched_;
    escapeLatched_ = false;
    return GetAsyncKeyState(VK_ESCAPE) != 0 || latched;
  }

  void sleepMs(int milliseconds) override { Sleep(static_cast<DWORD>(milliseconds)); }

 private:
  HWND controlWindow(ControlHandle c) const {
    return c >= 1 && c <= static_cast<int>(controls_.size()) ? controls_[static_cast<size_t>(c - 1)] : nullptr;
  }

  // A key of keyboard use, or Escape, sent to the window or one of its buttons.
  bool takeKey(const MSG& m) {
    switch (m.wParam) {
      case VK_ESCAPE:
        escapeLatched_ = true;
        return true;
      case VK_TAB:
        keyboardUsed_ = true;
        queue_.push_back({WindowMessage::kKey, 0, GetKeyState(VK_SHIFT) < 0 ? WindowKey::kPrevious : WindowKey::kNext});
        return true;
      case VK_SPACE:
      case VK_RETURN:
        keyboardUsed_ = true;
        if (!(m.lParam & (1 << 30))) queue_.push_back({WindowMessage::kKey, 0, WindowKey::kActivate});  // not a repeat
        return true;
      default:
        return false;
    }
  }

  ControlHandle controlOf(HWND hwnd) const {
    for (size_t i = 0; i < controls_.size(); ++i) {
      if (controls_[i] == hwnd) return static_cast<ControlHandle>(i + 1);
    }
    return 0;
  }

  static LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    Win32WindowSystem* self = gSystem;
    if (!self) return DefWindowProcA(hwnd, msg, wParam, lParam);
    switch (msg) {
      case WM_LBUTTONDOWN:
        self->queue_.push_back({WindowMessage::kLButtonDown, 0});
        return 0;
      case WM_COMMAND:
        // The notification code is not looked at: any command from a control is a click.
        if (ControlHandle c = self->controlOf(reinterpret_cast<HWND>(lParam))) {
          self->queue_.push_back({WindowMessage::kCommand, c});
        }
        return 0;
      case WM_CTLCOLORSTATIC: {
        HDC dc = reinterpret_cast<HDC>(wParam);
        SetTextColor(dc, kLabelText);
        SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
      }
      case WM_CLOSE:
        self->queue_.push_back({WindowMessage::kClose, 0});
        return 0;
      case WM_DESTROY:
        self->queue_.push_back({WindowMessage::kDestroy, 0});
        return 0;
      default:
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
  }

  std::vector<std::unique_ptr<PlatformWindow>> windows_;
  std::vector<HWND> controls_;
  std::deque<WindowMessage> queue_;
  bool registered_ = false;
  bool escapeLatched_ = false;
  bool keyboardUsed_ = false;
};

}  // namespace

std::unique_ptr<WindowSystem> createWin32WindowSystem(std::string* error) {
  auto system = std::make_unique<Win32WindowSystem>();
  std::string reason;
  if (!system->start(&reason)) {
    if (error) *error = reason;
    return nullptr;
  }
  return system;
}
