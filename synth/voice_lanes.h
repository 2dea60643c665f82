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
#include "synth/numeric.h"

namespace orl::synth {

constexpr int kMaxLaneJobs = 64;
constexpr int kMaxLanes = 16;

// The scratch of a lane pass: the lane-interleaved block and the idle lanes' state.
// Every thread that renders keeps its own for as long as it renders (engine.cpp
// places it in the frame of the function that runs a work item) and passes it down.
struct LaneScratch {
  alignas(64) float block[kMaxFrameSize * kMaxLanes];
  Filter idleFilter;
  float idleDc[2];
};

// One lane width's kernels: over `count` jobs of n samples (states, inputs, outputs,
// strides), the DC pole for the DC kernel.
using LaneGroupFn = void (*)(void* const* states, const float* const* in, float* const* out, const int* stride,
                             int count, int n, float dcPole, LaneScratch& scratch);
struct LaneKernels {
  LaneGroupFn svf;
  LaneGroupFn ladder;
  LaneGroupFn dc;
  int lanes;
};

// What a pass runs with: the engine's kernels and the running thread's scratch.
struct VoiceLanes {
  const LaneKernels* kernels;
  LaneScratch* scratch;
};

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
void filterJobsRun(FilterJobs& jobs, int n, const VoiceLanes& lanes);
void dcJobsRun(DcJobs& jobs, int n, float dcPole, const VoiceLanes& lanes);

// Lanes per pass: 16 with AVX2, else 8 (SSE2). Each engine chooses at engineInit;
// kSse2 forces the baseline, so tests can compare both widths on a machine with AVX2.
// kBest is 0: a zeroed engine state asks for the best.
enum class LaneWidth : int32_t { kBest = 0, kSse2 = 1 };
LaneKernels voiceLanesChoose(LaneWidth width);

}  // namespace orl::synth
