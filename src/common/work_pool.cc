// The one pool of worker threads: see work_pool.h.
#include "common/work_pool.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace convrt {

WorkPool::WorkPool(std::size_t count, Flow flow, std::size_t window, Job job)
    : count_(count),
      flow_(flow),
      window_(std::max<std::size_t>(window, 1)),
      job_(std::move(job)),
      state_(count, 0),
      available_(flow == Flow::kAdded ? 0 : count) {}

std::size_t WorkPool::start(std::size_t threads) {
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

WorkPool::Progress WorkPool::wait(std::size_t target, std::optional<Clock::time_point> deadline) {
  Lock lock(m_);
  const auto arrived = [&] { return frontier_ >= target || shown_; };
  if (threads_.empty()) {
    bool wake = false;
    for (bool first = true; !arrived(); first = false) {
      if (!first && deadline && Clock::now() >= *deadline) break;
      if (!do_next(0, lock, wake)) break;
    }
  } else {
    owner_target_ = target;
    owner_wants_room_ = false;
    while (!arrived()) {
      owner_waits_ = true;
      if (!deadline) {
        owner_.wait(lock);
      } else if (owner_.wait_until(lock, *deadline) == std::cv_status::timeout) {
        break;
      }
    }
    owner_waits_ = false;
  }
  shown_ = false;
  return {frontier_, done_};
}

WorkPool::Progress WorkPool::progress() {
  const std::lock_guard<std::mutex> lock(m_);
  return {frontier_, done_};
}

void WorkPool::taken(std::size_t taken) {
  {
    const std::lock_guard<std::mutex> lock(m_);
    taken_ = taken;
  }
  workers_.notify_one();  // one more item may be started
}

bool WorkPool::add(const std::function<void()>& waiting) {
  Lock lock(m_);
  if (failed_ || available_ >= count_) return false;
  if (threads_.empty()) {
    ++available_;
    bool wake = false;
    do_next(0, lock, wake);
    return !failed_;
  }
  while (!room()) {
    owner_wants_room_ = true;
    owner_waits_ = true;
    owner_.wait_for(lock, std::chrono::milliseconds(100));
    owner_waits_ = false;
    owner_wants_room_ = false;
    if (room() || !waiting) continue;
    lock.unlock();
    waiting();
    lock.lock();
  }
  if (failed_) return false;
  ++available_;
  lock.unlock();
  workers_.notify_one();
  return true;
}

std::optional<std::size_t> WorkPool::failed() {
  const std::lock_guard<std::mutex> lock(m_);
  return failed_;
}

bool WorkPool::failed_before(std::size_t k) {
  const std::lock_guard<std::mutex> lock(m_);
  return failed_ && *failed_ < k;
}

void WorkPool::stop() {
  {
    const std::lock_guard<std::mutex> lock(m_);
    stop_ = true;
  }
  workers_.notify_all();
  for (std::thread& t : threads_) t.join();
  threads_.clear();
}

void WorkPool::work(std::size_t worker) {
  Lock lock(m_);
  for (;;) {
    bool wake = false;
    const bool did = do_next(worker, lock, wake);
    if (wake) {
      // Woken without the lock held, so that the owner does not wait for it at once.
      lock.unlock();
      owner_.notify_one();
      lock.lock();
    }
    if (did) continue;
    if (stop_ || next_ >= count_) return;
    workers_.wait(lock);
  }
}

bool WorkPool::do_next(std::size_t worker, Lock& lock, bool& wake) {
  while (!stop_ && next_ < available_ && failed_ && next_ > *failed_) {
    wake = complete(next_++, Done::kQuiet) || wake;  // passed over: an earlier item failed
  }
  if (stop_ || next_ >= available_) return false;
  if (flow_ == Flow::kTaken && next_ >= taken_ + window_) return false;
  const std::size_t k = next_++;
  lock.unlock();
  const Done done = job_(worker, k);
  lock.lock();
  wake = complete(k, done) || wake;
  return true;
}

bool WorkPool::complete(std::size_t k, Done done) {
  state_[k] = done == Done::kShow ? 2 : 1;
  ++done_;
  if (done == Done::kFailed && (!failed_ || k < *failed_)) failed_ = k;
  for (; frontier_ < count_ && state_[frontier_] != 0; ++frontier_) {
    shown_ = shown_ || state_[frontier_] == 2;
  }
  if (!owner_waits_ || !owner_ready()) return false;
  owner_waits_ = false;  // one wake is enough
  return true;
}

bool WorkPool::owner_ready() const {
  if (owner_wants_room_) return room();
  return frontier_ >= owner_target_ || shown_;
}

}  // namespace convrt
