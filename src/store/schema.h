// The archive database: its schema (tables users query by name), its version, and opening it
// for reading or writing with the checks that keep a foreign or newer file untouched.
#pragma once

#include <string>
#include <string_view>

#include "store/sqlite.h"
#include "store/store.h"

namespace convrt::archive {

// PRAGMA user_version of the schema this program writes and reads.
inline constexpr int kSchemaVersion = 2;

// How long a connection waits for another one's lock before it gives up as busy.
using store::kBusyTimeoutMs;

// The page size of a new archive database, in bytes. Bulk loads write far fewer pages (and
// far fewer log frames) with large pages; a database made with another page size keeps it.
inline constexpr int kPageSize = 32768;

// The statements that create the schema of version kSchemaVersion in an empty database (the
// observation and daily tables take their columns from the catalogue of elements) and fill
// the `element` table with the catalogue.
//
//   station(station, name, latitude, longitude, elevation_m, wind_speed_unit)
//   month(station, year, month, path, path_bytes, size, mtime, sha256, outcome, message,
//         days_written, listing_entries, loaded_at)   -- one row per station-month loaded
//   observation(station, time, vv, n, dd, ff, tt, tw, td, u, e, qfe, qff, ww, w1, w2, cl, cm, ch)
//   daily(station, date, txtx, tntn, tgtg, sun, rain, evap, dd_day, ff_day)
//   soil(station, time, depth_cm, ts)
//   diagnostic(station, year, month, record, first_col, last_col, field)
//   qc_flag(station, time, element, "check", severity, value, detail, status, reviewed_by,
//           reviewed_at, note)   -- status open, accepted (the value is right) or rejected
//   correction(station, time, element, depth_cm, value, reason, corrected_by, corrected_at,
//              original, stale)  -- the value replacing one original value (NULL: missing);
//                                  depth_cm 0 but for a soil value; stale 1 when a later load
//                                  changed the original it was made on
//   audit(id, at, by, action, station, time, element, old, new, reason)   -- append-only
//   observation_final, daily_final, soil_final   -- views: the columns of their tables with
//       the correction where one stands, NULL where a rejected flag or an open one of severity
//       `wrong` stands on the value without one, else the loaded value
//   observation_qc, daily_qc, soil_qc   -- views: the keys and a column <element>_qc per
//       element: corrected, wrong (not used), suspect (open), accepted, or '' (no flag)
//   qc_run("check", station, status, reason, run_at)   -- status 'run' or 'not run'
//   element(code, name, scope, type, unit, decimals, code_table, meaning, cf_standard_name)
//   station_change(station, field, "old", "new", changed_at)  -- accepted by a load
//   climate_index(station, "index", year, month, value)  -- month NULL for an annual value
//   normal(station, period, element, statistic, month, value, years)  -- month NULL: the year
//
// The key columns hold one type each, checked by the schema: station a whole number 0..999,
// year 1..9999, month 1..12, depth_cm 0..1000, time and date texts.
// `path` is the absolute input path as text (bytes that are not printable ASCII escaped as \xNN),
// `path_bytes` the exact bytes; `mtime` is the modification time in nanoseconds since
// 1970-01-01 UTC; `time` is ISO 8601 UTC ("2000-01-31T21:00:00Z"), `date` "2000-01-31".
std::string schema_sql();

// Adds the tables of the climate products (climate_index, normal) to a database made before
// they existed; a database that has them is left as it is. False with `error` when the
// statements fail. open_archive calls it for write access.
bool ensure_products(db::Database& db, std::string& error);

// Gives an archive database of the current schema version made before the stewardship
// tables (correction, audit, the final views, the review columns of qc_flag) what it lacks, in
// one transaction; does nothing when all is there. False with SQLite's message in `error`.
bool ensure_stewardship(db::Database& db, std::string& error);

// The rows of `table` ("observation", "daily" or "soil") for a reader that wants the final
// values and their states in one pass: "SELECT o.time (o.date), [o.depth_cm,] then a
// column per element, the final value as the final view gives it (the loaded value with
// `original`), then with `states` a column <element>_qc per element as the *_qc views give it,
// FROM table o ...", to which the caller adds WHERE and ORDER BY on the columns of `o`.
std::string steward_rows_sql(std::string_view table, bool original, bool states);

// Adds the qc_run table to a database made before it existed; nothing when it is there. False
// with SQLite's message in `error` when it cannot be made (a read-only database).
bool ensure_qc_run(db::Database& db, std::string& error);

enum class Access {
  kRead,    // an existing archive database, read only
  kWrite,   // an existing archive database, read and write
  kCreate,  // read and write; a missing file (or an empty one) gets a new schema
};

// Opens the archive database at `path`. False with `error` set, and the file left as it was,
// when: it does not exist (kRead, kWrite: "no archive database at PATH"); it cannot be opened;
// it is not an SQLite database or holds tables of something else ("PATH is not an archive
// database"); its schema is newer than this program's ("PATH has schema version N; this program
// knows up to M"); opened for writing, its key columns hold values of other types ("PATH holds
// key values that are not of their type in table T, row (...)": all tables checked when a
// database of version 1 is upgraded to this version, in one transaction, the station and month
// tables on every other opening for writing). Under kCreate a missing or empty file gets the
// schema in one transaction, with pages of kPageSize bytes.
// The connection uses write-ahead logging (readers go on while a load writes) and waits up to
// kBusyTimeoutMs for locks. Opened for writing, a database without the stewardship tables gets
// them (ensure_stewardship); opened for reading, it shows them empty through temporary objects
// of the connection (the final views then give the loaded values).
bool open_archive(const std::string& path, Access access, db::Database& out, std::string& error);

// Makes a new archive database at `path` when nothing is there yet, so that it appears whole:
// the schema is made in a file beside it under a temporary name ("PATH.new-PID"), which is then
// linked to `path` (a link, unlike a rename, never replaces a database that another process
// made meanwhile). A crash on the way leaves no database at `path`. When the temporary file
// cannot be made or linked (a folder that cannot be written, a file system without links),
// nothing is left behind and open_archive then makes the schema in place, reporting any
// failure under the real name. An existing `path` is not touched.
void create_archive(const std::string& path);

// Gives an existing database's station table the columns opened and closed (YYYY-MM, the
// first and last month of the station's record) when it lacks them; nothing when it has them.
// False with `error` when the table cannot be read or altered. Called by open_archive for
// writing.
bool ensure_station_period(db::Database& db, std::string& error);

}  // namespace convrt::archive
