// The worker threads of a check: each with a reader of its own over the state the check
// session reads, checking whole stations in the order given and handing the results back in
// that order, so that the run writes them as one thread would.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "common/ordered_pool.h"
#include "qc/station_read.h"
#include "store/store.h"

namespace convrt::qc {

// A worker's own reader of the archive, with its reads.
struct WorkerReader {
  std::unique_ptr<store::ReadSession> session;
  StationReader stations;
};

// Worker threads, one per reader, that check the stations of `stations` (which must outlive
// the pool) in their order. A worker runs at most twice as many stations ahead of the results
// taken as there are workers, so the results held stay few whatever the size of the archive.
// The readers outlive the threads that use them.
class StationPool {
 public:
  StationPool(const std::vector<StationInfo>& stations,
              std::vector<std::unique_ptr<WorkerReader>> readers);
  // Starts a thread per reader; how many started (with none, take() checks on the caller).
  size_t start() { return pool_.start(readers_.size()); }
  // The result of station k, once those before it are taken (k in order).
  StationResult take(size_t k) { return pool_.take(k); }

 private:
  std::vector<std::unique_ptr<WorkerReader>> readers_;
  OrderedPool<StationResult> pool_;
};

// Workers for `stations` when `jobs` (0: all cores) allows more than one thread, there is more
// than one station and `session` (begun) shares its snapshot with its workers; null when the
// check runs on the calling thread. Each worker takes its reader while the session holds the
// archive for writing, so every worker reads the state the session reads, committed before the
// check began (the check changes only the flags, which the workers do not read). A reader that
// cannot be had or made ready leaves its share of the work to the others; with none, null.
std::unique_ptr<StationPool> start_pool(store::CheckSession& session,
                                        const std::vector<StationInfo>& stations, unsigned jobs);

}  // namespace convrt::qc
