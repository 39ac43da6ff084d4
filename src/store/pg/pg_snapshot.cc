// The PostgreSQL backend's shared snapshot: the run's session exports its snapshot and every
// worker's connection begins its transaction on it (SET TRANSACTION SNAPSHOT), so the workers
// read the session's state even when a load commits between the two.
#include "store/pg/pg_snapshot.h"

#include <utility>

namespace convrt::store {

namespace {

class PgSharedSnapshot final : public SharedSnapshot {
 public:
  PgSharedSnapshot(std::string location, std::string snapshot_id,
                   std::unique_ptr<ReadSession> session)
      : location_(std::move(location)),
        snapshot_id_(std::move(snapshot_id)),
        session_(std::move(session)) {}

  ReadSession& session() override { return *session_; }

  Outcome workers(std::size_t count, std::vector<std::unique_ptr<ReadSession>>& out,
                  bool& shared) override {
    out.clear();
    shared = false;
    // Asked for no workers: nothing was exported, every read goes through the session.
    if (snapshot_id_.empty() || count == 0) return {};
    std::vector<std::unique_ptr<ReadSession>> readers;
    for (std::size_t w = 0; w < count; ++w) {
      Outcome o;
      std::unique_ptr<ReadSession> reader = pg_joined_reader(location_, snapshot_id_, o);
      if (!reader) return o;
      readers.push_back(std::move(reader));
    }
    out = std::move(readers);
    shared = true;
    return {};
  }

 private:
  std::string location_;
  std::string snapshot_id_;  // empty without workers
  std::unique_ptr<ReadSession> session_;
};

}  // namespace

std::unique_ptr<SharedSnapshot> open_pg_snapshot(const std::string& location, bool with_workers,
                                                 Outcome& outcome) {
  std::string snapshot_id;
  std::unique_ptr<ReadSession> session =
      pg_snapshot_reader(location, with_workers ? &snapshot_id : nullptr, outcome);
  if (!session) return nullptr;
  outcome = {};
  return std::make_unique<PgSharedSnapshot>(location, std::move(snapshot_id), std::move(session));
}

}  // namespace convrt::store
