// Reading what the report shows from the archive database: the stations and their month rows,
// then one station's observations, days, diagnostic entries and quality flags at a time (so a
// long archive never sits in memory whole). Only prepared statements with bound parameters.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "report/summary.h"
#include "store/store.h"

namespace convrt::report {

struct ArchiveIndex {
  // Every station of the station table or of the month table, by index; a station known only
  // from its months has no name, position or unit.
  std::vector<StationInfo> stations;
  // The month rows of each station in month order.
  std::map<int, std::vector<MonthRow>> months;
  // The first and last month of any station; none when the month table is empty.
  std::optional<YearMonth> first, last;
  // Rows left out because the site cannot place them: a station index beyond 32 bits, a year
  // that no month file can name (outside 1951 to 2050, the table's YEAR range) or a month
  // outside 1 to 12. `left_out_first` names the first of them
  // ("month row of station 745, year 0, month 13").
  int left_out = 0;
  std::string left_out_first;
  // Station rows with impossible values (archive::read_station()), shown without them.
  std::vector<std::string> warnings;
};

// Reads the stations and the month table, leaving out (and counting) the rows that cannot be
// placed: keys that are no whole numbers in range (archive::month_key()) and years the site
// has no place for. Stored values that are no readings (archive::stored_value()) are missing. False
// with `error` (the store's reason) when a read fails.
bool read_index(store::ReadSession& session, ArchiveIndex& out, std::string& error);

// Reads one station's rows into an accumulator, statement by statement.
class StationReader {
 public:
  explicit StationReader(store::ReadSession& session) : session_(session) {}

  // Prepares the queries; false with `error` when one cannot be prepared (a database whose
  // tables lack a column the report reads).
  bool prepare(std::string& error);

  // Feeds the observations (in time order) and days (their final values: corrections applied,
  // values not used missing), diagnostic entries, quality flags and corrections of `station`
  // into `acc`. False with `error` when a query fails.
  bool read(int station, StationAccumulator& acc, std::string& error);

  // The observation and daily rows read so far whose time or date holds no date at all
  // ('2020/01/01 00:00', ''), which the site cannot place; `first_unplaced` names the first
  // ("station 101, time ''").
  long unplaced() const { return unplaced_; }
  const std::string& first_unplaced() const { return first_unplaced_; }

 private:
  void note_unplaced(int station, const char* key, const store::ValueRow& r);

  store::ReadSession& session_;
  long unplaced_ = 0;
  std::string first_unplaced_;
  std::unique_ptr<store::StationCursor> cursor_;
};

}  // namespace convrt::report
