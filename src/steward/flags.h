// The `flags` command: the quality flags of a selection with their review state, as a table or
// a CSV file, and the stale corrections beside them.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "archive/selection.h"
#include "store/steward_session.h"

namespace convrt::steward {

// Which flags: stations and months, checks (empty: all) and a status (empty: every status).
struct FlagFilter {
  archive::Selection selection;
  std::vector<std::string> checks;
  std::string status;  // open, accepted, rejected or empty
};

// One flag with its number (the id `review` takes) and its review.
using FlagRow = store::ReviewedFlag;

// The flags of `filter` in station, time, element and check order, read through `session`.
// False with the store's message in `error`.
bool read_flags(store::StewardSession& session, const FlagFilter& filter,
                std::vector<FlagRow>& rows, std::string& error);

struct FlagsOptions {
  std::string db;
  FlagFilter filter;
  std::string csv;  // also write the flags to this file; empty for none
};

// Prints the flags of the filter (one line each: id, station, time, element, check, severity,
// value, status, reviewer, note, detail), their counts by status, and the stale corrections of
// the selection on `out`. kExitFailure with the reason on `err` when the database cannot be
// read or the CSV file written.
int run_flags(const FlagsOptions& o, std::ostream& out, std::ostream& err);

}  // namespace convrt::steward
