// A small fixed pool of worker threads for the engine's Frame render.
//
// A client owns its pool and lends it to its engine as the engine's executor
// (workerPoolExecute); the engine itself keeps none. workerPoolSetThreads(pool, N)
// starts N - 1 workers (it allocates: call it outside the audio path, before
// rendering); 1 stops them all and the engine renders on the calling thread alone.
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

// task: the generation in the high 32 bits, kClosed once the caller has taken every
// item, and in the low bits the workers inside the task. A worker enters only an open
// task of the generation it woke for, so the caller waits for no worker that has not
// started, and rewrites the fields only after the last one has left.
struct WorkerPool {
  static constexpr uint64_t kClosed = 1u << 31;
  std::vector<std::thread> workers;
  std::atomic<uint32_t> generation{0};
  std::atomic<uint64_t> task{kClosed};
  std::atomic<bool> quit{false};
  std::atomic<int> next{0};
  int items = 0;
  WorkItemFn fn = nullptr;
  void* ctx = nullptr;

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
