// The audit trail of the archive: who is acting (--by or the store's default user), opening the
// archive's stewardship, and the `history` command that lists the entries with the stale
// corrections.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/selection.h"
#include "store/steward_session.h"
#include "store/store.h"

namespace convrt::steward {

// Whether `by`, when given, names who makes the change. False with `error` set ("--by is
// empty") when it is given but empty or only blanks.
bool check_by(const std::optional<std::string>& by, std::string& error);

// Who acts: `by` when given, else the default user of the store's session (the login name for
// an SQLite archive).
std::string who_acts(const std::optional<std::string>& by, store::StewardSession& session);

// The stewardship of the archive at a location: its store and a session of it.
struct StewardArchive {
  std::unique_ptr<store::Store> store;
  std::unique_ptr<store::StewardSession> session;

  // Opens the archive at `location` for `access`. False with the store's reason in `error`
  // ("no archive database at PATH") when it cannot be opened, is not an archive or is newer.
  bool open(const std::string& location, store::StewardAccess access, std::string& error);
};

// The store's selection of `selection`.
store::StewardSelection steward_selection(const archive::Selection& selection);

// An entry as read back, with its number; old and new as the audit shows them ("17.3",
// "missing", "open").
struct AuditRow {
  int64_t id = 0;
  std::string at, by, action;
  std::optional<int> station;
  std::string time, element, old_value, new_value, reason;
};

// A correction whose original value a later load changed.
using store::StaleCorrection;

// The audit entries of `selection` (stations; months by the entry's time) in their order. False
// with the store's message in `error`.
bool read_history(store::StewardSession& session, const archive::Selection& selection,
                  std::vector<AuditRow>& rows, std::string& error);

// The stale corrections of `selection` in station and time order. False with the store's
// message in `error`.
bool read_stale(store::StewardSession& session, const archive::Selection& selection,
                std::vector<StaleCorrection>& rows, std::string& error);

// "station 103 1996-10-13 tntn: corrected 17.3 -> 7.3 by ana on ..., the archive now holds
// 7.7: review it".
std::string stale_text(const StaleCorrection& c);

// A field of a CSV file (RFC 4180): quoted when it holds a comma, a quote or a line break;
// blanks at its edges are kept unquoted (common/csv.h, EdgeBlanks::kKeep).
std::string csv_field(const std::string& text);

// The frame of a listing of the stewardship (flags, history). Opens the archive at `db` for
// reading and calls `read` with its session (it reads the rows the caller keeps; false with the
// store's message in `error`), then reads the stale corrections of `selection`. `show` then
// gives the listing's text and, when `csv_path` is not empty, the whole CSV file, which is
// written through a temporary name. The text is printed on `out` with a line per stale
// correction after it. kExitFailure with the reason on `err` when the archive cannot be opened
// or read ("cannot read the WHAT of NAME: reason", `what` "flags") or the file written.
int run_listing(const std::string& db, const archive::Selection& selection, const std::string& what,
                const std::string& csv_path,
                const std::function<bool(store::StewardSession& session, std::string& error)>& read,
                const std::function<void(std::string& text, std::string* csv)>& show,
                std::ostream& out, std::ostream& err);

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
