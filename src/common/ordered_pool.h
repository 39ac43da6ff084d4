// Worker threads that make results 0, 1, 2, ... and hand them back in that order: the archive
// load converts files this way, the check checks stations this way. Built on the work pool,
// which it gives a slot per result the workers may run ahead.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "common/work_pool.h"

namespace convrt {

template <typename Result>
class OrderedPool {
 public:
  // Makes `produce(worker, k)` for k = 0 .. count-1 (worker: 0 .. threads-1, the thread doing
  // it, for resources a thread owns). The workers run at most `window` results (at least 1)
  // ahead of the results taken, so few are held whatever `count` is.
  using Produce = std::function<Result(std::size_t worker, std::size_t k)>;
  OrderedPool(std::size_t count, std::size_t window, Produce produce)
      : produce_(std::move(produce)),
        slots_(std::max<std::size_t>(window, 1)),
        pool_(count, WorkPool::Flow::kTaken, slots_.size(),
              [this](std::size_t worker, std::size_t k) {
                // Slot k % size is free: the result before it there was taken before k could start.
                slots_[k % slots_.size()] = produce_(worker, k);
                return WorkPool::Done::kQuiet;
              }) {}
  OrderedPool(const OrderedPool&) = delete;
  OrderedPool& operator=(const OrderedPool&) = delete;
  ~OrderedPool() { finish(); }

  // Starts up to `threads` workers, never more than there are results. Returns how many
  // started: a thread the system cannot give is no failure (those started share the work);
  // with none, take() makes each result itself on the calling thread, as worker 0.
  std::size_t start(std::size_t threads) { return pool_.start(threads); }

  // Result `k`, once results 0 .. k-1 have been taken (k below count, taken in order). Calls
  // `waiting` (when given) about ten times a second while it waits.
  Result take(std::size_t k, const std::function<void()>& waiting = nullptr) {
    if (waiting) {
      while (pool_.wait(k + 1, WorkPool::Clock::now() + std::chrono::milliseconds(100)).frontier <=
             k) {
        waiting();
      }
    } else {
      pool_.wait(k + 1);
    }
    std::optional<Result>& slot = slots_[k % slots_.size()];
    Result r = std::move(*slot);
    slot.reset();
    pool_.taken(k + 1);  // one slot is free: one worker may go on
    return r;
  }

  // Stops the workers (after the result each is making) and waits for them. Results not
  // taken are dropped. Idempotent.
  void finish() { pool_.stop(); }

 private:
  Produce produce_;
  std::vector<std::optional<Result>> slots_;  // result k in slot k % size until taken
  WorkPool pool_;                             // last: its workers stop before the slots go
};

}  // namespace convrt
