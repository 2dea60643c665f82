#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <fstream>
#include <vector>

#include "output/sound_output.h"
#include "platform/audio_test_device.h"
#include "platform/test_window.h"
#include "player/player.h"
#include "player/player_object.h"
#include "shell/player_window.h"
#include "tools/songlib/song.h"

using namespace orl;

namespace {

// Two seconds of one held note at 120 quarter notes per minute.
std::vector<uint8_t> shortSong() {
  Song song;
  song.timeDivision = 96;
  song.lengthTicks = 384;
  song.tempo.push_back({0, 500000});
  song.channels[0].notes = {{0, 60, 100}, {384, 60, 0}};
  song.globals = defaultGlobals();
  song.patches.push_back(defaultPatch());
  return writeSongImage(song);
}

class PlayerWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("orl-shell-" + std::to_string(::getpid()) + "-" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    image_ = shortSong();
    // A sound card whose play cursor moves only when the test moves it: the song plays
    // as far as the test lets the card play, and nothing plays through a real card.
    audioTestInstall();
    playerWindowStartUp(ws_, image_.data(), image_.size());
  }
  void TearDown() override {
    playerWindowShutDown();
    audioTestRemove();
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(dir_);
  }

  // Lets the card play `frames` more frames: the output's threads render and copy them
  // as in playback (the fill rounds the cursor down to 8 frames).
  void playFrames(uint32_t frames) {
    constexpr uint32_t kStep = 2048;  // frames per fill, well inside the ring
    while (frames > 0) {
      const uint32_t n = std::min(frames, kStep);
      cursorBytes_ = (cursorBytes_ + 4 * n) % kRingBytes;
      const uint32_t unlocks = audioTestCounts().unlocks;
      audioTestSetCursor(cursorBytes_);
      soundOutputWake();
      ASSERT_TRUE(audioTestWaitForUnlocks(unlocks + 1, 10000)) << "no fill for cursor " << cursorBytes_;
      frames -= n;
    }
  }

  // Lets the card play until the song has ended.
  void renderToTheEnd() {
    for (int i = 0; i < 200 && playerIsPlaying(); ++i) playFrames(2048);
  }

  uint32_t cursorBytes_ = 0;

  TestWindowSystem ws_;
  std::vector<uint8_t> image_;
  std::filesystem::path dir_, previous_;
};

TEST_F(PlayerWindowTest, WindowIsCentredWithItsControls) {
  const auto& w = ws_.window(gShell.mainWindow);
  EXPECT_EQ(w.title, "Vastmerel - Orlundfey");
  EXPECT_EQ(w.x, 372);
  EXPECT_EQ(w.y, 351);
  EXPECT_EQ(w.width, 280);
  EXPECT_EQ(w.height, 66);
  EXPECT_TRUE(w.shown);

  struct Expected {
    ControlHandle handle;
    ControlKind kind;
    const char* text;
    int x, y, width, height;
    bool disabled;
  } expected[] = {
      {gShell.playButton, ControlKind::kButton, "Play", 10, 9, 100, 21, false},
      {gShell.label, ControlKind::kLabel, kWebAddress, 118, 9, 149, 21, true},
      {gShell.renderButton, ControlKind::kButton, "Render Wave", 10, 33, 100, 21, false},
      {gShell.progressBar, ControlKind::kProgressBar, "", 118, 37, 150, 12, false},
  };
  for (const Expected& e : expected) {
    const auto& c = ws_.control(e.handle);
    EXPECT_EQ(c.kind, e.kind);
    EXPECT_EQ(c.text, e.text);
    EXPECT_EQ(c.x, e.x);
    EXPECT_EQ(c.y, e.y);
    EXPECT_EQ(c.width, e.width);
    EXPECT_EQ(c.height, e.height);
    EXPECT_EQ(c.disabled, e.disabled);
  }
  const auto& bar = ws_.control(gShell.progressBar);
  EXPECT_EQ(bar.rangeLow, 0);
  EXPECT_EQ(bar.rangeHigh, 100);
  EXPECT_EQ(bar.position, 0);
}

TEST_F(PlayerWindowTest, PlayTogglesToStopAndBack) {
  ws_.click(gShell.playButton);
  ASSERT_TRUE(playerWindowPoll());
  EXPECT_EQ(ws_.text(gShell.playButton), "Stop");
  EXPECT_EQ(gShell.playRequested, 1u);
  EXPECT_TRUE(playerIsPlaying());

  // Stop fades out over kStopFadeMs, as Ctrl-C on the command line does: the song
  // plays on, ever quieter, for that long and no longer.
  ws_.click(gShell.playButton);
  ASSERT_TRUE(playerWindowPoll());
  EXPECT_EQ(ws_.text(gShell.playButton), "Play");
  EXPECT_EQ(gShell.playRequested, 0u);
  EXPECT_TRUE(playerIsPlaying());
  const uint32_t fadeFrames = kStopFadeMs * 441 / 10;
  playFrames(fadeFrames - 100);
  EXPECT_TRUE(playerIsPlaying());
  playFrames(200);
  EXPECT_FALSE(playerIsPlaying());
}

// Render Wave is disabled while the song plays, during Stop's fade too, and enabled
// again by the first idle pass after it ended; the keyboard moves the focus between
// the enabled buttons and presses the focused one.
TEST_F(PlayerWindowTest, RenderWaveIsDisabledWhilePlayingAndTheKeyboardWorksTheButtons) {
  EXPECT_TRUE(ws_.control(gShell.playButton).focused);
  EXPECT_FALSE(ws_.control(gShell.renderButton).disabled);
  ws_.pressKey(WindowKey::kNext);
  ASSERT_TRUE(playerWindowPoll());
  EXPECT_TRUE(ws_.control(gShell.renderButton).focused);
  EXPECT_FALSE(ws_.control(gShell.playButton).focused);
  ws_.pressKey(WindowKey::kPrevious);
  ASSERT_TRUE(playerWindowPoll());
  EXPECT_TRUE(ws_.control(gShell.playButton).focused);

  ws_.pressKey(WindowKey::kActivate);  // Space on Play
  ASSERT_TRUE(playerWindowPoll());
  EXPECT_EQ(ws_.text(gShell.playButton), "Stop");
  EXPECT_TRUE(ws_.control(gShell.renderButton).disabled);
  ws_.pressKey(WindowKey::kNext);  // nowhere to go: Render Wave is disabled
  ASSERT_TRUE(playerWindowPoll());
  EXPECT_TRUE(ws_.control(gShell.playButton).focused);

  ws_.pressKey(WindowKey::kActivate);  // Enter on Stop: the fade begins
  ASSERT_TRUE(playerWindowPoll());
  EXPECT_EQ(ws_.text(gShell.playButton), "Play");
  ASSERT_TRUE(playerWindowPoll());  // idle, still fading
  EXPECT_TRUE(ws_.control(gShell.renderButton).disabled);
  renderToTheEnd();
  ASSERT_TRUE(playerWindowPoll());  // idle, the fade has ended
  EXPECT_FALSE(ws_.control(gShell.renderButton).disabled);

  ws_.click(gShell.renderButton);  // a click takes the focus, as on the system's buttons
  EXPECT_FALSE(ws_.control(gShell.renderButton).focused);
  ASSERT_TRUE(playerWindowPoll());
  EXPECT_TRUE(ws_.control(gShell.renderButton).focused);
  std::filesystem::remove(kWaveFileName);
  ws_.pressKey(WindowKey::kActivate);  // Space on Render Wave
  ASSERT_TRUE(playerWindowPoll());
  ASSERT_TRUE(playerWindowPoll());
  EXPECT_TRUE(std::filesystem::exists(kWaveFileName));
}

// Without a sound device the buttons behave as ever, but the label says why nothing
// is heard; with one, the label keeps the web address.
TEST_F(PlayerWindowTest, PlayWithoutASoundDeviceSaysSo) {
  ws_.click(gShell.playButton);
  ASSERT_TRUE(playerWindowPoll());
  EXPECT_EQ(ws_.text(gShell.label), kWebAddress);

  playerWindowShutDown();
  audioTestInstall();
  audioTestFailNext(AudioTestCall::kCreateDevice);
  playerWindowStartUp(ws_, image_.data(), image_.size());
  WindowMessage stale;
  while (ws_.peekMessage(gShell.mainWindow, stale)) {
  }  // the first window's destruction
  EXPECT_FALSE(gShell.soundAvailable);
  EXPECT_EQ(ws_.text(gShell.label), kWebAddress);
  ws_.click(gShell.playButton);
  ASSERT_TRUE(playerWindowPoll());
  EXPECT_EQ(ws_.text(gShell.playButton), "Stop");
  EXPECT_EQ(ws_.text(gShell.label), kNoSoundText);
  ws_.click(gShell.playButton);
  ASSERT_TRUE(playerWindowPoll());
  EXPECT_EQ(ws_.text(gShell.playButton), "Play");
}

TEST_F(PlayerWindowTest, EndOfSongTurnsTheButtonBackWithinOneIdlePass) {
  ws_.click(gShell.playButton);
  ASSERT_TRUE(playerWindowPoll());
  ASSERT_TRUE(playerWindowPoll());  // idle: still playing, nothing posted
  EXPECT_EQ(ws_.text(gShell.playButton), "Stop");

  renderToTheEnd();
  ASSERT_FALSE(playerIsPlaying());
  const int slept = ws_.sleptMs;
  ASSERT_TRUE(playerWindowPoll());  // idle pass posts the click and sleeps 15 ms
  EXPECT_EQ(ws_.sleptMs, slept + 15);
  ASSERT_TRUE(playerWindowPoll());  // the posted click is handled
  EXPECT_EQ(ws_.text(gShell.playButton), "Play");
  EXPECT_EQ(gShell.playRequested, 0u);
}

TEST_F(PlayerWindowTest, RenderWaveWhilePlayingDoesNothing) {
  ws_.click(gShell.playButton);
  ASSERT_TRUE(playerWindowPoll());
  ws_.click(gShell.renderButton);
  ASSERT_TRUE(playerWindowPoll());
  EXPECT_EQ(ws_.text(gShell.renderButton), "Render Wave");
  EXPECT_FALSE(std::filesystem::exists(kWaveFileName));
  EXPECT_TRUE(playerIsPlaying());
}

TEST_F(PlayerWindowTest, RenderWaveWritesTheFileAndDrivesTheProgressBar) {
  ws_.click(gShell.renderButton);
  ASSERT_TRUE(playerWindowPoll());
  EXPECT_EQ(ws_.text(gShell.renderButton), "Render Wave");
  ASSERT_TRUE(std::filesystem::exists(kWaveFileName));
  // Two seconds of song: 176400 data bytes behind the 44-byte header.
  EXPECT_EQ(std::filesystem::file_size(kWaveFileName), 44u + 4u * 88200u);
  const auto& bar = ws_.control(gShell.progressBar);
  EXPECT_GT(bar.redraws, 8);
  EXPECT_EQ(bar.position, 100);
  EXPECT_FALSE(playerIsPlaying());
}

// What the window reports on the terminal: the written file's path on stdout, a
// failed export's reason on stderr, nothing else.
TEST_F(PlayerWindowTest, RenderWaveTellsTheTerminalWhatItWrote) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  ws_.click(gShell.renderButton);
  ASSERT_TRUE(playerWindowPoll());
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, (std::filesystem::current_path() / kWaveFileName).string() + "\n");
  EXPECT_EQ(err, "");

  // A folder where the file should go: nothing is written, and stderr says why.
  std::filesystem::remove(kWaveFileName);
  std::filesystem::create_directory(kWaveFileName);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  ws_.click(gShell.renderButton);
  ASSERT_TRUE(playerWindowPoll());
  const std::string failedOut = testing::internal::GetCapturedStdout();
  const std::string failedErr = testing::internal::GetCapturedStderr();
  EXPECT_EQ(failedOut, "");
  EXPECT_NE(failedErr.find("Render Wave wrote no file"), std::string::npos) << failedErr;
  EXPECT_NE(failedErr.find(kWaveFileName), std::string::npos) << failedErr;
  EXPECT_EQ(ws_.text(gShell.renderButton), "Render Wave");
  // The window says so too, for the user who has no terminal, and why; a later
  // Render Wave that writes the file puts the web address back.
  EXPECT_EQ(ws_.text(gShell.label), "Failed: it is a directory");
  std::filesystem::remove(kWaveFileName);
  testing::internal::CaptureStdout();
  ws_.click(gShell.renderButton);
  ASSERT_TRUE(playerWindowPoll());
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(ws_.text(gShell.label), kWebAddress);
}

TEST(RenderFailureText, KeepsTheReasonWithoutTheFileName) {
  EXPECT_EQ(renderFailureText("cannot create 'Vastmerel - Orlundfey.wav' in '.': Permission denied"),
            "Failed: Permission denied");
  EXPECT_EQ(renderFailureText("cannot write 'x.wav': No space left on device"), "Failed: No space left on device");
  EXPECT_EQ(renderFailureText(""), "Failed: the file could not be written");
}

TEST_F(PlayerWindowTest, PlayWithoutASoundDeviceSaysSoOnce) {
  // With a device, Play says nothing.
  testing::internal::CaptureStderr();
  ws_.click(gShell.playButton);
  ASSERT_TRUE(playerWindowPoll());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  playerWindowShutDown();
  audioTestInstall();
  audioTestFailNext(AudioTestCall::kCreateDevice);
  playerWindowStartUp(ws_, image_.data(), image_.size());
  ASSERT_FALSE(gShell.soundAvailable);

  testing::internal::CaptureStderr();
  for (int click = 0; click < 4; ++click) {  // Play, Stop, Play, Stop
    ws_.click(gShell.playButton);
    ASSERT_TRUE(playerWindowPoll());
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("no sound device"), std::string::npos) << err;
  EXPECT_NE(err.find("Render Wave"), std::string::npos) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

TEST_F(PlayerWindowTest, RenderWaveAfterTheEndButBeforeTheTurnBackStartsTheExport) {
  ws_.click(gShell.playButton);
  ASSERT_TRUE(playerWindowPoll());
  renderToTheEnd();
  ASSERT_TRUE(playerWindowPoll());  // idle: Render Wave is enabled again, the turn back is posted
  ws_.click(gShell.renderButton);
  ASSERT_TRUE(playerWindowPoll());  // the turn back
  ASSERT_TRUE(playerWindowPoll());  // the export
  EXPECT_TRUE(std::filesystem::exists(kWaveFileName));
}

TEST_F(PlayerWindowTest, ProgressTruncatesTowardZero) {
  struct Case {
    float fraction;
    int position;
  } cases[] = {{0.0f, 0}, {0.5f, 50}, {0.999f, 99}, {1.0016f, 100}};
  for (const Case& c : cases) {
    EXPECT_EQ(onRenderProgress(c.fraction), 0);
    EXPECT_EQ(ws_.control(gShell.progressBar).position, c.position) << c.fraction;
  }
}

TEST_F(PlayerWindowTest, EscapeEndsTheLoop) {
  ASSERT_TRUE(playerWindowPoll());
  ws_.pressEscape();
  EXPECT_FALSE(playerWindowPoll());
}

TEST_F(PlayerWindowTest, ClosingTheWindowEndsTheLoop) {
  ws_.requestClose();
  EXPECT_FALSE(playerWindowPoll());
  EXPECT_FALSE(ws_.windowExists(gShell.mainWindow));
}

TEST_F(PlayerWindowTest, PressOnTheSurfaceDragsTheWindow) {
  ws_.pressSurface();
  ASSERT_TRUE(playerWindowPoll());
  EXPECT_EQ(ws_.window(gShell.mainWindow).drags, 1);
}

}  // namespace
