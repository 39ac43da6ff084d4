// The reading of one station's whole record from the store into the checks: its observations,
// days and soil temperatures merged day by day in time order through a StationChecker, then
// its daily series and its neighbours' for the neighbour checks. A row whose time cannot be
// placed is counted, a stored value that is no number flagged by gross_limit and read as
// missing, as every reader of the archive tells them.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "qc/checks.h"
#include "qc/station_checker.h"
#include "store/store.h"

namespace convrt::qc {

// What the check of one station's whole record found, for the run to write.
struct StationResult {
  std::vector<Flag> flags;  // in the order found, inside the selection or not
  std::vector<MonthPrint> prints;
  std::array<std::string, kChecks.size()> not_run;  // the reason per check, empty when it ran
  long malformed = 0;                               // rows whose time could not be placed
  std::string error;  // the store's reason when the rows could not be read, else empty
};

// The reads of stations' records on one session, made once, and the checks of a station's rows
// read through them. Used by one thread at a time.
class StationReader {
 public:
  // Makes the reads on `session`, which must outlive the reader. A failure (a table or a
  // column missing) gives the store's reason; the reader is not to be used then.
  store::Outcome prepare(store::ReadSession& session);

  // Reads every row of `info.station` (and, unless info.no_neighbours says why not, the daily
  // series of the station and of info.neighbours) and runs the checks over them. A failed read
  // leaves the store's reason in the result's `error`; what was found before it is then not to
  // be used.
  StationResult check(const StationInfo& info);

 private:
  bool read_days(int station, StationChecker& checker, StationResult& r);

  std::unique_ptr<store::SeriesCursor> hours_, days_, soil_;
  std::unique_ptr<store::ComparisonCursor> compare_;
};

}  // namespace convrt::qc
