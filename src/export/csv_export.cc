// The tidy CSV files of a station.
#include "export/csv_export.h"

#include "common/catalogue.h"
#include "common/text.h"
#include "common/value_text.h"
#include "export/station_file.h"

namespace convrt::exporter {

namespace cat = convrt::catalogue;

namespace {

constexpr std::string_view kEol = "\r\n";

// A field of text, quoted when it holds a separator, a quote or a line break.
void append_text_field(std::string& out, std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
    out += text;
    return;
  }
  out += '"';
  for (const char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

void append_cells(std::string& out, std::span<const cat::Element> elements,
                  const std::vector<std::optional<double>>& values) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    out += ',';
    if (values[i]) append_value(out, *values[i], elements[i].decimals);
  }
}

std::string skipped_warning(const std::string& path, const SkippedRows& s, std::string_view table) {
  return escape_bytes(path) + ": " + std::to_string(s.count) + " row(s) of table " +
         std::string(table) + " at times outside the synoptic grid left out (the first at " +
         s.first + ")";
}

bool write_hours(store::ReadSession& db, const StationPlan& plan, const std::string& path,
                 StationResult& r) {
  HourCursor cursor;
  if (!cursor.open(db, plan, r.error)) return false;
  const std::span<const cat::Element> hourly = cat::hourly();
  const auto line = [&](std::string& out, const HourRow& row) {
    append_time(out, row.date, row.hour);
    append_cells(out, hourly, row.values);
    out += ',';
    append_text_field(out, plan.status[row.month_index]);
    out += kEol;
  };
  const std::string head = csv_hours_header() + std::string(kEol);
  if (!write_station_file(cursor, "observations", plan.info.station, path, head, r, line)) {
    return false;
  }
  if (cursor.skipped().count > 0) {
    r.warnings.push_back(skipped_warning(path, cursor.skipped(), "observation"));
  }
  if (cursor.bad_values().count > 0) {
    r.warnings.push_back(escape_bytes(path) + ": " + bad_values_text(cursor.bad_values()));
  }
  return true;
}

bool write_days(store::ReadSession& db, const StationPlan& plan, const std::string& path,
                StationResult& r) {
  DayCursor cursor;
  if (!cursor.open(db, plan, true, r.error)) return false;
  const std::span<const cat::Element> daily = cat::daily();
  const int soil_decimals = cat::soil().decimals;
  const auto line = [&](std::string& out, const DayRow& row) {
    append_date(out, row.date);
    append_cells(out, daily, row.values);
    for (const std::optional<double>& ts : row.soil) {
      out += ',';
      if (ts) append_value(out, *ts, soil_decimals);
    }
    out += ',';
    append_text_field(out, plan.status[row.month_index]);
    out += kEol;
  };
  const std::string head = csv_days_header() + std::string(kEol);
  if (!write_station_file(cursor, "days", plan.info.station, path, head, r, line)) return false;
  if (cursor.skipped().count > 0) {
    r.warnings.push_back(skipped_warning(path, cursor.skipped(), "daily or soil"));
  }
  if (cursor.bad_values().count > 0) {
    r.warnings.push_back(escape_bytes(path) + ": " + bad_values_text(cursor.bad_values()));
  }
  return true;
}

}  // namespace

std::string soil_column(int hour, int depth_cm) {
  std::string s(cat::soil().name);
  s += '_';
  if (hour < 10) s += '0';
  s += std::to_string(hour);
  s += "h_";
  s += std::to_string(depth_cm);
  s += "cm";
  return s;
}

std::string csv_hours_header() {
  std::string h = "time";
  for (const cat::Element& e : cat::hourly()) {
    h += ',';
    h += e.name;
  }
  return h + ",status";
}

std::string csv_days_header() {
  std::string h = "date";
  for (const cat::Element& e : cat::daily()) {
    h += ',';
    h += e.name;
  }
  for (const int hour : cat::kSoilHours) {
    for (const int depth : cat::kSoilDepthsCm) h += ',' + soil_column(hour, depth);
  }
  return h + ",status";
}

StationResult write_csv(store::ReadSession& db, const StationPlan& plan, const std::string& dir) {
  StationResult r;
  const std::string stem = dir + "/" + station_stem(plan.info.station);
  if (!write_hours(db, plan, stem + "_3h.csv", r)) return r;
  if (!write_days(db, plan, stem + "_daily.csv", r)) return r;
  r.ok = true;
  return r;
}

}  // namespace convrt::exporter
