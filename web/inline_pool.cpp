// The worker pool of a module with one thread (see player/worker_pool.h): no workers
// ever start, and every item runs on the caller, in index order, which is what the
// pool's contract allows. The page's parallel work is its two engines, the worklet's
// and the Worker's, each on its own thread.
#include "player/worker_pool.h"

WorkerPool::~WorkerPool() = default;

void workerPoolSetThreads(WorkerPool&, int) {}
int workerPoolThreads(const WorkerPool&) { return 1; }
void workerPoolRun(WorkerPool&, int items, WorkItemFn fn, void* ctx) {
  for (int i = 0; i < items; ++i) fn(ctx, i);
}
void workerPoolExecute(void* pool, int items, WorkItemFn fn, void* ctx) {
  workerPoolRun(*static_cast<WorkerPool*>(pool), items, fn, ctx);
}
