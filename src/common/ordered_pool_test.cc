// The ordered pool: results in order whatever the threads, never more than the window ahead,
// and the inline path when no thread runs.
#include "common/ordered_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>

namespace convrt {
namespace {

TEST(OrderedPool, ResultsComeInOrderAndNoMoreThanTheWindowAhead) {
  struct Case {
    std::size_t count, window, threads;
  };
  const Case cases[] = {{1, 1, 1}, {100, 1, 4}, {100, 3, 8}, {1000, 16, 8}, {5, 2, 64}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.count) + " results, window " + std::to_string(c.window) + ", " +
                 std::to_string(c.threads) + " threads");
    std::atomic<std::size_t> taken{0};
    std::atomic<bool> too_far{false};
    std::atomic<std::size_t> worst_worker{0};
    OrderedPool<std::string> pool(c.count, c.window, [&](std::size_t worker, std::size_t k) {
      // Result k is started only while fewer than `window` results are waiting to be taken
      // (`taken` here may lag the pool's own count by the one result being handed over).
      if (k > taken.load() + c.window) too_far = true;
      if (worker > worst_worker) worst_worker = worker;
      return "r" + std::to_string(k);
    });
    const std::size_t started = pool.start(c.threads);
    EXPECT_GE(started, 1u);
    EXPECT_LE(started, std::min(c.threads, c.count));
    for (std::size_t k = 0; k < c.count; ++k) {
      ASSERT_EQ(pool.take(k), "r" + std::to_string(k));
      taken = k + 1;
    }
    pool.finish();
    EXPECT_FALSE(too_far);
    EXPECT_LT(worst_worker.load(), started) << "worker numbers name the threads started";
  }
}

TEST(OrderedPool, WithoutThreadsTheTakerMakesEachResultAsWorkerZero) {
  std::set<std::size_t> workers;
  OrderedPool<std::size_t> pool(3, 2, [&](std::size_t worker, std::size_t k) {
    workers.insert(worker);
    return k * 10;
  });
  // No start(): take() makes the result on this thread.
  EXPECT_EQ(pool.take(0), 0u);
  EXPECT_EQ(pool.take(1), 10u);
  EXPECT_EQ(pool.take(2), 20u);
  EXPECT_EQ(workers, std::set<std::size_t>{0});
}

TEST(OrderedPool, FinishingEarlyDropsWhatWasNotTaken) {
  std::atomic<int> made{0};
  OrderedPool<int> pool(1000, 4, [&](std::size_t, std::size_t k) {
    ++made;
    return static_cast<int>(k);
  });
  ASSERT_GE(pool.start(4), 1u);
  EXPECT_EQ(pool.take(0), 0);
  pool.finish();
  pool.finish();  // a second finish is harmless
  // Workers stop within the window: results 0 .. 4 at most (one taken, a window of 4).
  EXPECT_LE(made.load(), 5);
}

}  // namespace
}  // namespace convrt
