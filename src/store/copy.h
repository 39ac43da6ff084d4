// The copy of a whole archive from one location to another: an SQLite file or a PostgreSQL
// database on either side, every table row by row with its values kept exactly, read from one
// snapshot of the source and written in one transaction of the destination.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace convrt::store {

// How the copy carries the values of a column.
enum class CopyKind {
  kInteger,  // a whole number (integer or bigint on the server)
  kReal,     // a double, bit for bit (double precision on the server)
  kText,     // a text, byte for byte
  kBlob,     // bytes (bytea on the server)
  kAny,      // a column SQLite leaves without a type (text on the server): numbers and texts
};

struct CopyColumn {
  std::string name;
  CopyKind kind;
};

// One table of the copy: its columns in the order of the schema (with `rowid` last where the
// number of a row is kept: qc_flag, correction and normal; audit keeps its `id`), and the order
// its rows are read in.
struct CopyTable {
  std::string name;
  std::vector<CopyColumn> columns;
  // The key the rows are read in order of; "" for a table read in SQLite's row order (its
  // implicit rowid) and in the order of all its columns on the server.
  std::string order;
};

// The tables of the archive in the order they are copied: station and month before the values
// of the months, the flags, reviews, corrections and audit after them, the products last.
// schema_version is not among them: the destination has its own.
std::span<const CopyTable> copy_tables();

// The rows copied into one table.
struct CopiedTable {
  std::string table;
  int64_t rows = 0;
};

struct CopyResult {
  bool ok = false;
  // For a failure, the reason naming the location (without any password) and the table.
  std::string error;
  std::vector<CopiedTable> tables;  // in the order of copy_tables(), on success
};

// Called now and then while a table is copied, with its name and the rows copied so far.
using CopyProgress = std::function<void(std::string_view table, int64_t rows)>;

// Copies the archive at `from` to `to`, each an SQLite file path or a PostgreSQL location
// (store::pg::is_location). The source must be an archive of this program's schema version
// ("no archive database at PATH", "PATH has schema version N; ..." for a newer one; an SQLite
// archive of an older version is refused with the advice to upgrade it first); it is
// read in one snapshot (an SQLite read transaction, a PostgreSQL read-only repeatable-read
// transaction) and never written. The destination must be new or empty: a missing SQLite file
// (made under a temporary name beside it and linked into place at the end), an empty file or
// empty database (the schema is made in the copy's transaction), or an archive of this version
// whose tables hold no rows but the element table; anything else is refused naming the
// location and a table that holds rows, the destination untouched. All rows go into the
// destination in one transaction (COPY FROM STDIN on a server, prepared inserts into SQLite):
// a failure anywhere (a row the destination refuses, a lost connection) leaves it as it was.
// The element table is the source's (the destination's own rows are replaced); the numbers of
// flags, corrections, normals and audit entries stay the same, and a server's numbering goes on
// after the highest copied. Doubles are kept bit for bit, texts byte for byte, NULL as NULL; in
// the columns without a type, a text that is the exact form of a number comes back from a
// server as that number. `from` and `to` the same location is refused.
CopyResult copy_archive(const std::string& from, const std::string& to,
                        const CopyProgress& progress = {});

}  // namespace convrt::store
