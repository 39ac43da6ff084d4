// Several station-months in one transaction, with the outcome of one transaction per month:
// the pages that consecutive months share (the last leaf of each table and the pages above
// it) are written to the log once per group instead of once per month.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "store/sqlite.h"
#include "store/writer.h"

namespace convrt::archive {

// One write of a load.
using store::MonthWrite;

// When an open group is committed.
struct GroupLimits {
  // At most this many writes share a transaction. The first group of a writer holds one write
  // and each next one twice as many, up to this, so that the first months of a load are in
  // the database as soon as they would be with a transaction each.
  size_t writes = 64;
  // A group open for this long is committed with its next write, so that readers see the
  // months of a slow load come in and a killed load loses little work.
  std::chrono::milliseconds age{50};
};

class MonthGroupWriter {
 public:
  // Called once per write when it is committed, in the order of the writes.
  using Committed = std::function<void(const MonthWrite&)>;
  // Called after every successful commit (for the checkpoints of the log).
  using AfterCommit = std::function<void()>;

  // Writes through `writer` onto `db` (the connection the writer was made on). Both must
  // outlive this object.
  MonthGroupWriter(db::Database& db, ArchiveWriter& writer, GroupLimits limits, Committed committed,
                   AfterCommit after_commit);
  // An open group that was not flushed is rolled back: its writes are not committed.
  ~MonthGroupWriter();
  MonthGroupWriter(const MonthGroupWriter&) = delete;
  MonthGroupWriter& operator=(const MonthGroupWriter&) = delete;

  // Adds `write` to the open group (BEGIN IMMEDIATE first when none is open) and commits the
  // group when it is full or old (see GroupLimits). False when a write could not be made: `failure`
  // says why and `failed_tag` names the write. Every write added before it is then committed (the
  // group is rolled back and its writes made again one transaction each), the failed one is not,
  // and nothing is open; a failure to begin (busy past the wait) has nothing before it.
  bool add(MonthWrite write, WriteFailure& failure, size_t& failed_tag);

  // Commits the open group, if any; false as for add(), when the commit fails and one of the
  // group's writes then fails on its own too.
  bool flush(WriteFailure& failure, size_t& failed_tag);

 private:
  bool put(const MonthWrite& w, WriteFailure& failure);
  // After the group's transaction failed and was rolled back: the pending writes, then `extra`
  // when given, one transaction each until one fails.
  bool replay(const MonthWrite* extra, WriteFailure& failure, size_t& failed_tag);
  void committed_all();

  db::Database& db_;
  ArchiveWriter& writer_;
  GroupLimits limits_;
  Committed committed_;
  AfterCommit after_commit_;
  std::optional<db::Transaction> open_;
  std::chrono::steady_clock::time_point opened_at_{};
  std::vector<MonthWrite> pending_;  // written into the open transaction, in order
  size_t group_size_ = 1;            // writes of the open group before it is full
};

}  // namespace convrt::archive
