// What a check run tells when it is done: its warnings and the rows it could not place on the
// error stream, the station-months checked, the flags by severity and by check, and the checks
// not run, on the output.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "qc/check_flags.h"
#include "qc/check_results.h"

namespace convrt::qc {

// Writes each of `warnings` ("convrt-archive: warning: ...", escaped) and, when `malformed` is
// above 0, the count of rows not checked to `err`.
void write_check_warnings(std::ostream& err, const std::vector<std::string>& warnings,
                          long malformed);

// Writes the summary of a run to `out`: "station-months checked: N", "flags: N (wrong: W,
// suspect: S)", a line per check of kChecks with its severity and count, then the checks not run
// (write_not_run_summary).
void write_check_summary(std::ostream& out, long months, const FlagCounts& counts,
                         const std::vector<NotRun>& not_run);

}  // namespace convrt::qc
