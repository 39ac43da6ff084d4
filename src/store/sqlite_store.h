// The SQLite backend of the store (one row of store::backends()).
#pragma once

#include <memory>
#include <string>

#include "store/store.h"

namespace convrt::store {

// The store in the SQLite database file at `path` (made by a write session with create).
// Never fails: the sessions open the file.
std::unique_ptr<Store> open_sqlite_store(const std::string& path, Outcome& outcome);

// The class of SQLite's extended result `code`, with the system's `system_errno` of a failed
// file operation (0: none), for the backend's other sessions.
Outcome::Kind sqlite_failure_kind(int code, int system_errno);

// The class of a refusal of the archive at `path` when it is opened (no file, not an archive,
// a newer schema, a failure to read), told from the file.
Outcome::Kind sqlite_open_failure_kind(const std::string& path);

}  // namespace convrt::store
