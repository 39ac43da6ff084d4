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
};

// Writes the site into `o.out`. Returns archive::kExitOk when written, kExitFailure with the
// reason on `err` otherwise.
int run_report(const ReportOptions& o, std::ostream& out, std::ostream& err);

}  // namespace convrt::report
