// The `report` command of convrt-archive: a static site describing the archive.
#pragma once

#include <iosfwd>
#include <string>

#include "archive/commands.h"

namespace convrt::report {

struct ReportOptions {
  std::string db = archive::kDefaultDatabase;
  std::string out;        // output folder, created when missing
  bool progress = false;  // a progress line by station on `err` (a terminal)
  unsigned jobs = 0;      // 0: all cores (std::thread::hardware_concurrency)
};

// Writes the site into `o.out`. Returns archive::kExitOk when written, kExitFailure with the
// reason on `err` otherwise (a damaged database among them: SQLite's quick_check runs first).
// The database is read on the calling thread inside one read
// transaction (one snapshot); with `o.jobs` other than 1 the station pages are rendered and
// written by that many threads (fewer when threads cannot be started), with the same files,
// console output and status as with 1. A failure is the first in station order, as with one
// thread; station pages after a failing one may be written already when the failure becomes
// known (each complete, under its final name), but nothing is written after that, and neither
// index.html nor the removal of stale pages happens then.
//
// The folder is an OutputFolder of "convrt-archive report" (common/manifest.h): a folder that is
// not new, empty or the report's own is refused before anything is written, as is a page name
// that stands in it without being the report's; a rerun removes only the pages its manifest
// lists that this run did not write, and writes the manifest last. An output file that is the
// database or one of its side files (-wal, -shm, -journal) is refused before anything is
// written. A write beyond the file-size limit fails the run ("File too large") instead of
// ending the process.
int run_report(const ReportOptions& o, std::ostream& out, std::ostream& err);

}  // namespace convrt::report
