// The SQLite backend of the stewardship session (store/steward_session.h).
#pragma once

#include <memory>
#include <string>

#include "store/steward_session.h"

namespace convrt::store {

// A stewardship session of the SQLite archive at `path`, opened for `access` as the archive's
// commands open it (store/schema.h, open_archive): for reading, an archive made before the
// stewardship tables shows them empty; for writing, it gets them. Null with the outcome set
// (the message that of the opening: "no archive database at PATH") when the archive cannot be
// opened, is not one or is newer.
std::unique_ptr<StewardSession> open_sqlite_steward(const std::string& path, StewardAccess access,
                                                    Outcome& outcome);

}  // namespace convrt::store
