// The PostgreSQL implementation of the climate products' session (store/products_session.h).
#pragma once

#include <memory>
#include <string>

#include "store/products_session.h"

namespace convrt::store {

// The products' session of the archive on the server at `location` (see pg::is_location): a
// connection of its own for the writes, and readers on connections of their own that join one
// repeatable-read snapshot. Null with the outcome set when the server cannot be reached
// (kIo), refuses the user (kOther), holds no archive or one of a newer schema (kNewerSchema)
// or a database of other tables (kNotADatabase); every message names the location without its
// password.
std::unique_ptr<ProductsSession> open_pg_products(const std::string& location, Outcome& outcome);

}  // namespace convrt::store
