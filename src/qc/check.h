// The `check` command of convrt-archive: quality control of the archive database.
#pragma once

#include <iosfwd>
#include <string>

#include "archive/commands.h"
#include "archive/selection.h"

namespace convrt::qc {

struct CheckOptions {
  std::string db = archive::kDefaultDatabase;
  archive::Selection selection;
  std::string csv;         // a CSV file of the flags for review, empty for none
  bool progress = false;   // a progress line by station on `err` (a terminal)
  unsigned jobs = 0;       // 0: all cores (std::thread::hardware_concurrency)
  bool list = false;       // print the check table to `out` and touch no database
  double radius_km = 100;  // neighbours are the stations within this distance
};

// The check table as text: per check its identifier and severity, the elements it looks at,
// what it flags, its threshold with the unit and where the threshold comes from.
void print_check_table(std::ostream& out);

// Runs every check on the selection, replaces its flags in qc_flag (keeping the reviews of the
// flags found again with the same value), records which checks ran at each selected station, and
// writes a per-check summary to `out`. The run goes through the store's check session: it holds
// the archive for writing from its start, checks it for damage (a damaged database is a
// failure) and reads one state, its workers included; a period that ends before it starts is a
// usage error (archive::kExitUsage). Month rows whose keys are no whole numbers in range and
// station rows with impossible values are named on `err` as warnings (such a station is checked
// as one of unknown position). The checks read every station's whole record, so the flags
// written inside the selection are those a check of the whole archive writes there. A stored
// value that is not a number (text or bytes in a value column) is flagged by gross_limit and
// read as missing; a row whose time is not a synoptic hour or a date in the stored form is left
// out and counted on `err`. Returns archive::kExitOk when the checks ran (flags found or not),
// kExitFailure when the database could not be read or written (the reason on `err`). Stations
// are checked on up to `o.jobs` threads when the session shares its snapshot with workers (a
// SQLite database that keeps a write-ahead log), one otherwise; the flags, their order in the
// table, the CSV file and every message are the same whatever the number. With `o.list` only
// the check table is printed (print_check_table), exit 0.
int run_check(const CheckOptions& o, std::ostream& out, std::ostream& err);

}  // namespace convrt::qc
