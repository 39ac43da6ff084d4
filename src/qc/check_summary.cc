// The summary of a check run: see check_summary.h.
#include "qc/check_summary.h"

#include <cstdio>

#include "common/text.h"

namespace convrt::qc {

void write_check_warnings(std::ostream& err, const std::vector<std::string>& warnings,
                          long malformed) {
  for (const std::string& w : warnings) {
    err << "convrt-archive: warning: " << escape_bytes(w) << "\n";
  }
  if (malformed > 0) {
    err << "convrt-archive: " << malformed
        << " rows with a time that is not a synoptic hour or a date were not checked\n";
  }
}

void write_check_summary(std::ostream& out, long months, const FlagCounts& counts,
                         const std::vector<NotRun>& not_run) {
  out << "station-months checked: " << months << "\n";
  out << "flags: " << (counts.wrong + counts.suspect) << " (wrong: " << counts.wrong
      << ", suspect: " << counts.suspect << ")\n";
  for (size_t c = 0; c < kChecks.size(); ++c) {
    // The identifiers of the check table (26 characters at most), a severity name and a long of
    // at most 20 characters: 64 characters at most.
    char line[96];
    (void)std::snprintf(
        line, sizeof line, "  %-22s %-8s %7ld\n", std::string(kChecks[c].id).c_str(),
        std::string(severity_name(kChecks[c].severity)).c_str(), counts.by_check[c]);
    out << line;
  }
  write_not_run_summary(out, not_run);
}

}  // namespace convrt::qc
