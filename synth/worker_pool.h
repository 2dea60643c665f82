// A small fixed pool of worker threads for the engine's Frame render.
//
// workerPoolSetThreads(N) starts N - 1 workers (it allocates: call it outside the
// audio path, before rendering); 1 stops them all and the engine renders on the
// calling thread alone. workerPoolRun(items, fn, ctx) calls fn(ctx, i) once for each
// i in 0..items-1: the caller and the workers claim items one at a time, and the
// call returns when every item is done. Items must be independent; which thread runs
// an item must not matter. Process-wide, like the rate constants.
#pragma once

using WorkItemFn = void (*)(void* ctx, int item);

void workerPoolSetThreads(int threads);
int workerPoolThreads();
void workerPoolRun(int items, WorkItemFn fn, void* ctx);
