// The archive's schema on a PostgreSQL server: the same tables, columns and views as the SQLite
// archive, with PostgreSQL's types, its version in a table, and the checked opening that creates
// it in an empty database and leaves a newer one untouched.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "store/pg/connection.h"

namespace convrt::store::pg {

// The version of the schema this program writes and reads: the number of the SQLite schema it
// mirrors (the tests hold the two together), kept in the one row of table schema_version.
inline constexpr int kSchemaVersion = 2;

// The statements that create the schema of kSchemaVersion in an empty database: every table,
// index, trigger and view of the SQLite archive, under the same names, with the same columns in
// the same order. The choices for PostgreSQL:
//   - times and dates stay ISO 8601 texts ("2000-01-31T21:00:00Z", "2000-01-31"), as SQLite
//     holds them: the exports read the same text from both, and key comparisons are the same
//     text comparisons;
//   - REAL is double precision, INTEGER integer (bigint for size, mtime and the row numbers),
//     BLOB bytea; the key ranges are CHECK constraints as in SQLite (the types need no check);
//   - columns SQLite leaves without a type (audit.old and .new, station_change.old and .new,
//     normal.value) are text: they hold numbers and texts both;
//   - SQLite's implicit rowid, which the tools use as the number of a flag, a correction and a
//     normal, is an explicit column `rowid` (bigint, numbered by the server) at the end of
//     qc_flag, correction and normal; audit.id is numbered by the server too;
//   - audit."by" needs its quotes: BY is a reserved word in PostgreSQL;
//   - the audit is append-only by a trigger function refusing UPDATE and DELETE (each row) and
//     TRUNCATE (SQLSTATE 23001, restrict_violation); SQLite's trigger against INSERT OR REPLACE
//     is the primary key here.
// The statements do not fill the element table nor the version (prepare_schema does).
std::string schema_sql();

// The rows of `table` ("observation", "daily" or "soil") for a reader that wants the final
// values and their states in one pass, as archive::steward_rows_sql gives them from SQLite:
// "SELECT o.time (o.date), [o.depth_cm,] a column per element (the final value, or the loaded
// one with `original`), then with `states` a column <element>_qc per element FROM table o ...",
// to which the caller adds WHERE (with $1, $2, ... parameters) and ORDER BY on the columns of
// `o`.
std::string steward_rows_sql(std::string_view table, bool original, bool states);

// How prepare_schema treats a database without the schema.
enum class Prepare {
  kExisting,  // the archive must be there
  kCreate,    // an empty database (no table, no view in its current schema) gets the schema
};

// Checks the archive at `connection` and, under kCreate, creates it in an empty database: the
// schema, the element table from the catalogue and the version row, in one transaction holding
// a lock (pg_advisory_xact_lock, class kLoadLockClass, key 0) so that two loads starting on an
// empty database make it once. nullopt when the archive is there at kSchemaVersion. Errors, the
// database left as it was: "LOCATION has schema version N; this program knows up to M" (newer,
// or older: no older PostgreSQL schema exists); "no archive at LOCATION (the database is
// empty)" under kExisting; "LOCATION is not an archive database (it holds other tables)" for a
// database with tables but no schema_version; the server's failures (no right to create
// tables: kOther with its message).
std::optional<Error> prepare_schema(Connection& connection, Prepare how);

}  // namespace convrt::store::pg
