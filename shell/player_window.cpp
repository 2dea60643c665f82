#include "shell/player_window.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "output/sound_output.h"
#include "platform/audio_device.h"
#include "player/player.h"

ShellState gShell;

void playerWindowStartUp(WindowSystem& system, const uint8_t* song, size_t songSize) {
  gShell = ShellState{};
  gShell.system = &system;
  const ScreenMetrics screen = system.screenMetrics();
  gShell.mainWindow = system.createWindow(kWindowTitle, (screen.width - kWindowWidth) / 2,
                                          (screen.height - kWindowHeight) / 2, kWindowWidth, kWindowHeight);
  const WindowHandle w = gShell.mainWindow;
  gShell.playButton = system.createControl(w, ControlKind::kButton, "Play", 10, 9, 100, 21, false);
  // The label spans the Play button's height, so its centred text sits on the button's line.
  gShell.label = system.createControl(w, ControlKind::kLabel, kWebAddress, 118, 9, 149, 21, true);
  gShell.renderButton = system.createControl(w, ControlKind::kButton, "Render Wave", 10, 33, 100, 21, false);
  gShell.progressBar = system.createControl(w, ControlKind::kProgressBar, "", 118, 37, 150, 12, false);
  system.setProgressRange(gShell.progressBar, 0, 100);
  system.setProgress(gShell.progressBar, 0);
  gShell.focus = gShell.playButton;
  system.setFocus(gShell.focus);
  gShell.renderEnabled = true;

  // Without a sound device the window still works: Render Wave does not need one.
  gShell.soundAvailable = playerInit(song, songSize, 0, w);
  system.show(w);
}

std::string renderFailureText(const char* error) {
  std::string reason = error;
  const size_t colon = reason.rfind(": ");
  if (colon != std::string::npos) reason = reason.substr(colon + 2);
  if (reason.empty()) reason = "the file could not be written";
  return "Failed: " + reason;
}

namespace {

void tellNoSound() {
  if (gShell.soundAvailable || gShell.toldNoSound) return;
  gShell.toldNoSound = true;
  const char* why = audioDeviceLastError();
  std::fprintf(stderr, "orlundfey: no sound device to play on%s%s%s; Render Wave still writes the song to a file\n",
               why[0] ? " (" : "", why, why[0] ? ")" : "");
  std::fflush(stderr);
}

void tellRenderResult(bool written) {
  std::error_code ec;
  std::filesystem::path path = std::filesystem::absolute(kWaveFileName, ec);
  if (ec) path = kWaveFileName;
  if (written) {
    std::printf("%s\n", path.string().c_str());
    std::fflush(stdout);
    gShell.system->setText(gShell.label, kWebAddress);
  } else {
    std::fprintf(stderr, "orlundfey: Render Wave wrote no file: %s\n", playerLastError());
    std::fflush(stderr);
    gShell.system->setText(gShell.label, renderFailureText(playerLastError()).c_str());
  }
}

// Render Wave is disabled while the song plays (a fade after Stop included) and enabled
// again once it has ended; the focus leaves a button that becomes disabled.
void updateRenderEnabled() {
  const bool enabled = !playerIsPlaying();
  if (enabled == gShell.renderEnabled) return;
  gShell.renderEnabled = enabled;
  gShell.system->setEnabled(gShell.renderButton, enabled);
  if (!enabled && gShell.focus == gShell.renderButton) {
    gShell.focus = gShell.playButton;
    gShell.system->setFocus(gShell.focus);
  }
}

void onKey(WindowKey key) {
  WindowSystem& system = *gShell.system;
  if (key == WindowKey::kActivate) {
    if (gShell.focus == gShell.renderButton && !gShell.renderEnabled) return;
    playerWindowProc(WindowMessage{WindowMessage::kCommand, gShell.focus});
    return;
  }
  // Two buttons: Tab and Shift+Tab both go to the other one, if it is enabled.
  const ControlHandle other = gShell.focus == gShell.playButton ? gShell.renderButton : gShell.playButton;
  if (other == gShell.renderButton && !gShell.renderEnabled) return;
  gShell.focus = other;
  system.setFocus(other);
}

}  // namespace

void playerWindowProc(const WindowMessage& message) {
  WindowSystem& system = *gShell.system;
  switch (message.kind) {
    case WindowMessage::kLButtonDown:
      system.beginDrag(gShell.mainWindow);
      break;
    case WindowMessage::kCommand:
      // A clicked button takes the focus, as the system's own buttons do.
      if (message.control != gShell.focus && (message.control == gShell.playButton || gShell.renderEnabled)) {
        gShell.focus = message.control;
        system.setFocus(gShell.focus);
      }
      if (message.control == gShell.playButton) {
        if (gShell.playRequested == 1) {
          gShell.playRequested = 0;
          // A fade, as Ctrl-C on the command line; without a sound device nothing would
          // render the fade, so the song stops at once.
          playerStop(gShell.soundAvailable ? kStopFadeMs : 0);
          system.setText(gShell.playButton, "Play");
        } else {
          gShell.playRequested = 1;
          tellNoSound();
          playerPlay(0);
          soundOutputSetVolume(1.0f);
          system.setText(gShell.playButton, "Stop");
          // Nothing will be heard: say so rather than seem to play.
          if (!gShell.soundAvailable) system.setText(gShell.label, kNoSoundText);
        }
        updateRenderEnabled();
      } else if (message.control == gShell.renderButton) {
        if (playerIsPlaying()) break;
        system.setText(gShell.renderButton, "Wait...");
        const bool written = playerRenderWave(kWaveFileName, onRenderProgress);
        playerStop(0);
        tellRenderResult(written);
        system.setText(gShell.renderButton, "Render Wave");
      }
      break;
    case WindowMessage::kClose:
      system.destroyWindow(gShell.mainWindow);
      break;
    case WindowMessage::kDestroy:
      break;
    case WindowMessage::kKey:
      onKey(message.key);
      break;
  }
}

int onRenderProgress(float fraction) {
  const int position = static_cast<int>(static_cast<double>(fraction) * 100.0);
  gShell.system->setProgress(gShell.progressBar, position);
  return 0;
}

bool playerWindowPoll() {
  WindowSystem& system = *gShell.system;
  WindowMessage message;
  if (system.peekMessage(gShell.mainWindow, message)) {
    playerWindowProc(message);
  } else {
    // The song ended by itself: turn the button back as a click on "Stop" would.
    if (gShell.playRequested == 1 && !playerIsPlaying()) system.postCommand(gShell.mainWindow, gShell.playButton);
    updateRenderEnabled();
    system.sleepMs(15);
  }
  if (system.escapePressed()) return false;
  return system.windowExists(gShell.mainWindow);
}

void playerWindowShutDown() {
  if (gShell.system->windowExists(gShell.mainWindow)) gShell.system->destroyWindow(gShell.mainWindow);
  soundOutputClose();
}

int playerWindowMain(WindowSystem& system, const uint8_t* song, size_t songSize) {
  playerWindowStartUp(system, song, songSize);
  while (playerWindowPoll()) {
  }
  playerWindowShutDown();
  return 0;
}
