// The SQLite backend of the store (one row of store::backends()).
#pragma once

#include <memory>
#include <string>

#include "store/store.h"

namespace convrt::store {

// The store in the SQLite database file at `path` (made by a write session with create).
// Never fails: the sessions open the file.
std::unique_ptr<Store> open_sqlite_store(const std::string& path, Outcome& outcome);

}  // namespace convrt::store
