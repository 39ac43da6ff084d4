// Parsing and checking the stations file.
#include "archive/stations_file.h"

#include <charconv>
#include <cmath>
#include <map>

#include "archive/selection.h"
#include "common/text.h"

namespace convrt::archive {

namespace {

constexpr size_t kFields = 6;

struct Record {
  size_t line = 0;  // where it starts, from 1
  std::vector<std::string> fields;
};

// Splits the text into records of fields. False with `error` for an unclosed quote or a quote
// that does not enclose a whole field.
bool split_records(std::string_view text, std::vector<Record>& records, std::string& error) {
  size_t line = 1;
  Record r{line, {}};
  std::string field;
  bool in_quotes = false, was_quoted = false;
  size_t quote_line = 0;
  auto end_record = [&] {
    r.fields.push_back(std::move(field));
    field.clear();
    const bool empty_line = r.fields.size() == 1 && r.fields[0].empty() && !was_quoted;
    if (!empty_line) records.push_back(std::move(r));
    was_quoted = false;
    r = Record{line + 1, {}};
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_quotes) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        in_quotes = false;
      } else {
        if (c == '\n') ++line;
        field += c;
      }
      continue;
    }
    const bool line_end = c == '\n' || (c == '\r' && (i + 1 == text.size() || text[i + 1] == '\n'));
    if (c == '\r' && line_end && i + 1 < text.size()) continue;  // the CR of CR LF
    if (line_end) {
      end_record();
      ++line;
      continue;
    }
    if (c == ',') {
      r.fields.push_back(std::move(field));
      field.clear();
      was_quoted = false;
      continue;
    }
    if (c == '"' && field.empty() && !was_quoted) {
      in_quotes = was_quoted = true;
      quote_line = line;
      continue;
    }
    if (c == '"' || was_quoted) {
      error = "line " + std::to_string(line) + ": a quote must enclose the whole field";
      return false;
    }
    field += c;
  }
  if (in_quotes) {
    error = "line " + std::to_string(quote_line) + ": a quoted field is not closed";
    return false;
  }
  if (!field.empty() || was_quoted || !r.fields.empty()) end_record();
  return true;
}

std::string_view trim(std::string_view s) {
  const size_t b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// A finite decimal number (an optional sign, digits, a point, an exponent); nullopt otherwise.
std::optional<double> number(std::string_view text) {
  std::string_view t = trim(text);
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty() || !(std::isdigit(static_cast<unsigned char>(t.front())) || t.front() == '-' ||
                     t.front() == '.')) {
    return std::nullopt;
  }
  double v = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || end != t.data() + t.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// An empty field is no value; anything else must be a number within lo..hi.
bool bounded(std::string_view text, double lo, double hi, std::optional<double>& out) {
  if (trim(text).empty()) {
    out.reset();
    return true;
  }
  out = number(text);
  return out && *out >= lo && *out <= hi;
}

}  // namespace

namespace {

// Reads the optional opened and closed of a row (each empty or YYYY-MM, closed not before
// opened) into `row`; false with `error` ("line N: ...") otherwise.
bool station_period(const std::string& opened, const std::string& closed, const std::string& at,
                    StationRow& row, std::string& error) {
  const std::pair<const std::string*, std::optional<std::string>*> ends[] = {
      {&opened, &row.opened}, {&closed, &row.closed}};
  const char* names[] = {"opened", "closed"};
  for (int i = 0; i < 2; ++i) {
    const std::string_view text = trim(*ends[i].first);
    if (text.empty()) continue;
    if (!parse_year_month(text)) {
      error = at + "the " + names[i] + " month must be YYYY-MM, not \"" +
              escape_bytes(*ends[i].first) + "\"";
      return false;
    }
    *ends[i].second = std::string(text);
  }
  if (row.opened && row.closed && *row.closed < *row.opened) {
    error = at + "closed " + *row.closed + " lies before opened " + *row.opened;
    return false;
  }
  return true;
}

}  // namespace

bool parse_stations(std::string_view text, std::vector<StationRow>& rows, std::string& error) {
  rows.clear();
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  if (text.substr(0, kBom.size()) == kBom) text.remove_prefix(kBom.size());
  std::vector<Record> records;
  if (!split_records(text, records, error)) return false;
  if (records.empty()) {
    error = "line 1: the header " + std::string(kStationsHeader) + " is missing";
    return false;
  }
  std::string header;
  for (size_t k = 0; k < records[0].fields.size(); ++k) {
    if (k > 0) header += ',';
    header += records[0].fields[k];
  }
  const bool with_period = header == kStationsHeaderWithPeriod;
  const size_t fields = with_period ? kFields + 2 : kFields;
  if (header != kStationsHeader && !with_period) {
    error = "line " + std::to_string(records[0].line) + ": the header must be " +
            std::string(kStationsHeader) + ", not " + escape_bytes(header);
    return false;
  }
  std::map<int, size_t> seen;  // station -> line
  for (size_t r = 1; r < records.size(); ++r) {
    const Record& rec = records[r];
    const std::string at = "line " + std::to_string(rec.line) + ": ";
    if (rec.fields.size() != fields) {
      error =
          at + std::to_string(rec.fields.size()) + " fields instead of " + std::to_string(fields);
      return false;
    }
    StationRow row;
    const std::string_view station = trim(rec.fields[0]);
    int value = -1;
    const auto [end, ec] = std::from_chars(station.data(), station.data() + station.size(), value);
    if (station.empty() || ec != std::errc() || end != station.data() + station.size() ||
        value < 0 || value > 999) {
      error = at + "the station must be a whole number from 0 to 999, not \"" +
              escape_bytes(rec.fields[0]) + "\"";
      return false;
    }
    row.station = value;
    if (!rec.fields[1].empty()) {
      row.name = valid_utf8(rec.fields[1]) ? rec.fields[1] : escape_bytes(rec.fields[1]);
    }
    if (!bounded(rec.fields[2], -90, 90, row.latitude)) {
      error = at + "the latitude must be a number from -90 to 90, not \"" +
              escape_bytes(rec.fields[2]) + "\"";
      return false;
    }
    if (!bounded(rec.fields[3], -180, 180, row.longitude)) {
      error = at + "the longitude must be a number from -180 to 180, not \"" +
              escape_bytes(rec.fields[3]) + "\"";
      return false;
    }
    if (!bounded(rec.fields[4], kLowestElevationM, kHighestElevationM, row.elevation_m)) {
      error = at + "the elevation must be a number of metres from -450 to 8850, not \"" +
              escape_bytes(rec.fields[4]) + "\"";
      return false;
    }
    const std::string_view unit = trim(rec.fields[5]);
    if (unit != "m/s" && unit != "kn") {
      error =
          at + "the wind-speed unit must be m/s or kn, not \"" + escape_bytes(rec.fields[5]) + "\"";
      return false;
    }
    row.wind_speed_unit = std::string(unit);
    if (with_period && !station_period(rec.fields[6], rec.fields[7], at, row, error)) return false;
    const auto [it, fresh] = seen.emplace(row.station, rec.line);
    if (!fresh) {
      error = at + "station " + std::to_string(row.station) + " is given again (first on line " +
              std::to_string(it->second) + ")";
      return false;
    }
    rows.push_back(std::move(row));
  }
  return true;
}

}  // namespace convrt::archive
