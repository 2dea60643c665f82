// Filter and DC blocker passes of many voices at once, one voice per vector lane.
//
// A stage collects jobs (a filter or DC blocker with its mono input and output
// buffers of n samples) and runs them together; the result of every job is bit for
// bit what running it alone gives. Jobs of one stage must be independent: no job may
// write a buffer that another job of the same run reads. Filter jobs are sorted by
// mode: state-variable (1..5) and ladder (6, 7) run in lanes, any other mode copies
// its input (the Off filter).
#pragma once

#include <cstdint>

#include "synth/dc_blocker.h"
#include "synth/filter.h"

constexpr int kMaxLaneJobs = 64;

struct FilterJobList {
  Filter* filter[kMaxLaneJobs];
  const float* in[kMaxLaneJobs];
  float* out[kMaxLaneJobs];
  int stride[kMaxLaneJobs];
};

struct FilterJobs {
  FilterJobList svf;
  FilterJobList ladder;
  FilterJobList copy;
  int svfCount = 0;
  int ladderCount = 0;
  int copyCount = 0;
};

// A DC blocker job is one side: its state (previous input, then previous output) and
// its samples, stride floats apart.
struct DcJobs {
  float* state[kMaxLaneJobs];
  float* io[kMaxLaneJobs];
  int stride[kMaxLaneJobs];
  int count = 0;
};

inline void filterJobAdd(FilterJobs& jobs, Filter& f, const float* in, float* out) {
  const uint32_t mode = static_cast<uint32_t>(f.mode);
  FilterJobList& list = mode >= 1 && mode <= 5 ? jobs.svf : mode == 6 || mode == 7 ? jobs.ladder : jobs.copy;
  int& count = mode >= 1 && mode <= 5 ? jobs.svfCount : mode == 6 || mode == 7 ? jobs.ladderCount : jobs.copyCount;
  list.filter[count] = &f;
  list.in[count] = in;
  list.out[count] = out;
  list.stride[count] = f.stride;  // as filterRender steps
  ++count;
}

// The mono DC blocker (left state) over n samples of io.
inline void dcJobAdd(DcJobs& jobs, DcBlocker& dc, float* io) {
  jobs.state[jobs.count] = &dc.xL;
  jobs.io[jobs.count] = io;
  jobs.stride[jobs.count] = 1;
  ++jobs.count;
}

// The stereo DC blocker over n interleaved frames of io: two jobs, one per side.
inline void dcJobAddStereo(DcJobs& jobs, DcBlocker& dc, float* io) {
  jobs.state[jobs.count] = &dc.xL;
  jobs.io[jobs.count] = io;
  jobs.stride[jobs.count] = 2;
  jobs.state[jobs.count + 1] = &dc.xR;
  jobs.io[jobs.count + 1] = io + 1;
  jobs.stride[jobs.count + 1] = 2;
  jobs.count += 2;
}

// Run the collected jobs over n samples and empty the list.
void filterJobsRun(FilterJobs& jobs, int n);
void dcJobsRun(DcJobs& jobs, int n, float dcPole);

// Lanes per pass: 16 with AVX2, else 8 (SSE2). kSse2 forces the baseline, so tests
// can compare both widths on a machine with AVX2.
enum class LaneWidth { kSse2, kBest };
void voiceLanesUse(LaneWidth width);
int voiceLaneCount();
