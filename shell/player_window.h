// PlayerWindow: the whole user interface and the program's main loop.
//
// A captionless, always-on-top 280 x 66 window centred on the screen with a
// "Play"/"Stop" button, a label with the web address, a "Render Wave" button and a
// progress bar for the export. Runs on the main thread and polls for messages,
// sleeping 15 ms whenever none is waiting; Escape (or closing the window) ends it.
// Stop fades out over kStopFadeMs, as Ctrl-C does on the command line. Render Wave is
// disabled while the song plays. Tab and Shift+Tab move the focus between the two
// buttons, Space and Enter press the focused one. A Render Wave that wrote nothing
// says so on the label, with the reason ("Failed: Permission denied"), for the user who
// started the program with a double-click and has no terminal. On the terminal it
// reports: once, on stderr, that Play has no sound device to play on; on stdout, the
// path of each file Render Wave wrote (or, on stderr, why it wrote none).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/window.h"

inline constexpr const char* kWindowTitle = "Vastmerel - Orlundfey";
inline constexpr const char* kWaveFileName = "Vastmerel - Orlundfey.wav";
inline constexpr const char* kWebAddress = "vastmerel.net/orlundfey";
inline constexpr const char* kNoSoundText = "No sound device";
inline constexpr int kWindowWidth = 280;
inline constexpr int kWindowHeight = 66;
// Stop's fade, the window's and the command line's (Ctrl-C in `orlundfey play`).
inline constexpr int32_t kStopFadeMs = 150;

struct ShellState {
  WindowSystem* system;
  WindowHandle mainWindow;
  ControlHandle playButton;
  ControlHandle renderButton;
  ControlHandle label;
  ControlHandle progressBar;
  uint32_t playRequested;  // 1 after a click that started playback, 0 after one that stopped it
  bool soundAvailable;     // the sound output started; without it Play says so on the label
  bool toldNoSound;        // the missing sound device has been reported on stderr
  ControlHandle focus;     // the button Space and Enter press
  bool renderEnabled;      // Render Wave is enabled: the song is not playing
};

extern ShellState gShell;

// Start-up: the window and its controls, then the player and the sound output.
void playerWindowStartUp(WindowSystem& system, const uint8_t* song, size_t songSize);
// One pass of the main loop; false once the loop is to end.
bool playerWindowPoll();
// Shutdown: destroy the window if it still exists, close the sound output.
void playerWindowShutDown();
// Start-up, the loop until Escape or close, shutdown. Returns the exit code (0).
int playerWindowMain(WindowSystem& system, const uint8_t* song, size_t songSize);

void playerWindowProc(const WindowMessage& message);
// The label's text after a Render Wave that wrote nothing: "Failed: " and the reason
// the player gave, without the file name it also gave (the label is narrow).
std::string renderFailureText(const char* error);
int onRenderProgress(float fraction);
