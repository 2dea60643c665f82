// Worker pool: workers sleep on a generation counter, spin for a while after each task
// so that the next one (often a few Frames later) starts without a system call, and claim items
// one at a time from a word that names the task. The caller claims items too, so on a
// busy machine, where a woken worker may not run for milliseconds, the caller does
// the work itself; it waits only for items a worker has claimed and is running.
#include "player/worker_pool.h"

#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <thread>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ORL_PAUSE() _mm_pause()
#else
#define ORL_PAUSE() ((void)0)
#endif

namespace {

// Pauses the caller spins waiting for a worker's last part before it yields. A part
// takes tens of microseconds: a wait that long is the workers helping, not a worker
// descheduled, and must not count against the hand-over (with 200 rounds it did, and
// the back-off kept a 64-voice song on one thread).
constexpr int kSpinRounds = 10000;
// How long an idle worker spins before it sleeps: longer than the caller's serial work
// between two hand-outs (the channels and effects of a batch of Frames, about 0.1 ms
// on a heavy song), since waking a sleeping worker takes about as long as a part of
// the work and a late worker finds the parts taken. Timed, not counted: a pause lasts
// from 10 to 140 cycles depending on the processor.
constexpr auto kWorkerSpin = std::chrono::microseconds(300);
constexpr int kSpinsPerClockRead = 64;
constexpr int kMaxItems = 0xFFFF;
// On a busy machine a woken worker may get no core before the caller is done: after
// kLostLimit tasks in a row that left the caller yielding to a worker descheduled
// mid-item, or kIdleLimit in a row that no worker helped with, the caller runs tasks
// alone, first kMinBackoff of them, twice as many after each further such run, at
// most kMaxBackoff, and tries the workers again. A task no worker came to costs the
// caller next to nothing, and a worker woken onto the caller's own processor waits
// there until the system moves it (milliseconds: its scheduler's tick), so such tasks
// count only well past that on a heavy song (tasks of a quarter millisecond). With
// one limit of 4 for both, the worker fell asleep in each run alone and often woke
// on the caller's processor again: one render in two of the 64-voice song went
// through runs alone for no busy machine at all.
constexpr int kLostLimit = 4;
constexpr int kIdleLimit = 64;
constexpr int kMinBackoff = 16;
constexpr int kMaxBackoff = 2048;

using Pool = WorkerPool;

uint64_t claimWord(uint32_t generation, int items) {
  return (static_cast<uint64_t>(generation) << 32) | (static_cast<uint64_t>(items) << 16);
}

// An unclaimed item of the published task, or -1 when all are taken: the caller takes
// them from the front, the workers from the back. A task repeated Frame after Frame
// (the same voices in the same items) then mostly leaves each item's data on the core
// that ran it last time, and only the items in the middle move when a worker is late.
int claimItem(Pool& p, bool fromBack) {
  uint64_t w = p.claim.load(std::memory_order_acquire);
  for (;;) {
    const int next = static_cast<int>(w & 0xFFFF);
    const int end = static_cast<int>((w >> 16) & 0xFFFF);
    if (next >= end) return -1;
    const uint64_t taken = fromBack ? w - (uint64_t{1} << 16) : w + 1;
    if (p.claim.compare_exchange_weak(w, taken, std::memory_order_acq_rel, std::memory_order_acquire)) {
      return fromBack ? end - 1 : next;
    }
  }
}

// Runs items until none is left unclaimed; returns how many this thread ran. fn and
// ctx stay put while this thread holds an item of their task, since the caller waits
// for it.
int runClaimed(Pool& p, bool fromBack) {
  int ran = 0;
  for (int i; (i = claimItem(p, fromBack)) >= 0; ++ran) {
    const WorkItemFn fn = p.fn;
    void* const ctx = p.ctx;
    fn(ctx, i);
    p.done.fetch_add(1, std::memory_order_release);
  }
  return ran;
}

// seen is the generation when the worker was started: a worker whose thread starts
// late must still see a stop (or a task) that came before it ran.
void workerLoop(Pool& p, uint32_t seen) {
  // The first wait sleeps at once: a new thread often starts on its creator's
  // processor, where it spins against the caller until the system moves it (tasks
  // lost for milliseconds); a thread woken from a sleep is mostly placed on an idle
  // one.
  bool spinning = false;
  for (;;) {
    int spins = 0;
    const auto idleSince = std::chrono::steady_clock::now();
    uint32_t now;
    while ((now = p.generation.load(std::memory_order_acquire)) == seen) {
      if (spinning && ++spins % kSpinsPerClockRead == 0) {
        spinning = std::chrono::steady_clock::now() - idleSince < kWorkerSpin;
      }
      if (spinning) {
        ORL_PAUSE();
      } else {
        p.generation.wait(seen, std::memory_order_acquire);
      }
    }
    seen = now;
    if (p.quit.load(std::memory_order_acquire)) return;
    runClaimed(p, true);
    spinning = true;
  }
}

void stopWorkers(Pool& p) {
  if (p.workers.empty()) return;
  p.quit.store(true, std::memory_order_release);
  p.generation.fetch_add(1, std::memory_order_acq_rel);
  p.generation.notify_all();
  for (std::thread& t : p.workers) t.join();
  p.workers.clear();
  p.workerJoined = false;
  p.quit.store(false, std::memory_order_release);
}

enum class Outcome { kHelped, kIdle, kLost };

// One task of at most kMaxItems items, handed to the workers. Returns whether the
// workers helped (they ran an item and the caller did not have to yield for one), ran
// none, or left the caller yielding. Notes in the pool when a worker has run an item.
Outcome runTask(Pool& p, int items, WorkItemFn fn, void* ctx) {
  // The previous task's items are all done, so no thread reads fn or ctx now.
  p.fn = fn;
  p.ctx = ctx;
  p.done.store(0, std::memory_order_relaxed);
  const uint32_t generation = p.generation.load(std::memory_order_relaxed) + 1;
  p.claim.store(claimWord(generation, items), std::memory_order_release);
  p.generation.store(generation, std::memory_order_release);
  p.generation.notify_all();
  const int own = runClaimed(p, false);
  // Every item is claimed: wait for those the workers are still running.
  int spins = 0;
  while (p.done.load(std::memory_order_acquire) < items) {
    if (++spins < kSpinRounds) {
      ORL_PAUSE();
    } else {
      std::this_thread::yield();
    }
  }
  if (own == items) return Outcome::kIdle;
  p.workerJoined = true;
  return spins < kSpinRounds ? Outcome::kHelped : Outcome::kLost;
}

}  // namespace

WorkerPool::~WorkerPool() { stopWorkers(*this); }

void workerPoolSetThreads(WorkerPool& pool, int threads) {
  if (threads < 1) threads = 1;
  if (threads == pool.wanted) return;
  stopWorkers(pool);
  pool.wanted = threads;
  pool.idleTasks = pool.lostTasks = pool.skipTasks = pool.backoff = 0;
}

int workerPoolThreads(const WorkerPool& pool) { return pool.wanted; }

namespace {

// Starts the workers asked for; false when not one could start (the system refused a
// thread), and the caller then runs its tasks alone.
bool startWorkers(Pool& p) {
  const uint32_t start = p.generation.load(std::memory_order_acquire);
  try {
    p.workers.reserve(static_cast<size_t>(p.wanted - 1));
    while (static_cast<int>(p.workers.size()) < p.wanted - 1) p.workers.emplace_back(workerLoop, std::ref(p), start);
  } catch (const std::exception&) {
    // Those that started serve; the pool counts on no more.
    p.wanted = static_cast<int>(p.workers.size()) + 1;
  }
  return !p.workers.empty();
}

}  // namespace

void workerPoolExecute(void* pool, int items, WorkItemFn fn, void* ctx) {
  workerPoolRun(*static_cast<WorkerPool*>(pool), items, fn, ctx);
}

void workerPoolRun(WorkerPool& pool, int items, WorkItemFn fn, void* ctx) {
  const bool alone = pool.wanted <= 1 || items <= 1 || pool.skipTasks > 0;
  // Workers started now sleep until the next task (see workerLoop): this one is the
  // caller's.
  if (alone || pool.workers.empty()) {
    if (!alone) startWorkers(pool);
    if (pool.skipTasks > 0) --pool.skipTasks;
    for (int i = 0; i < items; ++i) fn(ctx, i);
    return;
  }
  // Items past the claim word's range go out as further tasks of the same call.
  for (int first = 0; first < items; first += kMaxItems) {
    const int count = items - first < kMaxItems ? items - first : kMaxItems;
    if (first == 0) {
      const Outcome outcome = runTask(pool, count, fn, ctx);
      if (outcome == Outcome::kHelped) {
        pool.idleTasks = pool.lostTasks = 0;
        pool.backoff = kMinBackoff;
      } else if (pool.workerJoined && (++pool.idleTasks >= kIdleLimit ||
                                       (outcome == Outcome::kLost && ++pool.lostTasks >= kLostLimit))) {
        pool.idleTasks = pool.lostTasks = 0;
        if (pool.backoff < kMinBackoff) pool.backoff = kMinBackoff;
        pool.skipTasks = pool.backoff;
        pool.backoff = pool.backoff * 2 < kMaxBackoff ? pool.backoff * 2 : kMaxBackoff;
      }
    } else {
      struct Offset {
        WorkItemFn fn;
        void* ctx;
        int first;
      } offset{fn, ctx, first};
      runTask(pool, count, [](void* c, int i) {
        const Offset& o = *static_cast<const Offset*>(c);
        o.fn(o.ctx, o.first + i);
      }, &offset);
    }
  }
}
