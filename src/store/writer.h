// The one writer of a load: every station-month goes into the database whole, in one
// transaction (its own, or one it shares with other whole months: put_month), through
// statements prepared once and reused, so the database only ever holds whole months.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "store/rows.h"
#include "store/sqlite.h"

namespace convrt::archive {

using store::ConvertedMonth;
using store::DayValues;
using store::Diagnostic;
using store::MonthOutcome;
using store::outcome_name;
using store::StationRow;

using store::FileFacts;

// Why a write failed: the database was busy past the wait, or SQLite's own reason.
struct WriteFailure {
  bool busy = false;
  int code = 0;          // SQLite's extended result code
  int system_errno = 0;  // the system's error number of a failed file operation, 0 when none
  std::string reason;    // SQLite's message, with the system's reason where there is one
};

// The failure of SQLite's extended result `code` with the system's `system_errno` (0: none)
// and SQLite's message `reason`: busy for a lock held past the wait, else the reason with the
// system's reason appended.
WriteFailure write_failure(int code, int system_errno, const std::string& reason);
// The failure of a transaction whose BEGIN or COMMIT failed.
WriteFailure transaction_failure(const db::Transaction& t);

using store::StationChange;

class ArchiveWriter {
 public:
  // Prepares the statements on `db` (an open archive database, writable). `loaded_at` is the
  // load's time stamp for month.loaded_at ("2024-05-01T12:00:00Z").
  ArchiveWriter(db::Database& db, std::string loaded_at);

  // False with the reason when a statement could not be prepared; nothing else may be called
  // then.
  bool ready(std::string& error) const;

  // Inserts or updates the stations (name, position, elevation, unit) and records `changes` in
  // station_change (changed_at: the load's time stamp), in one transaction.
  bool write_stations(const std::vector<StationRow>& rows,
                      const std::vector<StationChange>& changes, WriteFailure& failure);

  // Replaces station-month `key` by `month` in one transaction: the station row is made if
  // missing (index only), the month's earlier observation, daily, soil, diagnostic and qc_flag
  // rows are deleted, the month row is written and the new rows inserted in key order. On
  // failure the transaction is rolled back and the database holds the month as it was.
  bool write_month(const store::MonthKey& key, const FileFacts& file, const ConvertedMonth& month,
                   WriteFailure& failure);

  // Records that the month's file, unchanged in its bytes, now has this path, size and time.
  bool touch_month(const store::MonthKey& key, const FileFacts& file, WriteFailure& failure);

  // write_month and touch_month without a transaction of their own, for a caller that holds
  // one (db::Transaction on the same connection) and puts several months into it. After a
  // failure the caller must roll its transaction back: the month may be partly written.
  bool put_month(const store::MonthKey& key, const FileFacts& file, const ConvertedMonth& month,
                 WriteFailure& failure);
  bool put_touch(const store::MonthKey& key, const FileFacts& file, WriteFailure& failure);

  // Deletes station-month `key` with all its rows in one transaction.
  bool delete_month(const store::MonthKey& key, WriteFailure& failure);

  // The corrections of `key` that the month's last write made stale (their original value is
  // no longer the file's), one message each ("station 103 1996-10-13 tntn: corrected 17.3 ->
  // 7.3, the new file holds 7.7: review it"), and those it made apply again because the file
  // brings back the value they were made on; taken once, for the load to show when the month
  // is committed.
  std::vector<std::string> take_notes(const store::MonthKey& key);

  // Rows inserted so far by write_month and put_month (observation, daily, soil and diagnostic
  // rows), including those of a transaction the caller has not committed yet.
  int64_t rows_written() const { return rows_; }

 private:
  // Fill `failure` and return false: from the codes given, from the connection's last failure,
  // or from a transaction whose BEGIN or COMMIT failed.
  bool fail(WriteFailure& failure, int code, int system_errno, const std::string& reason);
  bool fail(WriteFailure& failure);
  bool fail(WriteFailure& failure, const db::Transaction& t);
  bool delete_rows(const store::MonthKey& key);

  db::Database& db_;
  std::string loaded_at_;
  std::string prepare_error_;
  db::Statement station_, station_upsert_, station_change_, month_, touch_, delete_month_;
  db::Statement delete_observations_, delete_daily_, delete_soil_, delete_diagnostics_,
      delete_flags_;
  // The inserts of one day: its eight observations, its daily values, its soil rows.
  db::Statement observation_, daily_, soil_, diagnostic_;
  // A replaced month: its audit row, and its corrections checked against the new values.
  bool steward_month(const store::MonthKey& key, const FileFacts& file,
                     const std::string& old_sha256);
  db::Statement old_sha_, audit_, stale_select_, stale_update_, fresh_select_, fresh_update_;
  std::map<store::MonthKey, std::vector<std::string>> notes_;
  int64_t rows_ = 0;
};

}  // namespace convrt::archive
