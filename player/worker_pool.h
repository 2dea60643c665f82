// A small fixed pool of worker threads for the engine's Frame render.
//
// A client owns its pool and lends it to its engine as the engine's executor
// (workerPoolExecute); the engine itself keeps none. workerPoolSetThreads(pool, N)
// makes the pool one of N threads (call it outside the audio path, before
// rendering); 1 stops every worker and the engine renders on the calling thread
// alone. The N - 1 workers start only when the first task is handed out, so a
// render whose work never repays a hand-over (a light song) pays for no thread
// either; the caller runs that task alone and the workers, asleep, join from the
// next one. That first task allocates, so a pool of more than one thread belongs to
// an offline render, never to a real-time one.
// workerPoolRun(pool, items, fn, ctx) calls fn(ctx, i) once for each i in
// 0..items-1: the caller and the workers claim items one at a time, and the call
// returns when every item is done. Items must be independent; which thread runs an
// item must not matter. A pool serves one caller at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

using WorkItemFn = void (*)(void* ctx, int item);

// claim holds the task's generation (high 32 bits), one past its last unclaimed item
// (bits 16..31) and its first unclaimed item (low 16 bits): the caller claims from
// the front, the workers from the back. A thread takes an item only with a
// compare-exchange that names all three, so a worker that woke late for a finished
// task claims nothing. The caller claims too and then waits for done to reach the
// item count: only for items a worker has taken, never for a worker that has not
// claimed one. fn and ctx are written before the task is published and read only by
// a thread holding one of its items.
struct WorkerPool {
  std::vector<std::thread> workers;
  std::atomic<uint32_t> generation{0};
  std::atomic<uint64_t> claim{0};
  std::atomic<int> done{0};
  std::atomic<bool> quit{false};
  WorkItemFn fn = nullptr;
  void* ctx = nullptr;
  int wanted = 1;  // threads asked for, the caller's included; workers start when first needed
  // The caller's own account of whether handing out pays (read and written by the
  // caller alone): whether a worker has run an item yet (until then no task counts
  // as one the workers failed to help with: a new thread, and one woken from its
  // first sleep, may take milliseconds to get a core), tasks in a row the workers did
  // not help with and how many of those left the caller yielding, tasks still to run
  // on the caller alone, and how many to skip after the next such run.
  bool workerJoined = false;
  int idleTasks = 0;
  int lostTasks = 0;
  int skipTasks = 0;
  int backoff = 0;

  WorkerPool() = default;
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  ~WorkerPool();
};

void workerPoolSetThreads(WorkerPool& pool, int threads);
int workerPoolThreads(const WorkerPool& pool);
void workerPoolRun(WorkerPool& pool, int items, WorkItemFn fn, void* ctx);
// workerPoolRun with the pool as an untyped `self`: the shape of an engine executor.
void workerPoolExecute(void* pool, int items, WorkItemFn fn, void* ctx);
