// Worker threads that make results 0, 1, 2, ... and hand them back in that order: the archive
// load converts files this way, the check checks stations this way.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace convrt {

template <typename Result>
class OrderedPool {
 public:
  // Makes `produce(worker, k)` for k = 0 .. count-1 (worker: 0 .. threads-1, the thread doing
  // it, for resources a thread owns). The workers run at most `window` results (at least 1)
  // ahead of the results taken, so few are held whatever `count` is.
  using Produce = std::function<Result(std::size_t worker, std::size_t k)>;
  OrderedPool(std::size_t count, std::size_t window, Produce produce)
      : count_(count), produce_(std::move(produce)), slots_(std::max<std::size_t>(window, 1)) {}
  OrderedPool(const OrderedPool&) = delete;
  OrderedPool& operator=(const OrderedPool&) = delete;
  ~OrderedPool() { finish(); }

  // Starts up to `threads` workers, never more than there are results. Returns how many
  // started: a thread the system cannot give is no failure (those started share the work);
  // with none, take() makes each result itself on the calling thread, as worker 0.
  std::size_t start(std::size_t threads) {
    const std::size_t n = std::min(threads, count_);
    for (std::size_t w = 0; w < n; ++w) {
      try {
        threads_.emplace_back([this, w] { work(w); });
      } catch (const std::system_error&) {
        break;
      }
    }
    return threads_.size();
  }

  // Result `k`, once results 0 .. k-1 have been taken (k below count, taken in order). Calls
  // `waiting` (when given) about ten times a second while it waits.
  Result take(std::size_t k, const std::function<void()>& waiting = nullptr) {
    if (threads_.empty()) return produce_(0, k);
    std::unique_lock<std::mutex> lock(m_);
    std::optional<Result>& slot = slots_[k % slots_.size()];
    while (!slot) {
      ready_.wait_for(lock, std::chrono::milliseconds(100));
      if (!slot && waiting) {
        lock.unlock();
        waiting();
        lock.lock();
      }
    }
    Result r = std::move(*slot);
    slot.reset();
    taken_ = k + 1;
    lock.unlock();
    free_.notify_one();  // one slot is free: one worker may go on
    return r;
  }

  // Stops the workers (after the result each is making) and waits for them. Results not
  // taken are dropped. Idempotent.
  void finish() {
    {
      const std::lock_guard<std::mutex> lock(m_);
      stop_ = true;
    }
    free_.notify_all();
    for (std::thread& t : threads_) t.join();
    threads_.clear();
  }

 private:
  void work(std::size_t worker) {
    for (;;) {
      std::size_t k = 0;
      {
        std::unique_lock<std::mutex> lock(m_);
        free_.wait(lock,
                   [&] { return stop_ || next_ >= count_ || next_ < taken_ + slots_.size(); });
        if (stop_ || next_ >= count_) return;
        k = next_++;
      }
      Result r = produce_(worker, k);
      {
        const std::lock_guard<std::mutex> lock(m_);
        slots_[k % slots_.size()] = std::move(r);
      }
      ready_.notify_one();  // only the taker waits for a result
    }
  }

  const std::size_t count_;
  Produce produce_;
  std::vector<std::optional<Result>> slots_;  // result k in slot k % size, guarded by m_
  std::mutex m_;
  std::condition_variable ready_, free_;
  std::size_t next_ = 0, taken_ = 0;  // guarded by m_
  bool stop_ = false;                 // guarded by m_
  std::vector<std::thread> threads_;
};

}  // namespace convrt
