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

#include "store/pause.h"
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

// ---- key columns ----------------------------------------------------------------------------

using store::kFirstYear;
using store::kLargestStation;
using store::kLastYear;

// The station in column `col` of the row of `r`; nullopt when it is no whole number from 0 to
// kLargestStation. Call it before any other column_* call on `col`.
std::optional<int> station_key(const db::Statement& r, int col);

// The station, year and month in columns `col`, `col + 1` and `col + 2`; nullopt when any of
// them is no key (see above). Call it before any other column_* call on those columns.
using store::MonthKey;
std::optional<MonthKey> month_key(const db::Statement& r, int col);

// The stored value of column `col` as SQL writes it, for naming a row: 101, 101.5, '101x'
// (quotes doubled, bytes that are not printable ASCII escaped), x'313031', NULL.
std::string sql_literal(const db::Statement& r, int col);

using store::LeftOutRows;

// "station 101.5, year 2019, month 6" for the key columns `col` to `col + 2` of `r` (call it
// after month_key()).
std::string month_key_text(const db::Statement& r, int col);

// ---- station rows ---------------------------------------------------------------------------

// The columns read_station() reads, in its order, for "SELECT " + kStationColumns + " FROM
// station".
inline constexpr const char* kStationColumns =
    "station, name, latitude, longitude, elevation_m, wind_speed_unit";

using store::StationFacts;

// The station row of `r` (columns as kStationColumns). Nullopt when its station is no key (see
// station_key()): the row names no station a month can have, and is noted in `left_out`.
std::optional<StationFacts> read_station(const db::Statement& r, LeftOutRows& left_out);

// ---- stored values --------------------------------------------------------------------------

using store::kLargestValue;
using store::StoredValue;

// The value column `col` of `r`: NULL is missing; an integer or a real that is finite and
// below kLargestValue in size is the number; anything else (text, a blob, an infinity, a number
// of kLargestValue or more) is no number. Call it before any other column_* call on `col`.
StoredValue stored_value(const db::Statement& r, int col);

}  // namespace convrt::archive
