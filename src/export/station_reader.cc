// The selection's stations and months, and the hour and day cursors over one station.
#include "export/station_reader.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>

#include "common/catalogue.h"
#include "common/text.h"

namespace convrt::exporter {

namespace cat = convrt::catalogue;

namespace {

// The station-months an export can write: years that ISO 8601 writes with four digits, and
// station numbers that are an int.
constexpr int64_t kFirstYear = 1;
constexpr int64_t kLastYear = 9999;
constexpr int64_t kLargestStation = std::numeric_limits<int>::max();

int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

archive::YearMonth next_month(archive::YearMonth ym) {
  return ym.month == 12 ? archive::YearMonth{ym.year + 1, 1}
                        : archive::YearMonth{ym.year, ym.month + 1};
}

std::size_t months_between(const archive::YearMonth& a, const archive::YearMonth& b) {
  return static_cast<std::size_t>((b.year - a.year) * 12 + (b.month - a.month));
}

// "YYYY-MM-01": compared as text, the first day of a month bounds both times and dates.
std::string month_start(const archive::YearMonth& ym) {
  return time_text(CivilDate{ym.year, ym.month, 1});
}

std::string period_text(const archive::Selection& s) {
  if (s.from && s.to) {
    return " from " + archive::year_month_text(*s.from) + " to " + archive::year_month_text(*s.to);
  }
  if (s.from) return " from " + archive::year_month_text(*s.from) + " on";
  if (s.to) return " up to " + archive::year_month_text(*s.to);
  return "";
}

std::optional<double> finite(std::optional<double> v) {
  if (v && !std::isfinite(*v)) return std::nullopt;
  return v;
}

std::string column_list(std::span<const cat::Element> elements) {
  std::string s;
  for (const cat::Element& e : elements) s += ", " + std::string(e.name);
  return s;
}

// The value in column `col` of `stmt`: nullopt for NULL, and for a bad value (a text or a
// blob, which SQLite would read as the number it begins with, 'abc' as 0; or a number beyond
// any reading), which `bad` counts (the first named by `column` and the key in column 0).
std::optional<double> value(const db::Statement& stmt, int col, std::string_view column,
                            BadValues& bad) {
  if (stmt.is_null(col)) return std::nullopt;
  const std::optional<double> v = stmt.column_number(col);
  if (v && std::isfinite(*v) && std::fabs(*v) < kLargestValue) return v;
  if (bad.count++ == 0)
    bad.first = std::string(column) + " at " + escape_bytes(stmt.column_text(0));
  return std::nullopt;
}

void note_skipped(SkippedRows& s, const std::string& key) {
  if (s.count++ == 0) s.first = escape_bytes(key);
}

// Advances `date` and `month_index` by one day.
void advance_day(CivilDate& date, std::size_t& month_index) {
  if (++date.day <= days_in_month(date.year, date.month)) return;
  date.day = 1;
  ++month_index;
  if (++date.month > 12) {
    date.month = 1;
    ++date.year;
  }
}

// Steps `stmt` on to its next row that `take` accepts (`take` notes a row it refuses and
// remembers what it needs of one it accepts); `done` once the query has no more rows. False
// with `error` when the database fails (then `done` too).
template <typename Take>
bool step_to_taken_row(db::Database& db, db::Statement& stmt, bool& done, std::string& error,
                       Take take) {
  while (!done) {
    switch (stmt.step()) {
      case db::Statement::Step::kDone:
        done = true;
        return true;
      case db::Statement::Step::kError:
        error = db.last_error();
        done = true;
        return false;
      case db::Statement::Step::kRow:
        break;
    }
    if (take()) return true;
  }
  return true;
}

// Takes the row of `stmt` whose key in column 0 `parse` reads as a value in [lower, upper)
// into `key`; notes any other row as skipped.
bool take_keyed_row(const db::Statement& stmt, bool (*parse)(std::string_view, int64_t&),
                    int64_t lower, int64_t upper, SkippedRows& skipped, int64_t& key) {
  const std::string text = stmt.column_text(0);
  int64_t value = 0;
  if (!parse(text, value) || value < lower || value >= upper) {
    note_skipped(skipped, text);
    return false;
  }
  key = value;
  return true;
}

}  // namespace

std::string month_status(std::string_view outcome, std::string_view message) {
  if (outcome == "cancelled") {
    std::size_t i = 0;
    while (i < message.size() && message[i] == ' ') ++i;
    const std::size_t digits = i;
    while (i < message.size() && message[i] >= '0' && message[i] <= '9') ++i;
    if (i == digits) return "cancelled";
    return "cancelled:" + std::string(message.substr(digits, i - digits));
  }
  return escape_bytes(outcome);
}

std::string bad_values_text(const BadValues& bad) {
  return std::to_string(bad.count) +
         " stored value(s) that are not numbers of the day table written as missing (the "
         "first: " +
         bad.first + ")";
}

StationPlan with_period(const StationPlan& plan, archive::YearMonth first,
                        archive::YearMonth last) {
  StationPlan p = plan;
  p.first = first;
  p.last = last;
  p.status.assign(months_between(first, last) + 1, std::string(kAbsentStatus));
  for (archive::YearMonth ym = plan.first; ym <= plan.last; ym = next_month(ym)) {
    if (ym < first || last < ym) continue;
    p.status[months_between(first, ym)] = plan.status[months_between(plan.first, ym)];
  }
  p.first_day = day_number(first.year, first.month, 1);
  const archive::YearMonth after = next_month(last);
  p.day_count = day_number(after.year, after.month, 1) - p.first_day;
  return p;
}

std::string station_stem(int station) {
  std::string s = "S";
  const std::string digits = std::to_string(station);
  if (digits.size() < 3) s.append(3 - digits.size(), '0');
  return s + digits;
}

bool plan_export(db::Database& db, const archive::Selection& selection, ExportPlan& plan,
                 std::string& error) {
  plan = ExportPlan{};
  std::map<int, StationInfo> infos;
  {
    // The station's own period: in databases whose station table has it.
    const std::optional<int64_t> has_period = db.query_int(
        "SELECT count(*) FROM pragma_table_info('station') WHERE name IN ('opened', 'closed')",
        error);
    if (!has_period) return false;
    db::Statement s = db.prepare(
        std::string("SELECT station, name, latitude, longitude, elevation_m, wind_speed_unit") +
            (*has_period == 2 ? ", opened, closed" : ", NULL, NULL") + " FROM station",
        error);
    if (!s.valid()) return false;
    const bool read = db::for_each_row(db, s, error, [&](const db::Statement& r) {
      const int64_t station = r.column_int(0);
      if (station < 0 || station > kLargestStation) return;  // no month row can name it
      StationInfo info;
      info.station = static_cast<int>(station);
      info.name = r.column_text(1);
      info.latitude = finite(r.column_optional_double(2));
      info.longitude = finite(r.column_optional_double(3));
      info.elevation_m = finite(r.column_optional_double(4));
      info.wind_speed_unit = r.column_text(5);
      info.opened = archive::parse_year_month(r.column_text(6));
      info.closed = archive::parse_year_month(r.column_text(7));
      infos[info.station] = info;
    });
    if (!read) return false;
  }

  // The last column tells whether the key columns hold whole numbers (SQLite's column type
  // follows the value, and a text reads as 0).
  db::Statement s = db.prepare(
      "SELECT station, year, month, outcome, message, typeof(station) = 'integer' AND "
      "typeof(year) = 'integer' AND typeof(month) = 'integer' FROM month "
      "ORDER BY station, year, month",
      error);
  if (!s.valid()) return false;
  struct Month {
    archive::YearMonth ym;
    std::string status;
  };
  std::map<int, std::vector<Month>> months;
  int64_t impossible = 0;
  std::string first_impossible;
  const bool read = db::for_each_row(db, s, error, [&](const db::Statement& r) {
    const int64_t station = r.column_int(0);
    const int64_t year = r.column_int(1);
    const int64_t month = r.column_int(2);
    if (r.column_int(5) == 0 || station < 0 || station > kLargestStation || year < kFirstYear ||
        year > kLastYear || month < 1 || month > 12) {
      if (impossible++ == 0) {
        first_impossible = "station " + escape_bytes(r.column_text(0)) + ", year " +
                           escape_bytes(r.column_text(1)) + ", month " +
                           escape_bytes(r.column_text(2));
      }
      return;
    }
    const int st = static_cast<int>(station);
    const int y = static_cast<int>(year);
    const int m = static_cast<int>(month);
    if (!selection.includes(st, y, m)) return;
    months[st].push_back({{y, m}, month_status(r.column_text(3), r.column_text(4))});
  });
  if (!read) return false;
  if (impossible > 0) {
    plan.warnings.push_back(std::to_string(impossible) +
                            " row(s) of table month that name no station-month (station 0 to " +
                            std::to_string(kLargestStation) + ", year " +
                            std::to_string(kFirstYear) + " to " + std::to_string(kLastYear) +
                            ", month 1 to 12) left out (the first: " + first_impossible + ")");
  }

  // The selection's period: its --from and --to, else the first and last month the archive
  // holds of any selected station.
  archive::YearMonth period_first{kLastYear + 1, 1};
  archive::YearMonth period_last{0, 1};
  for (const auto& [station, list] : months) {
    period_first = std::min(period_first, list.front().ym);
    period_last = std::max(period_last, list.back().ym);
  }
  if (selection.from) period_first = *selection.from;
  if (selection.to) period_last = *selection.to;

  for (auto& [station, list] : months) {
    StationPlan p;
    const auto info = infos.find(station);
    if (info != infos.end()) {
      p.info = info->second;
    } else {
      p.info.station = station;
    }
    // The station's opened..closed within the selection where known, else the selection's
    // period; never less than the months it has.
    p.first = !p.info.opened   ? period_first
              : selection.from ? std::max(*p.info.opened, *selection.from)
                               : *p.info.opened;
    p.last = !p.info.closed ? period_last
             : selection.to ? std::min(*p.info.closed, *selection.to)
                            : *p.info.closed;
    p.first = std::min(p.first, list.front().ym);
    p.last = std::max(p.last, list.back().ym);
    p.status.assign(months_between(p.first, p.last) + 1, std::string(kAbsentStatus));
    for (const Month& m : list) p.status[months_between(p.first, m.ym)] = m.status;
    p.first_day = day_number(p.first.year, p.first.month, 1);
    const archive::YearMonth after = next_month(p.last);
    p.day_count = day_number(after.year, after.month, 1) - p.first_day;
    plan.stations.push_back(std::move(p));
  }

  const std::set<int> asked(selection.stations.begin(), selection.stations.end());
  for (const int station : asked) {
    if (months.count(station) != 0) continue;
    plan.problems.push_back("station " + std::to_string(station) +
                            ": the archive holds no month of it" + period_text(selection));
  }
  return true;
}

// ---------------------------------------------------------------------------------------------

bool HourCursor::open(db::Database& db, const StationPlan& plan, std::string& error) {
  db_ = &db;
  stmt_ = db.prepare("SELECT time" + column_list(cat::hourly()) +
                         " FROM observation WHERE station = ?1 AND time >= ?2 AND time < ?3 "
                         "ORDER BY time",
                     error);
  if (!stmt_.valid()) return false;
  stmt_.bind(1, plan.info.station)
      .bind_text(2, month_start(plan.first))
      .bind_text(3, month_start(next_month(plan.last)));
  slot_ = plan.first_day * cat::kHourSlots;
  end_slot_ = (plan.first_day + plan.day_count) * cat::kHourSlots;
  date_ = CivilDate{plan.first.year, plan.first.month, 1};
  month_index_ = 0;
  have_row_ = false;
  done_ = false;
  error_.clear();
  skipped_ = SkippedRows{};
  bad_ = BadValues{};
  return true;
}

bool HourCursor::fetch() {
  return step_to_taken_row(*db_, stmt_, done_, error_, [this] {
    have_row_ = take_keyed_row(stmt_, parse_slot, slot_, end_slot_, skipped_, pending_slot_);
    return have_row_;
  });
}

bool HourCursor::next(HourRow& row) {
  if (slot_ >= end_slot_ || !error_.empty()) return false;
  if (!have_row_ && !done_ && !fetch()) return false;
  const std::size_t n = cat::hourly().size();
  row.values.assign(n, std::nullopt);
  row.slot = slot_;
  row.date = date_;
  row.hour = static_cast<int>(slot_ % cat::kHourSlots) * 3;
  row.month_index = month_index_;
  if (have_row_ && pending_slot_ == slot_) {
    const std::span<const cat::Element> hourly = cat::hourly();
    for (std::size_t i = 0; i < n; ++i) {
      row.values[i] = value(stmt_, static_cast<int>(i) + 1, hourly[i].name, bad_);
    }
    have_row_ = false;
  }
  ++slot_;
  if (slot_ % cat::kHourSlots == 0) advance_day(date_, month_index_);
  return true;
}

// ---------------------------------------------------------------------------------------------

bool DayCursor::open(db::Database& db, const StationPlan& plan, bool with_soil,
                     std::string& error) {
  db_ = &db;
  with_soil_ = with_soil;
  const std::string from = month_start(plan.first);
  const std::string to = month_start(next_month(plan.last));
  daily_ = db.prepare("SELECT date" + column_list(cat::daily()) +
                          " FROM daily WHERE station = ?1 AND date >= ?2 AND date < ?3 "
                          "ORDER BY date",
                      error);
  if (!daily_.valid()) return false;
  daily_.bind(1, plan.info.station).bind_text(2, from).bind_text(3, to);
  if (with_soil) {
    soil_ = db.prepare("SELECT time, depth_cm, " + std::string(cat::soil().name) +
                           " FROM soil WHERE station = ?1 AND time >= ?2 AND time < ?3 "
                           "ORDER BY time, depth_cm",
                       error);
    if (!soil_.valid()) return false;
    soil_.bind(1, plan.info.station).bind_text(2, from).bind_text(3, to);
  }
  day_ = plan.first_day;
  end_day_ = plan.first_day + plan.day_count;
  date_ = CivilDate{plan.first.year, plan.first.month, 1};
  month_index_ = 0;
  daily_row_ = daily_done_ = false;
  soil_row_ = false;
  soil_done_ = !with_soil;
  error_.clear();
  skipped_ = SkippedRows{};
  bad_ = BadValues{};
  return true;
}

bool DayCursor::fetch_daily() {
  return step_to_taken_row(*db_, daily_, daily_done_, error_, [this] {
    daily_row_ = take_keyed_row(daily_, parse_day, day_, end_day_, skipped_, daily_day_);
    return daily_row_;
  });
}

bool DayCursor::fetch_soil() {
  return step_to_taken_row(*db_, soil_, soil_done_, error_, [this] {
    const std::string time = soil_.column_text(0);
    const int64_t depth = soil_.column_int(1);
    int64_t slot = 0;
    const bool on_grid = parse_slot(time, slot);
    const int64_t day = floor_div(slot, cat::kHourSlots);
    const int hour = static_cast<int>(slot - day * cat::kHourSlots) * 3;
    const auto h = std::find(cat::kSoilHours.begin(), cat::kSoilHours.end(), hour);
    const auto d = std::find(cat::kSoilDepthsCm.begin(), cat::kSoilDepthsCm.end(), depth);
    if (!on_grid || h == cat::kSoilHours.end() || d == cat::kSoilDepthsCm.end() || day < day_ ||
        day >= end_day_) {
      note_skipped(skipped_, time + " at " + std::to_string(depth) + " cm");
      return false;
    }
    soil_row_ = true;
    soil_day_ = day;
    soil_index_ =
        static_cast<std::size_t>(h - cat::kSoilHours.begin()) * cat::kSoilDepthsCm.size() +
        static_cast<std::size_t>(d - cat::kSoilDepthsCm.begin());
    return true;
  });
}

bool DayCursor::next(DayRow& row) {
  if (day_ >= end_day_ || !error_.empty()) return false;
  row.values.assign(cat::daily().size(), std::nullopt);
  row.soil.assign(cat::kSoilHours.size() * cat::kSoilDepthsCm.size(), std::nullopt);
  row.day = day_;
  row.date = date_;
  row.month_index = month_index_;
  if (!daily_row_ && !fetch_daily()) return false;
  if (daily_row_ && daily_day_ == day_) {
    const std::span<const cat::Element> daily = cat::daily();
    for (std::size_t i = 0; i < row.values.size(); ++i) {
      row.values[i] = value(daily_, static_cast<int>(i) + 1, daily[i].name, bad_);
    }
    daily_row_ = false;
  }
  for (;;) {
    if (!soil_row_ && !fetch_soil()) return false;
    if (!soil_row_ || soil_day_ != day_) break;
    row.soil[soil_index_] = value(soil_, 2, cat::soil().name, bad_);
    soil_row_ = false;
  }
  ++day_;
  advance_day(date_, month_index_);
  return true;
}

}  // namespace convrt::exporter
