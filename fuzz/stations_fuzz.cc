// Fuzz target: the stations file parser on arbitrary bytes. Any crash, sanitizer report or
// broken promise of the parser is a finding: an accepted file gives stations 0..999 once each,
// finite coordinates in range, a unit m/s or kn and a UTF-8 name, and the rows written back as
// a stations file read back the same; a refused file names the line of the fault.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "archive/stations_file.h"
#include "common/utf8.h"

namespace {

using convrt::archive::StationRow;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

// A number as text that reads back as the same double.
std::string number_text(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

std::string optional_number(const std::optional<double>& v) {
  return v ? number_text(*v) : std::string();
}

// The rows as a stations file: the name always quoted, its quotes doubled.
std::string stations_file(const std::vector<StationRow>& rows) {
  std::string text = std::string(convrt::archive::kStationsHeader) + "\r\n";
  for (const StationRow& r : rows) {
    std::string name;
    if (r.name) {
      name = "\"";
      for (const char c : *r.name) {
        if (c == '"') name += '"';
        name += c;
      }
      name += "\"";
    }
    text += std::to_string(r.station) + "," + name + "," + optional_number(r.latitude) + "," +
            optional_number(r.longitude) + "," + optional_number(r.elevation_m) + "," +
            r.wind_speed_unit + "\n";
  }
  return text;
}

bool same_rows(const std::vector<StationRow>& a, const std::vector<StationRow>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].station != b[i].station || a[i].name != b[i].name || a[i].latitude != b[i].latitude ||
        a[i].longitude != b[i].longitude || a[i].elevation_m != b[i].elevation_m ||
        a[i].wind_speed_unit != b[i].wind_speed_unit) {
      return false;
    }
  }
  return true;
}

// "line N: reason" with N a line of `text` (from 1).
bool names_a_line(const std::string& error, std::string_view text) {
  if (error.compare(0, 5, "line ") != 0) return false;
  std::size_t at = 5;
  uint64_t line = 0;
  for (; at < error.size() && error[at] >= '0' && error[at] <= '9'; ++at) {
    if (line < 1'000'000'000'000) line = line * 10 + static_cast<uint64_t>(error[at] - '0');
  }
  if (at == 5 || error.compare(at, 2, ": ") != 0) return false;
  uint64_t lines = 1;
  for (const char c : text) lines += c == '\n' ? 1 : 0;
  return line >= 1 && line <= lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<StationRow> rows;
  std::string error;
  if (!convrt::archive::parse_stations(text, rows, error)) {
    check(names_a_line(error, text), "a refusal names the line of the fault");
    return 0;
  }
  check(error.empty(), "no error text when accepted");
  std::set<int> stations;
  for (const StationRow& r : rows) {
    check(r.station >= 0 && r.station <= 999, "station 0..999");
    check(stations.insert(r.station).second, "each station once");
    check(!r.latitude || (std::isfinite(*r.latitude) && *r.latitude >= -90 && *r.latitude <= 90),
          "latitude -90..90");
    check(!r.longitude ||
              (std::isfinite(*r.longitude) && *r.longitude >= -180 && *r.longitude <= 180),
          "longitude -180..180");
    check(!r.elevation_m || std::isfinite(*r.elevation_m), "a finite elevation");
    check(r.wind_speed_unit == "m/s" || r.wind_speed_unit == "kn", "unit m/s or kn");
    check(!r.name || (!r.name->empty() && convrt::valid_utf8(*r.name)),
          "a name is UTF-8, not empty");
  }
  std::vector<StationRow> again;
  std::string again_error;
  check(convrt::archive::parse_stations(stations_file(rows), again, again_error),
        "the rows written back are accepted");
  check(same_rows(rows, again), "the rows written back read back the same");
  return 0;
}
