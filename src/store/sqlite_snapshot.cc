// The SQLite backend's shared snapshot: the workers' connections each in a read transaction of
// their own, kept only when nothing was committed since the run's snapshot was taken.
#include "store/sqlite_snapshot.h"

#include <optional>
#include <utility>

#include "store/schema.h"
#include "store/sqlite.h"
#include "store/sqlite_reading.h"

namespace convrt::store {

namespace {

// The state a connection reads: PRAGMA data_version of a connection outside any transaction
// changes whenever another connection has committed since its last reading.
std::optional<int64_t> data_version(db::Database& probe, std::string& error) {
  return probe.query_int("PRAGMA data_version", error);
}

class SqliteSharedSnapshot final : public SharedSnapshot {
 public:
  SqliteSharedSnapshot(std::string path, db::Database probe, std::optional<int64_t> version,
                       std::unique_ptr<ReadSession> session)
      : path_(std::move(path)),
        probe_(std::move(probe)),
        version_(version),
        session_(std::move(session)) {}

  ReadSession& session() override { return *session_; }

  Outcome workers(std::size_t count, std::vector<std::unique_ptr<ReadSession>>& out,
                  bool& shared) override {
    out.clear();
    shared = false;
    if (!version_ || count == 0) return {};
    std::vector<std::unique_ptr<ReadSession>> readers;
    for (std::size_t w = 0; w < count; ++w) {
      db::Database reader;
      std::string error;
      if (!archive::open_archive(path_, archive::Access::kRead, reader, error)) {
        return failure(sqlite_open_failure_kind(path_), error);
      }
      // BEGIN takes no snapshot by itself: the first read does.
      if (!reader.exec("BEGIN", error) ||
          !reader.query_int("SELECT count(*) FROM sqlite_master", error)) {
        return failure(sqlite_failure_kind(reader.last_code(), reader.last_system_errno()),
                       "cannot read " + path_ + ": " + error);
      }
      readers.push_back(sqlite_read_session(std::move(reader)));
    }
    std::string error;
    const std::optional<int64_t> now = data_version(probe_, error);
    if (!now) {
      return failure(sqlite_failure_kind(probe_.last_code(), probe_.last_system_errno()),
                     "cannot read " + path_ + ": " + error);
    }
    // Anything committed in between: the workers' snapshots are not the session's.
    if (*now != *version_) return {};
    out = std::move(readers);
    shared = true;
    return {};
  }

 private:
  std::string path_;
  db::Database probe_;
  std::optional<int64_t> version_;  // the probe's reading before the snapshot; none: no workers
  std::unique_ptr<ReadSession> session_;
};

}  // namespace

std::unique_ptr<SharedSnapshot> open_sqlite_snapshot(Store& store, const std::string& path,
                                                     bool with_workers, Outcome& outcome) {
  db::Database probe;
  std::optional<int64_t> version;
  if (with_workers) {
    std::string error;
    if (!archive::open_archive(path, archive::Access::kRead, probe, error)) {
      outcome = failure(sqlite_open_failure_kind(path), error);
      return nullptr;
    }
    version = data_version(probe, error);
    if (!version) {
      outcome = failure(sqlite_failure_kind(probe.last_code(), probe.last_system_errno()), error);
      return nullptr;
    }
  }
  // One snapshot for the whole run, taken after the probe's reading.
  std::unique_ptr<ReadSession> session = store.read(outcome);
  if (!session) return nullptr;
  outcome = {};
  return std::make_unique<SqliteSharedSnapshot>(path, std::move(probe), version,
                                                std::move(session));
}

}  // namespace convrt::store
