// The worker threads of a check: see check_workers.h.
#include "qc/check_workers.h"

#include <algorithm>
#include <thread>
#include <utility>

namespace convrt::qc {

StationPool::StationPool(const std::vector<StationInfo>& stations,
                         std::vector<std::unique_ptr<WorkerReader>> readers)
    : readers_(std::move(readers)),
      pool_(stations.size(), 2 * readers_.size(), [this, &stations](size_t worker, size_t k) {
        return readers_[worker]->stations.check(stations[k]);
      }) {}

std::unique_ptr<StationPool> start_pool(store::CheckSession& session,
                                        const std::vector<StationInfo>& stations, unsigned jobs) {
  const unsigned wanted = jobs > 0 ? jobs : std::max(1u, std::thread::hardware_concurrency());
  const size_t threads = std::min<size_t>(wanted, stations.size());
  if (threads < 2 || !session.shares_snapshot()) return nullptr;
  std::vector<std::unique_ptr<WorkerReader>> readers;
  for (size_t i = 0; i < threads; ++i) {
    auto r = std::make_unique<WorkerReader>();
    r->session = session.worker();
    if (!r->session || !r->stations.prepare(*r->session).ok()) break;  // those had share the work
    readers.push_back(std::move(r));
  }
  if (readers.empty()) return nullptr;
  auto pool = std::make_unique<StationPool>(stations, std::move(readers));
  if (pool->start() == 0) return nullptr;
  return pool;
}

}  // namespace convrt::qc
