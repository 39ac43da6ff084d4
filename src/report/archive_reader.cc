// The report's queries of the archive database.
#include "report/archive_reader.h"

#include <cstdint>

#include "common/catalogue.h"
#include "common/value_text.h"

namespace convrt::report {

namespace {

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

// The elements the report reads of each observation and day, in the order read() takes them.
constexpr std::string_view kHourCodes[] = {"TT", "TD", "U", "QFF", "DD", "FF"};
constexpr std::string_view kDayCodes[] = {"TXTX", "TNTN", "RAIN", "SUN"};

}  // namespace

bool read_index(store::ReadSession& session, ArchiveIndex& out, std::string& error) {
  out = ArchiveIndex{};
  std::map<int, StationInfo> stations;
  // The station rows left out are counted in `out`, before the month rows.
  store::LeftOutRows bad_stations;
  store::Outcome o =
      session.stations(store::Order::kByKey, bad_stations, [&](const store::StationFacts& f) {
        if (!f.problem.empty()) out.warnings.push_back(f.problem + "; shown as unknown");
        StationInfo info;
        info.station = f.station;
        if (f.has_name) info.name = f.name;
        info.latitude = f.latitude;
        info.longitude = f.longitude;
        info.elevation_m = f.elevation_m;
        if (!f.wind_speed_unit.empty()) info.wind_speed_unit = f.wind_speed_unit;
        stations[info.station] = std::move(info);
      });
  if (!o.ok()) {
    error = o.message;
    return false;
  }
  out.left_out = static_cast<int>(bad_stations.count());
  if (out.left_out > 0) out.left_out_first = "station row of " + bad_stations.first();
  o = session.months(store::Order::kByKey, [&](const store::MonthRecord& m) {
    const std::optional<YearMonth> ym =
        m.ym ? placeable_month(m.ym->year, m.ym->month) : std::nullopt;
    if (!ym) {
      leave_out(out, "month row of " + m.key_text);
      return;
    }
    const int station = m.station;
    MonthRow row;
    row.ym = *ym;
    row.outcome = m.outcome;
    row.message = m.message;
    row.path = m.path;
    row.days_written = static_cast<int>(m.days_written);
    row.listing_entries = static_cast<int>(m.listing_entries);
    if (!out.first || row.ym < *out.first) out.first = row.ym;
    if (!out.last || *out.last < row.ym) out.last = row.ym;
    if (!stations.contains(station)) stations[station].station = station;
    out.months[station].push_back(std::move(row));
  });
  if (!o.ok()) {
    error = o.message;
    return false;
  }
  for (auto& [index, info] : stations) out.stations.push_back(std::move(info));
  return true;
}

bool StationReader::prepare(std::string& error) {
  store::Outcome o;
  cursor_ = session_.station_cursor(kHourCodes, kDayCodes, o);
  if (!cursor_) error = o.message;
  return cursor_ != nullptr;
}

void StationReader::note_unplaced(int station, const char* key, const store::ValueRow& r) {
  if (unplaced_++ == 0) {
    first_unplaced_ = "station " + std::to_string(station) + ", " + key + " " + r.key_literal();
  }
}

bool StationReader::read(int station, StationAccumulator& acc, std::string& error) {
  const auto observation = [&](const store::ValueRow& r) {
    const std::string time = r.key();
    if (!parse_date(time)) {
      note_unplaced(station, "time", r);
      return;
    }
    HourValues v;
    v.tt = r.value(0).number;
    v.td = r.value(1).number;
    v.u = r.value(2).number;
    v.qff = r.value(3).number;
    v.dd = r.value(4).number;
    v.ff = r.value(5).number;
    acc.add_observation(time, v);
  };
  const auto day = [&](const store::ValueRow& r) {
    const std::string date = r.key();
    if (!parse_date(date)) {
      note_unplaced(station, "date", r);
      return;
    }
    DayValues v;
    v.txtx = r.value(0).number;
    v.tntn = r.value(1).number;
    v.rain = r.value(2).number;
    v.sun = r.value(3).number;
    acc.add_day(date, v);
  };
  const auto diagnostic = [&](const store::DiagnosticRecord& r) {
    // A month outside the station's period (or outside any) is not the station's to show.
    const std::optional<YearMonth> ym =
        r.year && r.month ? placeable_month(*r.year, *r.month) : std::nullopt;
    if (!ym) return;
    Diagnostic d;
    d.ym = *ym;
    d.record = static_cast<int>(r.record);
    d.first_col = static_cast<int>(r.first_col);
    d.last_col = static_cast<int>(r.last_col);
    d.field = r.field;
    acc.add_diagnostic(std::move(d));
  };
  const auto flag = [&](const store::FlagRecord& r) {
    Flag f;
    f.time = r.time;
    f.element = r.element;
    f.check = r.check;
    f.severity = r.severity;
    f.value = r.value;
    f.detail = r.detail;
    f.status = r.status;
    acc.add_flag(std::move(f));
  };
  const auto correction = [&](const store::CorrectionRecord& r) {
    Correction c;
    c.time = r.time;
    c.element = r.element;
    c.depth_cm = r.depth_cm;
    c.value = r.value;
    c.original = r.original;
    c.reason = r.reason;
    c.by = r.by;
    c.at = r.at;
    c.stale = r.stale;
    acc.add_correction(std::move(c));
  };
  store::Outcome o = cursor_->hours(station, observation);
  if (o.ok()) o = cursor_->days(station, day);
  if (o.ok()) o = cursor_->diagnostics(station, diagnostic);
  if (o.ok()) o = cursor_->flags(station, flag);
  if (o.ok()) o = cursor_->corrections(station, correction);
  if (!o.ok()) error = o.message;
  return o.ok();
}

}  // namespace convrt::report
