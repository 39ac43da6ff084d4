// What the PostgreSQL backend does for a check beside reading the archive: the flags written by
// COPY with the reviews of the flags found again kept or reopened, the open flags removed, the
// record of the checks run, and the numbers by day that the neighbour checks compare. Used by
// the sessions of pg_store.cc on their own connection.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "store/check_rows.h"
#include "store/pg/connection.h"
#include "store/store.h"

namespace convrt::store::pg {

// A comparison cursor (store/check_rows.h) on `c`, which must outlive it. Null with the outcome
// set to the server's reason (outcome_of, as every failure here) when a query
// cannot be made (a table or a column missing, the column named as the code given: "NOSUCH"). The
// means of the hourly elements are summed in time order, as SQLite sums them, so that both give the
// same doubles.
std::unique_ptr<ComparisonCursor> comparison_cursor(Connection& c,
                                                    std::span<const std::string_view> day_codes,
                                                    std::span<const std::string_view> hour_codes,
                                                    Outcome& outcome);

// The writes of a check on the connection of a check session that holds its transaction (the
// connection must outlive it): each as CheckSession says; a failure gives the server's reason.
// Flags are gathered and sent by COPY a batch at a time (flush() sends what is gathered; every
// other write and read of flags flushes first).
//
// Keeping reviews needs no trigger on the archive's table (a clerk may not make one): the
// reviewed flags stored when keep_reviews() is called are read once, and each flag added is met
// with them here, as SQLite's trigger meets it: one of the same station, time, element and
// check of the same value hands its review on, else the first of them is reopened (an audit
// row by the reviewer given, with both values); either way the one met is deleted in the same
// batch.
class CheckWrites {
 public:
  explicit CheckWrites(Connection& c) : c_(c) {}

  Outcome keep_reviews(const std::string& by);
  // Deletes the flags of `period` (of `station` only, when given), reviewed ones too.
  Outcome delete_flags(const FlagPeriod& period, std::optional<int> station);
  Outcome delete_open_flags(const FlagPeriod& period, std::optional<int> station);
  Outcome record_checks(int station, std::span<const CheckRunRow> runs);
  Outcome add_flag(const FlagRow& flag);
  Outcome flush();

 private:
  struct Reviewed {
    int64_t rowid = 0;
    std::optional<double> value;
    std::string status, reviewed_by, reviewed_at, note;
    bool has_by = false, has_at = false, has_note = false;
  };
  using Key = std::tuple<int, std::string, std::string, std::string>;

  Outcome run(const std::string& sql, const std::vector<Param>& params);
  // Forgets the reviewed flags of `period` (of `station` only) that a delete removed.
  void forget_reviewed(const FlagPeriod& period, std::optional<int> station);

  Connection& c_;
  bool keeping_ = false;
  std::string by_;
  std::map<Key, std::vector<Reviewed>> reviewed_;
  // The batch gathered: COPY rows of the flags, the reviewed flags they met, the reopenings.
  CopyRow row_;
  std::string pending_;
  int pending_rows_ = 0;
  std::vector<int64_t> met_;
  std::vector<std::vector<Param>> reopened_;
};

}  // namespace convrt::store::pg
