// The PostgreSQL backend's shared snapshot (store/shared_snapshot.h): the run's session in one
// repeatable-read, read-only transaction, and each worker's reader joining its snapshot.
#pragma once

#include <memory>
#include <string>

#include "store/shared_snapshot.h"

namespace convrt::store {

// The snapshot of the archive at `location` (a server location, see pg::is_location). With
// `with_workers` the session's snapshot is exported, so that workers() opens readers that see
// exactly what the session sees, whatever commits meanwhile (they always share it). Null with
// the outcome set when the server cannot be reached, the database is no archive or a newer
// one, or the snapshot cannot be taken; the message names the server without password.
std::unique_ptr<SharedSnapshot> open_pg_snapshot(const std::string& location, bool with_workers,
                                                 Outcome& outcome);

// A read session of the archive at `location` in a repeatable-read, read-only transaction whose
// snapshot is already fixed; with `snapshot_id` given, that snapshot exported into it (valid
// while the session lives). Null with the outcome set as for open_pg_snapshot (pg_store.cc).
std::unique_ptr<ReadSession> pg_snapshot_reader(const std::string& location,
                                                std::string* snapshot_id, Outcome& outcome);

// A read session of its own connection to `location` that reads the snapshot `snapshot_id`
// which another session exported (and still holds). Null with the outcome set when the
// server cannot be reached or refuses the snapshot (pg_store.cc).
std::unique_ptr<ReadSession> pg_joined_reader(const std::string& location,
                                              const std::string& snapshot_id, Outcome& outcome);

}  // namespace convrt::store
