// The PostgreSQL backend of the store: an archive in a database on a server, read and written
// through libpq.
#pragma once

#include <memory>
#include <string>

#include "store/store.h"

namespace convrt::store {

// The store at `location` (a `postgresql://` URI or a `postgresql:` keyword string; see
// pg::is_location). Opening connects to nothing yet: each session opens its own connection.
// Never null: a location libpq cannot read fails when a session connects.
std::unique_ptr<Store> open_pg_store(const std::string& location, Outcome& outcome);

}  // namespace convrt::store
