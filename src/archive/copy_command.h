// The `copy` command of convrt-archive: a whole archive from one location to another (SQLite
// file or PostgreSQL database on either side).
#pragma once

#include <iosfwd>
#include <string>

namespace convrt::archive {

struct CopyOptions {
  std::string from;  // the archive copied: an SQLite file or a PostgreSQL location
  std::string to;    // a new or empty archive: an SQLite file or a PostgreSQL location
};

// Copies the archive at `o.from` into the new or empty archive at `o.to` (store::copy_archive).
// On success writes one line per table, "TABLE: N rows", to `out` and returns kExitOk; a
// progress line on `err` while it copies when `err_is_terminal`. On failure (a source that is
// not an archive of this version, a destination that is not empty, an unreachable server, a row
// the destination refuses) writes "convrt-archive: copy: REASON" to `err`, the locations named
// without passwords, the destination as it was, and returns kExitFailure.
int run_copy(const CopyOptions& o, std::ostream& out, std::ostream& err, bool err_is_terminal);

}  // namespace convrt::archive
