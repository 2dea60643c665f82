/*
 * Exercises the WAV export of the player: a song image built in memory is opened, rendered to
 * files in a scratch directory, and the files are read back and checked byte by byte. The fixture
 * opens the song and fixes the seed before each test, so an export can be compared with a later
 * playback by the same player. Progress reports reach the tests through a global list that the
 * fixture empties during setup. Failing targets must leave the player ready, stopped and able to
 * export again, and existing files intact.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>

#include "synth/params.h"
#include "synth/seed_clock.h"
#include "tests/player/fixture.h"

using namespace orl::synth;

namespace fs = std::filesystem;

namespace {

// The gaps between notes cycle through 11, 20, 29 and 38 ticks, giving ticks 0, 11, 31, 60, 98,
// 109 and so on, so events do not fall on a regular grid.
std::vector<uint8_t> exportSong() {
  Song s = basicSong();
  s.tempo = {{0, 371519}};
  s.patches[0].voice[kEnv1Sustain] = 100;
  for (uint32_t t = 0, k = 0; t < 700; t += 11 + (k % 4) * 9, ++k) {
    s.channels[k % 2].notes.push_back({t, static_cast<uint8_t>(50 + k % 9), static_cast<uint8_t>(k % 2 ? 0 : 110)});
  }
  return writeSongImage(s);
}

// A file that cannot be opened reads as an empty vector, so callers notice it through their size
// checks.
std::vector<uint8_t> readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Reads little-endian and checks no bounds: at + 3 must lie inside v. The top byte is cast before
// its shift because a value of 128 or more would not fit a signed int once moved up by 24 bits.
uint32_t u32At(const std::vector<uint8_t>& v, size_t at) {
  return v[at] | v[at + 1] << 8 | v[at + 2] << 16 | static_cast<uint32_t>(v[at + 3]) << 24;
}
uint16_t u16At(const std::vector<uint8_t>& v, size_t at) { return static_cast<uint16_t>(v[at] | v[at + 1] << 8); }

// Global because the callback receives only the fraction and has no argument for a caller's
// context.
std::vector<float> gProgress;
int recordProgress(float fraction) {
  gProgress.push_back(fraction);
  return 0;
}

// Each progress report moves on by at most `step`: one block's share of the whole.
void expectProgressStepsAtMost(double step) {
  // This ASSERT returns from the helper only, and the calling test goes on. It keeps the index
  // below from reading an empty list.
  ASSERT_FALSE(gProgress.empty());
  // The first report is measured from 0; the small allowance absorbs float rounding.
  EXPECT_LE(gProgress[0], step + 1e-6);
  for (size_t i = 1; i < gProgress.size(); ++i) {
    EXPECT_LE(gProgress[i] - gProgress[i - 1], step + 1e-6) << "after block " << i;
  }
}

class WaveExport : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep test processes running side by side out of each
    // other's directories.
    dir = fs::temp_directory_path() / ("orl-wave-" + std::to_string(getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A process id can come round again, so leftovers under the same name are cleared first.
    fs::remove_all(dir);
    fs::create_directories(dir);
    image = exportSong();
    player = newPlayer();
    ASSERT_TRUE(player->open(image.data(), image.size(), 44100)) << player->transport.error;
    gProgress.clear();
    // Set once here; the tests that open another image do not set it again.
    player->fixSeed(12345);
  }
  void TearDown() override {
    std::error_code ignored;
    // The error_code overloads keep a failed cleanup from throwing out of TearDown.
    fs::permissions(dir, fs::perms::owner_all, ignored);
    fs::remove_all(dir, ignored);
  }
  // Nothing but the expected files is left in the directory: no temporary files.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // Directory iteration has no defined order, so the names are sorted for comparison with a
    // literal list.
    std::sort(names.begin(), names.end());
    return names;
  }
  // What playback renders of the first `frames` frames, in blocks of 1000.
  std::vector<float> playedFromStart(uint32_t frames) {
    player->playFrom(0);
    std::vector<float> played(2 * static_cast<size_t>(frames));
    for (uint32_t done = 0; done < frames;) {
      // The last block takes what remains: 2500 frames go out as 1000, 1000 and 500.
      const uint32_t n = std::min<uint32_t>(1000, frames - done);
      player->renderBlock(played.data() + 2 * static_cast<size_t>(done), n, false);
      done += n;
    }
    return played;
  }
  void expectReadyAndStopped() {
    EXPECT_TRUE(player->transport.ready);
    EXPECT_EQ(player->transport.state, kStopped);
  }

  fs::path dir;
  std::vector<uint8_t> image;
  // Declared after image and therefore destroyed before it, so at teardown the player goes while
  // the bytes given to open still exist.
  std::unique_ptr<Player> player;
};

TEST_F(WaveExport, HeaderSizesAndProgress) {
  const fs::path out = dir / "song.wav";
  ASSERT_TRUE(player->renderToWave(out.c_str(), recordProgress)) << player->transport.error;
  const auto file = readFile(out);
  const uint32_t frames = player->transport.lengthSamples;
  // 44 header bytes, then 4 per frame: two channels of 16 bits. Being an ASSERT, it also guards
  // the fixed offsets read below.
  ASSERT_EQ(file.size(), 44u + 4u * frames);
  EXPECT_EQ(std::memcmp(file.data(), "RIFF", 4), 0);
  // The RIFF size leaves out its own 8-byte chunk head, hence 36 rather than 44.
  EXPECT_EQ(u32At(file, 4), 4 * frames + 36);
  EXPECT_EQ(std::memcmp(file.data() + 8, "WAVEfmt ", 8), 0);
  EXPECT_EQ(u32At(file, 16), 16u);
  EXPECT_EQ(u16At(file, 20), 1);
  EXPECT_EQ(u16At(file, 22), 2);
  EXPECT_EQ(u32At(file, 24), 44100u);
  EXPECT_EQ(u32At(file, 28), 176400u);
  EXPECT_EQ(u16At(file, 32), 4);
  EXPECT_EQ(u16At(file, 34), 16);
  EXPECT_EQ(std::memcmp(file.data() + 36, "data", 4), 0);
  EXPECT_EQ(u32At(file, 40), 4 * frames);

  // Progress after every block of at most an eighth of a second, rising to
  // data bytes / (lengthMs of 16-bit stereo).
  ASSERT_GE(gProgress.size(), frames / 5512u);
  for (size_t i = 1; i < gProgress.size(); ++i) EXPECT_GT(gProgress[i], gProgress[i - 1]);
  // One block's share: 5512 frames, an eighth of 44100 rounded down, times 4 bytes, over the bytes
  // that lengthMs stands for.
  expectProgressStepsAtMost(1000.0 / (player->transport.lengthMs * 4.0 * 44100) * 4.0 * 5512);
  // The last value can pass 1 because lengthMs counts whole seconds only. A song of 110250 frames
  // has a lengthMs of 2000, which stands for 88200 frames, so it would finish at 1.25.
  EXPECT_FLOAT_EQ(gProgress.back(), static_cast<float>(1000.0 / (player->transport.lengthMs * 4.0 * 44100) * 4.0 * frames));

  // Afterwards the player is ready, ended and rewound.
  EXPECT_TRUE(player->transport.ready);
  EXPECT_EQ(player->transport.state, kEnded);
  EXPECT_FALSE(player->isPlaying());
  EXPECT_EQ(player->sequencer.now, 0u);
  EXPECT_EQ(entries(), std::vector<std::string>{"song.wav"});
}

// The file holds exactly what playback renders from the start, converted: events fall
// on the same samples, blocks never cross an event tick.
TEST_F(WaveExport, SamplesMatchPlaybackAndTheFloatFile) {
  const fs::path out = dir / "song.wav";
  const fs::path raw = dir / "song.f32";
  ASSERT_TRUE(player->renderToWave(out.c_str(), nullptr, raw.c_str())) << player->transport.error;
  const auto file = readFile(out);
  const auto floats = readFile(raw);
  const uint32_t frames = player->transport.lengthSamples;
  ASSERT_EQ(floats.size(), 8u * frames);

  const std::vector<float> played = playedFromStart(frames);
  // Mismatches are counted and checked once, so a broken render gives one failure instead of one
  // per sample.
  size_t differences = 0;
  for (size_t i = 0; i < played.size(); ++i) {
    float x;
    std::memcpy(&x, floats.data() + 4 * i, 4);
    const int16_t pcm = static_cast<int16_t>(u16At(file, 44 + 2 * i));
    // Comparing bytes is stricter than ==, which would accept 0.0 for -0.0.
    if (std::memcmp(&x, &played[i], 4) != 0 || pcm != waveSample(played[i])) ++differences;
  }
  EXPECT_EQ(differences, 0u);
}

// Full scale is 32767 on both sides, so -1 gives -32767 and -32768 is not expected even for minus
// infinity. 0.5 scales to 16383.5 and goes to the even neighbour 16384; NaN becomes 0.
TEST(WaveSample, ScalesRoundsToEvenAndClamps) {
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    float x;
    int16_t expected;
  } cases[] = {
      {1.0f, 32767},   {-1.0f, -32767},  {0.5f, 16384},     {0.25f, 8192},   {-0.5f, -16384},
      {0.0f, 0},       {2.0f, 32767},    {-2.0f, -32767},   {1.0001f, 32767}, {-1.0001f, -32767},
      {inf, 32767},    {-inf, -32767},   {std::nanf(""), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(waveSample(c.x), c.expected) << c.x;
  // The block form, in lanes, gives the same for each (an odd count: the last alone).
  std::vector<float> in;
  for (const auto& c : cases) in.push_back(c.x);
  // The first four scale to about 0.5, 1.5, -2.5 and 32766.5, at or next to a tie, where two ways
  // of rounding would differ first.
  for (const float x : {0.5f / 32767.0f, 1.5f / 32767.0f, -2.5f / 32767.0f, 32766.5f / 32767.0f, 1e-30f, -0.0f}) {
    in.push_back(x);
  }
  // 13 cases and 6 extras make 19. Adding a single value would make the count even and drop the
  // leftover sample from the test, so this fails first.
  ASSERT_EQ(in.size() % 2, 1u);
  std::vector<int16_t> out(in.size());
  waveSamples(in.data(), out.data(), in.size());
  for (size_t i = 0; i < in.size(); ++i) EXPECT_EQ(out[i], waveSample(in[i])) << in[i];
}

TEST_F(WaveExport, ReplacesAnExistingFileKeepingItsMode) {
  const fs::path out = dir / "song.wav";
  {
    // The inner scope closes the stream, so all 10 MiB are on disk before the export starts. The
    // size check afterwards would show any junk left behind the new data.
    std::ofstream junk(out, std::ios::binary);
    junk << std::string(10 << 20, 'j');
  }
  // chmod is not subject to the umask, so the mode is exactly 0640.
  chmod(out.c_str(), 0640);
  ASSERT_TRUE(player->renderToWave(out.c_str(), nullptr)) << player->transport.error;
  EXPECT_EQ(fs::file_size(out), 44u + 4u * player->transport.lengthSamples);
  struct stat st {};
  ASSERT_EQ(stat(out.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(entries(), std::vector<std::string>{"song.wav"});
}

// On Linux, writes to /dev/full fail with ENOSPC, which stands in for a full disk.
TEST_F(WaveExport, FullDeviceFailsAndSurvives) {
  ASSERT_TRUE(fs::exists("/dev/full"));
  EXPECT_FALSE(player->renderToWave("/dev/full", recordProgress));
  EXPECT_NE(std::string(player->transport.error).find("'/dev/full'"), std::string::npos) << player->transport.error;
  EXPECT_NE(std::string(player->transport.error).find(std::strerror(ENOSPC)), std::string::npos) << player->transport.error;
  // The device must still be a device, not a regular file put in its place.
  EXPECT_TRUE(fs::is_character_file("/dev/full"));
  expectReadyAndStopped();

  // A failing float output leaves an existing WAV file untouched and no temporary file.
  const fs::path out = dir / "keep.wav";
  { std::ofstream(out) << "precious"; }
  EXPECT_FALSE(player->renderToWave(out.c_str(), nullptr, "/dev/full"));
  EXPECT_EQ(readFile(out), (std::vector<uint8_t>{'p', 'r', 'e', 'c', 'i', 'o', 'u', 's'}));
  EXPECT_EQ(entries(), std::vector<std::string>{"keep.wav"});
  expectReadyAndStopped();

  // And the player can still export.
  EXPECT_TRUE(player->renderToWave(out.c_str(), nullptr)) << player->transport.error;
}

TEST_F(WaveExport, UnwritablePlacesFail) {
  std::vector<std::string> targets = {(dir / "missing" / "song.wav").string(), dir.string()};
  // Root is not held back by a directory's permission bits, so the read-only directory only serves
  // other users.
  if (geteuid() != 0) {
    const fs::path locked = dir / "locked";
    fs::create_directories(locked);
    chmod(locked.c_str(), 0555);
    targets.push_back((locked / "song.wav").string());
  } else {
    targets.push_back("/proc/orlundfey-song.wav");  // root may write anywhere but here
  }
  for (const std::string& target : targets) {
    EXPECT_FALSE(player->renderToWave(target.c_str(), recordProgress)) << target;
    EXPECT_NE(std::string(player->transport.error).find(target), std::string::npos) << player->transport.error;
    // The list has been empty since setup, so no block was reported for this target or an earlier
    // one: the failure comes before any progress.
    EXPECT_TRUE(gProgress.empty()) << target;
    expectReadyAndStopped();
  }
}

TEST_F(WaveExport, NotReadyRefuses) {
  player->unload();
  EXPECT_FALSE(player->renderToWave((dir / "x.wav").c_str(), nullptr));
  EXPECT_FALSE(player->transport.ready);
  EXPECT_TRUE(entries().empty());
}

// Events seconds apart, and a ring-out: the engine renders long runs, but the file
// and the float file are still written, and progress reported, an eighth of a second
// at a time, each block from its own place in the run.
TEST_F(WaveExport, LongGapsAndTailGoOutInEighthSeconds) {
  Song s = basicSong();
  s.tempo = {{0, 500000}};
  s.patches[0].voice[kEnv1Sustain] = 100;
  s.channels[0].notes = {{0, 60, 100}, {700, 60, 0}, {710, 67, 100}, {1500, 67, 0}};
  s.lengthTicks = 1500;
  image = writeSongImage(s);
  ASSERT_TRUE(player->open(image.data(), image.size(), 44100));
  const uint32_t songFrames = player->transport.lengthSamples;
  // 45334 frames are not a multiple of 5512, so the tail does not divide into full blocks.
  const uint32_t tail = 44100 + 1234;
  const fs::path out = dir / "gaps.wav";
  const fs::path raw = dir / "gaps.f32";
  ASSERT_TRUE(player->renderToWave(out.c_str(), recordProgress, raw.c_str(), tail)) << player->transport.error;
  const auto file = readFile(out);
  const auto floats = readFile(raw);
  const uint32_t frames = songFrames + tail;
  ASSERT_EQ(file.size(), 44u + 4u * frames);
  ASSERT_EQ(floats.size(), 8u * frames);

  // With a tail, progress counts frames of the whole.
  ASSERT_GE(gProgress.size(), frames / 5512u);
  expectProgressStepsAtMost(5512.0 / frames);
  EXPECT_FLOAT_EQ(gProgress.back(), 1.0f);

  const std::vector<float> played = playedFromStart(songFrames);
  size_t differences = 0;
  for (size_t i = 0; i < 2 * static_cast<size_t>(frames); ++i) {
    float x;
    std::memcpy(&x, floats.data() + 4 * i, 4);
    const int16_t pcm = static_cast<int16_t>(u16At(file, 44 + 2 * i));
    // Playback covers the song only. In the tail, past the end of played, the check is just that
    // the 16-bit file agrees with the float file.
    if (pcm != waveSample(x) || (i < played.size() && std::memcmp(&x, &played[i], 4) != 0)) ++differences;
  }
  EXPECT_EQ(differences, 0u);
}

// Shorter than a second: lengthMs is 0 and progress counts frames instead.
TEST_F(WaveExport, ShortSongReportsProgressInFrames) {
  Song s = basicSong();
  s.channels[0].notes = {{0, 60, 100}, {100, 60, 0}};
  image = writeSongImage(s);
  ASSERT_TRUE(player->open(image.data(), image.size(), 44100));
  // Confirms the song really is under a second; otherwise the test would not reach the
  // frame-counting case.
  ASSERT_EQ(player->transport.lengthMs, 0u);
  ASSERT_TRUE(player->renderToWave((dir / "short.wav").c_str(), recordProgress));
  ASSERT_FALSE(gProgress.empty());
  // Dividing by a lengthMs of 0 would show up here as infinity or NaN.
  for (float f : gProgress) EXPECT_TRUE(std::isfinite(f));
  EXPECT_FLOAT_EQ(gProgress.back(), 1.0f);
}

}  // namespace
