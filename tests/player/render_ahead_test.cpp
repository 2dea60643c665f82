// Rendering ahead and finishing at copy time (renderAhead on one thread, finishAhead
// when the frames go to the card) gives the frames renderBlock gives, a stop's fade
// included: the fade starts at the first frame finished after the stop, however far
// ahead the song was rendered.
#include <gtest/gtest.h>

#include <vector>

#include "tests/player/fixture.h"

namespace {

std::vector<uint8_t> busySong() {
  Song s = basicSong();
  for (uint32_t t = 0, k = 0; t < 4000; t += 40 + (k % 3) * 11, ++k) {
    s.channels[k % 2].notes.push_back({t, static_cast<uint8_t>(50 + k % 9), 100});
    s.channels[k % 2].notes.push_back({t + 35, static_cast<uint8_t>(50 + k % 9), 0});
  }
  return writeSongImage(s);
}

std::unique_ptr<Player> playing(const std::vector<uint8_t>& image) {
  auto p = newPlayer();
  p->fixSeed(5);
  EXPECT_TRUE(p->open(image.data(), image.size(), 44100)) << p->transport.error;
  p->playFrom(0);
  return p;
}

TEST(RenderAhead, FinishedFramesMatchRenderBlockAcrossAStop) {
  const auto image = busySong();
  struct Case {
    const char* what;
    uint32_t copiedBeforeStop;  // frames finished before the stop (all are rendered ahead)
    int32_t fadeMs;             // 0: a stop without fade
    uint32_t ahead;             // frames rendered ahead in all
  };
  const Case cases[] = {
      {"fade from the first frame", 0, 20, 4096},
      {"fade in the middle of what was rendered ahead", 1500, 30, 8192},
      {"fade longer than what is left ahead", 7000, 100, 8192},
      {"stop without fade", 2000, 0, 4096},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto direct = playing(image);
    auto ahead = playing(image);
    std::vector<float> want(2 * static_cast<size_t>(c.ahead) + 2 * 4096);
    std::vector<float> got(want.size(), 1.0f);
    direct->renderBlock(want.data(), c.copiedBeforeStop, false);
    direct->stopWithFade(c.fadeMs);
    const uint32_t rest = static_cast<uint32_t>(want.size() / 2) - c.copiedBeforeStop;
    direct->renderBlock(want.data() + 2 * static_cast<size_t>(c.copiedBeforeStop), rest, false);

    ASSERT_TRUE(ahead->renderAhead(got.data(), c.ahead));
    ahead->finishAhead(got.data(), c.copiedBeforeStop);
    ahead->stopWithFade(c.fadeMs);
    // The rest of what was rendered ahead in copy-sized pieces, then whatever the
    // feeder renders itself once nothing is left ahead.
    for (uint32_t at = c.copiedBeforeStop; at < c.ahead; at += 928) {
      const uint32_t n = c.ahead - at < 928 ? c.ahead - at : 928;
      ahead->finishAhead(got.data() + 2 * static_cast<size_t>(at), n);
    }
    ahead->renderBlock(got.data() + 2 * static_cast<size_t>(c.ahead), 4096, false);
    for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(got[i], want[i]) << "sample " << i;
    EXPECT_FALSE(ahead->isPlaying());
    EXPECT_FALSE(ahead->renderAhead(got.data(), 16)) << "a stopped player renders nothing ahead";
  }
}

TEST(RenderAhead, NothingAheadWhileNotReadyOrStopped) {
  const auto image = busySong();
  auto p = newPlayer();
  std::vector<float> buffer(64, 1.0f);
  EXPECT_FALSE(p->renderAhead(buffer.data(), 32)) << "no song";
  ASSERT_TRUE(p->open(image.data(), image.size(), 44100));
  EXPECT_FALSE(p->renderAhead(buffer.data(), 32)) << "stopped";
  p->playFrom(0);
  EXPECT_TRUE(p->renderAhead(buffer.data(), 32));
  // Frames rendered ahead before a rebuild are never heard: silence once not ready.
  p->beginRebuild(true);
  for (float& x : buffer) x = 1.0f;
  p->finishAhead(buffer.data(), 32);
  for (float x : buffer) ASSERT_EQ(x, 0.0f);
}

// The song's end, reached by the render-ahead thread up to a ring ahead of the card,
// is what the control thread sees only once its frames are finished: a stop made
// when the song seems to have ended must not cut its last notes.
TEST(RenderAhead, ASongEndedAheadPlaysUntilItsEndIsFinished) {
  const auto image = busySong();
  auto p = playing(image);
  const uint32_t length = p->transport.lengthSamples;
  constexpr uint32_t kPiece = 512;
  std::vector<float> ring(2 * static_cast<size_t>(length + 4 * kPiece));
  uint32_t rendered = 0;
  while (p->transport.state.load() == kPlaying) {
    ASSERT_TRUE(p->renderAhead(ring.data() + 2 * static_cast<size_t>(rendered), kPiece));
    rendered += kPiece;
  }
  ASSERT_TRUE(p->renderAhead(ring.data() + 2 * static_cast<size_t>(rendered), kPiece)) << "the tail rings on";
  rendered += kPiece;
  EXPECT_GE(rendered - kPiece, length);
  EXPECT_LT(rendered - 2 * kPiece, length);
  // Finished up to just before the piece that holds the end: still playing.
  p->finishAhead(ring.data(), rendered - 2 * kPiece);
  EXPECT_TRUE(p->isPlaying());
  p->finishAhead(ring.data(), kPiece - 1);
  EXPECT_TRUE(p->isPlaying());
  p->finishAhead(ring.data(), 1);
  EXPECT_FALSE(p->isPlaying());
  EXPECT_EQ(p->transport.state.load(), kEnded);
  // A rebuild drops the frames ahead and their end with them.
  p->playFrom(0);
  EXPECT_TRUE(p->isPlaying());
  p->stopWithFade(0);
  EXPECT_FALSE(p->isPlaying()) << "a stop is heard at once";
}

}  // namespace
