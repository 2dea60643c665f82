// OutputFile under signals: SIGINT, SIGTERM or SIGHUP while a temporary file exists
// removes it, leaves the target as it was and ends the process by that signal; once
// the file is committed or discarded, the signal dispositions are what they were.
// Both the command line's render and the window's Render Wave write through it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "player/output_file.h"

namespace fs = std::filesystem;

namespace {

// Starts from an empty directory, since the tests count or look up files there and leftovers of an
// earlier run would mislead them. Each caller needs its own name.
fs::path scratch(const std::string& name) {
  const fs::path dir = fs::path(ORL_BINARY_DIR) / "test-scratch" / "output_file" / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// A file that cannot be opened reads as an empty string.
std::string contents(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(OutputFileSignals, InterruptRemovesTheTemporaryAndKeepsTheTarget) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    for (bool existing : {true, false}) {
      const fs::path dir = scratch(std::to_string(sig) + (existing ? "-existing" : "-new"));
      const fs::path target = dir / "out.wav";
      if (existing) std::ofstream(target) << "the old file";
      // The signal ends the process that raises it, so each case runs in a child and the test
      // process only looks at what is left.
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        OutputFile f;
        // _exit runs no destructors, so f cannot tidy up on the way out: a temporary that is gone
        // was removed by the signal's handling. Status 10 means the setup failed.
        if (!f.open(target.c_str()) || !f.write("partial", 7)) _exit(10);
        raise(sig);
        _exit(11);  // not reached: the signal ends the process
      }
      int status = 0;
      // Waiting also makes sure the child is finished before its directory is listed.
      ASSERT_EQ(waitpid(child, &status, 0), child);
      // A handler that cleaned up and then exited normally would fail here.
      ASSERT_TRUE(WIFSIGNALED(status)) << "signal " << sig << ": exited " << WEXITSTATUS(status);
      EXPECT_EQ(WTERMSIG(status), sig);
      size_t files = 0;
      for (const auto& entry : fs::directory_iterator(dir)) {
        ++files;
        EXPECT_EQ(entry.path().filename(), "out.wav") << "left behind: " << entry.path();
      }
      EXPECT_EQ(files, existing ? 1u : 0u) << "signal " << sig;
      if (existing) {
        EXPECT_EQ(contents(target), "the old file");
      }
    }
  }
}

// Does nothing; its address is the mark the next test looks for.
void ownHandler(int) {}

TEST(OutputFileSignals, DispositionsComeBackAfterCommitAndDiscard) {
  const fs::path dir = scratch("restore");
  struct sigaction mine {}, before[3] {};
  mine.sa_handler = &ownHandler;
  sigemptyset(&mine.sa_mask);
  const int signals[] = {SIGINT, SIGTERM, SIGHUP};
  for (int i = 0; i < 3; ++i) sigaction(signals[i], &mine, &before[i]);
  {
    // Two files overlap, so that closing the first shows whether cleanup lasts until the last one
    // is closed.
    OutputFile a, b;
    ASSERT_TRUE(a.open((dir / "a.wav").c_str()));
    ASSERT_TRUE(b.open((dir / "b.wav").c_str()));
    struct sigaction during {};
    sigaction(SIGTERM, nullptr, &during);
    EXPECT_NE(during.sa_handler, &ownHandler) << "no cleanup handler while files are open";
    ASSERT_TRUE(a.commit());
    sigaction(SIGTERM, nullptr, &during);
    EXPECT_NE(during.sa_handler, &ownHandler) << "the handler went while b is still open";
    b.discard();
  }
  for (int i = 0; i < 3; ++i) {
    struct sigaction after {};
    // One call both reads the disposition left by the files and puts back the one the test process
    // had before.
    sigaction(signals[i], &before[i], &after);
    EXPECT_EQ(after.sa_handler, &ownHandler) << "signal " << signals[i];
  }
  EXPECT_TRUE(fs::exists(dir / "a.wav"));
  EXPECT_FALSE(fs::exists(dir / "b.wav"));
}

TEST(OutputFileSignals, IgnoredHangupStaysIgnored) {
  struct sigaction ignore {}, before {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGHUP, &ignore, &before);
  const fs::path dir = scratch("nohup");
  {
    OutputFile f;
    ASSERT_TRUE(f.open((dir / "x.wav").c_str()));
    struct sigaction during {};
    sigaction(SIGHUP, nullptr, &during);
    EXPECT_EQ(during.sa_handler, SIG_IGN);
  }
  // Put back after f has left its scope, so nothing f does at its end can come later.
  sigaction(SIGHUP, &before, nullptr);
}

}  // namespace
