// The SQLite implementation of the climate products' session (store/products_session.h).
#pragma once

#include <memory>
#include <string>

#include "store/products_session.h"

namespace convrt::store {

// The products' session of the archive database at `path`, opened for writing (a database
// made before the products' tables gets them). Null with the outcome set, its message the
// opening's reason ("no archive database at PATH"), when it cannot be opened for writing, is
// not an archive or is newer.
std::unique_ptr<ProductsSession> open_sqlite_products(const std::string& path, Outcome& outcome);

}  // namespace convrt::store
