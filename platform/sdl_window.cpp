// SDL2 backend of the window layer: a borderless, always-on-top window whose controls
// we draw ourselves (flat buttons with hover, pressed, disabled and focus states, a
// centred label, a smooth progress bar), text through SDL2_ttf from the embedded font,
// and dragging through SDL's hit test on every point that is not a control.
#include <SDL.h>
#include <SDL_ttf.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/embedded_font.h"
#include "platform/sdl_library.h"
#include "platform/window.h"

// Presents a window whose controls exist only as entries in a list that draw() paints and
// controlAt() searches. start() must succeed before anything else is used, since it fills the
// library tables and opens the fonts. SDL events flow through translate() into a queue of window
// messages, which peekMessage() hands out one at a time; destroyWindow() and postCommand() feed
// the same queue. State changes, such as a new text or a moved hover, repaint the open windows at
// once through redrawAll(). Escape takes its own path: a latch set from SDL key events plus, on
// X11, a separate display connection.
struct PlatformWindow {
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
};

namespace {

// Window frame: a one-pixel border and a two-pixel sunken edge around the client area.
constexpr int kFrame = 3;

struct Colour {
  Uint8 r, g, b;
};
constexpr Colour kFace{240, 240, 240};
constexpr Colour kBorderDark{100, 100, 100};
constexpr Colour kEdgeShadow{160, 160, 160};
constexpr Colour kEdgeLight{255, 255, 255};
constexpr Colour kButton{225, 225, 225};
constexpr Colour kButtonBorder{173, 173, 173};
constexpr Colour kButtonHover{229, 241, 251};
constexpr Colour kButtonHoverBorder{0, 120, 215};
constexpr Colour kButtonPressed{204, 228, 247};
constexpr Colour kButtonPressedBorder{0, 84, 153};
constexpr Colour kText{0, 0, 0};
constexpr Colour kDisabledText{109, 109, 109};
constexpr Colour kDisabledButton{234, 234, 234};
constexpr Colour kDisabledBorder{200, 200, 200};
constexpr Colour kDisabledButtonText{150, 150, 150};
constexpr Colour kFocusRing{0, 120, 215};
constexpr Colour kBarTrough{230, 230, 230};
constexpr Colour kBarBorder{188, 188, 188};
constexpr Colour kBarFill{6, 176, 37};

// A control's handle is its index in controls_ plus one, so 0 can mean "no control". Entries are
// never removed, which keeps handles valid.
struct Control {
  ControlKind kind;
  std::string text;
  SDL_Rect rect;  // in client coordinates
  bool disabled;
  int low = 0, high = 100, position = 0;
};

class SdlWindowSystem final : public WindowSystem {
 public:
  ~SdlWindowSystem() override {
    // Windows and fonts go before the libraries that made them are shut down. Each step tests its
    // pointer, because start() may have stopped part way.
    for (auto& w : windows_) closeWindow(*w);
    if (buttonFont_) ttf_->CloseFont(buttonFont_);
    if (labelFont_) ttf_->CloseFont(labelFont_);
    if (display_) x11_->CloseDisplay(display_);
    if (ttf_) ttf_->Quit();
    if (sdl_) sdl_->QuitSubSystem(SDL_INIT_VIDEO);
  }

  // *libraryMissing tells a library that could not be loaded from a display that
  // could not be reached.
  bool start(std::string* error, bool* libraryMissing) {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const bool haveX11 = x11 && *x11;
    const bool haveWayland = wayland && *wayland;
    const char* chosen = std::getenv("SDL_VIDEODRIVER");
    // A variable that is set but empty counts as unset. An explicit SDL_VIDEODRIVER lets start()
    // go on without a display variable.
    if (!haveX11 && !haveWayland && !(chosen && *chosen)) {
      *error = "neither DISPLAY nor WAYLAND_DISPLAY is set";
      return false;
    }
    const SdlFunctions* sdl = sdlFunctions(error);
    // SDL2_ttf is tried only after SDL itself loaded, so the error names the first library that is
    // missing.
    const TtfFunctions* ttf = sdl ? ttfFunctions(error) : nullptr;
    if (!ttf) {
      *libraryMissing = true;
      return false;
    }
    // Stored only once both tables exist; until then the destructor finds null pointers and calls
    // nothing.
    sdl_ = sdl;
    ttf_ = ttf;
    // With one display server named, SDL need not probe the other (the Wayland probe
    // complains on stderr when it finds no runtime directory).
    if (haveX11 != haveWayland) sdl_->SetHint(SDL_HINT_VIDEODRIVER, haveX11 ? "x11" : "wayland");
    if (sdl_->InitSubSystem(SDL_INIT_VIDEO) != 0) {
      *error = std::string("cannot reach the display server at ") + (haveX11 ? x11 : haveWayland ? wayland : "?") +
               ": " + sdl_->GetError();
      return false;
    }
    // When no display server answers, SDL settles for a driver that draws nowhere: the
    // window would be invisible and the program would wait for an Escape nobody can press.
    const char* driver = sdl_->GetCurrentVideoDriver();
    if (!driver || std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0) {
      *error = std::string("SDL found only its '") + (driver ? driver : "?") + "' video driver, which shows nothing";
      return false;
    }
    if (ttf_->Init() != 0) {
      *error = sdl_->GetError();
      return false;
    }
    // The 1 makes the font own and close its SDL_RWops. The bytes are not copied by
    // SDL_RWFromConstMem, which works here because the embedded font lives as long as the program.
    buttonFont_ = ttf_->OpenFontRW(sdl_->RWFromConstMem(orlEmbeddedFont, static_cast<int>(embeddedFontSize())), 1, 11);
    labelFont_ = ttf_->OpenFontRW(sdl_->RWFromConstMem(orlEmbeddedFont, static_cast<int>(embeddedFontSize())), 1, 10);
    if (!buttonFont_ || !labelFont_) {
      *error = sdl_->GetError();
      return false;
    }
    // Escape is read from the global keyboard state where the display server allows it.
    if (std::strcmp(driver, "x11") == 0) {
      // Loaded for the x11 driver only. With other drivers Escape arrives solely through SDL's key
      // events.
      const X11Functions* x11 = x11Functions(error);
      const XiFunctions* xi = x11 ? xiFunctions(error) : nullptr;
      if (!xi) {
        *libraryMissing = true;
        return false;
      }
      x11_ = x11;
      xi_ = xi;
      // A connection of our own, apart from SDL's, so reading its events takes none from SDL.
      // Failing to open it is not an error: escapePressed() then relies on the latch.
      display_ = x11_->OpenDisplay(nullptr);
      if (display_) {
        escapeKeycode_ = x11_->KeysymToKeycode(display_, XK_Escape);
        listenForRawKeys();
      }
    }
    return true;
  }

  // The key state alone misses a tap that begins and ends between two polls: the
  // input extension's raw key presses, selected on the root window, arrive whichever
  // window has the focus and are latched until the next poll.
  void listenForRawKeys() {
    int event = 0, error = 0;
    // The opcode stored here is what later identifies the extension's events. On any early return
    // rawKeys_ stays false and the key state is still polled.
    if (!x11_->QueryExtension(display_, "XInputExtension", &xiOpcode_, &event, &error)) return;
    // The client has to announce the version it speaks before it uses other XInput2 requests.
    int major = 2, minor = 0;
    if (xi_->QueryVersion(display_, &major, &minor) != Success) return;
    // One bit per event type: XI_RawKeyPress is 13, so its bit is bit 5 of byte 1.
    unsigned char bits[XIMaskLen(XI_RawKeyPress) + 1] = {};
    XISetMask(bits, XI_RawKeyPress);
    XIEventMask mask{XIAllDevices, static_cast<int>(sizeof bits), bits};
    rawKeys_ = xi_->SelectEvents(display_, DefaultRootWindow(display_), &mask, 1) == Success;
    // Xlib buffers requests; without the flush the selection could sit unsent, and key presses
    // would be missed meanwhile.
    x11_->Flush(display_);
  }

  // Drains everything waiting on our connection and tells whether an Escape press was among it.
  bool rawEscapeSince() {
    bool seen = false;
    // Checking Pending first keeps NextEvent from blocking.
    while (rawKeys_ && x11_->Pending(display_) > 0) {
      XEvent e;
      x11_->NextEvent(display_, &e);
      XGenericEventCookie* cookie = &e.xcookie;
      // GetEventData stands last so that it runs for the extension's events alone. When it fails
      // or is not reached there is nothing to free, so skipping FreeEventData is right.
      if (cookie->type != GenericEvent || cookie->extension != xiOpcode_ || !x11_->GetEventData(display_, cookie))
        continue;
      if (cookie->evtype == XI_RawKeyPress && static_cast<XIRawEvent*>(cookie->data)->detail == escapeKeycode_)
        seen = true;
      x11_->FreeEventData(display_, cookie);
    }
    return seen;
  }

  ScreenMetrics screenMetrics() override {
    SDL_DisplayMode mode;
    if (sdl_->GetDesktopDisplayMode(0, &mode) != 0) return {0, 0};
    return {mode.w, mode.h};
  }

  WindowHandle createWindow(const char* title, int x, int y, int width, int height) override {
    auto w = std::make_unique<PlatformWindow>();
    // Created hidden, so nothing appears until show() has the controls to draw. The size covers
    // the whole window, frame included.
    w->window = sdl_->CreateWindow(title, x, y, width, height,
                                 SDL_WINDOW_BORDERLESS | SDL_WINDOW_ALWAYS_ON_TOP | SDL_WINDOW_HIDDEN);
    if (!w->window) return nullptr;
    w->renderer = sdl_->CreateRenderer(w->window, -1, 0);
    // Falls back to software rendering when SDL finds no other renderer. draw() skips a window
    // that has none.
    if (!w->renderer) w->renderer = sdl_->CreateRenderer(w->window, -1, SDL_RENDERER_SOFTWARE);
    // SDL keeps this pointer and calls back during event handling, so the object must outlive its
    // windows; the destructor closes them first.
    sdl_->SetWindowHitTest(w->window, &SdlWindowSystem::hitTest, this);
    windows_.push_back(std::move(w));
    return windows_.back().get();
  }

  ControlHandle createControl(WindowHandle, ControlKind kind, const char* text, int x, int y, int width, int height,
                              bool disabled) override {
    // The entry does not record its window: draw() paints the whole list into each open window.
    controls_.push_back(Control{kind, text, SDL_Rect{x, y, width, height}, disabled});
    return static_cast<ControlHandle>(controls_.size());
  }

  void setText(ControlHandle control, const char* text) override {
    if (!valid(control)) return;
    controls_[control - 1].text = text;
    redrawAll();
  }

  std::string text(ControlHandle control) const override {
    return valid(control) ? controls_[control - 1].text : std::string();
  }

  void setEnabled(ControlHandle control, bool enabled) override {
    // Tests for "no change": disabled equal to !enabled means the control is already in the wanted
    // state, and the repaint is saved.
    if (!valid(control) || controls_[control - 1].disabled == !enabled) return;
    controls_[control - 1].disabled = !enabled;
    redrawAll();
  }

  void setFocus(ControlHandle control) override {
    if (focus_ == control) return;
    focus_ = control;
    redrawAll();
  }

  // Does not repaint; the new range shows at the next redraw.
  void setProgressRange(ControlHandle control, int low, int high) override {
    if (!valid(control)) return;
    controls_[control - 1].low = low;
    controls_[control - 1].high = high;
  }

  void setProgress(ControlHandle control, int position) override {
    if (!valid(control)) return;
    Control& c = controls_[control - 1];
    // An unchanged position returns before the pump and the repaint, so frequent progress reports
    // stay cheap.
    if (c.position == position) return;
    c.position = position;
    // Keep the window alive for the display server while a long operation blocks the loop.
    sdl_->PumpEvents();
    redrawAll();
  }

  void show(WindowHandle window) override {
    if (!window || !window->window) return;
    sdl_->ShowWindow(window->window);
    draw(*window);
  }

  // SDL is polled only while our own queue is empty. Many events translate to no message, so
  // polling goes on until one does or SDL has no more.
  bool peekMessage(WindowHandle window, WindowMessage& message) override {
    SDL_Event e;
    while (queue_.empty() && sdl_->PollEvent(&e)) translate(window, e);
    if (queue_.empty()) return false;
    message = queue_.front();
    queue_.pop_front();
    return true;
  }

  void postCommand(WindowHandle, ControlHandle control) override {
    queue_.push_back({WindowMessage::kCommand, control});
  }

  // The hit test already hands surface presses to the window manager as a drag.
  void beginDrag(WindowHandle) override {}

  void destroyWindow(WindowHandle window) override {
    if (!window || !window->window) return;
    // The PlatformWindow entry stays in windows_ with null pointers, so the handle can still be
    // passed to windowExists().
    closeWindow(*window);
    // Messages queued for the closed window are dropped, which makes kDestroy the next one
    // delivered.
    queue_.clear();
    queue_.push_back({WindowMessage::kDestroy, 0});
  }

  bool windowExists(WindowHandle window) override { return window && window->window; }

  bool escapePressed() override {
    // Reading clears the latch, so a press seen by SDL is reported once. It is set in translate(),
    // which runs from peekMessage().
    bool pressed = escapeLatched_;
    escapeLatched_ = false;
    if (display_ && escapeKeycode_) {
      if (rawEscapeSince()) pressed = true;
      char keys[32];
      x11_->QueryKeymap(display_, keys);
      // The key map has one bit for each of 256 keycodes; keycode 9, for example, is bit 1 of byte
      // 1. A held key therefore reports true on every poll.
      if (keys[escapeKeycode_ / 8] & (1 << (escapeKeycode_ % 8))) pressed = true;
    }
    return pressed;
  }

  void sleepMs(int milliseconds) override { sdl_->Delay(static_cast<Uint32>(milliseconds)); }

 private:
  bool valid(ControlHandle c) const { return c >= 1 && c <= static_cast<int>(controls_.size()); }

  void closeWindow(PlatformWindow& w) {
    if (w.renderer) sdl_->DestroyRenderer(w.renderer);
    if (w.window) sdl_->DestroyWindow(w.window);
    w.renderer = nullptr;
    w.window = nullptr;
  }

  // Takes window coordinates and removes the frame to match the stored rectangles. Only buttons
  // are found, disabled ones included; labels and progress bars give 0.
  ControlHandle controlAt(int windowX, int windowY) const {
    const SDL_Point p{windowX - kFrame, windowY - kFrame};
    for (size_t i = 0; i < controls_.size(); ++i) {
      const Control& c = controls_[i];
      if (c.kind == ControlKind::kButton && SDL_PointInRect(&p, &c.rect)) return static_cast<ControlHandle>(i + 1);
    }
    return 0;
  }

  static SDL_HitTestResult hitTest(SDL_Window*, const SDL_Point* area, void* data) {
    auto* self = static_cast<SdlWindowSystem*>(data);
    // Returning NORMAL over a button lets its mouse events reach translate(); elsewhere the press
    // starts a window drag.
    return self->controlAt(area->x, area->y) ? SDL_HITTEST_NORMAL : SDL_HITTEST_DRAGGABLE;
  }

  void translate(WindowHandle window, const SDL_Event& e) {
    switch (e.type) {
      case SDL_QUIT:
        // SDL can follow the close event of its last window with SDL_QUIT, so a single request may
        // queue kClose twice.
        queue_.push_back({WindowMessage::kClose, 0});
        break;
      case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_CLOSE) {
          queue_.push_back({WindowMessage::kClose, 0});
        } else if (e.window.event == SDL_WINDOWEVENT_EXPOSED || e.window.event == SDL_WINDOWEVENT_SHOWN) {
          redrawAll();
        } else if (e.window.event == SDL_WINDOWEVENT_LEAVE) {
          // No motion event follows once the pointer is outside, so the highlight has to be
          // cleared here.
          hover_ = 0;
          redrawAll();
        }
        break;
      case SDL_MOUSEMOTION: {
        const ControlHandle over = controlAt(e.motion.x, e.motion.y);
        // Repaints when the pointer crosses a button's edge, not at every motion.
        if (over != hover_) {
          hover_ = over;
          redrawAll();
        }
        break;
      }
      case SDL_MOUSEBUTTONDOWN:
        if (e.button.button == SDL_BUTTON_LEFT) {
          pressed_ = controlAt(e.button.x, e.button.y);
          focusCues_ = false;
          if (!pressed_) queue_.push_back({WindowMessage::kLButtonDown, 0});
          redrawAll();
        }
        break;
      case SDL_MOUSEBUTTONUP:
        if (e.button.button == SDL_BUTTON_LEFT) {
          const ControlHandle released = controlAt(e.button.x, e.button.y);
          // A click counts when press and release hit the same enabled button. Sliding off before
          // letting go cancels it.
          if (pressed_ && released == pressed_ && !controls_[pressed_ - 1].disabled)
            queue_.push_back({WindowMessage::kCommand, pressed_});
          pressed_ = 0;
          redrawAll();
        }
        break;
      case SDL_KEYDOWN:
        switch (e.key.keysym.sym) {
          case SDLK_ESCAPE:
            escapeLatched_ = true;
            break;
          case SDLK_TAB:
            focusCues_ = true;
            // Carries a direction, not a control: the receiver picks the next control and calls
            // setFocus().
            queue_.push_back({WindowMessage::kKey, 0,
                              (e.key.keysym.mod & KMOD_SHIFT) ? WindowKey::kPrevious : WindowKey::kNext});
            break;
          case SDLK_SPACE:
          case SDLK_RETURN:
          case SDLK_KP_ENTER:
            focusCues_ = true;
            // Auto-repeat is ignored here, so holding the key activates once; a held Tab does keep
            // moving.
            if (!e.key.repeat) queue_.push_back({WindowMessage::kKey, 0, WindowKey::kActivate});
            break;
          default:
            break;
        }
        break;
      default:
        break;
    }
    (void)window;
  }

  void redrawAll() {
    for (auto& w : windows_) {
      if (w->window) draw(*w);
    }
  }

  void fill(SDL_Renderer* r, const SDL_Rect& rect, Colour c) {
    sdl_->SetRenderDrawColor(r, c.r, c.g, c.b, 255);
    sdl_->RenderFillRect(r, &rect);
  }

  void outline(SDL_Renderer* r, const SDL_Rect& rect, Colour c) {
    sdl_->SetRenderDrawColor(r, c.r, c.g, c.b, 255);
    sdl_->RenderDrawRect(r, &rect);
  }

  void drawText(SDL_Renderer* r, TTF_Font* font, const std::string& text, const SDL_Rect& box, Colour c) {
    if (text.empty()) return;
    SDL_Surface* s = ttf_->RenderUTF8_Blended(font, text.c_str(), SDL_Color{c.r, c.g, c.b, 255});
    if (!s) return;
    SDL_Texture* t = sdl_->CreateTextureFromSurface(r, s);
    if (t) {
      // Centres the text: a width of 50 in a box 80 wide at x 10 starts at 25. Text wider than the
      // box gets a negative offset, and the clip cuts both ends evenly.
      const SDL_Rect dst{box.x + (box.w - s->w) / 2, box.y + (box.h - s->h) / 2, s->w, s->h};
      sdl_->RenderSetClipRect(r, &box);
      sdl_->RenderCopy(r, t, nullptr, &dst);
      sdl_->RenderSetClipRect(r, nullptr);
      sdl_->DestroyTexture(t);
    }
    sdl_->FreeSurface(s);
  }

  // Repaints everything from the stored state, so no caller needs to say what changed.
  void draw(PlatformWindow& w) {
    SDL_Renderer* r = w.renderer;
    if (!r) return;
    int width = 0, height = 0;
    sdl_->GetWindowSize(w.window, &width, &height);
    fill(r, SDL_Rect{0, 0, width, height}, kFace);
    outline(r, SDL_Rect{0, 0, width, height}, kBorderDark);
    // Three nested outlines fill the kFrame pixels around the client area; a control at x 10 is
    // therefore drawn at 13.
    outline(r, SDL_Rect{1, 1, width - 2, height - 2}, kEdgeLight);
    outline(r, SDL_Rect{2, 2, width - 4, height - 4}, kEdgeShadow);
    for (size_t i = 0; i < controls_.size(); ++i) {
      const Control& c = controls_[i];
      const ControlHandle h = static_cast<ControlHandle>(i + 1);
      SDL_Rect rect = c.rect;
      rect.x += kFrame;
      rect.y += kFrame;
      switch (c.kind) {
        case ControlKind::kButton: {
          if (c.disabled) {
            fill(r, rect, kDisabledButton);
            outline(r, rect, kDisabledBorder);
            drawText(r, buttonFont_, c.text, rect, kDisabledButtonText);
            break;
          }
          // Looks pressed only while the pointer is still over it, matching the release rule in
          // translate().
          const bool down = pressed_ == h && hover_ == h;
          const Colour face = down ? kButtonPressed : hover_ == h ? kButtonHover : kButton;
          const Colour border = down ? kButtonPressedBorder : hover_ == h ? kButtonHoverBorder : kButtonBorder;
          fill(r, rect, face);
          outline(r, rect, border);
          if (focus_ == h && focusCues_) {
            // The focus: a ring in the accent colour, one pixel inside the border.
            outline(r, SDL_Rect{rect.x + 2, rect.y + 2, rect.w - 4, rect.h - 4}, kFocusRing);
          }
          SDL_Rect textBox = rect;
          // The label moves down a pixel with the pressed button.
          if (down) textBox.y += 1;
          drawText(r, buttonFont_, c.text, textBox, kText);
          break;
        }
        case ControlKind::kLabel:
          drawText(r, labelFont_, c.text, rect, c.disabled ? kDisabledText : kText);
          break;
        case ControlKind::kProgressBar: {
          fill(r, rect, kBarTrough);
          outline(r, rect, kBarBorder);
          const int span = c.high - c.low;
          // Clamped for drawing only; the stored position may lie outside the range.
          int pos = c.position < c.low ? c.low : c.position > c.high ? c.high : c.position;
          if (span > 0 && pos > c.low) {
            const int inner = rect.w - 2;
            // Multiplying first keeps the precision: an inner width of 200 at 25 in a range of 0
            // to 100 gives 5000 / 100 = 50 pixels. The span test above rules out a division by
            // zero.
            const SDL_Rect bar{rect.x + 1, rect.y + 1, inner * (pos - c.low) / span, rect.h - 2};
            fill(r, bar, kBarFill);
          }
          break;
        }
      }
    }
    sdl_->RenderPresent(r);
  }

  // Held by pointer because callers keep the addresses as handles, which must survive growth of
  // the vector.
  std::vector<std::unique_ptr<PlatformWindow>> windows_;
  std::vector<Control> controls_;
  std::deque<WindowMessage> queue_;
  TTF_Font* buttonFont_ = nullptr;
  TTF_Font* labelFont_ = nullptr;
  // The libraries' tables, set by start() as each is needed.
  const SdlFunctions* sdl_ = nullptr;
  const TtfFunctions* ttf_ = nullptr;
  const X11Functions* x11_ = nullptr;
  const XiFunctions* xi_ = nullptr;
  Display* display_ = nullptr;
  int escapeKeycode_ = 0;
  int xiOpcode_ = 0;
  bool rawKeys_ = false;
  bool escapeLatched_ = false;
  ControlHandle hover_ = 0;
  ControlHandle pressed_ = 0;
  ControlHandle focus_ = 0;
  // The focus ring shows once the keyboard is used and hides again at a click, as the
  // system's own buttons do: a mouse user sees no ring on the button just clicked.
  bool focusCues_ = false;
};

}  // namespace

std::unique_ptr<WindowSystem> createSdlWindowSystem(std::string* error, bool* libraryMissing) {
  auto system = std::make_unique<SdlWindowSystem>();
  std::string reason;
  bool missing = false;
  // On failure the unique_ptr destroys the half-started system. Local variables stand in for the
  // outputs because start() writes through its pointers unchecked, while callers may pass null.
  if (!system->start(&reason, &missing)) {
    if (error) *error = reason;
    if (libraryMissing) *libraryMissing = missing;
    return nullptr;
  }
  return system;
}
