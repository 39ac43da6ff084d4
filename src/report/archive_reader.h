// Reading what the report shows from the archive database: the stations and their month rows,
// then one station's observations, days, diagnostic entries and quality flags at a time (so a
// long archive never sits in memory whole). Only prepared statements with bound parameters.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "archive/sqlite.h"
#include "report/summary.h"

namespace convrt::report {

struct ArchiveIndex {
  // Every station of the station table or of the month table, by index; a station known only
  // from its months has no name, position or unit.
  std::vector<StationInfo> stations;
  // The month rows of each station in month order.
  std::map<int, std::vector<MonthRow>> months;
  // The first and last month of any station; none when the month table is empty.
  std::optional<YearMonth> first, last;
};

// Reads the stations and the month table. False with `error` (SQLite's reason) when a query
// fails.
bool read_index(db::Database& db, ArchiveIndex& out, std::string& error);

// Reads one station's rows into an accumulator, statement by statement.
class StationReader {
 public:
  explicit StationReader(db::Database& db) : db_(db) {}

  // Prepares the queries; false with `error` when one cannot be prepared (a database whose
  // tables lack a column the report reads).
  bool prepare(std::string& error);

  // Feeds the observations (in time order), days, diagnostic entries and quality flags of
  // `station` into `acc`. False with `error` when a query fails.
  bool read(int station, StationAccumulator& acc, std::string& error);

 private:
  db::Database& db_;
  db::Statement observations_, days_, diagnostics_, flags_;
};

}  // namespace convrt::report
