// The audit trail of the archive: who is acting (--by or the login name), appending an entry,
// and the `history` command that lists the entries with the stale corrections.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "archive/selection.h"
#include "archive/sqlite.h"

namespace convrt::steward {

// Who acts: `by` when given, else the login name. False with `error` set ("--by is empty") when
// `by` is given but empty or only blanks.
bool resolve_by(const std::optional<std::string>& by, std::string& who, std::string& error);

// One entry of the audit. `old_value` and `new_value` hold numbers (a value; nullopt: missing)
// or texts (a status, a file's sha256): the one set of each pair is written.
struct AuditEntry {
  std::string at;  // ISO 8601 UTC
  std::string by;
  std::string action;  // correct, accept, reject, reopen, replace month
  std::optional<int> station;
  std::string time, element;
  std::optional<double> old_number, new_number;
  std::string old_text, new_text;  // used when not empty
  std::string reason;
};

// Appends `e` to the audit of `db` (inside the caller's transaction). False with SQLite's
// message in `error`.
bool append_audit(db::Database& db, const AuditEntry& e, std::string& error);

// An entry as read back, with its number; old and new as the audit shows them ("17.3",
// "missing", "open").
struct AuditRow {
  int64_t id = 0;
  std::string at, by, action;
  std::optional<int> station;
  std::string time, element, old_value, new_value, reason;
};

// A correction whose original value a later load changed, so that the final value is the loaded
// one until it is corrected again.
struct StaleCorrection {
  int station = 0;
  std::string time, element;
  int depth_cm = 0;
  std::optional<double> original, value, current;
  std::string corrected_by, corrected_at, reason;
};

// The audit entries of `selection` (stations; months by the entry's time) in their order.
bool read_history(db::Database& db, const archive::Selection& selection,
                  std::vector<AuditRow>& rows, std::string& error);

// The stale corrections of `selection` in station and time order.
bool read_stale(db::Database& db, const archive::Selection& selection,
                std::vector<StaleCorrection>& rows, std::string& error);

// "station 103 1996-10-13 tntn: corrected 17.3 -> 7.3 by ana on ..., the archive now holds
// 7.7: review it".
std::string stale_text(const StaleCorrection& c);

// The time bounds of a selection's months as text that compares with stored times: lower is
// below every time of the first month, upper above every time of the last.
struct TimeBounds {
  std::string lower, upper;
};
TimeBounds time_bounds(const archive::Selection& selection);

// A field of a CSV file (RFC 4180): quoted when it holds a comma, a quote or a line break;
// blanks at its edges are kept unquoted (common/csv.h, EdgeBlanks::kKeep).
std::string csv_field(const std::string& text);

struct HistoryOptions {
  std::string db;
  archive::Selection selection;
  std::string csv;  // also write the entries to this file; empty for none
};

// Prints the audit entries of the selection and its stale corrections on `out` (and the
// entries as CSV to o.csv). kExitFailure with the reason on `err` when the database cannot be
// read or the file written.
int run_history(const HistoryOptions& o, std::ostream& out, std::ostream& err);

}  // namespace convrt::steward
