// The SQLite backend's shared snapshot (store/shared_snapshot.h).
#pragma once

#include <memory>
#include <string>

#include "store/shared_snapshot.h"

namespace convrt::store {

// The snapshot of the archive at `path`, its session opened by `store` (a SQLite store of that
// path). With `with_workers`, a connection outside any transaction is opened first and notes
// the archive's state before the snapshot is taken, so that the workers can tell later whether
// their own snapshots are the same (SQLite without its snapshot interface cannot open a given
// one). Null with the outcome set when the archive cannot be opened or read.
std::unique_ptr<SharedSnapshot> open_sqlite_snapshot(Store& store, const std::string& path,
                                                     bool with_workers, Outcome& outcome);

}  // namespace convrt::store
