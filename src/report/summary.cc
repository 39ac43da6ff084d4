// Outcome classes, missing values, monthly climate summaries and wind roses of the report.
#include "report/summary.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "common/catalogue.h"
#include "common/value_text.h"

namespace convrt::report {

namespace {

// The table of styles is indexed by the outcome.
constexpr bool styles_in_enum_order() {
  for (size_t i = 0; i < kOutcomeStyles.size(); ++i) {
    if (static_cast<size_t>(kOutcomeStyles[i].outcome) != i) return false;
  }
  return true;
}
static_assert(styles_in_enum_order(), "kOutcomeStyles out of the order of Outcome");

}  // namespace

const OutcomeStyle& style_of(Outcome o) { return kOutcomeStyles[static_cast<size_t>(o)]; }

Outcome outcome_of_text(std::string_view text) {
  if (text == "converted") return Outcome::kConverted;
  if (text == "empty") return Outcome::kEmpty;
  if (text == "cancelled") return Outcome::kCancelled;
  return Outcome::kError;
}

int days_in_month(const YearMonth& ym) { return convrt::days_in_month(ym.year, ym.month); }

int months_between(const YearMonth& a, const YearMonth& b) {
  const int n = months_from(a, b) + 1;
  return n > 0 ? n : 0;
}

int missing_days(const MonthRow* row, const YearMonth& ym) {
  const int days = days_in_month(ym);
  if (row == nullptr) return days;
  switch (outcome_of_text(row->outcome)) {
    case Outcome::kEmpty:
    case Outcome::kAbsent:
      return days;
    case Outcome::kConverted:
    case Outcome::kConvertedGaps:
    case Outcome::kCancelled:
    case Outcome::kError:
      break;
  }
  const int written = row->days_written < 0 ? 0 : row->days_written;
  return written >= days ? 0 : days - written;
}

int missing_values(const MonthRow* row, const MonthStats& stats, const YearMonth& ym) {
  if (row == nullptr) return 0;
  const Outcome o = outcome_of_text(row->outcome);
  if (o == Outcome::kEmpty) return 0;
  // A converted month is due every day; a cancelled or failed one the days it wrote.
  const int days =
      o == Outcome::kConverted ? days_in_month(ym) : days_in_month(ym) - missing_days(row, ym);
  int missing = 0;
  for (const int present : stats.hourly_present) {
    const int due = catalogue::kHourSlots * days;
    if (present < due) missing += due - present;
  }
  for (const int present : stats.daily_present) {
    if (present < days) missing += days - present;
  }
  return missing;
}

Outcome classify(const MonthRow* row, const MonthStats& stats, const YearMonth& ym) {
  if (row == nullptr) return Outcome::kAbsent;
  const Outcome o = outcome_of_text(row->outcome);
  if (o != Outcome::kConverted) return o;
  if (row->listing_entries > 0 || missing_days(row, ym) > 0 || missing_values(row, stats, ym) > 0) {
    return Outcome::kConvertedGaps;
  }
  return Outcome::kConverted;
}

int speed_class(int speed, std::string_view unit) {
  const bool knots = unit == "kn";
  int c = 0;
  for (size_t i = 0; i < kSpeedClasses.size(); ++i) {
    const int low = knots ? kSpeedClasses[i].low_kn : kSpeedClasses[i].low_ms;
    if (speed >= low) c = static_cast<int>(i);
  }
  return c;
}

int wind_sector(int direction) {
  // 22.5 degrees a sector, north (348.75 to 11.25) first: work in eighths of a degree.
  return ((direction * 8 + 90) / 180) % kWindSectors;
}

void add_wind(WindRose& rose, const std::optional<double>& dd, const std::optional<double>& ff,
              std::string_view unit) {
  if (!dd || !ff || std::isnan(*dd) || std::isnan(*ff)) return;
  // Whole speeds and degrees; a value beyond any reading (an edited database) is held to a
  // bound first, so that it converts: a speed of the top class, a direction of none.
  const int speed = static_cast<int>(std::clamp(*ff, -1.0, 1e6));
  const int direction = static_cast<int>(std::clamp(*dd, -1.0, 1e6));
  ++rose.total;
  if (speed <= 0) {
    ++rose.calm;
    return;
  }
  if (direction < 1 || direction > 360) {
    ++rose.no_direction;
    return;
  }
  ++rose.counts[static_cast<size_t>(wind_sector(direction))]
               [static_cast<size_t>(speed_class(speed, unit))];
}

StationAccumulator::StationAccumulator(StationInfo info, const std::vector<MonthRow>& months) {
  s_.info = std::move(info);
  s_.first = months.front().ym;
  s_.last = months.back().ym;
  const int n = months_between(s_.first, s_.last);
  s_.rows.resize(static_cast<size_t>(n));
  s_.months.resize(static_cast<size_t>(n));
  for (const MonthRow& m : months) {
    const int i = month_index(m.ym.year, m.ym.month);
    if (i >= 0) s_.rows[static_cast<size_t>(i)] = m;
  }
  first_day_ = day_number(s_.first.year, s_.first.month, 1);
  const int64_t end_day = day_number(s_.last.year, s_.last.month, days_in_month(s_.last));
  s_.days.resize(static_cast<size_t>(end_day - first_day_ + 1));
}

int StationAccumulator::month_index(int year, int month) const {
  const YearMonth ym{year, month};
  if (ym < s_.first || s_.last < ym) return -1;
  return months_between(s_.first, ym) - 1;
}

int StationAccumulator::day_index(int year, int month, int day) const {
  if (month_index(year, month) < 0) return -1;
  return static_cast<int>(day_number(year, month, day) - first_day_);
}

void StationAccumulator::close_day() {
  if (open_day_ >= 0 && day_tt_.n == catalogue::kHourSlots) {
    s_.days[static_cast<size_t>(open_day_)].tmean = day_tt_.value();
  }
  open_day_ = -1;
  day_tt_ = Mean{};
}

void StationAccumulator::add_observation(std::string_view time, const HourValues& v) {
  const std::optional<CivilDate> date = parse_date(time);
  if (!date) return;
  const int mi = month_index(date->year, date->month);
  if (mi < 0) return;
  const int di = day_index(date->year, date->month, date->day);
  if (di != open_day_) {
    close_day();
    open_day_ = di;
  }
  MonthStats& ms = s_.months[static_cast<size_t>(mi)];
  ++ms.observation_rows;
  for (size_t i = 0; i < kMainHourly.size(); ++i) {
    if (v.*kMainHourly[i].value) ++ms.hourly_present[i];
  }
  if (v.tt) {
    ms.tt.add(*v.tt);
    day_tt_.add(*v.tt);
  }
  add_wind(s_.wind, v.dd, v.ff, s_.info.wind_speed_unit.value_or(""));
}

void StationAccumulator::add_day(std::string_view date, const DayValues& v) {
  const std::optional<CivilDate> parsed = parse_date(date);
  if (!parsed) return;
  const auto [y, m, d] = *parsed;
  const int mi = month_index(y, m);
  if (mi < 0) return;
  MonthStats& ms = s_.months[static_cast<size_t>(mi)];
  ++ms.day_rows;
  for (size_t i = 0; i < kMainDaily.size(); ++i) {
    if (v.*kMainDaily[i].value) ++ms.daily_present[i];
  }
  DaySeries& day = s_.days[static_cast<size_t>(day_index(y, m, d))];
  if (v.txtx) {
    day.tx = v.txtx;
    ms.tx.add(*v.txtx);
    if (!ms.tx_max.value || *v.txtx > *ms.tx_max.value) ms.tx_max = {v.txtx, d};
  }
  if (v.tntn) {
    day.tn = v.tntn;
    ms.tn.add(*v.tntn);
    if (!ms.tn_min.value || *v.tntn < *ms.tn_min.value) ms.tn_min = {v.tntn, d};
  }
  if (v.rain) {
    ++ms.rain_reported;
    const bool trace = *v.rain > 0.0 && *v.rain < kRainTrace * 1.5;
    if (!trace) ms.rain_total += *v.rain;
    if (*v.rain >= kWetDayMm) ++ms.wet_days;
  }
  if (v.sun) ms.sun_total += *v.sun;
}

void StationAccumulator::add_flag(Flag flag) {
  std::optional<YearMonth> ym;
  if (const std::optional<CivilDate> date = parse_date(flag.time)) {
    ym = YearMonth{date->year, date->month};
  } else if (flag.time.size() >= 7) {
    // A flag without a day (a whole month, "YYYY-MM") still counts for its month.
    ym = archive::parse_year_month(flag.time.substr(0, 7));
  }
  if (!ym) return;
  const int mi = month_index(ym->year, ym->month);
  if (mi < 0) return;
  ++s_.months[static_cast<size_t>(mi)].flags;
  if (flag.status == "open") ++s_.months[static_cast<size_t>(mi)].open_flags;
  ++s_.flags_by_check[flag.check];
  ++s_.flags_by_status[flag.status];
  s_.flags.push_back(std::move(flag));
}

void StationAccumulator::add_correction(Correction c) { s_.corrections.push_back(std::move(c)); }

void StationAccumulator::add_diagnostic(Diagnostic d) {
  const int mi = month_index(d.ym.year, d.ym.month);
  if (mi < 0) return;
  ++s_.months[static_cast<size_t>(mi)].diagnostics;
  s_.diagnostics.push_back(std::move(d));
}

StationSummary StationAccumulator::finish() {
  close_day();
  YearMonth ym = s_.first;
  for (const MonthStats& ms : s_.months) {
    const int days = days_in_month(ym);
    for (size_t i = 0; i < kMainHourly.size(); ++i) {
      s_.present[i] += ms.hourly_present[i];
      s_.due[i] += static_cast<int64_t>(catalogue::kHourSlots) * days;
    }
    for (size_t i = 0; i < kMainDaily.size(); ++i) {
      s_.present[kMainHourly.size() + i] += ms.daily_present[i];
      s_.due[kMainHourly.size() + i] += days;
    }
    ym = next_month(ym);
  }
  return std::move(s_);
}

int missing_hourly(const MonthStats& m, size_t i, const YearMonth& ym) {
  const int due = catalogue::kHourSlots * days_in_month(ym);
  return m.hourly_present[i] < due ? due - m.hourly_present[i] : 0;
}

int missing_daily(const MonthStats& m, size_t i, const YearMonth& ym) {
  const int due = days_in_month(ym);
  return m.daily_present[i] < due ? due - m.daily_present[i] : 0;
}

std::array<CalendarRow, 13> calendar_months(const std::vector<MonthStats>& months,
                                            const YearMonth& first,
                                            std::optional<std::pair<int, int>> years) {
  struct Sums {
    Mean tt, tx, tn, rain, wet, sun;
  };
  std::array<Sums, 12> sums{};
  std::array<CalendarRow, 13> rows{};
  const auto extreme = [](DatedExtreme& e, const Extreme& x, const YearMonth& ym, bool higher) {
    if (!x.value) return;
    if (!e.value || (higher ? *x.value > *e.value : *x.value < *e.value)) e = {x.value, ym, x.day};
  };
  for (size_t k = 0; k < months.size(); ++k) {
    const MonthStats& m = months[k];
    const YearMonth ym = add_months(first, static_cast<int>(k));
    if (years && (ym.year < years->first || ym.year > years->second)) continue;
    Sums& s = sums[static_cast<size_t>(ym.month - 1)];
    const int max_missing = kMaxMissingDaysForMean;
    if (m.tt.n > 0 && missing_hourly(m, kTt, ym) <= max_missing * catalogue::kHourSlots) {
      s.tt.add(*m.tt.value());
    }
    if (m.tx.n > 0 && missing_daily(m, kTx, ym) <= max_missing) s.tx.add(*m.tx.value());
    if (m.tn.n > 0 && missing_daily(m, kTn, ym) <= max_missing) s.tn.add(*m.tn.value());
    if (missing_daily(m, kRain, ym) == 0) {
      s.rain.add(m.rain_total);
      s.wet.add(m.wet_days);
    }
    if (missing_daily(m, kSun, ym) == 0) s.sun.add(m.sun_total);
    for (CalendarRow* row : {&rows[static_cast<size_t>(ym.month - 1)], &rows[12]}) {
      extreme(row->tx_max, m.tx_max, ym, true);
      extreme(row->tn_min, m.tn_min, ym, false);
    }
  }
  const auto value = [](const Mean& m) { return CalendarValue{m.value(), m.n}; };
  for (size_t i = 0; i < 12; ++i) {
    rows[i].tt = value(sums[i].tt);
    rows[i].tx = value(sums[i].tx);
    rows[i].tn = value(sums[i].tn);
    rows[i].rain = value(sums[i].rain);
    rows[i].wet_days = value(sums[i].wet);
    rows[i].sun = value(sums[i].sun);
  }
  // The year: from the twelve calendar months, when all of them have the value.
  const auto year = [&rows](CalendarValue CalendarRow::*v, bool sum) {
    CalendarValue out;
    double total = 0;
    int fewest = -1;
    for (size_t i = 0; i < 12; ++i) {
      const CalendarValue& c = rows[i].*v;
      if (!c.value) return CalendarValue{};
      total += *c.value;
      fewest = fewest < 0 ? c.years : std::min(fewest, c.years);
    }
    out.value = sum ? total : total / 12.0;
    out.years = fewest;
    return out;
  };
  rows[12].tt = year(&CalendarRow::tt, false);
  rows[12].tx = year(&CalendarRow::tx, false);
  rows[12].tn = year(&CalendarRow::tn, false);
  rows[12].rain = year(&CalendarRow::rain, true);
  rows[12].wet_days = year(&CalendarRow::wet_days, true);
  rows[12].sun = year(&CalendarRow::sun, true);
  return rows;
}

}  // namespace convrt::report
