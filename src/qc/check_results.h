// What a check run makes of the stations' results without the database: the flags of duplicate
// months, the neighbours of each station, and the summary of the checks not run.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "qc/station_checker.h"

namespace convrt::qc {

// A check that could not run at a selected station, and why.
struct NotRun {
  size_t check;  // index into kChecks
  int station;
  std::string reason;
};

// The duplicate_month flags of `prints` (every month of the archive): each month with at least
// the check's threshold of measured values whose values are those of another month, one flag
// per month of such a group, naming up to three of the others ("and N more" beyond). In the
// order of (hash, values, station, year, month); none when no two months match.
std::vector<Flag> duplicate_month_flags(const std::vector<MonthPrint>& prints);

// Sets the neighbours of every station of `order` with coordinates: the others with
// coordinates within `radius_km`, the nearest kNeighbourMax of them, nearest first; a station
// without any says why in no_neighbours ("coordinates unknown", "no station within 50 km").
void find_neighbours(std::vector<StationInfo>& order, double radius_km);

// Writes "not run:" and, per check in kChecks order, the stations at which it could not run,
// grouped by the reason ("  spike: too few days, at 2 stations: 101 102"); nothing when
// `not_run` is empty.
void write_not_run_summary(std::ostream& out, const std::vector<NotRun>& not_run);

}  // namespace convrt::qc
