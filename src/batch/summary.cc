// What a batch tells at its end: the notices of the inputs not converted, the summary, the
// exit status and the CSV report.
#include <cstdio>
#include <filesystem>

#include "batch/batch.h"
#include "common/csv.h"
#include "common/text.h"

namespace convrt::batch {

namespace fs = std::filesystem;

// Converted and empty inputs give an empty string, the other outcomes one line with its newline.
// The switch has no default, so a compiler that checks enum switches can point here when an
// Outcome is added.
std::string notice_line(const Result& r) {
  switch (r.outcome) {
    case Outcome::kConverted:
    case Outcome::kEmpty:
      return {};
    case Outcome::kCancelled:
    case Outcome::kError:
    case Outcome::kSkipped:
    case Outcome::kConflict:
      break;
  }
  return "convrt-batch: " + escape_bytes(r.path) + ": " + outcome_name(r.outcome) + ": " +
         escape_bytes(r.message) + "\n";
}

// Leaves output_folder and elapsed_seconds unset, though summary_text prints both: they cannot be
// derived from the results.
Summary summarize(const std::vector<Result>& results) {
  Summary s;
  for (const Result& r : results) {
    s.listing_entries += r.listing_entries;
    s.stale_removed += r.stale_removed;
    switch (r.outcome) {
      case Outcome::kConverted:
        ++s.converted;
        break;
      case Outcome::kEmpty:
        ++s.empty;
        break;
      case Outcome::kCancelled:
        ++s.cancelled;
        // Three inputs cancelled with one message and one with another give two entries, 3 and 1,
        // which add up to `cancelled`. Errors are counted without their texts.
        ++s.by_message[r.message];
        break;
      case Outcome::kError:
        ++s.errors;
        break;
      case Outcome::kSkipped:
        ++s.skipped;
        break;
      case Outcome::kConflict:
        ++s.conflicts;
        break;
    }
  }
  return s;
}

std::string summary_text(const Summary& s) {
  auto count = [](const char* what, long n) { return what + std::to_string(n) + "\n"; };
  std::string t = count("converted: ", s.converted);
  t += count("empty: ", s.empty);
  t += count("cancelled: ", s.cancelled);
  for (const auto& [message, n] : s.by_message) {
    t += "  \"" + escape_bytes(message) + "\": " + std::to_string(n) + "\n";
  }
  t += count("errors: ", s.errors);
  t += count("skipped: ", s.skipped);
  t += count("conflicts: ", s.conflicts);
  t += count("diagnostic entries written: ", s.listing_entries);
  t += count("stale outputs removed: ", s.stale_removed);
  t +=
      "output folder: " +
      (s.output_folder.empty() ? std::string("beside each input") : escape_bytes(s.output_folder)) +
      "\n";
  // Of the 47 usable characters the fixed text takes 12, which leaves 35 for the number; a cut
  // drops the final newline first.
  char elapsed[48];  // a longer time is cut, never overrun
  (void)std::snprintf(elapsed, sizeof elapsed, "elapsed: %.2f s\n", s.elapsed_seconds);
  return t + elapsed;
}

int exit_status(const Summary& s) {
  // Empty inputs do not count against the batch: 5 converted and 2 empty give kExitAllConverted,
  // and so does a batch with no results.
  return s.cancelled + s.errors + s.skipped + s.conflicts == 0 ? kExitAllConverted
                                                               : kExitNotAllConverted;
}

std::string report_csv(const std::vector<Result>& results) {
  std::string csv = "path,outcome,message,days_written,listing_entries\r\n";
  for (const Result& r : results) {
    // The fields follow the header's order. Paths and messages are escaped first and quoted last,
    // so the quoting fits the final text; outcome names go in unquoted and so must hold no comma,
    // quote or line break.
    csv += csv_field(escape_bytes(r.path)) + "," + outcome_name(r.outcome) + "," +
           csv_field(escape_bytes(r.message)) + "," + std::to_string(r.days_written) + "," +
           std::to_string(r.listing_entries) + "\r\n";
  }
  return csv;
}

}  // namespace convrt::batch
