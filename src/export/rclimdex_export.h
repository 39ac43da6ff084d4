// The daily input file of the ETCCDI climate-index tools (RClimDex, ClimPACT): per station
// SIII.txt with one line "year month day prcp tmax tmin" per calendar day.
#pragma once

#include <optional>
#include <string>

#include "export/station_reader.h"
#include "export/station_result.h"
#include "store/store.h"

namespace convrt::exporter {

// The missing-value text of the format.
inline constexpr std::string_view kRclimdexMissing = "-99.9";

// Appends the line of one day: year, month and day without leading zeros, then the daily
// precipitation (mm, two decimals; a trace, stored as 0.01, is written as 0.00 since the tools
// count amounts, and a trace is no measurable amount), the maximum and the minimum
// temperature (degC, one decimal), blank-separated, -99.9 for a missing value, LF.
void append_rclimdex_line(std::string& out, const CivilDate& date, std::optional<double> rain,
                          std::optional<double> tmax, std::optional<double> tmin);

// Writes DIR/SIII.txt of `plan`: one line per day from the first day of its first month to
// the last day of its last month. The file appears complete under its name or not at all.
StationResult write_rclimdex(store::ReadSession& session, const StationPlan& plan,
                             const std::string& dir);

}  // namespace convrt::exporter
