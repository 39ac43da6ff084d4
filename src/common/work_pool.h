// The one pool of worker threads of the programs: items 0, 1, 2, ... done by a job on worker
// threads in the order they are started, their completion followed in position order by the
// thread that owns the pool. The batch converts its inputs on it, the ordered pool (the load,
// the check, the export, the products) hands results back in order through it, and the report
// writes its pages on it as it reads the stations.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace convrt {

class WorkPool {
 public:
  // What the job says of its item.
  enum class Done {
    kQuiet,   // done
    kShow,    // done, and the owner is to be told once every item up to this one is done
    kFailed,  // failed: from now on no item after it is started
  };
  // Does item `k`; `worker` (0 .. threads-1) names the thread doing it, for resources a thread
  // owns. Called on one thread at a time per item; different items at once on different threads.
  using Job = std::function<Done(std::size_t worker, std::size_t k)>;

  // How the items come and how far the workers may run ahead.
  enum class Flow {
    kAll,    // every item from the start, no bound
    kTaken,  // every item from the start; at most `window` started and not yet taken (taken())
    kAdded,  // one item per add(); at most `window` added and not yet done (add() waits)
  };

  // What is done so far: `frontier` items 0 .. frontier-1 are all done; `done` items in all.
  struct Progress {
    std::size_t frontier = 0;
    std::size_t done = 0;
  };

  using Clock = std::chrono::steady_clock;

  // A pool for `count` items flowing as `flow` says, `window` (taken as at least 1; unused with
  // kAll) bounding how far the workers run ahead. No thread runs until start(); without threads
  // the owner does each item itself, as worker 0, when it waits for it (wait()) or adds it
  // (add()).
  WorkPool(std::size_t count, Flow flow, std::size_t window, Job job);
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;
  ~WorkPool() { stop(); }

  // Starts up to `threads` workers, never more than there are items. Returns how many started:
  // a thread the system cannot give is no failure (those started share the work; with none,
  // the owner does the items). Called once, before anything else.
  std::size_t start(std::size_t threads);

  // Whether any worker runs.
  bool threaded() const { return !threads_.empty(); }

  // Waits until items 0 .. target-1 are done, or until, since the last wait, every item up to one
  // that said kShow is done, or (when given) until `deadline`. Workers wake the owner only for
  // these, never for each item. Without threads the owner does the next items itself meanwhile
  // (at least one when any is left, and none after `deadline` has passed).
  Progress wait(std::size_t target, std::optional<Clock::time_point> deadline = std::nullopt);

  // What is done now.
  Progress progress();

  // kTaken: the owner has taken items 0 .. taken-1, so the workers may start items up to
  // taken + window - 1.
  void taken(std::size_t taken);

  // kAdded: makes the next item (0, 1, ... in the order of the calls) one the workers may start,
  // once fewer than `window` items are added and not done, calling `waiting` (when given) about
  // ten times a second while it waits; without threads does the item at once. False, with
  // nothing added, once an item has failed (without threads: this one too).
  bool add(const std::function<void()>& waiting = nullptr);

  // The first item in position order that failed, if any.
  std::optional<std::size_t> failed();

  // Whether an item before `k` has failed: for a job to check before it does what a later item
  // must not do once an earlier one failed.
  bool failed_before(std::size_t k);

  // Stops the workers (after the item each is doing) and waits for them; items not started are
  // left undone. Idempotent.
  void stop();

 private:
  using Lock = std::unique_lock<std::mutex>;

  void work(std::size_t worker);
  // With the lock held: starts the next item that may be started (items after a failure are
  // passed over as done), does it without the lock and records it. False when none may be
  // started now. `wake` says whether the owner waits for what this item brought.
  bool do_next(std::size_t worker, Lock& lock, bool& wake);
  // With the lock held: records item `k` as `done`; true when the owner is to be woken.
  bool complete(std::size_t k, Done done);
  // With the lock held: whether what the owner waits for has come.
  bool owner_ready() const;
  bool room() const { return failed_.has_value() || available_ < done_ + window_; }

  const std::size_t count_;
  const Flow flow_;
  const std::size_t window_;
  Job job_;
  std::mutex m_;
  std::condition_variable owner_, workers_;
  // Guarded by m_:
  std::vector<char> state_;            // by position: 0 not done, 1 done, 2 done and to be shown
  std::size_t available_ = 0;          // items that may be started (kAdded: those added)
  std::size_t next_ = 0;               // the next item to start
  std::size_t taken_ = 0;              // kTaken: items the owner took
  std::size_t done_ = 0;               // items done
  std::size_t frontier_ = 0;           // items 0 .. frontier_-1 all done
  bool shown_ = false;                 // the frontier passed a kShow item since the last wait()
  std::optional<std::size_t> failed_;  // the first failed item in position order
  bool owner_waits_ = false;           // the owner waits and no worker has woken it yet
  bool owner_wants_room_ = false;      // it waits in add(); otherwise in wait()
  std::size_t owner_target_ = 0;       // what wait() waits for
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace convrt
