// Worker pool: workers sleep on a generation counter, spin briefly after each task so
// that the next one (a Frame later) starts without a system call, and claim items
// from a shared counter. The caller claims items too, so it never waits for an item
// nobody has started; it waits only for items a worker is running.
#include "player/worker_pool.h"

#include <atomic>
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

constexpr int kSpinRounds = 200;
constexpr uint64_t kClosed = WorkerPool::kClosed;
constexpr uint64_t kBusyMask = kClosed - 1;

using Pool = WorkerPool;

void claimItems(Pool& p) {
  for (;;) {
    const int i = p.next.fetch_add(1, std::memory_order_acq_rel);
    if (i >= p.items) return;
    p.fn(p.ctx, i);
  }
}

bool enterTask(Pool& p, uint32_t generation) {
  uint64_t t = p.task.load(std::memory_order_acquire);
  for (;;) {
    if ((t >> 32) != generation || (t & kClosed) != 0) return false;
    if (p.task.compare_exchange_weak(t, t + 1, std::memory_order_acq_rel)) return true;
  }
}

// seen is the generation when the worker was started: a worker whose thread starts
// late must still see a stop (or a task) that came before it ran.
void workerLoop(Pool& p, uint32_t seen) {
  for (;;) {
    int spins = 0;
    uint32_t now;
    while ((now = p.generation.load(std::memory_order_acquire)) == seen) {
      if (++spins < kSpinRounds) {
        ORL_PAUSE();
      } else {
        p.generation.wait(seen, std::memory_order_acquire);
      }
    }
    seen = now;
    if (p.quit.load(std::memory_order_acquire)) return;
    if (!enterTask(p, now)) continue;
    claimItems(p);
    p.task.fetch_sub(1, std::memory_order_acq_rel);
  }
}

void stopWorkers(Pool& p) {
  if (p.workers.empty()) return;
  p.quit.store(true, std::memory_order_release);
  p.generation.fetch_add(1, std::memory_order_acq_rel);
  p.generation.notify_all();
  for (std::thread& t : p.workers) t.join();
  p.workers.clear();
  p.quit.store(false, std::memory_order_release);
}

}  // namespace

WorkerPool::~WorkerPool() { stopWorkers(*this); }

void workerPoolSetThreads(WorkerPool& pool, int threads) {
  if (threads < 1) threads = 1;
  if (threads == workerPoolThreads(pool)) return;
  stopWorkers(pool);
  const uint32_t start = pool.generation.load(std::memory_order_acquire);
  for (int t = 1; t < threads; ++t) pool.workers.emplace_back(workerLoop, std::ref(pool), start);
}

int workerPoolThreads(const WorkerPool& pool) { return static_cast<int>(pool.workers.size()) + 1; }

void workerPoolExecute(void* pool, int items, WorkItemFn fn, void* ctx) {
  workerPoolRun(*static_cast<WorkerPool*>(pool), items, fn, ctx);
}

void workerPoolRun(WorkerPool& pool, int items, WorkItemFn fn, void* ctx) {
  Pool& p = pool;
  if (p.workers.empty() || items <= 1) {
    for (int i = 0; i < items; ++i) fn(ctx, i);
    return;
  }
  // The previous task is closed and empty, so no worker reads the fields now.
  p.items = items;
  p.fn = fn;
  p.ctx = ctx;
  p.next.store(0, std::memory_order_relaxed);
  const uint32_t generation = p.generation.load(std::memory_order_relaxed) + 1;
  p.task.store(static_cast<uint64_t>(generation) << 32, std::memory_order_release);
  p.generation.store(generation, std::memory_order_release);
  p.generation.notify_all();
  claimItems(p);
  // Close the task, then wait only for the workers inside it: each is finishing an
  // item it claimed, or about to find none left.
  uint64_t t = p.task.fetch_or(kClosed, std::memory_order_acq_rel) | kClosed;
  int spins = 0;
  while ((t & kBusyMask) != 0) {
    if (++spins < kSpinRounds) {
      ORL_PAUSE();
    } else {
      std::this_thread::yield();
    }
    t = p.task.load(std::memory_order_acquire);
  }
}
