// The worker pool runs every item of a call exactly once, whoever claims it: across
// thread counts, item counts (including more than one claim word holds), and long
// runs of calls, in which the pool also stops and resumes waking its workers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "player/worker_pool.h"

namespace {

struct Counts {
  std::vector<std::atomic<int>> hits;
  explicit Counts(int items) : hits(static_cast<size_t>(items)) {}
};

void countItem(void* ctx, int item) {
  static_cast<Counts*>(ctx)->hits[static_cast<size_t>(item)].fetch_add(1, std::memory_order_relaxed);
}

TEST(WorkerPool, RunsEveryItemOnce) {
  struct Case {
    int threads;
    int items;
    int calls;
  };
  const Case cases[] = {
      {1, 5, 1}, {2, 0, 3}, {2, 1, 3}, {2, 2, 2000}, {3, 17, 500}, {4, 3, 500}, {2, 70000, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.threads << " threads, " << c.items << " items");
    WorkerPool pool;
    workerPoolSetThreads(pool, c.threads);
    EXPECT_EQ(workerPoolThreads(pool), c.threads);
    Counts counts(c.items);
    for (int k = 0; k < c.calls; ++k) workerPoolRun(pool, c.items, countItem, &counts);
    for (int i = 0; i < c.items; ++i) ASSERT_EQ(counts.hits[static_cast<size_t>(i)].load(), c.calls) << "item " << i;
  }
}

}  // namespace

// A render whose work never goes out must not pay for threads: the workers start with
// the first task handed out, and a pool set back to one thread runs without them.
TEST(WorkerPool, StartsWorkersWithTheFirstTaskHandedOut) {
  WorkerPool pool;
  workerPoolSetThreads(pool, 3);
  Counts counts(4);
  for (int k = 0; k < 10; ++k) workerPoolRun(pool, 1, countItem, &counts);
  EXPECT_TRUE(pool.workers.empty()) << "a task of one item went out";
  workerPoolRun(pool, 4, countItem, &counts);
  EXPECT_EQ(pool.workers.size(), 2u);
  workerPoolSetThreads(pool, 1);
  EXPECT_TRUE(pool.workers.empty());
  workerPoolRun(pool, 4, countItem, &counts);
  EXPECT_TRUE(pool.workers.empty());
  EXPECT_EQ(counts.hits[0].load(), 12);
  EXPECT_EQ(counts.hits[3].load(), 2);
}

// The call that starts the workers is the caller's alone: a new thread often starts on
// its creator's processor, so it waits asleep for the next task, which must wake it.
// Item 0 holds on until item 1 has run, or gives up after `patience`: briefly in the
// starting call, where no worker may take part, and long after it, so that a worker
// that never wakes fails the test instead of hanging it (the caller, which claims
// from the front, is then stuck in item 0; a busy caller may also find both taken).
TEST(WorkerPool, WorkersStartAsleepAndWakeForTheNextTask) {
  struct Seen {
    std::thread::id caller = std::this_thread::get_id();
    std::chrono::milliseconds patience{100};
    std::atomic<int> elsewhere{0};
    std::atomic<bool> secondDone{false};
  } seen;
  auto item = [](void* ctx, int i) {
    Seen& s = *static_cast<Seen*>(ctx);
    if (std::this_thread::get_id() != s.caller) s.elsewhere.fetch_add(1);
    if (i == 1) {
      s.secondDone.store(true);
      return;
    }
    const auto giveUp = std::chrono::steady_clock::now() + s.patience;
    while (!s.secondDone.load() && std::chrono::steady_clock::now() < giveUp) std::this_thread::yield();
  };
  WorkerPool pool;
  workerPoolSetThreads(pool, 2);
  workerPoolRun(pool, 2, item, &seen);
  EXPECT_EQ(pool.workers.size(), 1u);
  EXPECT_EQ(seen.elsewhere.load(), 0) << "the call that started the worker handed it an item";
  seen.patience = std::chrono::seconds(10);
  seen.secondDone.store(false);
  workerPoolRun(pool, 2, item, &seen);
  EXPECT_GE(seen.elsewhere.load(), 1) << "the sleeping worker did not wake for the next task";
}
