// The RClimDex daily file of a station.
#include "export/rclimdex_export.h"

#include <cmath>
#include <string_view>

#include "common/catalogue.h"
#include "common/text.h"
#include "common/value_text.h"
#include "export/station_file.h"

namespace convrt::exporter {

namespace cat = convrt::catalogue;

namespace {

// The precipitation of a trace in the archive.
constexpr double kTrace = 0.01;

// The position of `code` in the daily catalogue, which is also its position in DayRow::values. A
// code that is not there gives daily.size(), one past the last valid index, so callers must name a
// catalogued element.
std::size_t daily_index(std::string_view code) {
  const std::span<const cat::Element> daily = cat::daily();
  for (std::size_t i = 0; i < daily.size(); ++i) {
    if (daily[i].code == code) return i;
  }
  return daily.size();
}

void append_field(std::string& out, std::optional<double> v, int decimals) {
  // The blank goes before the field, so the line ends without one.
  out += ' ';
  if (!v) {
    out += kRclimdexMissing;
    return;
  }
  append_value(out, *v, decimals);
}

}  // namespace

void append_rclimdex_line(std::string& out, const CivilDate& date, std::optional<double> rain,
                          std::optional<double> tmax, std::optional<double> tmin) {
  out += std::to_string(date.year);
  out += ' ';
  out += std::to_string(date.month);
  out += ' ';
  out += std::to_string(date.day);
  // The tolerance absorbs a rounding difference: 0.01 becomes 0.0, while 0.02 stays. `rain` is a
  // copy, so the caller's row keeps its value.
  if (rain && std::fabs(*rain - kTrace) < 1e-9) rain = 0.0;
  append_field(out, rain, cat::find("RAIN")->decimals);
  append_field(out, tmax, cat::find("TXTX")->decimals);
  append_field(out, tmin, cat::find("TNTN")->decimals);
  out += '\n';
}

StationResult write_rclimdex(store::ReadSession& session, const StationPlan& plan,
                             const std::string& dir) {
  StationResult r;
  // Looked up once, ahead of the loop over the days.
  const std::size_t rain = daily_index("RAIN");
  const std::size_t tmax = daily_index("TXTX");
  const std::size_t tmin = daily_index("TNTN");
  const std::string path = dir + "/" + station_stem(plan.info.station) + ".txt";
  DayCursor cursor;
  if (!cursor.open(session, plan, false, r.error)) return r;
  const auto line = [&](std::string& out, const DayRow& row) {
    append_rclimdex_line(out, row.date, row.values[rain], row.values[tmax], row.values[tmin]);
  };
  // The empty head means no heading line; "days" only names the rows in a read error.
  if (!write_station_file(cursor, "days", plan.info.station, path, "", r, line)) return r;
  // The cursor's counts are final only after the last row, so they are read here. They give
  // warnings about a file that is already complete and do not fail the export.
  if (cursor.skipped().count > 0) {
    r.warnings.push_back(escape_bytes(path) + ": " + std::to_string(cursor.skipped().count) +
                         " row(s) of table daily whose date is not a day left out (the first "
                         "at " +
                         cursor.skipped().first + ")");
  }
  if (cursor.bad_values().count > 0) {
    r.warnings.push_back(escape_bytes(path) + ": " + bad_values_text(cursor.bad_values()));
  }
  r.ok = true;
  return r;
}

}  // namespace convrt::exporter
