// What `orlundfey play` sends to the sound card is the song itself: the stream that
// SDL's disk output captures during the first seconds of real-time playback equals,
// sample for sample, the offline float render of `orlundfey render --float`, put
// through the output's conversion (x 32768, ties to even, clamped to +-32600), once
// the ring's leading silence is skipped. Both runs fix the sample-and-hold seed.
//
// The test drives the built program; it is skipped when that has not been built. It
// plays the opening seconds of the built-in song, cut short so that the offline
// render stays quick under the sanitizers.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "song/embedded_song.h"
#include "synth/numeric.h"
#include "tools/songlib/song.h"
#include "tools/songlib/song_reader.h"

using namespace orl::synth;

namespace {

const std::string kProgram = std::string(ORL_BINARY_DIR) + "/orlundfey";
constexpr size_t kFramesCompared = 2 * 44100;  // two seconds
constexpr size_t kRingSamples = 65536 / 2;

// Starts the program with extra environment variables, output into a log file.
pid_t launch(const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& env,
             const std::string& log) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
  unsetenv("SDL_DISKAUDIODELAY");
  FILE* out = std::freopen(log.c_str(), "w", stdout);
  if (out) dup2(fileno(out), STDERR_FILENO);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(kProgram.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(kProgram.c_str(), argv.data());
  _exit(127);
}

int waitExit(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::vector<char> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

off_t fileSize(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

std::string slurp(const std::string& path) {
  std::vector<char> bytes = readFile(path);
  return std::string(bytes.begin(), bytes.end());
}

// The built-in song up to about `seconds` in (at its first tempo), as an image file.
void writeOpening(const std::string& path, double seconds) {
  Song song = readSongImage(kEmbeddedSong, kEmbeddedSongSize);
  double usPerQuarter = song.tempo.empty() ? 500000.0 : song.tempo.front().microsecondsPerQuarter;
  auto end = static_cast<uint32_t>(seconds * 1e6 / usPerQuarter * song.timeDivision);
  if (end < song.lengthTicks) song.lengthTicks = end;
  auto cut = [&](auto& list) {
    std::erase_if(list, [&](const auto& e) { return e.tick >= song.lengthTicks; });
  };
  cut(song.tempo);
  for (ChannelEvents& c : song.channels) {
    cut(c.notes);
    cut(c.programs);
    cut(c.bends);
    for (auto& list : c.controllers) cut(list);
  }
  std::vector<uint8_t> image = writeSongImage(song);
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
}

int16_t convert(float x) {
  float p = x * 32768.0f;
  if (p != p) return 0;
  int32_t v = roundToInt(p);
  if (v == INT32_MIN && p > 0.0f) v = 32600;
  if (v > 32600) v = 32600;
  if (v < -32600) v = -32600;
  return static_cast<int16_t>(v);
}

class PlayCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(kProgram.c_str(), X_OK) != 0) GTEST_SKIP() << kProgram << " is not built";
    char pattern[] = ORL_BINARY_DIR "/play_capture_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    if (!dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  std::string dir_;
};

TEST_F(PlayCapture, FirstSecondsOfPlaybackEqualTheOfflineRenderConverted) {
  const std::string capture = dir_ + "/capture.raw";
  const std::string floats = dir_ + "/render.f32";
  const std::string opening = dir_ + "/opening.song";
  writeOpening(opening, 6.0);

  // Real-time playback into the disk output, stopped with Ctrl-C once enough is heard.
  pid_t play = launch({"play", "--song", opening, "--seed", "20250101"}, {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", capture}},
                      dir_ + "/play.log");
  ASSERT_GT(play, 0);
  const off_t wanted = static_cast<off_t>(2 * kRingSamples + 4 * kFramesCompared + 44100 * 4 / 2);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (fileSize(capture) < wanted && std::chrono::steady_clock::now() < deadline) {
    if (waitpid(play, nullptr, WNOHANG) == play) FAIL() << "play ended early: " << slurp(dir_ + "/play.log");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(play, SIGINT);
  int playExit = waitExit(play);
  ASSERT_EQ(playExit, 130) << slurp(dir_ + "/play.log");
  ASSERT_GE(fileSize(capture), wanted) << "the capture grew too slowly";

  pid_t render = launch({"render", "--song", opening, "--seed", "20250101", "-o", dir_ + "/render.wav", "--float", floats}, {},
                        dir_ + "/render.log");
  ASSERT_EQ(waitExit(render), 0) << slurp(dir_ + "/render.log");

  std::vector<char> capBytes = readFile(capture);
  std::vector<int16_t> heard(capBytes.size() / 2);
  std::memcpy(heard.data(), capBytes.data(), heard.size() * 2);
  std::vector<char> floatBytes = readFile(floats);
  std::vector<int16_t> offline(floatBytes.size() / 4);
  for (size_t i = 0; i < offline.size(); ++i) {
    float x;
    std::memcpy(&x, floatBytes.data() + 4 * i, 4);
    offline[i] = convert(x);
  }

  size_t h = 0;
  while (h < heard.size() && heard[h] == 0) ++h;
  size_t o = 0;
  while (o < offline.size() && offline[o] == 0) ++o;
  EXPECT_GE(h, kRingSamples) << "the ring's initial silence comes first";
  size_t n = 2 * kFramesCompared;
  if (offline.size() - o < n) n = offline.size() - o;
  ASSERT_EQ(n, 2 * kFramesCompared) << "the opening renders less than two seconds of sound";
  ASSERT_GE(heard.size() - h, n);
  size_t mismatches = 0, first = 0;
  for (size_t i = 0; i < n; ++i) {
    if (heard[h + i] != offline[o + i] && mismatches++ == 0) first = i;
  }
  EXPECT_EQ(mismatches, 0u) << "first difference at sample " << first << " after the silence: heard "
                            << heard[h + first] << ", offline " << offline[o + first];
}

}  // namespace
