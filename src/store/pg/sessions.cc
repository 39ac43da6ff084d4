// What the PostgreSQL backend's sessions share: outcomes, connecting, the check lock.
#include "store/pg/sessions.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace convrt::store::pg {

namespace {

using Kind = Outcome::Kind;

// The SQLSTATEs the store tells apart beyond the wrapper's kinds.
constexpr const char* kLockNotAvailable = "55P03";  // lock_timeout passed
constexpr const char* kDiskFull = "53100";

}  // namespace

Outcome outcome_of(const Error& e) {
  if (e.sqlstate == kLockNotAvailable) return failure(Kind::kBusy, e.message);
  if (e.sqlstate == kDiskFull) return failure(Kind::kFull, e.message);
  switch (e.kind) {
    case ErrorKind::kUnreachable:
    case ErrorKind::kLost:
      return failure(Kind::kIo, e.message);
    case ErrorKind::kAuthentication:
    case ErrorKind::kTimeout:
    case ErrorKind::kConflict:
    case ErrorKind::kOther:
      return failure(Kind::kOther, e.message);
  }
  return failure(Kind::kOther, e.message);
}

Outcome schema_outcome(const Error& e) {
  constexpr std::string_view kVersion = " has schema version ";
  const size_t at = e.message.find(kVersion);
  if (e.sqlstate.empty() && at != std::string::npos) {
    const char* digits = e.message.c_str() + at + kVersion.size();
    if (std::strtol(digits, nullptr, 10) > kSchemaVersion) {
      return failure(Kind::kNewerSchema, e.message);
    }
  }
  if (e.sqlstate.empty() && e.message.find(" is not an archive database") != std::string::npos) {
    return failure(Kind::kNotADatabase, e.message);
  }
  return outcome_of(e);
}

std::unique_ptr<Connection> connect(const std::string& location, Prepare how, Outcome& outcome) {
  auto c = std::make_unique<Connection>();
  if (std::optional<Error> e = c->open(location)) {
    outcome = outcome_of(*e);
    return nullptr;
  }
  if (std::optional<Error> e = prepare_schema(*c, how)) {
    outcome = schema_outcome(*e);
    return nullptr;
  }
  outcome = {};
  return c;
}

std::optional<Error> set_lock_timeout(Connection& c, int milliseconds) {
  return c.exec("SELECT set_config('lock_timeout', $1, false)",
                {param(static_cast<int64_t>(std::max(milliseconds, 1)))});
}

std::optional<Error> hold_off_checks(Connection& c) {
  return c.exec("SELECT pg_advisory_xact_lock_shared($1::integer, $2::integer)",
                {param(int64_t{kLoadLockClass}), param(kCheckLockKey)});
}

}  // namespace convrt::store::pg
