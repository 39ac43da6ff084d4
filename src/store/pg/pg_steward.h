// The PostgreSQL backend of the stewardship session (store/steward_session.h).
#pragma once

#include <memory>
#include <string>

#include "store/steward_session.h"

namespace convrt::store {

// A stewardship session of the archive at the server location `location` (pg::is_location), on a
// connection of its own, for `access`. Who acts by default is the database user (current_user).
// On the server `by` names someone else than that user only when the user is a member of the
// role owning the archive's tables; a review or correction by anyone else is refused, nothing
// written. Reviews and corrections each commit in one transaction with their audit rows, holding
// off a check (and waiting for one running, up to kBusyTimeoutMs) and taking the load lock of
// each station-month corrected. Null with the outcome set when the server cannot be reached, the
// user is refused, the database holds no archive, another database or a newer one.
std::unique_ptr<StewardSession> open_pg_steward(const std::string& location, StewardAccess access,
                                                Outcome& outcome);

}  // namespace convrt::store
