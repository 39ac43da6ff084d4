// What the SQLite backend does for a check beside reading the archive and writing its flags:
// the reviews kept across re-runs, the open flags removed, the record of the checks run, and
// the numbers by day that the neighbour checks compare. Used by the sessions of
// sqlite_store.cc on their own connection.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "store/check_rows.h"
#include "store/sqlite.h"
#include "store/store.h"

namespace convrt::store {

// The outcome of a failure on `db` with `message`, classified by the connection's last failure
// (the backend's one classification, in sqlite_store.cc).
Outcome sqlite_failure(const db::Database& db, std::string message);

// The bounds of the times of `p` as text: "YYYY-MM" of the first month to "YYYY-MM" of the
// month after the last ("" and "~", which sorts after every digit, for open ends). Compared as
// text, they hold every stored time and date of the period and none other of the stored form.
std::pair<std::string, std::string> time_bounds(const FlagPeriod& p);

// A comparison cursor (store/check_rows.h) on `db`, which must outlive it. Null with the
// outcome set to SQLite's reason when a query cannot be prepared (a table or a column missing).
std::unique_ptr<ComparisonCursor> sqlite_comparison_cursor(
    db::Database& db, std::span<const std::string_view> day_codes,
    std::span<const std::string_view> hour_codes, Outcome& outcome);

// The writes of a check beside its flags, on the connection of a check session that holds the
// write transaction (the connection must outlive it). Each as CheckSession says; a failure gives
// SQLite's reason.
class SqliteCheckWrites {
 public:
  explicit SqliteCheckWrites(db::Database& db) : db_(db) {}

  // A temporary table of the connection holds the reviewer and the last flag stored before the
  // call, and a temporary trigger on every flag inserted hands a review on or reopens it.
  Outcome keep_reviews(const std::string& by);
  Outcome delete_open_flags(const FlagPeriod& period, std::optional<int> station);
  Outcome record_checks(int station, std::span<const CheckRunRow> runs);
  // Lets go of the statements held (before the connection's transaction ends).
  void release();

 private:
  db::Database& db_;
  db::Statement delete_runs_, insert_run_;
};

}  // namespace convrt::store
