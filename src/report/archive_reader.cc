// The report's queries of the archive database.
#include "report/archive_reader.h"

#include <cstdint>

#include "archive/reading.h"
#include "common/catalogue.h"
#include "common/value_text.h"

namespace convrt::report {

namespace {

// The database column of a catalogue element code.
std::string column(std::string_view code) {
  const std::optional<catalogue::Element> e = catalogue::find(code);
  return e ? std::string(e->name) : std::string(code);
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
  if (static_cast<double>(year) < kYearKey.valid_min ||
      static_cast<double>(year) > kYearKey.valid_max || month < 1 || month > 12) {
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
        std::string("SELECT ") + archive::kStationColumns + " FROM station ORDER BY station",
        error);
    if (!s.valid()) return false;
    archive::LeftOutRows ignored;  // counted in `out` instead, with the month rows
    const bool read = db::for_each_row(db, s, error, [&](const db::Statement& r) {
      const std::optional<archive::StationFacts> f = archive::read_station(r, ignored);
      if (!f) {
        leave_out(out, "station row of station " + archive::sql_literal(r, 0));
        return;
      }
      if (!f->problem.empty()) out.warnings.push_back(f->problem + "; shown as unknown");
      StationInfo info;
      info.station = f->station;
      if (!r.is_null(1)) info.name = f->name;
      info.latitude = f->latitude;
      info.longitude = f->longitude;
      info.elevation_m = f->elevation_m;
      if (!f->wind_speed_unit.empty()) info.wind_speed_unit = f->wind_speed_unit;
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
    const std::optional<archive::MonthKey> key = archive::month_key(r, 0);
    const std::optional<YearMonth> ym =
        key ? placeable_month(key->ym.year, key->ym.month) : std::nullopt;
    if (!ym) {
      leave_out(out, "month row of " + archive::month_key_text(r, 0));
      return;
    }
    const int station = key->station;
    MonthRow row;
    row.ym = *ym;
    row.outcome = r.column_text(3);
    row.message = r.column_text(4);
    row.path = r.column_text(5);
    row.days_written = static_cast<int>(r.column_int(6));
    row.listing_entries = static_cast<int>(r.column_int(7));
    if (!out.first || row.ym < *out.first) out.first = row.ym;
    if (!out.last || *out.last < row.ym) out.last = row.ym;
    if (!stations.contains(station)) stations[station].station = station;
    out.months[station].push_back(std::move(row));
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

void StationReader::note_unplaced(int station, const char* key, const db::Statement& r) {
  if (unplaced_++ == 0) {
    first_unplaced_ =
        "station " + std::to_string(station) + ", " + key + " " + archive::sql_literal(r, 0);
  }
}

bool StationReader::read(int station, StationAccumulator& acc, std::string& error) {
  const auto observation = [&](const db::Statement& r) {
    if (!parse_date(r.column_text(0))) {
      note_unplaced(station, "time", r);
      return;
    }
    HourValues v;
    v.tt = archive::stored_value(r, 1).number;
    v.td = archive::stored_value(r, 2).number;
    v.u = archive::stored_value(r, 3).number;
    v.qff = archive::stored_value(r, 4).number;
    v.dd = archive::stored_value(r, 5).number;
    v.ff = archive::stored_value(r, 6).number;
    acc.add_observation(r.column_text(0), v);
  };
  const auto day = [&](const db::Statement& r) {
    if (!parse_date(r.column_text(0))) {
      note_unplaced(station, "date", r);
      return;
    }
    DayValues v;
    v.txtx = archive::stored_value(r, 1).number;
    v.tntn = archive::stored_value(r, 2).number;
    v.rain = archive::stored_value(r, 3).number;
    v.sun = archive::stored_value(r, 4).number;
    acc.add_day(r.column_text(0), v);
  };
  const auto diagnostic = [&](const db::Statement& r) {
    // A month outside the station's period (or outside any) is not the station's to show.
    const std::optional<int64_t> year = r.column_integer(0), month = r.column_integer(1);
    const std::optional<YearMonth> ym =
        year && month ? placeable_month(*year, *month) : std::nullopt;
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
