// What every command that reads the archive (info, check, export, report) shares: one snapshot
// of a database checked by SQLite before it is read, and one reading of its key columns, its
// station rows and its stored values, so that a hand-edited or damaged row is told the same way
// by every command.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "store/rows.h"
#include "store/sqlite.h"

namespace convrt::archive {

using store::YearMonth;

// ---- one checked snapshot -------------------------------------------------------------------

// Runs PRAGMA quick_check on `db` (the archive at `path`). False with `error` set ("PATH is
// damaged: first problem SQLite found (and N more)") when SQLite finds the file inconsistent,
// or with SQLite's reason when the check itself fails (a damaged header, a query stopped by the
// time limit).
bool quick_check(db::Database& db, const std::string& path, std::string& error);

// Opens the archive at `path` for reading in one snapshot for the whole run: the connection
// holds a read transaction from here until it is closed, so every later query sees the state
// committed before this call, whatever a load commits meanwhile; then quick_check(). False
// with `error` set when open_archive() refuses the file, the transaction cannot begin or the
// check fails.
bool open_snapshot(const std::string& path, db::Database& db, std::string& error);

// A test seam: commands call pause_point("info"), ("export"), ("check"), ("report") once their
// snapshot is held and part of it read, and the hook set here runs there (on the command's
// thread), so that a test can commit a change from another connection in the middle of a run.
// No hook is set in the programs; an empty function clears it.
void set_pause_hook(std::function<void(std::string_view point)> hook);
void pause_point(std::string_view point);

// ---- key columns ----------------------------------------------------------------------------

// The station-months a reader places: station numbers that are an int, years that ISO 8601
// writes with four digits, months 1 to 12, each stored as an integer (a real 101.5, a text
// '101' or '101x' and a blob are no key, although SQLite would read them as 101).
inline constexpr int64_t kLargestStation = std::numeric_limits<int>::max();
inline constexpr int64_t kFirstYear = 1;
inline constexpr int64_t kLastYear = 9999;

// The station in column `col` of the row of `r`; nullopt when it is no whole number from 0 to
// kLargestStation. Call it before any other column_* call on `col`.
std::optional<int> station_key(const db::Statement& r, int col);

// The station, year and month in columns `col`, `col + 1` and `col + 2`; nullopt when any of
// them is no key (see above). Call it before any other column_* call on those columns.
struct MonthKey {
  int station = 0;
  YearMonth ym;
};
std::optional<MonthKey> month_key(const db::Statement& r, int col);

// The stored value of column `col` as SQL writes it, for naming a row: 101, 101.5, '101x'
// (quotes doubled, bytes that are not printable ASCII escaped), x'313031', NULL.
std::string sql_literal(const db::Statement& r, int col);

// Rows of a table that a reader leaves out, counted, the first named.
class LeftOutRows {
 public:
  // Counts a row; `row` names it ("station 101.5, year 2019, month 6").
  void note(const std::string& row);
  int64_t count() const { return count_; }
  // "N row(s) of table month that name no station-month (station 0 to 2147483647, year 1 to
  // 9999, month 1 to 12) left out (the first: ROW)"; for a count above 0.
  std::string month_text() const;
  // "N row(s) of table station that name no station (0 to 2147483647) left out (the first:
  // ROW)"; for a count above 0.
  std::string station_text() const;

 private:
  int64_t count_ = 0;
  std::string first_;
};

// "station 101.5, year 2019, month 6" for the key columns `col` to `col + 2` of `r` (call it
// after month_key()).
std::string month_key_text(const db::Statement& r, int col);

// ---- station rows ---------------------------------------------------------------------------

// The columns read_station() reads, in its order, for "SELECT " + kStationColumns + " FROM
// station".
inline constexpr const char* kStationColumns =
    "station, name, latitude, longitude, elevation_m, wind_speed_unit";

// The coordinates a station can have are those the stations file takes (degrees north and
// east, kLowestElevationM to kHighestElevationM).

struct StationFacts {
  int station = 0;
  std::string name;  // UTF-8 (other bytes escaped); empty for NULL
  std::optional<double> latitude;
  std::optional<double> longitude;
  std::optional<double> elevation_m;
  std::string wind_speed_unit;  // "m/s", "kn" or "" when unknown
  // Empty, or why the row's coordinates (or unit) were not taken: "station 101: latitude 1000
  // is not a number from -90 to 90, longitude 'east' is not a number from -180 to 180". A
  // station with any impossible coordinate has none (latitude, longitude and elevation all
  // nullopt); an impossible unit is unknown.
  std::string problem;
};

// The station row of `r` (columns as kStationColumns). Nullopt when its station is no key (see
// station_key()): the row names no station a month can have, and is noted in `left_out`.
std::optional<StationFacts> read_station(const db::Statement& r, LeftOutRows& left_out);

// ---- stored values --------------------------------------------------------------------------

// A stored value beyond any reading of the day table, whose widest field holds nine digits:
// such a number (and an infinity) is no reading, as a text or a blob in a value column is none.
inline constexpr double kLargestValue = 1e9;

struct StoredValue {
  std::optional<double> number;  // the reading; nullopt for NULL and for no number
  bool no_number = false;        // the column holds something that is not a reading
};

// The value column `col` of `r`: NULL is missing; an integer or a real that is finite and
// below kLargestValue in size is the number; anything else (text, a blob, an infinity, a number
// of kLargestValue or more) is no number. Call it before any other column_* call on `col`.
StoredValue stored_value(const db::Statement& r, int col);

}  // namespace convrt::archive
