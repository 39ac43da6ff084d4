// The report's queries of the archive database.
#include "report/archive_reader.h"

#include "common/catalogue.h"

namespace convrt::report {

namespace {

// The database column of a catalogue element code.
std::string column(std::string_view code) {
  const std::optional<catalogue::Element> e = catalogue::find(code);
  return e ? std::string(e->name) : std::string(code);
}

bool failed(db::Database& db, std::string& error) {
  error = db.last_error();
  return false;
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
    for (;;) {
      const db::Statement::Step st = s.step();
      if (st == db::Statement::Step::kError) return failed(db, error);
      if (st == db::Statement::Step::kDone) break;
      StationInfo info;
      info.station = static_cast<int>(s.column_int(0));
      if (!s.is_null(1)) info.name = s.column_text(1);
      info.latitude = s.column_optional_double(2);
      info.longitude = s.column_optional_double(3);
      info.elevation_m = s.column_optional_double(4);
      if (!s.is_null(5)) info.wind_speed_unit = s.column_text(5);
      stations[info.station] = std::move(info);
    }
  }
  db::Statement s = db.prepare(
      "SELECT station, year, month, outcome, message, path, days_written, listing_entries "
      "FROM month ORDER BY station, year, month",
      error);
  if (!s.valid()) return false;
  for (;;) {
    const db::Statement::Step st = s.step();
    if (st == db::Statement::Step::kError) return failed(db, error);
    if (st == db::Statement::Step::kDone) break;
    const int station = static_cast<int>(s.column_int(0));
    MonthRow row;
    row.ym = {static_cast<int>(s.column_int(1)), static_cast<int>(s.column_int(2))};
    if (row.ym.month < 1 || row.ym.month > 12) continue;  // not a month the grid can place
    row.outcome = s.column_text(3);
    row.message = s.column_text(4);
    row.path = s.column_text(5);
    row.days_written = static_cast<int>(s.column_int(6));
    row.listing_entries = static_cast<int>(s.column_int(7));
    if (!out.first || row.ym < *out.first) out.first = row.ym;
    if (!out.last || *out.last < row.ym) out.last = row.ym;
    if (!stations.contains(station)) stations[station].station = station;
    out.months[station].push_back(std::move(row));
  }
  for (auto& [index, info] : stations) out.stations.push_back(std::move(info));
  return true;
}

bool StationReader::prepare(std::string& error) {
  observations_ =
      db_.prepare("SELECT time, " + column("TT") + ", " + column("TD") + ", " + column("U") + ", " +
                      column("QFF") + ", " + column("DD") + ", " + column("FF") +
                      " FROM observation WHERE station = ?1 ORDER BY time",
                  error);
  if (!observations_.valid()) return false;
  days_ =
      db_.prepare("SELECT date, " + column("TXTX") + ", " + column("TNTN") + ", " + column("RAIN") +
                      ", " + column("SUN") + " FROM daily WHERE station = ?1 ORDER BY date",
                  error);
  if (!days_.valid()) return false;
  diagnostics_ = db_.prepare(
      "SELECT year, month, record, first_col, last_col, field FROM diagnostic WHERE station = "
      "?1 ORDER BY year, month, record, first_col, last_col, field",
      error);
  if (!diagnostics_.valid()) return false;
  flags_ = db_.prepare(
      "SELECT time, element, \"check\", severity, value, detail FROM qc_flag WHERE station = ?1 "
      "ORDER BY time, element, \"check\", severity, detail, value",
      error);
  return flags_.valid();
}

bool StationReader::read(int station, StationAccumulator& acc, std::string& error) {
  observations_.reset();
  observations_.bind(1, station);
  for (;;) {
    const db::Statement::Step st = observations_.step();
    if (st == db::Statement::Step::kError) return failed(db_, error);
    if (st == db::Statement::Step::kDone) break;
    HourValues v;
    v.tt = observations_.column_optional_double(1);
    v.td = observations_.column_optional_double(2);
    v.u = observations_.column_optional_double(3);
    v.qff = observations_.column_optional_double(4);
    v.dd = observations_.column_optional_double(5);
    v.ff = observations_.column_optional_double(6);
    acc.add_observation(observations_.column_text(0), v);
  }
  days_.reset();
  days_.bind(1, station);
  for (;;) {
    const db::Statement::Step st = days_.step();
    if (st == db::Statement::Step::kError) return failed(db_, error);
    if (st == db::Statement::Step::kDone) break;
    DayValues v;
    v.txtx = days_.column_optional_double(1);
    v.tntn = days_.column_optional_double(2);
    v.rain = days_.column_optional_double(3);
    v.sun = days_.column_optional_double(4);
    acc.add_day(days_.column_text(0), v);
  }
  diagnostics_.reset();
  diagnostics_.bind(1, station);
  for (;;) {
    const db::Statement::Step st = diagnostics_.step();
    if (st == db::Statement::Step::kError) return failed(db_, error);
    if (st == db::Statement::Step::kDone) break;
    Diagnostic d;
    d.ym = {static_cast<int>(diagnostics_.column_int(0)),
            static_cast<int>(diagnostics_.column_int(1))};
    d.record = static_cast<int>(diagnostics_.column_int(2));
    d.first_col = static_cast<int>(diagnostics_.column_int(3));
    d.last_col = static_cast<int>(diagnostics_.column_int(4));
    d.field = diagnostics_.column_text(5);
    acc.add_diagnostic(std::move(d));
  }
  flags_.reset();
  flags_.bind(1, station);
  for (;;) {
    const db::Statement::Step st = flags_.step();
    if (st == db::Statement::Step::kError) return failed(db_, error);
    if (st == db::Statement::Step::kDone) break;
    Flag f;
    f.time = flags_.column_text(0);
    f.element = flags_.column_text(1);
    f.check = flags_.column_text(2);
    f.severity = flags_.column_text(3);
    f.value = flags_.column_optional_double(4);
    f.detail = flags_.column_text(5);
    acc.add_flag(std::move(f));
  }
  return true;
}

}  // namespace convrt::report
