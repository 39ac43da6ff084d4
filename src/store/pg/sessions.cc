// What the PostgreSQL backend's sessions share: outcomes, connecting, the check lock.
#include "store/pg/sessions.h"

#include <algorithm>
#include <charconv>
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

std::unique_ptr<Connection> open_connection(const std::string& location, Outcome& outcome) {
  auto c = std::make_unique<Connection>();
  if (std::optional<Error> e = c->open(location)) {
    outcome = outcome_of(*e);
    return nullptr;
  }
  outcome = {};
  return c;
}

std::unique_ptr<Connection> connect(const std::string& location, Prepare how, Outcome& outcome) {
  std::unique_ptr<Connection> c = open_connection(location, outcome);
  if (!c) return nullptr;
  if (std::optional<Error> e = prepare_schema(*c, how)) {
    outcome = schema_outcome(*e);
    return nullptr;
  }
  return c;
}

std::unique_ptr<Connection> connect_waiting(const std::string& location, Prepare how,
                                            int lock_timeout_ms, Outcome& outcome) {
  std::unique_ptr<Connection> c = connect(location, how, outcome);
  if (!c) return nullptr;
  if (std::optional<Error> e = set_lock_timeout(*c, lock_timeout_ms)) {
    outcome = outcome_of(*e);
    return nullptr;
  }
  return c;
}

std::optional<Error> set_lock_timeout(Connection& c, int milliseconds) {
  return c.exec("SELECT set_config('lock_timeout', $1, false)",
                {param(static_cast<int64_t>(std::max(milliseconds, 1)))});
}

Outcome query(Connection& c, const std::string& sql, const std::vector<Param>& params, Rows& rows) {
  if (std::optional<Error> e = c.exec(sql, params, &rows)) return outcome_of(*e);
  return {};
}

std::optional<Error> copy_in(Connection& c, std::string_view copy_sql, std::string_view data) {
  std::optional<Error> e = c.copy_begin(copy_sql);
  if (!e) e = c.copy_data(data);
  std::optional<Error> end = c.copy_end();
  return e ? e : end;
}

std::optional<Error> begin_read_only(Transaction& t, Connection& c) {
  if (std::optional<Error> e = t.begin(Isolation::kRepeatableRead)) return e;
  return c.exec("SET TRANSACTION READ ONLY");
}

std::optional<Error> join_read_only(Transaction& t, Connection& c, const std::string& snapshot_id) {
  if (std::optional<Error> e = t.begin_on_snapshot(snapshot_id)) return e;
  return c.exec("SET TRANSACTION READ ONLY");
}

std::string real_text(double v) {
  char buffer[64];  // the shortest form of a double takes at most 24 characters
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
  std::string t = ec == std::errc() ? std::string(buffer, end) : std::string("nan");
  if (t.find_first_of(".en") == std::string::npos) t += ".0";
  return t;
}

Param real_param(const std::optional<double>& v) { return v ? Param(real_text(*v)) : null_param(); }

std::optional<Error> hold_off_checks(Connection& c) {
  return c.exec("SELECT pg_advisory_xact_lock_shared($1::integer, $2::integer)",
                {param(int64_t{kLoadLockClass}), param(kCheckLockKey)});
}

std::optional<Error> hold_check_lock(Connection& c) {
  return c.exec("SELECT pg_advisory_lock($1::integer, $2::integer)",
                {param(int64_t{kLoadLockClass}), param(kCheckLockKey)});
}

std::optional<Error> release_check_lock(Connection& c) {
  return c.exec("SELECT pg_advisory_unlock($1::integer, $2::integer)",
                {param(int64_t{kLoadLockClass}), param(kCheckLockKey)});
}

}  // namespace convrt::store::pg
