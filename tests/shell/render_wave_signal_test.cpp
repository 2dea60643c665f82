// Render Wave interrupted: a SIGINT, SIGTERM or SIGHUP that arrives while the window
// exports (here from the progress bar's first redraw) removes the partial file,
// leaves a file of that name from an earlier export as it was, and ends the program
// by that signal. Each case runs the window in a child process that the signal ends.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/audio_test_device.h"
#include "platform/test_window.h"
#include "shell/player_window.h"
#include "tools/songlib/song.h"

using namespace orl;

namespace fs = std::filesystem;

namespace {

// Ten seconds of one held note: long enough that the export is mid-file at the first
// progress report.
std::vector<uint8_t> tenSeconds() {
  Song song;
  song.timeDivision = 96;
  song.lengthTicks = 1920;
  song.tempo.push_back({0, 500000});
  song.channels[0].notes = {{0, 60, 100}, {1920, 60, 0}};
  song.globals = defaultGlobals();
  song.patches.push_back(defaultPatch());
  return writeSongImage(song);
}

// Raises the signal when the export first reports progress.
class InterruptingWindowSystem : public TestWindowSystem {
 public:
  explicit InterruptingWindowSystem(int sig) : sig_(sig) {}
  void setProgress(ControlHandle control, int position) override {
    TestWindowSystem::setProgress(control, position);
    if (++reports_ == 2) raise(sig_);  // the first report is the reset to 0 at start-up
  }

 private:
  int sig_;
  int reports_ = 0;
};

TEST(RenderWaveSignals, LeaveNothingBehindAndEndByTheSignal) {
  const std::vector<uint8_t> image = tenSeconds();
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    for (bool existing : {true, false}) {
      const fs::path dir = fs::path(ORL_BINARY_DIR) / "test-scratch" / "render_wave_signal" /
                           (std::to_string(sig) + (existing ? "-existing" : "-new"));
      fs::remove_all(dir);
      fs::create_directories(dir);
      if (existing) std::ofstream(dir / kWaveFileName) << "an earlier export";
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        if (chdir(dir.c_str()) != 0) _exit(10);
        audioTestInstall();
        InterruptingWindowSystem ws(sig);
        playerWindowStartUp(ws, image.data(), image.size());
        ws.click(gShell.renderButton);
        playerWindowPoll();
        _exit(11);  // not reached: the signal ends the export
      }
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFSIGNALED(status)) << "signal " << sig << ": the child exited " << WEXITSTATUS(status);
      EXPECT_EQ(WTERMSIG(status), sig);
      std::vector<std::string> left;
      for (const auto& entry : fs::directory_iterator(dir)) left.push_back(entry.path().filename().string());
      if (existing) {
        EXPECT_EQ(left, std::vector<std::string>{kWaveFileName}) << "signal " << sig;
        std::ifstream in(dir / kWaveFileName);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
                  "an earlier export");
      } else {
        EXPECT_TRUE(left.empty()) << "signal " << sig << ": left " << left.front();
      }
    }
  }
}

}  // namespace
