// The tidy CSV files of a station.
#include "export/csv_export.h"

#include <cctype>
#include <cstdio>
#include <fstream>

#include "common/catalogue.h"
#include "common/csv.h"
#include "common/text.h"
#include "common/value_text.h"
#include "export/station_file.h"

namespace convrt::exporter {

namespace cat = convrt::catalogue;

namespace {

// Writes a station's synoptic-hour and daily rows as CSV, joins station files into network files
// and describes the results in a JSON data package. write_csv produces the hourly file and then
// the daily one; in both, a cursor over the read session supplies rows and a lambda turns them
// into text. The header functions, the row lambdas and write_datapackage each build the column
// list from the same catalogue, so a change to the order or to the state columns must be made in
// all three places. write_network_csv drops the first line of its sources and writes its own
// header, so its `states` must match theirs.
constexpr std::string_view kEol = "\r\n";

// A field of text, quoted when it holds a separator, a quote or a line break.
void append_text_field(std::string& out, std::string_view text) {
  append_csv_field(out, text, EdgeBlanks::kKeep);
}

// Writes the values of `elements`, each followed by its quality state when there are `states`;
// a wind speed in the export's unit (`wind`), empty when the station's unit is not known.
void append_cells(std::string& out, std::span<const cat::Element> elements,
                  const std::vector<std::optional<double>>& values,
                  const std::vector<std::string>& states, const WindConversion& wind) {
  // The three sequences run in parallel: `elements` must be at least as long as `values`, and
  // `states` is either empty or just as long. The comma comes before the cell, so the caller has
  // already written the leading columns, and a missing value still keeps its place.
  for (std::size_t i = 0; i < values.size(); ++i) {
    out += ',';
    // A wind speed whose station unit is unknown passes through neither branch: its cell stays
    // empty, but its quality state is still written below.
    if (values[i] && elements[i].unit != cat::kStationWindUnit) {
      append_value(out, *values[i], elements[i].decimals);
    } else if (values[i] && wind.known) {
      // A converted speed takes its decimals from the conversion, not from the catalogue, whose
      // decimals belong to the station's own unit.
      append_value(out, convert_wind(*values[i], wind), wind.decimals);
    }
    if (!states.empty()) {
      out += ',';
      out += states[i];
    }
  }
}

// "745,": the station column of a row.
std::string station_cell(const StationPlan& plan) {
  return std::to_string(plan.info.station) + ",";
}

// One warning stands for the whole table: with a count of 3 it says "3 row(s)" and names just the
// first time.
std::string skipped_warning(const std::string& path, const SkippedRows& s, std::string_view table) {
  return escape_bytes(path) + ": " + std::to_string(s.count) + " row(s) of table " +
         std::string(table) + " at times outside the synoptic grid left out (the first at " +
         s.first + ")";
}

bool write_hours(store::ReadSession& session, const StationPlan& plan, const WindConversion& wind,
                 const std::string& path, StationResult& r) {
  HourCursor cursor;
  if (!cursor.open(session, plan, r.error)) return false;
  const std::span<const cat::Element> hourly = cat::hourly();
  const std::string station = station_cell(plan);
  // The appends must follow the order of csv_hours_header: station, time, the elements with their
  // states, status. The lambda holds references to locals, so it must not outlive this call.
  const auto line = [&](std::string& out, const HourRow& row) {
    out += station;
    append_time(out, row.date, row.hour);
    append_cells(out, hourly, row.values, row.states, wind);
    out += ',';
    // The status belongs to the month, not the row; month_index must be a valid index into
    // plan.status, as it is not checked here.
    append_text_field(out, plan.status[row.month_index]);
    out += kEol;
  };
  const std::string head = csv_hours_header(plan.mode.states) + std::string(kEol);
  if (!write_station_file(cursor, "observations", plan.info.station, path, head, r, line)) {
    return false;
  }
  // The cursor's counts are looked at after the file has been written, so a failed file returns
  // without these warnings.
  if (cursor.skipped().count > 0) {
    r.warnings.push_back(skipped_warning(path, cursor.skipped(), "observation"));
  }
  if (cursor.bad_values().count > 0) {
    r.warnings.push_back(escape_bytes(path) + ": " + bad_values_text(cursor.bad_values()));
  }
  return true;
}

bool write_days(store::ReadSession& session, const StationPlan& plan, const WindConversion& wind,
                const std::string& path, StationResult& r) {
  DayCursor cursor;
  if (!cursor.open(session, plan, true, r.error)) return false;
  const std::span<const cat::Element> daily = cat::daily();
  const int soil_decimals = cat::soil().decimals;
  const std::string station = station_cell(plan);
  const auto line = [&](std::string& out, const DayRow& row) {
    out += station;
    append_date(out, row.date);
    append_cells(out, daily, row.values, row.states, wind);
    // Soil values arrive as one flat sequence, and their position alone ties them to a column. The
    // order must be that of csv_days_header: the hours outside, the depths inside.
    for (std::size_t i = 0; i < row.soil.size(); ++i) {
      out += ',';
      if (row.soil[i]) append_value(out, *row.soil[i], soil_decimals);
      if (!row.soil_states.empty()) {
        out += ',';
        out += row.soil_states[i];
      }
    }
    out += ',';
    append_text_field(out, plan.status[row.month_index]);
    out += kEol;
  };
  const std::string head = csv_days_header(plan.mode.states) + std::string(kEol);
  if (!write_station_file(cursor, "days", plan.info.station, path, head, r, line)) return false;
  if (cursor.skipped().count > 0) {
    // The cursor gives one count for both tables, so the warning cannot tell which of them the
    // rows came from.
    r.warnings.push_back(skipped_warning(path, cursor.skipped(), "daily or soil"));
  }
  if (cursor.bad_values().count > 0) {
    r.warnings.push_back(escape_bytes(path) + ": " + bad_values_text(cursor.bad_values()));
  }
  return true;
}

}  // namespace

// The hour is padded to two digits and the depth is not: hour 6 and depth 5 give the catalogue's
// soil name followed by "_06h_5cm". The CSV header and the data package both take the name from
// here, which keeps them equal.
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

// The header comes back without a line end; whoever writes it adds kEol.
std::string csv_hours_header(bool states) {
  std::string h = "station,time";
  for (const cat::Element& e : cat::hourly()) {
    h += ',';
    h += e.name;
    if (states) h += "," + std::string(e.name) + "_qc";
  }
  return h + ",status";
}

std::string csv_days_header(bool states) {
  std::string h = "station,date";
  for (const cat::Element& e : cat::daily()) {
    h += ',';
    h += e.name;
    if (states) h += "," + std::string(e.name) + "_qc";
  }
  // For hours 6 and 12 with depths 5 and 10 the order is 06h_5cm, 06h_10cm, 12h_5cm, 12h_10cm,
  // with the "_qc" column directly after its value when there are states.
  for (const int hour : cat::kSoilHours) {
    for (const int depth : cat::kSoilDepthsCm) {
      h += ',' + soil_column(hour, depth);
      if (states) h += ',' + soil_column(hour, depth) + "_qc";
    }
  }
  return h + ",status";
}

StationResult write_csv(store::ReadSession& session, const StationPlan& plan,
                        const std::string& dir, WindUnit wind_unit) {
  StationResult r;
  const std::string stem = dir + "/" + station_stem(plan.info.station);
  const WindConversion wind = wind_conversion(plan.info.wind_speed_unit, wind_unit);
  // An unknown wind unit is a warning and not a failure: the files are still written, with the two
  // wind columns empty.
  if (!wind.known) {
    r.warnings.push_back("station " + std::to_string(plan.info.station) +
                         ": the wind-speed unit is not known; ff and ff_day left empty in the "
                         "CSV files");
  }
  // `ok` stays false until both files are written. If the daily file fails, the hourly file is not
  // removed here, and the result keeps the warnings gathered so far.
  if (!write_hours(session, plan, wind, stem + "_3h.csv", r)) return r;
  if (!write_days(session, plan, wind, stem + "_daily.csv", r)) return r;
  r.ok = true;
  return r;
}

namespace {

// `text` as a JSON string.
std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    // Without the unsigned type, a byte of 0x80 or more could be negative, pass the test for
    // control characters and be escaped wrongly. Such bytes are copied as they are, so `text` must
    // already be UTF-8.
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      char buf[8];  // "\\u00XX" of a control character
      (void)std::snprintf(buf, sizeof buf, "\\u%04x", u);
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

void append_field(std::string& out, std::string_view name, std::string_view type,
                  std::string_view unit, std::string_view description, bool first = false) {
  // The separator goes before the field, because JSON allows no comma after the last one. Exactly
  // the first field of a list must pass `first`.
  out += first ? "\n" : ",\n";
  out += "          {\"name\": " + json_string(name) + ", \"type\": " + json_string(type);
  if (!unit.empty()) out += ", \"unit\": " + json_string(unit);
  if (!description.empty()) out += ", \"description\": " + json_string(description);
  out += "}";
}

void append_element_field(std::string& out, const cat::Element& e, WindUnit wind_unit) {
  std::string_view type = e.type == cat::Type::kReal ? "number" : "integer";
  std::string_view unit = e.unit;
  // The wind speed is declared a "number" even if the catalogue has it as an integer, since
  // conversion can produce decimals; the unit is the export's, not the catalogue's.
  if (e.unit == cat::kStationWindUnit) {
    type = "number";
    unit = wind_unit_text(wind_unit);
  }
  std::string description(e.meaning);
  if (!e.code_table.empty()) description += " (" + std::string(e.code_table) + ")";
  if (e.unit == cat::kStationWindUnit) {
    description +=
        " (a station reporting in the other unit: its whole numbers converted and "
        "rounded to 0.1, halves away from zero)";
  }
  append_field(out, e.name, type, unit, description);
}

// The quality state column of `column`.
void append_state_field(std::string& out, std::string_view column) {
  append_field(out, std::string(column) + "_qc", "string", "",
               "quality state of " + std::string(column) +
                   ": empty (no flag), suspect, wrong, corrected or accepted");
}

// Without a slash rfind returns npos, and npos + 1 wraps to 0, so the whole path is the name.
std::string base_name(const std::string& path) { return path.substr(path.rfind('/') + 1); }

bool ends_with(const std::string& s, std::string_view end) {
  // The size test comes first because the subtraction would wrap for a string shorter than `end`.
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

bool write_network_csv(const std::string& dir, const std::vector<std::string>& station_files,
                       bool states, std::vector<std::string>& files, std::string& error) {
  struct Target {
    std::string_view suffix;
    std::string header;
  };
  const Target targets[] = {{"_3h.csv", csv_hours_header(states)},
                            {"_daily.csv", csv_days_header(states)}};
  for (const Target& t : targets) {
    const std::string path = dir + "/network" + std::string(t.suffix);
    AtomicFile out;
    if (!out.open(path, error)) return false;
    out.text() += t.header;
    out.text() += kEol;
    for (const std::string& source : station_files) {
      // Files with the other suffix are left for the other target. Names starting with "network"
      // are skipped so that an earlier joined file in the list is not copied in again.
      if (!ends_with(source, t.suffix) || base_name(source).rfind("network", 0) == 0) continue;
      std::ifstream in(source, std::ios::binary);
      std::string line;
      // getline reads through the line feed, so the copy below starts at the first data row. A
      // source with just a header passes and adds no rows.
      if (!in || !std::getline(in, line)) {  // the header
        error = "cannot read " + escape_bytes(source) + ": it cannot be opened or is empty";
        return false;
      }
      char buf[1 << 16];
      // The last, short block makes read() fail but still has a gcount. With 70000 bytes left, the
      // first pass copies 65536, the second 4464, and the third finds 0 and stops.
      while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        out.text().append(buf, static_cast<std::size_t>(in.gcount()));
        if (!out.flush_if_full()) break;
      }
      // Reaching the end of the file also sets the fail bit, so bad() is what tells a real read
      // error from a normal end.
      if (in.bad()) {
        error = "cannot read " + escape_bytes(source) + ": read error";
        return false;
      }
    }
    if (!out.commit(error)) return false;
    // The path is added after the commit, so if the second target fails, `files` still names the
    // first.
    files.push_back(path);
  }
  return true;
}

bool write_datapackage(const std::string& dir, const std::vector<std::string>& files,
                       WindUnit wind_unit, bool states, std::string& error) {
  std::string j = "{\n  \"profile\": \"tabular-data-package\",\n  \"name\": \"convrt-export\",\n";
  j += "  \"title\": \"Surface synoptic observations exported from the archive database\",\n";
  j += "  \"resources\": [";
  bool first_resource = true;
  for (const std::string& path : files) {
    const std::string name = base_name(path);
    const bool hours = ends_with(name, "_3h.csv");
    // `files` may hold other exports too; those with neither suffix get no resource entry.
    if (!hours && !ends_with(name, "_daily.csv")) continue;
    j += first_resource ? "\n" : ",\n";
    first_resource = false;
    // The 4 is the length of ".csv". The resource name is the lower-cased stem, while "path" keeps
    // the file name's own case.
    std::string id = name.substr(0, name.size() - 4);
    for (char& c : id) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    j += "    {\n      \"name\": " + json_string(id) + ",\n      \"path\": " + json_string(name) +
         ",\n      \"profile\": \"tabular-data-resource\",\n      \"format\": \"csv\",\n"
         "      \"mediatype\": \"text/csv\",\n      \"encoding\": \"utf-8\",\n"
         "      \"dialect\": {\"delimiter\": \",\", \"lineTerminator\": \"\\r\\n\", "
         "\"header\": true},\n      \"schema\": {\n        \"fields\": [";
    append_field(j, "station", "integer", "", "station number", true);
    if (hours) {
      append_field(j, "time", "datetime", "", "time of the synoptic observation (UTC)");
      // These fields must come in the column order of csv_hours_header, and `states` must be the
      // value the CSV files were written with.
      for (const cat::Element& e : cat::hourly()) {
        append_element_field(j, e, wind_unit);
        if (states) append_state_field(j, e.name);
      }
    } else {
      append_field(j, "date", "date", "", "date of the observation day");
      for (const cat::Element& e : cat::daily()) {
        append_element_field(j, e, wind_unit);
        if (states) append_state_field(j, e.name);
      }
      const cat::Element& ts = cat::soil();
      for (const int hour : cat::kSoilHours) {
        for (const int depth : cat::kSoilDepthsCm) {
          append_field(j, soil_column(hour, depth), "number", ts.unit,
                       "soil temperature at " + std::to_string(depth) + " cm, " +
                           (hour < 10 ? "0" : "") + std::to_string(hour) + " UTC");
          if (states) append_state_field(j, soil_column(hour, depth));
        }
      }
    }
    append_field(j, "status", "string", "",
                 "the month's status: converted, empty, error, cancelled, cancelled:NNN "
                 "(the number of its cancellation message) or absent (not in the archive)");
    // The station is part of the key because a network file holds rows of several stations for the
    // same time or date.
    j += "\n        ],\n        \"missingValues\": [\"\"],\n        \"primaryKey\": [\"station\", ";
    j += hours ? "\"time\"" : "\"date\"";
    j += "]\n      }\n    }";
  }
  // With no matching file the list closes as an empty array, which is still valid JSON.
  j += "\n  ]\n}\n";
  const std::string path = dir + "/" + kDataPackageName;
  AtomicFile out;
  if (!out.open(path, error)) return false;
  out.text() += j;
  return out.commit(error);
}

}  // namespace convrt::exporter
