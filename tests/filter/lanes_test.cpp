// Filter and DC blocker passes in lanes give each job the bits of running it alone,
// at both lane widths and for any number of jobs: full groups of two registers, one
// register, the short groups of four or fewer, mono buffers and the interleaved
// sides of stereo buffers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "synth/dc_blocker.h"
#include "synth/filter.h"
#include "synth/voice_lanes.h"
#include "tests/support/rate_fixture.h"

using namespace orl::synth;

namespace {

std::vector<float> signalFor(int job, int n) {
  std::vector<float> x(n);
  for (int i = 0; i < n; ++i) {
    x[i] = 0.8f * std::sin(0.05f * static_cast<float>((job + 1) * i)) + (i % (job + 3) == 0 ? 0.3f : -0.1f);
  }
  return x;
}

// Filter settings of job j: every state-variable mode and both ladders, cutoffs and
// resonances spread out.
Filter filterFor(int job, bool ladder) {
  Filter f{};
  filterReset(f);
  const float q[3] = {static_cast<float>(ladder ? 6 + job % 2 : 1 + job % 5), static_cast<float>(30 + 7 * job % 90),
                      static_cast<float>(10 + 13 * job % 110)};
  filterSet(f, q, rate44100());
  return f;
}

enum class Kind { kSvf, kLadder, kDc };

TEST(Lanes, EveryJobGetsTheBitsOfRunningAlone) {
  constexpr int kN = 128;
  for (const LaneWidth width : {LaneWidth::kBest, LaneWidth::kSse2}) {
    const LaneKernels kernels = voiceLanesChoose(width);
    LaneScratch scratch;
    const VoiceLanes lanes{&kernels, &scratch};
    for (const Kind kind : {Kind::kSvf, Kind::kLadder, Kind::kDc}) {
      for (const bool stereo : {false, true}) {
        for (int count = 1; count <= 20; ++count) {
          // Stereo: each job is one side of a buffer of count / 2 + 1 stereo buffers.
          const int buffers = stereo ? (count + 1) / 2 : count;
          const int step = stereo ? 2 : 1;
          std::vector<std::vector<float>> io(buffers), expected(buffers);
          for (int b = 0; b < buffers; ++b) {
            io[b].assign(static_cast<size_t>(step) * kN, 0.0f);
            for (int side = 0; side < step; ++side) {
              const std::vector<float> x = signalFor(b * step + side, kN);
              for (int i = 0; i < kN; ++i) io[b][static_cast<size_t>(step * i + side)] = x[i];
            }
            expected[b] = io[b];
          }
          std::vector<Filter> filters(count), alone(count);
          std::vector<DcBlocker> dcs(count), dcAlone(count);
          FilterJobs filterJobs;
          DcJobs dcJobs;
          for (int j = 0; j < count; ++j) {
            float* at = io[j / step].data() + j % step;
            float* want = expected[j / step].data() + j % step;
            dcs[j] = dcAlone[j] = DcBlocker{0.01f * static_cast<float>(j), -0.02f, 0.0f, 0.0f};
            if (kind == Kind::kDc) {
              dcJobs.state[dcJobs.count] = &dcs[j].xL;
              dcJobs.io[dcJobs.count] = at;
              dcJobs.stride[dcJobs.count] = step;
              ++dcJobs.count;
              std::vector<float> mono(kN);
              for (int i = 0; i < kN; ++i) mono[i] = want[step * i];
              dcBlockerRenderMono(dcAlone[j], mono.data(), kN, rate44100().dcPole);
              for (int i = 0; i < kN; ++i) want[step * i] = mono[i];
            } else {
              filters[j] = alone[j] = filterFor(j, kind == Kind::kLadder);
              filters[j].stride = alone[j].stride = step;
              filterJobAdd(filterJobs, filters[j], at, at);
              filterRender(alone[j], want, want, kN);
            }
          }
          if (kind == Kind::kDc) {
            dcJobsRun(dcJobs, kN, rate44100().dcPole, lanes);
          } else {
            filterJobsRun(filterJobs, kN, lanes);
          }
          for (int b = 0; b < buffers; ++b) {
            ASSERT_EQ(std::memcmp(io[b].data(), expected[b].data(), sizeof(float) * io[b].size()), 0)
                << "kind " << static_cast<int>(kind) << (stereo ? " stereo" : " mono") << ", " << count
                << " jobs, buffer " << b << (width == LaneWidth::kSse2 ? ", SSE2" : ", best");
          }
          for (int j = 0; j < count; ++j) {
            EXPECT_EQ(std::memcmp(&filters[j], &alone[j], sizeof(Filter)), 0) << j;
            EXPECT_EQ(std::memcmp(&dcs[j].xL, &dcAlone[j].xL, 2 * sizeof(float)), 0) << j;
          }
        }
      }
    }
  }
}

}  // namespace
