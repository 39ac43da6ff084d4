// The selection's stations and months, and the hour and day cursors over one station.
#include "export/station_reader.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>

#include "archive/reading.h"
#include "archive/schema.h"
#include "common/catalogue.h"
#include "common/text.h"

namespace convrt::exporter {

namespace cat = convrt::catalogue;

namespace {

int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

std::size_t months_between(const archive::YearMonth& a, const archive::YearMonth& b) {
  return static_cast<std::size_t>(months_from(a, b));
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

// The query of a station's rows of `table` (time column `key`) in time order: the keys (with the
// soil depth), the values (final or loaded, as `mode` says), then with states a state column per
// element.
std::string rows_sql(std::string_view table, std::string_view key, bool soil,
                     const ReadMode& mode) {
  const std::string k(key);
  return archive::steward_rows_sql(table, mode.original, mode.states) +
         " WHERE o.station = ?1 AND o." + k + " >= ?2 AND o." + k + " < ?3 ORDER BY o." + k +
         (soil ? ", o.depth_cm" : "");
}

// The state in column `col` of `stmt`; a masked state makes `value` missing.
std::string state(const db::Statement& stmt, int col, const ReadMode& mode,
                  std::optional<double>& value) {
  std::string s = stmt.column_text(col);
  if (mode.mask && (s == "wrong" || s == "suspect")) value.reset();
  return s;
}

// The value in column `col` of `stmt`: nullopt for NULL, and for a bad value (a text or a
// blob, which SQLite would read as the number it begins with, 'abc' as 0; or a number beyond
// any reading), which `bad` counts (the first named by `column` and the key in column 0).
std::optional<double> value(const db::Statement& stmt, int col, std::string_view column,
                            BadValues& bad) {
  const archive::StoredValue v = archive::stored_value(stmt, col);
  if (!v.no_number) return v.number;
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

// Notes in `skipped` the rows of `table` of `station` outside [from, to) whose `key` holds no
// date at all ('2020/01/01 00:00', ''): the query of the period passes over them as over the
// rows of other months, though they belong to no month. False with `error` when the query fails.
bool note_malformed_outside(db::Database& db, std::string_view table, std::string_view key,
                            int station, const std::string& from, const std::string& to,
                            SkippedRows& skipped, std::string& error) {
  // Two ranges of the key, each a search of the table's primary key (an OR of them would read
  // every row of the station).
  const std::string from_table = "SELECT " + std::string(key) + " FROM " + std::string(table) +
                                 " WHERE station = ?1 AND " + std::string(key);
  db::Statement s = db.prepare(from_table + " < ?2 UNION ALL " + from_table + " >= ?3", error);
  if (!s.valid()) return false;
  s.bind(1, station).bind_text(2, from).bind_text(3, to);
  return db::for_each_row(db, s, error, [&](const db::Statement& r) {
    const std::string text = r.column_text(0);
    if (!parse_date(text)) note_skipped(skipped, text);
  });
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

bool count_quality_state(db::Database& db, const ExportPlan& plan, QualityCounts& counts,
                         std::string& error) {
  counts = QualityCounts{};
  db::Statement s = db.prepare(
      "SELECT (SELECT count(*) FROM qc_flag WHERE station = ?1 AND status = 'open' AND time >= ?2 "
      "AND time < ?3), (SELECT count(*) FROM correction WHERE station = ?1 AND time >= ?2 AND "
      "time < ?3)",
      error);
  if (!s.valid()) return false;
  for (const StationPlan& p : plan.stations) {
    s.reset();
    s.bind(1, p.info.station)
        .bind_text(2, month_start(p.first))
        .bind_text(3, month_start(next_month(p.last)));
    if (s.step() != db::Statement::Step::kRow) {
      error = db.last_error();
      return false;
    }
    counts.open_flags += s.column_int(0);
    counts.corrections += s.column_int(1);
  }
  return true;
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
    db::Statement s =
        db.prepare(std::string("SELECT ") + archive::kStationColumns +
                       (*has_period == 2 ? ", opened, closed" : ", NULL, NULL") + " FROM station",
                   error);
    if (!s.valid()) return false;
    archive::LeftOutRows left_out;  // rows that no month row can name
    const bool read = db::for_each_row(db, s, error, [&](const db::Statement& r) {
      const std::optional<archive::StationFacts> f = archive::read_station(r, left_out);
      if (!f) return;
      if (!f->problem.empty()) {
        plan.warnings.push_back(f->problem + "; the station is exported without coordinates");
      }
      StationInfo info;
      info.station = f->station;
      info.name = f->name;
      info.latitude = f->latitude;
      info.longitude = f->longitude;
      info.elevation_m = f->elevation_m;
      info.wind_speed_unit = f->wind_speed_unit;
      info.opened = archive::parse_year_month(r.column_text(6));
      info.closed = archive::parse_year_month(r.column_text(7));
      infos[info.station] = info;
    });
    if (!read) return false;
    if (left_out.count() > 0) plan.warnings.push_back(left_out.station_text());
  }

  db::Statement s = db.prepare(
      "SELECT station, year, month, outcome, message FROM month ORDER BY station, year, month",
      error);
  if (!s.valid()) return false;
  struct Month {
    archive::YearMonth ym;
    std::string status;
  };
  std::map<int, std::vector<Month>> months;
  archive::LeftOutRows impossible;
  const bool read = db::for_each_row(db, s, error, [&](const db::Statement& r) {
    const std::optional<archive::MonthKey> key = archive::month_key(r, 0);
    if (!key) {
      impossible.note(archive::month_key_text(r, 0));
      return;
    }
    if (!selection.includes(key->station, key->ym.year, key->ym.month)) return;
    months[key->station].push_back({key->ym, month_status(r.column_text(3), r.column_text(4))});
  });
  if (!read) return false;
  if (impossible.count() > 0) plan.warnings.push_back(impossible.month_text());

  // The selection's period: its --from and --to, else the first and last month the archive
  // holds of any selected station.
  archive::YearMonth period_first{static_cast<int>(archive::kLastYear) + 1, 1};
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
  mode_ = plan.mode;
  stmt_ = db.prepare(rows_sql("observation", "time", false, mode_), error);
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
  return note_malformed_outside(db, "observation", "time", plan.info.station,
                                month_start(plan.first), month_start(next_month(plan.last)),
                                skipped_, error);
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
  row.states.assign(mode_.states ? n : 0, std::string());
  row.slot = slot_;
  row.date = date_;
  row.hour = static_cast<int>(slot_ % cat::kHourSlots) * 3;
  row.month_index = month_index_;
  if (have_row_ && pending_slot_ == slot_) {
    const std::span<const cat::Element> hourly = cat::hourly();
    for (std::size_t i = 0; i < n; ++i) {
      row.values[i] = value(stmt_, static_cast<int>(i) + 1, hourly[i].name, bad_);
      if (mode_.states) {
        row.states[i] = state(stmt_, static_cast<int>(n + i) + 1, mode_, row.values[i]);
      }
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
  mode_ = plan.mode;
  daily_ = db.prepare(rows_sql("daily", "date", false, mode_), error);
  if (!daily_.valid()) return false;
  daily_.bind(1, plan.info.station).bind_text(2, from).bind_text(3, to);
  if (with_soil) {
    soil_ = db.prepare(rows_sql("soil", "time", true, mode_), error);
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
  return note_malformed_outside(db, "daily", "date", plan.info.station, from, to, skipped_,
                                error) &&
         (!with_soil ||
          note_malformed_outside(db, "soil", "time", plan.info.station, from, to, skipped_, error));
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
  row.states.assign(mode_.states ? row.values.size() : 0, std::string());
  row.soil_states.assign(mode_.states ? row.soil.size() : 0, std::string());
  row.day = day_;
  row.date = date_;
  row.month_index = month_index_;
  if (!daily_row_ && !fetch_daily()) return false;
  if (daily_row_ && daily_day_ == day_) {
    const std::span<const cat::Element> daily = cat::daily();
    for (std::size_t i = 0; i < row.values.size(); ++i) {
      row.values[i] = value(daily_, static_cast<int>(i) + 1, daily[i].name, bad_);
      if (mode_.states) {
        row.states[i] =
            state(daily_, static_cast<int>(row.values.size() + i) + 1, mode_, row.values[i]);
      }
    }
    daily_row_ = false;
  }
  for (;;) {
    if (!soil_row_ && !fetch_soil()) return false;
    if (!soil_row_ || soil_day_ != day_) break;
    row.soil[soil_index_] = value(soil_, 2, cat::soil().name, bad_);
    if (mode_.states) row.soil_states[soil_index_] = state(soil_, 3, mode_, row.soil[soil_index_]);
    soil_row_ = false;
  }
  ++day_;
  advance_day(date_, month_index_);
  return true;
}

}  // namespace convrt::exporter
