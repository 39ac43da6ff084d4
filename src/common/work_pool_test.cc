// The work pool: every item done once whatever the flow and the threads, the windows held, the
// owner doing the items itself when no thread runs, an early stop, a failure stopping the items
// after it, and the owner woken only for what it waits for.
#include "common/work_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace convrt {
namespace {

using Done = WorkPool::Done;
using Flow = WorkPool::Flow;

// The switch has no default, so a compiler that warns about unhandled enumerators will point here
// when a flow is added.
std::string flow_name(Flow f) {
  switch (f) {
    case Flow::kAll:
      return "all";
    case Flow::kTaken:
      return "taken";
    case Flow::kAdded:
      return "added";
  }
  return "?";
}

// Waits (a few seconds at most, so that a fault fails the test instead of hanging it) until
// `ready` holds.
template <typename Ready>
void wait_for(Ready ready) {
  // `ready` is tested before each sleep, so a condition that already holds costs no time. Nothing
  // tells the caller that the tries ran out, so the test has to check the outcome itself
  // afterwards.
  for (int i = 0; i < 5000 && !ready(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

TEST(WorkPool, EveryItemOnceAndInOrderOfPositionForTheOwner) {
  struct Case {
    Flow flow;
    std::size_t count, window, threads;  // threads 0: start() is not called
  };
  // The edges covered are no items at all, more threads asked for than items (5 and 64), a window
  // wider than the count (16 and 7), the narrowest window, and for each flow a run in which the
  // owner does the work.
  const Case cases[] = {
      {Flow::kAll, 0, 0, 4},    {Flow::kAll, 1, 0, 1},     {Flow::kAll, 500, 0, 8},
      {Flow::kAll, 50, 0, 0},   {Flow::kTaken, 300, 3, 8}, {Flow::kTaken, 5, 2, 64},
      {Flow::kTaken, 40, 1, 0}, {Flow::kAdded, 300, 4, 8}, {Flow::kAdded, 7, 16, 3},
      {Flow::kAdded, 30, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(flow_name(c.flow) + ", " + std::to_string(c.count) + " items, window " +
                 std::to_string(c.window) + ", " + std::to_string(c.threads) + " threads");
    // Declared before the pool, so it is destroyed after it: the pool's destructor stops the
    // workers before the counters they write to go away.
    std::vector<std::atomic<int>> times(c.count);
    std::atomic<std::size_t> worst_worker{0};
    WorkPool pool(c.count, c.flow, c.window, [&](std::size_t worker, std::size_t k) {
      ++times[k];
      if (worker > worst_worker) worst_worker = worker;
      return Done::kQuiet;
    });
    const std::size_t started = c.threads > 0 ? pool.start(c.threads) : 0;
    EXPECT_LE(started, std::min(c.threads, c.count));
    EXPECT_EQ(pool.threaded(), started > 0);
    switch (c.flow) {
      case Flow::kAll:
        // A wait may return short of its target, so it is repeated until the frontier gets there;
        // with no items the first call already ends the loop.
        while (pool.wait(c.count).frontier < c.count) {
        }
        break;
      case Flow::kTaken:
        for (std::size_t k = 0; k < c.count; ++k) {
          // Waiting for k + 1 and then taking k + 1 has to alternate. With window 1, item 1 may
          // start only after taken(1), so without that call the next wait would have nothing to
          // wait for.
          ASSERT_GT(pool.wait(k + 1).frontier, k);
          EXPECT_EQ(times[k].load(), 1);  // done when the owner sees it done
          pool.taken(k + 1);
        }
        break;
      case Flow::kAdded:
        for (std::size_t k = 0; k < c.count; ++k) ASSERT_TRUE(pool.add());
        EXPECT_FALSE(pool.add()) << "no more than `count` items";
        pool.wait(c.count);
        break;
    }
    const WorkPool::Progress p = pool.progress();
    EXPECT_EQ(p.frontier, c.count);
    EXPECT_EQ(p.done, c.count);
    // Once the workers have ended, the counts below are final, and an item done twice can no
    // longer slip in after its check.
    pool.stop();
    for (std::size_t k = 0; k < c.count; ++k) EXPECT_EQ(times[k].load(), 1) << "item " << k;
    // With no thread started the owner works as worker 0, hence a bound of at least 1.
    EXPECT_LT(worst_worker.load(), std::max<std::size_t>(started, 1))
        << "worker numbers name the threads started";
    EXPECT_FALSE(pool.failed());
  }
}

TEST(WorkPool, WorkersRunNoFurtherAheadThanTheWindow) {
  {
    SCOPED_TRACE("taken: nothing taken yet, so only the window's items start");
    std::atomic<std::size_t> furthest{0};
    WorkPool pool(100, Flow::kTaken, 3, [&](std::size_t, std::size_t k) {
      if (k > furthest) furthest = k;
      return Done::kQuiet;
    });
    ASSERT_GE(pool.start(8), 1u);
    // That something does not happen can only be given time to show: eight workers could easily
    // pass item 2 in this while if the window did not hold them.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(pool.progress().done, 3u);
    EXPECT_EQ(furthest.load(), 2u);
    // Items up to 1 + 3 - 1 = 3 may now start, which makes four done.
    pool.taken(1);  // one more may start
    wait_for([&] { return pool.progress().done == 4; });
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(pool.progress().done, 4u);
  }
  {
    SCOPED_TRACE("added: add() waits while the window's items are not done");
    std::atomic<bool> open{false};
    WorkPool pool(10, Flow::kAdded, 4, [&](std::size_t, std::size_t) {
      wait_for([&] { return open.load(); });
      return Done::kQuiet;
    });
    ASSERT_GE(pool.start(8), 1u);
    std::size_t added = 0;
    std::size_t added_when_waiting = 0;
    for (std::size_t k = 0; k < 10; ++k) {
      // The callback is what opens the gate the jobs wait at. Items 0 to 3 are held and fill the
      // window, so the fifth add() waits while `added` is still 4; later callbacks find the gate
      // open and leave the recorded number alone.
      ASSERT_TRUE(pool.add([&] {
        if (!open) added_when_waiting = added;
        open = true;
      }));
      ++added;
    }
    EXPECT_EQ(added_when_waiting, 4u);
    EXPECT_EQ(pool.wait(10).frontier, 10u);
  }
}

TEST(WorkPool, WithoutThreadsTheOwnerDoesEachItemAsWorkerZero) {
  const std::thread::id owner = std::this_thread::get_id();
  std::vector<std::size_t> order;
  bool elsewhere = false;
  // `order` and `elsewhere` need no lock because the job is expected to run on the owner's thread
  // alone.
  const auto job = [&](std::size_t worker, std::size_t k) {
    if (worker != 0 || std::this_thread::get_id() != owner) elsewhere = true;
    order.push_back(k);
    return Done::kQuiet;
  };
  {
    SCOPED_TRACE("all: each wait does items until what it waits for, or its deadline, comes");
    order.clear();
    WorkPool pool(5, Flow::kAll, 0, job);
    EXPECT_EQ(pool.wait(2).frontier, 2u);
    // A deadline already past still lets one item be done, so the frontier goes from 2 to 3 and
    // not to 5.
    const auto past = WorkPool::Clock::now() - std::chrono::seconds(1);
    EXPECT_EQ(pool.wait(5, past).frontier, 3u) << "one item, then the deadline has passed";
    EXPECT_EQ(pool.wait(5).frontier, 5u);
    EXPECT_EQ(order, (std::vector<std::size_t>{0, 1, 2, 3, 4}));
  }
  {
    SCOPED_TRACE("added: each item done as it is added");
    order.clear();
    WorkPool pool(3, Flow::kAdded, 1, job);
    EXPECT_EQ(pool.start(0), 0u);
    for (std::size_t k = 0; k < 3; ++k) {
      ASSERT_TRUE(pool.add());
      EXPECT_EQ(order.size(), k + 1);
    }
  }
  EXPECT_FALSE(elsewhere);
}

TEST(WorkPool, StoppingEarlyLeavesTheItemsNotStartedUndone) {
  std::atomic<bool> release{false};
  std::atomic<std::size_t> entered{0}, made{0};
  WorkPool pool(1000, Flow::kAll, 0, [&](std::size_t, std::size_t) {
    ++entered;
    wait_for([&] { return release.load(); });
    ++made;
    return Done::kQuiet;
  });
  const std::size_t started = pool.start(4);
  ASSERT_GE(started, 1u);
  // Without this a worker might see the stop before it took an item, and fewer than `started`
  // items would be made.
  wait_for([&] { return entered.load() == started; });  // every worker on its first item
  // stop() waits for jobs that are themselves waiting for `release`, so another thread must set
  // it. The delay lets stop() begin first; released earlier, the workers could go on to second
  // items.
  std::thread opener([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    release = true;
  });
  pool.stop();  // each worker ends the item it is on
  opener.join();
  EXPECT_EQ(made.load(), started);
  pool.stop();  // a second stop is harmless
  // The target is out of reach and no worker is left, yet the owner must not start doing items
  // itself.
  EXPECT_EQ(pool.wait(1000).done, started) << "nothing is done after a stop";
}

TEST(WorkPool, AFailureStopsTheItemsAfterItAndTheFirstInPositionOrderCounts) {
  {
    SCOPED_TRACE("one worker: the items added after the failing one are not started");
    std::atomic<std::size_t> added{0};
    std::vector<std::size_t> ran;
    std::mutex m;
    WorkPool pool(10, Flow::kAdded, 3, [&](std::size_t, std::size_t k) {
      {
        const std::lock_guard<std::mutex> lock(m);
        ran.push_back(k);
      }
      if (k != 4) return Done::kQuiet;
      // Items 4, 5 and 6 fill the window of 3, so the eighth add() cannot succeed before the
      // failure, and then it returns false.
      wait_for([&] { return added.load() == 7; });  // items 5 and 6 are queued behind it
      return Done::kFailed;
    });
    // Exactly one worker is needed: a second one would run items 5 and 6 while item 4 waits.
    ASSERT_EQ(pool.start(1), 1u);
    std::vector<bool> accepted;
    for (std::size_t k = 0; k < 10; ++k) {
      const bool ok = pool.add();
      accepted.push_back(ok);
      if (!ok) break;
      added = k + 1;
    }
    EXPECT_EQ(accepted, (std::vector<bool>{true, true, true, true, true, true, true, false}));
    EXPECT_EQ(pool.wait(7).frontier, 7u) << "the items passed over count as done";
    pool.stop();
    EXPECT_EQ(ran, (std::vector<std::size_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(pool.failed(), 4u);
    EXPECT_TRUE(pool.failed_before(5));
    // The comparison is strict: the failing item does not count as being before itself.
    EXPECT_FALSE(pool.failed_before(4));
  }
  {
    SCOPED_TRACE("several workers: item 2 fails after item 6 did");
    WorkPool* self = nullptr;
    WorkPool pool(10, Flow::kAdded, 8, [&](std::size_t, std::size_t k) {
      if (k == 6) return Done::kFailed;
      if (k != 2) return Done::kQuiet;
      // Holding item 2 until 6 is the recorded failure forces the order in which the answer must
      // move back from 6 to 2. That takes a second worker to reach item 6.
      wait_for([&] { return self->failed() == 6u; });
      return Done::kFailed;
    });
    // Set before start(), so that no job can find the pointer null.
    self = &pool;
    ASSERT_GE(pool.start(4), 2u);
    std::size_t added = 0;
    while (added < 10 && pool.add()) ++added;
    // Item 6 must have been added for item 2 to fail; how many more were accepted depends on
    // timing.
    EXPECT_GE(added, 7u);
    pool.wait(added);
    pool.stop();
    EXPECT_EQ(pool.failed(), 2u);
  }
  {
    SCOPED_TRACE("without threads: add() says the item it did failed");
    WorkPool pool(5, Flow::kAdded, 2,
                  [](std::size_t, std::size_t k) { return k == 1 ? Done::kFailed : Done::kQuiet; });
    EXPECT_TRUE(pool.add());
    EXPECT_FALSE(pool.add());
    EXPECT_FALSE(pool.add());
    // Items 0 and 1 were done, the failed one included; the third add() added nothing.
    EXPECT_EQ(pool.progress().done, 2u);
    EXPECT_EQ(pool.failed(), 1u);
  }
}

TEST(WorkPool, TheOwnerIsWokenOnlyWhenAShownItemIsPassedOrAtTheEnd) {
  for (const std::size_t threads : {0u, 1u, 8u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    WorkPool pool(2000, Flow::kAll, 0, [](std::size_t, std::size_t k) {
      return k == 1000 ? Done::kShow : Done::kQuiet;
    });
    if (threads > 0) pool.start(threads);
    std::vector<std::size_t> seen;
    for (std::size_t frontier = 0; frontier < 2000;) {
      frontier = pool.wait(2000).frontier;
      seen.push_back(frontier);
    }
    // One wait may end at the shown item and one at the end; fast workers can finish everything
    // before the owner looks, leaving a single entry.
    ASSERT_LE(seen.size(), 2u);
    EXPECT_GT(seen.front(), 1000u);
    if (threads == 0) {
      // Doing the items itself, the owner stops right after item 1000, with 1001 items done.
      EXPECT_EQ(seen, (std::vector<std::size_t>{1001, 2000}));
    }
  }
}

}  // namespace
}  // namespace convrt
