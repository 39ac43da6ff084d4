// What the files of the SQLite backend share: a read session over a connection of its own, and
// the classes of SQLite's failures.
#pragma once

#include <memory>
#include <string>

#include "store/sqlite.h"
#include "store/store.h"

namespace convrt::store {

// A read session that reads through `db` (opened on an archive, any transaction of it kept).
std::unique_ptr<ReadSession> sqlite_read_session(db::Database db);

// The class of SQLite's extended result `code`, with the system's `system_errno` of a failed
// file operation (0: none).
Outcome::Kind sqlite_failure_kind(int code, int system_errno);

// The class of a failure to open the archive at `path`, told from the file.
Outcome::Kind sqlite_open_failure_kind(const std::string& path);

}  // namespace convrt::store
