// What the PostgreSQL backend's sessions share: the wrapper's failures as the store's outcomes, a
// connection to a checked archive, the wait for another connection's lock, and the lock that
// keeps writers of the archive out while a check runs.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/pg/connection.h"
#include "store/pg/schema.h"
#include "store/store.h"

namespace convrt::store::pg {

// The advisory lock (class kLoadLockClass) that a check holds alone for its whole run and every
// transaction writing months, reviews or corrections holds shared, so that nothing commits while
// a check reads and replaces flags. No station-month has this key (theirs are 101 and above),
// nor the making of the schema (0).
inline constexpr int64_t kCheckLockKey = 1;

// The store's outcome of `e`: a lock not had within lock_timeout kBusy, a full disk kFull, an
// unreachable server or a lost connection kIo, anything else kOther; the message is e's.
Outcome outcome_of(const Error& e);

// The outcome of a refused opening of the archive (prepare_schema): a newer schema and a
// database of other tables told by their own kinds, else as outcome_of.
Outcome schema_outcome(const Error& e);

// A connection to the server at `location` whose archive was checked already (a session joining
// another's snapshot); null with `outcome` set when it cannot be had.
std::unique_ptr<Connection> open_connection(const std::string& location, Outcome& outcome);

// A connection to the archive at `location`, checked (and under kCreate made) by prepare_schema;
// null with `outcome` set when it cannot be had.
std::unique_ptr<Connection> connect(const std::string& location, Prepare how, Outcome& outcome);

// As connect, the connection then waiting at most `lock_timeout_ms` for a lock another holds
// (set_lock_timeout; its failure as outcome_of).
std::unique_ptr<Connection> connect_waiting(const std::string& location, Prepare how,
                                            int lock_timeout_ms, Outcome& outcome);

// Makes `c` wait at most `milliseconds` for a lock another connection holds (at least 1 ms: 0
// would be no limit to the server).
std::optional<Error> set_lock_timeout(Connection& c, int milliseconds);

// Runs `sql` with `params` on `c` into `rows`; a failure as outcome_of.
Outcome query(Connection& c, const std::string& sql, const std::vector<Param>& params, Rows& rows);

// Sends `data` (rows in COPY text format) by `copy_sql` ("COPY t(a, b) FROM STDIN"): the copy is
// ended whatever fails, and the first failure given.
std::optional<Error> copy_in(Connection& c, std::string_view copy_sql, std::string_view data);

// Begins `t` (on `c`) as a read-only repeatable-read transaction; its first query fixes what it
// sees.
std::optional<Error> begin_read_only(Transaction& t, Connection& c);

// Begins `t` (on `c`) read only on the snapshot `snapshot_id` another connection exported.
std::optional<Error> join_read_only(Transaction& t, Connection& c, const std::string& snapshot_id);

// A double for a column that holds numbers and texts (normal.value, the audit's old and new):
// the shortest text that reads back as the same double, always with a point or an exponent
// (5.0, not 5) so that it does not read back as a whole number, as SQLite keeps a real there.
std::string real_text(double v);
// real_text of `v` as a parameter; NULL for none.
Param real_param(const std::optional<double>& v);

// Takes the check lock shared for the rest of the transaction open on `c`: waits while a check
// runs (up to the lock timeout), and holds the next check off until the commit.
std::optional<Error> hold_off_checks(Connection& c);

// Takes the check lock alone for the session on `c` (waits for the writers holding it shared, up
// to the lock timeout), and gives it back.
std::optional<Error> hold_check_lock(Connection& c);
std::optional<Error> release_check_lock(Connection& c);

}  // namespace convrt::store::pg
