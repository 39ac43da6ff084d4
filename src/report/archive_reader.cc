// The report's queries of the archive database.
#include "report/archive_reader.h"

#include <cstdint>
#include <limits>

#include "common/catalogue.h"

namespace convrt::report {

namespace {

// The database column of a catalogue element code.
std::string column(std::string_view code) {
  const std::optional<catalogue::Element> e = catalogue::find(code);
  return e ? std::string(e->name) : std::string(code);
}

// The station index of a column, when it fits the int the report works with.
std::optional<int> station_of(int64_t value) {
  if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) {
    return std::nullopt;
  }
  return static_cast<int>(value);
}

// The key element YEAR of the table: its valid range holds the years a month file's name can
// name (two-digit years of one century).
constexpr catalogue::Element year_key() {
  for (const catalogue::Element& e : catalogue::elements()) {
    if (e.code == "YEAR") return e;
  }
  return catalogue::Element{};
}
constexpr catalogue::Element kYearKey = year_key();
static_assert(kYearKey.code == "YEAR" && kYearKey.valid_min < kYearKey.valid_max);

// A year and month of a month file, which the site places; none for any other (an edited
// database), whose period would stretch the grid and the station's series to no end.
std::optional<YearMonth> placeable_month(int64_t year, int64_t month) {
  if (year < kYearKey.valid_min || year > kYearKey.valid_max || month < 1 || month > 12) {
    return std::nullopt;
  }
  return YearMonth{static_cast<int>(year), static_cast<int>(month)};
}

// Counts a row that cannot be placed, naming the first.
void leave_out(ArchiveIndex& out, const std::string& row) {
  if (out.left_out++ == 0) out.left_out_first = row;
}

// db::for_each_row() over the rows of `s` for `station` (parameter 1).
template <typename Row>
bool each_station_row(db::Database& db, db::Statement& s, int station, std::string& error,
                      Row row) {
  s.reset();
  s.bind(1, station);
  return db::for_each_row(db, s, error, row);
}

}  // namespace

bool read_index(db::Database& db, ArchiveIndex& out, std::string& error) {
  out = ArchiveIndex{};
  std::map<int, StationInfo> stations;
  {
    db::Statement s = db.prepare(
        "SELECT station, name, latitude, longitude, elevation_m, wind_speed_unit FROM station "
        "ORDER BY station",
        error);
    if (!s.valid()) return false;
    const bool read = db::for_each_row(db, s, error, [&](const db::Statement& r) {
      StationInfo info;
      const std::optional<int> station = station_of(r.column_int(0));
      if (!station) {
        leave_out(out, "station row of station " + std::to_string(r.column_int(0)));
        return;
      }
      info.station = *station;
      if (!r.is_null(1)) info.name = r.column_text(1);
      info.latitude = r.column_optional_double(2);
      info.longitude = r.column_optional_double(3);
      info.elevation_m = r.column_optional_double(4);
      if (!r.is_null(5)) info.wind_speed_unit = r.column_text(5);
      stations[info.station] = std::move(info);
    });
    if (!read) return false;
  }
  db::Statement s = db.prepare(
      "SELECT station, year, month, outcome, message, path, days_written, listing_entries "
      "FROM month ORDER BY station, year, month",
      error);
  if (!s.valid()) return false;
  const bool read = db::for_each_row(db, s, error, [&](const db::Statement& r) {
    const std::optional<int> station = station_of(r.column_int(0));
    const std::optional<YearMonth> ym = placeable_month(r.column_int(1), r.column_int(2));
    if (!station || !ym) {
      leave_out(out, "month row of station " + std::to_string(r.column_int(0)) + ", year " +
                         std::to_string(r.column_int(1)) + ", month " +
                         std::to_string(r.column_int(2)));
      return;
    }
    MonthRow row;
    row.ym = *ym;
    row.outcome = r.column_text(3);
    row.message = r.column_text(4);
    row.path = r.column_text(5);
    row.days_written = static_cast<int>(r.column_int(6));
    row.listing_entries = static_cast<int>(r.column_int(7));
    if (!out.first || row.ym < *out.first) out.first = row.ym;
    if (!out.last || *out.last < row.ym) out.last = row.ym;
    if (!stations.contains(*station)) stations[*station].station = *station;
    out.months[*station].push_back(std::move(row));
  });
  if (!read) return false;
  for (auto& [index, info] : stations) out.stations.push_back(std::move(info));
  return true;
}

bool StationReader::prepare(std::string& error) {
  observations_ =
      db_.prepare("SELECT time, " + column("TT") + ", " + column("TD") + ", " + column("U") + ", " +
                      column("QFF") + ", " + column("DD") + ", " + column("FF") +
                      " FROM observation_final WHERE station = ?1 ORDER BY time",
                  error);
  if (!observations_.valid()) return false;
  days_ =
      db_.prepare("SELECT date, " + column("TXTX") + ", " + column("TNTN") + ", " + column("RAIN") +
                      ", " + column("SUN") + " FROM daily_final WHERE station = ?1 ORDER BY date",
                  error);
  if (!days_.valid()) return false;
  diagnostics_ = db_.prepare(
      "SELECT year, month, record, first_col, last_col, field FROM diagnostic WHERE station = "
      "?1 ORDER BY year, month, record, first_col, last_col, field",
      error);
  if (!diagnostics_.valid()) return false;
  flags_ = db_.prepare(
      "SELECT time, element, \"check\", severity, value, detail, status FROM qc_flag WHERE "
      "station = ?1 ORDER BY time, element, \"check\", severity, detail, value",
      error);
  if (!flags_.valid()) return false;
  corrections_ = db_.prepare(
      "SELECT time, element, depth_cm, value, original, reason, corrected_by, corrected_at, "
      "stale FROM correction WHERE station = ?1 ORDER BY time, element, depth_cm",
      error);
  return corrections_.valid();
}

bool StationReader::read(int station, StationAccumulator& acc, std::string& error) {
  const auto observation = [&](const db::Statement& r) {
    HourValues v;
    v.tt = r.column_number(1);
    v.td = r.column_number(2);
    v.u = r.column_number(3);
    v.qff = r.column_number(4);
    v.dd = r.column_number(5);
    v.ff = r.column_number(6);
    acc.add_observation(r.column_text(0), v);
  };
  const auto day = [&](const db::Statement& r) {
    DayValues v;
    v.txtx = r.column_number(1);
    v.tntn = r.column_number(2);
    v.rain = r.column_number(3);
    v.sun = r.column_number(4);
    acc.add_day(r.column_text(0), v);
  };
  const auto diagnostic = [&](const db::Statement& r) {
    // A month outside the station's period (or outside any) is not the station's to show.
    const std::optional<YearMonth> ym = placeable_month(r.column_int(0), r.column_int(1));
    if (!ym) return;
    Diagnostic d;
    d.ym = *ym;
    d.record = static_cast<int>(r.column_int(2));
    d.first_col = static_cast<int>(r.column_int(3));
    d.last_col = static_cast<int>(r.column_int(4));
    d.field = r.column_text(5);
    acc.add_diagnostic(std::move(d));
  };
  const auto flag = [&](const db::Statement& r) {
    Flag f;
    f.time = r.column_text(0);
    f.element = r.column_text(1);
    f.check = r.column_text(2);
    f.severity = r.column_text(3);
    f.value = r.column_optional_double(4);
    f.detail = r.column_text(5);
    f.status = r.column_text(6);
    acc.add_flag(std::move(f));
  };
  const auto correction = [&](const db::Statement& r) {
    Correction c;
    c.time = r.column_text(0);
    c.element = r.column_text(1);
    c.depth_cm = static_cast<int>(r.column_int(2));
    c.value = r.column_number(3);
    c.original = r.column_number(4);
    c.reason = r.column_text(5);
    c.by = r.column_text(6);
    c.at = r.column_text(7);
    c.stale = r.column_int(8) != 0;
    acc.add_correction(std::move(c));
  };
  return each_station_row(db_, observations_, station, error, observation) &&
         each_station_row(db_, days_, station, error, day) &&
         each_station_row(db_, diagnostics_, station, error, diagnostic) &&
         each_station_row(db_, flags_, station, error, flag) &&
         each_station_row(db_, corrections_, station, error, correction);
}

}  // namespace convrt::report
