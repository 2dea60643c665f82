// The worker pool of a module with one thread (see synth/worker_pool.h): every item
// runs on the caller, in index order, which is what the pool's contract allows.
#include "synth/worker_pool.h"

void workerPoolSetThreads(int) {}
int workerPoolThreads() { return 1; }
void workerPoolRun(int items, WorkItemFn fn, void* ctx) {
  for (int i = 0; i < items; ++i) fn(ctx, i);
}
