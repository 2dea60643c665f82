// Voices in vector lanes: the filters and the DC blocker of many voices at once.
//
// Each voice's filter and DC blocker is a chain of dependent float operations per
// sample; one voice alone leaves the core waiting on latency. Here the recursions of
// several independent voices (or filter passes of one stage) run side by side, one
// voice per lane, so one chain's latency hides behind the others'. Every lane does
// exactly the scalar kernel's IEEE operations in the same order (add, subtract and
// multiply give the same bits in any lane, and nothing is contracted), so the output
// is bit for bit that of one voice at a time.
//
// A pass gathers up to kLanes mono buffers into one lane-interleaved block
// (x[i * kLanes + lane]), runs the recursion over the block and scatters the results.
// Jobs of one stage are grouped by kernel (state-variable or ladder); lanes left
// over in the last group run on silence with zero coefficients and are discarded.
// A group is two vector registers whose chains interleave (8 lanes with SSE2, 16
// where the processor has AVX2, chosen per engine at run time), or one register for the
// last few jobs.
#include "synth/voice_lanes.h"

#include <cstring>

#include "synth/numeric.h"

namespace orl::synth {

// The 32-byte vectors are used only inside functions compiled for AVX2.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace {

// Native vectors: 4 floats (SSE2) or 8 (AVX2). A group holds kRegs registers of
// them, whose chains the loop interleaves.
typedef Float4 V4;
typedef int32_t M4 __attribute__((vector_size(16)));
typedef float V8 __attribute__((vector_size(32)));
typedef int32_t M8 __attribute__((vector_size(32)));

template <typename V>
__attribute__((always_inline)) inline V load(const float* p) {
  V v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <typename V>
__attribute__((always_inline)) inline void store(float* p, V v) {
  std::memcpy(p, &v, sizeof v);
}

template <typename V>
__attribute__((always_inline)) inline V splat(float x) {
  V v = {};
  return v + x;
}

template <typename V>
constexpr int widthOf() {
  return static_cast<int>(sizeof(V) / sizeof(float));
}

// Silence for the lanes left over: mono, or the two sides of a stereo buffer.
const float kZeros[2 * kMaxFrameSize + 1] = {};

// How four neighbouring lanes lie in memory: four mono buffers, two stereo buffers
// (each lane pair the left and right side of one), or anything else.
enum class Quad { kMono, kStereoPairs, kOther };

inline Quad quadShape(const float* const* p, const int* step) {
  if (step[0] == 1 && step[1] == 1 && step[2] == 1 && step[3] == 1) return Quad::kMono;
  if (step[0] == 2 && step[1] == 2 && step[2] == 2 && step[3] == 2 && p[1] == p[0] + 1 && p[3] == p[2] + 1) {
    return Quad::kStereoPairs;
  }
  return Quad::kOther;
}

// The buffers of four lanes from g on: a used lane's own, silence (or a scratch sink)
// for the rest, shaped like lane 0 so that a stereo pair may be padded with a silent
// pair.
__attribute__((always_inline)) inline void quadBuffers(const float* const* buffers, const int* stride, int used, int g,
                                                       float* idle, const float** p, int* step) {
  const bool stereo = g < used && stride[g] == 2;
  for (int j = 0; j < 4; ++j) {
    const int l = g + j;
    if (l < used) {
      p[j] = buffers[l];
      step[j] = stride[l];
    } else {
      p[j] = idle + (stereo ? (j & 1) : 0);
      step[j] = stereo ? 2 : 1;
    }
  }
}

// Lane-interleaves the inputs: x[i * kLanes + l] = sample i of lane l. Four lanes at a
// time, four samples at a time by transposition where the buffers allow it.
template <int kLanes>
__attribute__((always_inline)) inline void gatherLanes(float* x, const float* const* in, const int* stride, int used,
                                                       int n) {
  for (int g = 0; g < kLanes; g += 4) {
    const float* p[4];
    int step[4];
    quadBuffers(in, stride, used, g, const_cast<float*>(kZeros), p, step);
    float* col = x + g;
    const Quad shape = quadShape(p, step);
    int i = 0;
    if (shape == Quad::kMono) {
      for (; i + 4 <= n; i += 4) {
        V4 a = load<V4>(p[0] + i), b = load<V4>(p[1] + i), c = load<V4>(p[2] + i), d = load<V4>(p[3] + i);
        transpose4(a, b, c, d);
        store<V4>(col + i * kLanes, a);
        store<V4>(col + (i + 1) * kLanes, b);
        store<V4>(col + (i + 2) * kLanes, c);
        store<V4>(col + (i + 3) * kLanes, d);
      }
    } else if (shape == Quad::kStereoPairs) {
      for (; i + 2 <= n; i += 2) {
        const V4 a = load<V4>(p[0] + 2 * i), b = load<V4>(p[2] + 2 * i);
        store<V4>(col + i * kLanes, __builtin_shufflevector(a, b, 0, 1, 4, 5));
        store<V4>(col + (i + 1) * kLanes, __builtin_shufflevector(a, b, 2, 3, 6, 7));
      }
    }
    for (int j = 0; j < 4; ++j) {
      for (int k = i; k < n; ++k) col[k * kLanes + j] = p[j][k * step[j]];
    }
  }
}

// The inverse of gatherLanes for the used lanes; the others go to a scratch sink.
template <int kLanes>
__attribute__((always_inline)) inline void scatterLanes(const float* x, float* const* out, const int* stride, int used,
                                                        int n, float* sink) {
  for (int g = 0; g < used; g += 4) {
    const float* cp[4];
    int step[4];
    quadBuffers(out, stride, used, g, sink, cp, step);
    float* p[4] = {const_cast<float*>(cp[0]), const_cast<float*>(cp[1]), const_cast<float*>(cp[2]),
                   const_cast<float*>(cp[3])};
    const float* col = x + g;
    const Quad shape = quadShape(cp, step);
    int i = 0;
    if (shape == Quad::kMono) {
      for (; i + 4 <= n; i += 4) {
        V4 a = load<V4>(col + i * kLanes), b = load<V4>(col + (i + 1) * kLanes);
        V4 c = load<V4>(col + (i + 2) * kLanes), d = load<V4>(col + (i + 3) * kLanes);
        transpose4(a, b, c, d);
        store<V4>(p[0] + i, a);
        store<V4>(p[1] + i, b);
        store<V4>(p[2] + i, c);
        store<V4>(p[3] + i, d);
      }
    } else if (shape == Quad::kStereoPairs) {
      for (; i + 2 <= n; i += 2) {
        const V4 r0 = load<V4>(col + i * kLanes), r1 = load<V4>(col + (i + 1) * kLanes);
        store<V4>(p[0] + 2 * i, __builtin_shufflevector(r0, r1, 0, 1, 4, 5));
        store<V4>(p[2] + 2 * i, __builtin_shufflevector(r0, r1, 2, 3, 6, 7));
      }
    }
    for (int j = 0; j < 4; ++j) {
      for (int k = i; k < n; ++k) p[j][k * step[j]] = col[k * kLanes + j];
    }
  }
}

// The loaders below set each vector lane by lane; GCC's -O3 takes the first lane's set
// for a read of the vector before it holds anything.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// State-variable filter, two passes per sample; the lane's mode picks the output.
template <typename V, typename M, int kRegs>
__attribute__((always_inline)) inline void svfLanes(Filter* const* f, float* block, int n) {
  constexpr int w = widthOf<V>();
  constexpr int lanes = w * kRegs;
  V fr[kRegs], q[kRegs], low[kRegs], band[kRegs];
  M isLow[kRegs], isBand[kRegs], isHigh[kRegs], isNotch[kRegs];
  for (int r = 0; r < kRegs; ++r) {
    M mode;
    for (int l = 0; l < w; ++l) {
      const Filter& x = *f[r * w + l];
      fr[r][l] = x.frequency;
      q[r][l] = x.damping;
      low[r][l] = x.low;
      band[r][l] = x.band;
      mode[l] = x.mode;
    }
    isLow[r] = mode == 1;
    isBand[r] = mode == 2;
    isHigh[r] = mode == 3;
    isNotch[r] = mode == 4;
  }
  const V g = splat<V>(kGuard);
  for (int i = 0; i < n; ++i) {
#pragma GCC unroll 2
    for (int r = 0; r < kRegs; ++r) {
      float* at = block + i * lanes + r * w;
      const V u = load<V>(at) + g;
      V lo = low[r], bd = band[r];
      lo = (lo + fr[r] * bd) - g;
      V high = (u - q[r] * bd) - lo;
      bd = bd + fr[r] * high;
      lo = lo + fr[r] * bd;
      high = (u - q[r] * bd) - lo;
      bd = bd + fr[r] * high;
      low[r] = lo;
      band[r] = bd;
      const V peak = (high + bd) + lo;
      const V notch = high + lo;
      const V y = isLow[r] ? lo : isBand[r] ? bd : isHigh[r] ? high : isNotch[r] ? notch : peak;
      store<V>(at, y);
    }
  }
  for (int r = 0; r < kRegs; ++r) {
    for (int l = 0; l < w; ++l) {
      f[r * w + l]->low = low[r][l];
      f[r * w + l]->band = band[r][l];
    }
  }
}

// Four-pole ladder with the cubic soft clip, two passes per sample.
template <typename V, typename M, int kRegs>
__attribute__((always_inline)) inline void ladderLanes(Filter* const* f, float* block, int n) {
  constexpr int w = widthOf<V>();
  constexpr int lanes = w * kRegs;
  V p[kRegs], fb[kRegs], k[kRegs], b0[kRegs], b1[kRegs], b2[kRegs], b3[kRegs], b4[kRegs];
  M highPass[kRegs];
  for (int r = 0; r < kRegs; ++r) {
    for (int l = 0; l < w; ++l) {
      const Filter& x = *f[r * w + l];
      p[r][l] = x.ladderP;
      fb[r][l] = x.ladderF;
      k[r][l] = x.ladderK;
      b0[r][l] = x.b0;
      b1[r][l] = x.b1;
      b2[r][l] = x.b2;
      b3[r][l] = x.b3;
      b4[r][l] = x.b4;
      highPass[r][l] = x.mode == 7 ? -1 : 0;
    }
  }
  const V g = splat<V>(kGuard);
  const V sixth = splat<V>(0.16666667f);
  for (int i = 0; i < n; ++i) {
#pragma GCC unroll 2
    for (int r = 0; r < kRegs; ++r) {
      float* at = block + i * lanes + r * w;
      const V x = load<V>(at);
      V s0 = b0[r], s1 = b1[r], s2 = b2[r], s3 = b3[r], s4 = b4[r];
      for (int pass = 0; pass < 2; ++pass) {
        const V drive = (x + g) - k[r] * s4;
        const V n1 = p[r] * (drive + s0) + fb[r] * s1;
        const V n2 = p[r] * (n1 + s1) + fb[r] * s2;
        const V n3 = p[r] * (n2 + s2) + fb[r] * s3;
        V n4 = p[r] * (n3 + s3) + fb[r] * s4;
        n4 = (n4 - n4 * n4 * n4 * sixth) - g;
        s0 = x;
        s1 = n1;
        s2 = n2;
        s3 = n3;
        s4 = n4;
      }
      b0[r] = s0;
      b1[r] = s1;
      b2[r] = s2;
      b3[r] = s3;
      b4[r] = s4;
      store<V>(at, highPass[r] ? x - s4 : s4);
    }
  }
  for (int r = 0; r < kRegs; ++r) {
    for (int l = 0; l < w; ++l) {
      Filter& x = *f[r * w + l];
      x.b0 = b0[r][l];
      x.b1 = b1[r][l];
      x.b2 = b2[r][l];
      x.b3 = b3[r][l];
      x.b4 = b4[r][l];
    }
  }
}

// One side of a DC blocker: y = ((r * y_prev - x_prev) + x + g) - g; its state is
// the previous input, then the previous output.
template <typename V, typename M, int kRegs>
__attribute__((always_inline)) inline void dcLanes(float* const* dc, float* block, int n, float dcPole) {
  constexpr int w = widthOf<V>();
  constexpr int lanes = w * kRegs;
  V xp[kRegs], yp[kRegs];
  for (int r = 0; r < kRegs; ++r) {
    for (int l = 0; l < w; ++l) {
      xp[r][l] = dc[r * w + l][0];
      yp[r][l] = dc[r * w + l][1];
    }
  }
  const V pole = splat<V>(dcPole);
  const V g = splat<V>(kGuard);
  for (int i = 0; i < n; ++i) {
#pragma GCC unroll 2
    for (int r = 0; r < kRegs; ++r) {
      float* at = block + i * lanes + r * w;
      const V x = load<V>(at);
      yp[r] = ((pole * yp[r] - xp[r]) + x + g) - g;
      xp[r] = x;
      store<V>(at, yp[r]);
    }
  }
  for (int r = 0; r < kRegs; ++r) {
    for (int l = 0; l < w; ++l) {
      dc[r * w + l][0] = xp[r][l];
      dc[r * w + l][1] = yp[r][l];
    }
  }
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

enum class Kernel { kSvf, kLadder, kDc };

template <typename V, typename M, int kRegs, Kernel kKernel>
__attribute__((always_inline)) inline void runGroup(void* const* states, const float* const* in,
                                                    float* const* out, const int* stride, int used, int n,
                                                    float dcPole, LaneScratch& scratch) {
  constexpr int lanes = widthOf<V>() * kRegs;
  float* const block = scratch.block;
  // Lanes left over run on silence with zero coefficients and are discarded.
  Filter& idleFilter = scratch.idleFilter;
  float* idleDc = scratch.idleDc;
  idleFilter = Filter{};
  idleFilter.mode = kKernel == Kernel::kLadder ? 6 : 1;
  idleDc[0] = idleDc[1] = 0.0f;
  void* st[lanes];
  for (int l = 0; l < lanes; ++l) {
    st[l] = l < used ? states[l] : kKernel == Kernel::kDc ? static_cast<void*>(idleDc) : &idleFilter;
  }
  gatherLanes<lanes>(block, in, stride, used, n);
  if constexpr (kKernel == Kernel::kSvf) {
    svfLanes<V, M, kRegs>(reinterpret_cast<Filter* const*>(st), block, n);
  } else if constexpr (kKernel == Kernel::kLadder) {
    ladderLanes<V, M, kRegs>(reinterpret_cast<Filter* const*>(st), block, n);
  } else {
    dcLanes<V, M, kRegs>(reinterpret_cast<float* const*>(st), block, n, dcPole);
  }
  float sink[2 * kMaxFrameSize + 1];
  scatterLanes<lanes>(block, out, stride, used, n, sink);
}

// Groups of two registers while there are enough jobs, one register for the rest,
// and a register of four lanes for the last four or fewer: a few voices or channels
// then gather, run and scatter no lanes of silence beyond those four.
template <typename V, typename M, Kernel kKernel>
__attribute__((always_inline)) inline void runGroups(void* const* states, const float* const* in,
                                                     float* const* out, const int* stride, int count, int n,
                                                     float dcPole, LaneScratch& scratch) {
  constexpr int w = widthOf<V>();
  int first = 0;
  while (first < count) {
    const int left = count - first;
    if (left > w) {
      const int used = left < 2 * w ? left : 2 * w;
      runGroup<V, M, 2, kKernel>(states + first, in + first, out + first, stride + first, used, n, dcPole, scratch);
      first += used;
    } else if (w > 4 && left <= 4) {
      runGroup<V4, M4, 1, kKernel>(states + first, in + first, out + first, stride + first, left, n, dcPole,
                                   scratch);
      first += left;
    } else {
      runGroup<V, M, 1, kKernel>(states + first, in + first, out + first, stride + first, left, n, dcPole, scratch);
      first += left;
    }
  }
}

void svfGroupsSse2(void* const* s, const float* const* in, float* const* out, const int* stride, int count, int n,
                  float dcPole, LaneScratch& scratch) {
  runGroups<V4, M4, Kernel::kSvf>(s, in, out, stride, count, n, dcPole, scratch);
}
void ladderGroupsSse2(void* const* s, const float* const* in, float* const* out, const int* stride, int count, int n,
                      float dcPole, LaneScratch& scratch) {
  runGroups<V4, M4, Kernel::kLadder>(s, in, out, stride, count, n, dcPole, scratch);
}
void dcGroupsSse2(void* const* s, const float* const* in, float* const* out, const int* stride, int count, int n,
                  float dcPole, LaneScratch& scratch) {
  runGroups<V4, M4, Kernel::kDc>(s, in, out, stride, count, n, dcPole, scratch);
}

#if defined(__x86_64__) || defined(__i386__)
#define ORL_HAVE_AVX2_LANES 1
__attribute__((target("avx2"))) void svfGroupsAvx2(void* const* s, const float* const* in, float* const* out,
                                                   const int* stride, int count, int n, float dcPole,
                                                   LaneScratch& scratch) {
  runGroups<V8, M8, Kernel::kSvf>(s, in, out, stride, count, n, dcPole, scratch);
}
__attribute__((target("avx2"))) void ladderGroupsAvx2(void* const* s, const float* const* in, float* const* out,
                                                      const int* stride, int count, int n, float dcPole,
                                                      LaneScratch& scratch) {
  runGroups<V8, M8, Kernel::kLadder>(s, in, out, stride, count, n, dcPole, scratch);
}
__attribute__((target("avx2"))) void dcGroupsAvx2(void* const* s, const float* const* in, float* const* out,
                                                  const int* stride, int count, int n, float dcPole,
                                                  LaneScratch& scratch) {
  runGroups<V8, M8, Kernel::kDc>(s, in, out, stride, count, n, dcPole, scratch);
}
#endif

}  // namespace

LaneKernels voiceLanesChoose(LaneWidth width) {
#ifdef ORL_HAVE_AVX2_LANES
  if (width != LaneWidth::kSse2 && __builtin_cpu_supports("avx2")) {
    return {svfGroupsAvx2, ladderGroupsAvx2, dcGroupsAvx2, 16};
  }
#endif
  (void)width;
  return {svfGroupsSse2, ladderGroupsSse2, dcGroupsSse2, 8};
}

void filterJobsRun(FilterJobs& jobs, int n, const VoiceLanes& lanes) {
  if (jobs.svfCount > 0) {
    lanes.kernels->svf(reinterpret_cast<void* const*>(jobs.svf.filter), jobs.svf.in, jobs.svf.out, jobs.svf.stride,
                       jobs.svfCount, n, 0.0f, *lanes.scratch);
  }
  if (jobs.ladderCount > 0) {
    lanes.kernels->ladder(reinterpret_cast<void* const*>(jobs.ladder.filter), jobs.ladder.in, jobs.ladder.out,
                          jobs.ladder.stride, jobs.ladderCount, n, 0.0f, *lanes.scratch);
  }
  for (int j = 0; j < jobs.copyCount; ++j) {
    if (jobs.copy.in[j] == jobs.copy.out[j]) continue;
    const int step = jobs.copy.stride[j];
    for (int i = 0; i < n; ++i) jobs.copy.out[j][i * step] = jobs.copy.in[j][i * step];
  }
  jobs.svfCount = jobs.ladderCount = jobs.copyCount = 0;
}

void dcJobsRun(DcJobs& jobs, int n, float dcPole, const VoiceLanes& lanes) {
  if (jobs.count > 0) {
    lanes.kernels->dc(reinterpret_cast<void* const*>(jobs.state), jobs.io, jobs.io, jobs.stride, jobs.count, n,
                      dcPole, *lanes.scratch);
  }
  jobs.count = 0;
}

}  // namespace orl::synth
