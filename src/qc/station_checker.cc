// The per-station checks: one observation, one day, runs of observations, consecutive months.
#include "qc/station_checker.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <utility>

#include "common/catalogue.h"
#include "qc/checks.h"

namespace convrt::qc {

namespace cat = convrt::catalogue;

namespace {

// Values are held to at most two decimals; a difference within this of a threshold is at the
// threshold (10.1 and 19.1 differ by 9.000000000000002, which is 9.0 as printed).
constexpr double kEpsilon = 1e-6;

bool exceeds(double amount, double threshold) { return amount > threshold + kEpsilon; }

std::optional<size_t> index_in(std::span<const cat::Element> list, std::string_view name) {
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i].name == name) return i;
  }
  return std::nullopt;
}

// `value` with `decimals` decimals.
std::string number(double value, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
  return buf;
}

// `value` in its shortest exact form: "4.5", "1e+12".
std::string shortest(double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.15g", value);
  return buf;
}

// The figure `value` of a code element, when it is one of its table (a whole number within
// the element's limits); nullopt otherwise, so that no figure outside the table is taken for
// one inside it (the gross limits flag such values).
std::optional<int> code_figure(const cat::Element& e, double value) {
  if (!(value >= e.valid_min && value <= e.valid_max) || std::floor(value) != value) {
    return std::nullopt;
  }
  return static_cast<int>(value);
}

// " by more than 0.5 degC", or nothing for a threshold of 0.
std::string beyond(double threshold, std::string_view unit) {
  if (threshold == 0) return "";
  return " by more than " + number(threshold, 1) + " " + std::string(unit);
}

// The two-digit hour of an observation slot: "06".
std::string slot_hour(int slot) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d", 3 * slot);
  return buf;
}

uint64_t mix(uint64_t h, uint64_t v) {
  // splitmix64's finaliser over the running hash and the next word.
  uint64_t z = h ^ (v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2));
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

uint64_t value_word(const std::optional<double>& v) {
  if (!v) return 0x7FF8DEADBEEF0001ull;  // a NaN pattern no stored value has
  uint64_t bits = 0;
  const double x = *v == 0.0 ? 0.0 : *v;  // -0.0 and 0.0 print alike
  bits = std::bit_cast<uint64_t>(x);
  return bits;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Hours.

namespace {
std::optional<int> digits(std::string_view text, size_t at, size_t n) {
  if (text.size() < at + n) return std::nullopt;
  int v = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    v = v * 10 + (text[i] - '0');
  }
  return v;
}
}  // namespace

std::optional<int> parse_hour(std::string_view text) {
  if (text.size() < 13 || text[10] != 'T') return std::nullopt;
  const auto h = digits(text, 11, 2);
  if (!h || *h > 23) return std::nullopt;
  return h;
}

DayData::DayData() {
  for (auto& o : obs) o.resize(cat::hourly().size());
  daily.resize(cat::daily().size());
}

void DayData::clear(const Date& d) {
  date = d;
  has_obs.fill(false);
  for (auto& o : obs) std::fill(o.begin(), o.end(), std::nullopt);
  has_daily = false;
  std::fill(daily.begin(), daily.end(), std::nullopt);
  soil.clear();
}

// ---------------------------------------------------------------------------------------------

StationChecker::StationChecker(const StationInfo& info, FlagSink flags, PrintSink prints)
    : info_(info), flags_(std::move(flags)), prints_(std::move(prints)) {
  prev21_.resize(cat::hourly().size());
  const auto hourly = cat::hourly();
  for (size_t c = 0; c < kChecks.size(); ++c) {
    const Check& check = kChecks[c];
    for (size_t k = 0; k < check.elements.size(); ++k) {
      hourly_col_[c][k] = index_in(hourly, check.elements[k]);
      daily_col_[c][k] = index_in(cat::daily(), check.elements[k]);
    }
    if (check.kind != kStep && check.kind != kSpike && check.kind != kFlatLine) continue;
    for (std::string_view name : check.elements) {
      if (name.empty()) continue;
      const std::optional<size_t> column = index_in(hourly, name);
      if (!column) continue;  // the table's elements are checked by the tests
      Series* s = nullptr;
      for (Series& existing : series_) {
        if (existing.column == *column) s = &existing;
      }
      if (s == nullptr) {
        s = &series_.emplace_back();
        s->column = *column;
        s->name = hourly[*column].name;
        s->decimals = hourly[*column].decimals;
      }
      (check.kind == kStep ? s->step : check.kind == kSpike ? s->spike : s->flat) = c;
    }
  }
}

void StationChecker::emit(size_t check, std::string time, std::string_view element,
                          std::optional<double> value, std::string detail) {
  Flag f;
  f.station = info_.station;
  f.time = std::move(time);
  f.element = element;
  f.check = check;
  f.value = value;
  f.detail = std::move(detail);
  flags_(std::move(f));
}

std::string StationChecker::hour_text(int64_t hour) const {
  const int64_t days = hour >= 0 ? hour / 24 : (hour - 23) / 24;
  return time_text(civil_date(days), static_cast<int>(hour - days * 24));
}

void StationChecker::gross(const cat::Element& e, const Date& date, int hour, double value,
                           int depth_cm) {
  constexpr size_t kGross = *check_index("gross_limit");
  double lo = e.valid_min, hi = e.valid_max;
  std::string_view unit = e.unit;
  if (e.unit == cat::kStationWindUnit) {
    // An unknown unit takes the looser limit of the two.
    const std::string_view station_unit = info_.wind_speed_unit;
    hi = cat::wind_speed_limit(station_unit.empty() ? std::string_view("kn") : station_unit);
    unit = station_unit.empty() ? std::string_view("(unit unknown)") : station_unit;
  }
  if (e.type == cat::Type::kCode && !exceeds(lo, value) && !exceeds(value, hi) &&
      std::floor(value) != value) {
    // Within the limits, but not a figure of the code table.
    emit(kGross, time_text(date, hour), e.name, value,
         std::string(e.name) + " " + shortest(value) + " is not a figure of " +
             std::string(e.code_table));
    return;
  }
  if (!exceeds(lo, value) && !exceeds(value, hi)) return;
  std::string detail = std::string(e.name) + " " + number(value, e.decimals);
  if (!unit.empty()) detail += " " + std::string(unit);
  if (depth_cm >= 0) detail += " at " + std::to_string(depth_cm) + " cm";
  detail += " outside " + number(lo, e.decimals) + " to " + number(hi, e.decimals);
  emit(kGross, time_text(date, hour), e.name, value, std::move(detail));
}

void StationChecker::add_day(const DayData& day) {
  if (last_date_ && day.date <= *last_date_) return;
  if (!current_.open || current_.year != day.date.year || current_.month != day.date.month) {
    close_month();
    current_ = MonthDays();
    current_.open = true;
    current_.year = day.date.year;
    current_.month = day.date.month;
  }
  for (int slot = 0; slot < 8; ++slot) {
    if (day.has_obs[static_cast<size_t>(slot)]) check_observation(day, slot);
  }
  check_daily(day);
  check_soil(day);
  fingerprint(day);

  last_date_ = day.date;
  prev21_present_ = day.has_obs[7];
  prev21_date_ = day.date;
  if (prev21_present_) prev21_ = day.obs[7];
}

void StationChecker::check_observation(const DayData& day, int slot) {
  const auto& v = day.obs[static_cast<size_t>(slot)];
  const auto hourly = cat::hourly();
  const int64_t hour = day_number(day.date) * 24 + 3 * slot;

  for (size_t c = 0; c < kChecks.size(); ++c) {
    const Check& check = kChecks[c];
    switch (check.kind) {
      case kGrossLimit:
        for (size_t i = 0; i < v.size(); ++i) {
          if (v[i]) gross(hourly[i], day.date, 3 * slot, *v[i]);
        }
        break;
      case kNotAbove:
      case kStationPressure: {
        const auto a = hourly_col_[c][0], b = hourly_col_[c][1];
        if (!a || !b || !v[*a] || !v[*b]) break;
        if (check.kind == kStationPressure && !(info_.elevation_m && *info_.elevation_m > 0)) {
          break;
        }
        if (!exceeds(*v[*a] - *v[*b], check.threshold)) break;
        const cat::Element& ea = hourly[*a];
        emit(c, time_text(day.date, 3 * slot), ea.name, v[*a],
             std::string(ea.name) + " " + number(*v[*a], ea.decimals) + " above " +
                 std::string(hourly[*b].name) + " " + number(*v[*b], hourly[*b].decimals) +
                 beyond(check.threshold, check.unit));
        break;
      }
      case kStep:
      case kSpike:
      case kFlatLine:
        break;  // fed below, in hour order
      case kDayLength:
      case kNotBelowHighest:
      case kNotAboveLowest:
      case kRainWithoutWeather:
      case kWeatherWithoutRain:
      case kDuplicateMonth:
      case kRepeatedDays:
        break;  // daily and monthly checks
    }
  }
  for (Series& s : series_) {
    if (v[s.column]) feed(s, Point{hour, *v[s.column], false});
  }
}

void StationChecker::check_daily(const DayData& day) {
  const auto hourly = cat::hourly();
  const auto daily = cat::daily();
  const auto& d = day.daily;

  for (size_t c = 0; c < kChecks.size(); ++c) {
    const Check& check = kChecks[c];
    switch (check.kind) {
      case kGrossLimit:
        if (!day.has_daily) break;
        for (size_t i = 0; i < d.size(); ++i) {
          if (d[i]) gross(daily[i], day.date, -1, *d[i]);
        }
        break;
      case kNotAbove: {
        const auto a = daily_col_[c][0], b = daily_col_[c][1];
        if (!day.has_daily || !a || !b || !d[*a] || !d[*b]) break;
        if (!exceeds(*d[*a] - *d[*b], check.threshold)) break;
        const cat::Element& ea = daily[*a];
        emit(c, time_text(day.date), ea.name, d[*a],
             std::string(ea.name) + " " + number(*d[*a], ea.decimals) + " above " +
                 std::string(daily[*b].name) + " " + number(*d[*b], daily[*b].decimals) +
                 beyond(check.threshold, check.unit));
        break;
      }
      case kNotBelowHighest:
      case kNotAboveLowest: {
        const auto a = daily_col_[c][0], b = hourly_col_[c][1];
        if (!day.has_daily || !a || !b || !d[*a]) break;
        const bool highest = check.kind == kNotBelowHighest;
        std::optional<double> extreme;
        int at = 0;
        for (int slot = 0; slot < 8; ++slot) {
          const auto& o = day.obs[static_cast<size_t>(slot)];
          if (!day.has_obs[static_cast<size_t>(slot)] || !o[*b]) continue;
          if (!extreme || (highest ? *o[*b] > *extreme : *o[*b] < *extreme)) {
            extreme = o[*b];
            at = slot;
          }
        }
        if (!extreme) break;
        const double excess = highest ? *extreme - *d[*a] : *d[*a] - *extreme;
        if (!exceeds(excess, check.threshold)) break;
        const cat::Element& ea = daily[*a];
        emit(c, time_text(day.date), ea.name, d[*a],
             std::string(ea.name) + " " + number(*d[*a], ea.decimals) +
                 (highest ? " below " : " above ") + std::string(hourly[*b].name) + " " +
                 number(*extreme, hourly[*b].decimals) + " of " + slot_hour(at) + " UTC" +
                 beyond(check.threshold, check.unit));
        break;
      }
      case kDayLength: {
        const auto a = daily_col_[c][0];
        if (!day.has_daily || !a || !d[*a] || !info_.latitude) break;
        const int doy =
            static_cast<int>(day_number(day.date) - day_number(Date{day.date.year, 1, 1})) + 1;
        const double length = day_length_hours(*info_.latitude, doy);
        if (!exceeds(*d[*a] - length, check.threshold)) break;
        emit(c, time_text(day.date), daily[*a].name, d[*a],
             std::string(daily[*a].name) + " " + number(*d[*a], daily[*a].decimals) +
                 " h above the day length " + number(length, 1) + " h at latitude " +
                 number(*info_.latitude, 2) + beyond(check.threshold, check.unit));
        break;
      }
      case kRainWithoutWeather:
      case kWeatherWithoutRain: {
        // The day's precipitation sums the reports of 00, 06, 12 and 18 UTC, each over the six
        // hours before it: from 18 UTC of the day before to 18 UTC. The observations of 21 UTC
        // the day before to 18 UTC of the day describe that period's weather.
        const bool rain_first = check.kind == kRainWithoutWeather;
        const auto rain = daily_col_[c][rain_first ? 0 : 1];
        const auto ww = hourly_col_[c][rain_first ? 1 : 0];
        if (!day.has_daily || !rain || !ww || !d[*rain]) break;
        const bool previous_day = prev21_present_ && prev21_date_ &&
                                  day_number(*prev21_date_) + 1 == day_number(day.date);
        // The observations of the period, in time order; -1 stands for 21 UTC the day before.
        std::vector<std::pair<int, const std::vector<std::optional<double>>*>> period;
        if (previous_day) period.emplace_back(-1, &prev21_);
        for (int slot = 0; slot < 7; ++slot) {
          if (day.has_obs[static_cast<size_t>(slot)]) {
            period.emplace_back(slot, &day.obs[static_cast<size_t>(slot)]);
          }
        }
        if (rain_first) {
          if (*d[*rain] < check.threshold - 0.005) break;
          const auto w1 = hourly_col_[c][2], w2 = hourly_col_[c][3];
          int reported = 0;
          bool precipitation = false;
          for (const auto& [slot, o] : period) {
            if ((*o)[*ww]) {
              ++reported;
              const std::optional<int> code = code_figure(hourly[*ww], *(*o)[*ww]);
              precipitation |= code && ww_may_precipitate(*code);
            }
            for (const auto& w : {w1, w2}) {
              if (!w || !(*o)[*w]) continue;
              const std::optional<int> code = code_figure(hourly[*w], *(*o)[*w]);
              precipitation |= code && past_weather_may_precipitate(*code);
            }
          }
          if (reported == 0 || precipitation) break;
          emit(c, time_text(day.date), daily[*rain].name, d[*rain],
               std::string(daily[*rain].name) + " " + number(*d[*rain], daily[*rain].decimals) +
                   " mm, but none of the " + std::to_string(reported) +
                   " present-weather reports from 21 UTC the day before to 18 UTC, nor the "
                   "past weather, shows precipitation");
        } else {
          if (std::abs(*d[*rain]) > 0.005) break;
          for (const auto& [slot, o] : period) {
            if (!(*o)[*ww]) continue;
            const std::optional<int> code = code_figure(hourly[*ww], *(*o)[*ww]);
            if (!code || !ww_precipitating(*code)) continue;
            emit(c, time_text(day.date), hourly[*ww].name, (*o)[*ww],
                 std::string(hourly[*ww].name) + " " + number(*(*o)[*ww], 0) + " at " +
                     (slot < 0 ? std::string("21 UTC the day before") : slot_hour(slot) + " UTC") +
                     ", but the day reports " + std::string(daily[*rain].name) + " " +
                     number(*d[*rain], daily[*rain].decimals) + " mm");
            break;
          }
        }
        break;
      }
      case kStationPressure:
      case kStep:
      case kSpike:
      case kFlatLine:
      case kDuplicateMonth:
      case kRepeatedDays:
        break;  // observation and monthly checks
    }
  }
}

void StationChecker::check_soil(const DayData& day) {
  for (const SoilValue& s : day.soil) {
    if (!s.ts) continue;
    gross(cat::soil(), day.date, s.hour, *s.ts, s.depth_cm);
  }
}

// ---------------------------------------------------------------------------------------------
// Steps, spikes and flat lines. A change is judged only between observations 3 hours apart; a
// missing value or a missing observation ends the comparison. Whether the change into a point
// is a step or half of a spike is known only at the next point, so each point is settled when
// the next one arrives (or at the end).

void StationChecker::feed(Series& s, const Point& p) {
  Point next = p;
  if (s.have1) {
    bool spike = false;
    if (s.spike && s.have0 && s.p1.hour - s.p0.hour == 3 && next.hour - s.p1.hour == 3) {
      const double in = s.p1.value - s.p0.value;
      const double out = s.p1.value - next.value;
      const double tol = kChecks[*s.spike].threshold;
      spike = exceeds(std::abs(in), tol) && exceeds(std::abs(out), tol) && (in > 0) == (out > 0);
    }
    settle(s, spike, next);
    if (spike) next.into_spike_consumed = true;
  }
  if (s.flat) {
    if (s.run_open && next.hour - s.run_last.hour == 3 && next.value == s.run_first.value) {
      ++s.run_length;
      s.run_last = next;
    } else {
      close_run(s);
      s.run_open = true;
      s.run_first = s.run_last = next;
      s.run_length = 1;
    }
  }
  s.p0 = s.p1;
  s.have0 = s.have1;
  s.p1 = next;
  s.have1 = true;
}

void StationChecker::settle(Series& s, bool spike, const Point& next) {
  const std::string name(s.name);
  if (spike) {
    const Check& check = kChecks[*s.spike];
    emit(*s.spike, hour_text(s.p1.hour), s.name, s.p1.value,
         name + " " + number(s.p1.value, s.decimals) + " between " +
             number(s.p0.value, s.decimals) + " and " + number(next.value, s.decimals) +
             ": changes of more than " + number(check.threshold, 1) + " " +
             std::string(check.unit) + " in 3 hours both ways");
    return;
  }
  if (!s.step || !s.have0 || s.p1.into_spike_consumed || s.p1.hour - s.p0.hour != 3) return;
  const Check& check = kChecks[*s.step];
  const double change = s.p1.value - s.p0.value;
  if (!exceeds(std::abs(change), check.threshold)) return;
  emit(*s.step, hour_text(s.p1.hour), s.name, s.p1.value,
       name + " " + number(s.p1.value, s.decimals) + " three hours after " +
           number(s.p0.value, s.decimals) + ": a change of " + number(change, s.decimals) +
           ", more than " + number(check.threshold, 1) + " " + std::string(check.unit));
}

void StationChecker::close_run(Series& s) {
  if (!s.run_open) return;
  s.run_open = false;
  const Check& check = kChecks[*s.flat];
  if (s.run_length < check.threshold) return;
  emit(*s.flat, hour_text(s.run_first.hour), s.name, s.run_first.value,
       std::string(s.name) + " " + number(s.run_first.value, s.decimals) + " in " +
           std::to_string(s.run_length) + " consecutive observations, to " +
           hour_text(s.run_last.hour));
}

void StationChecker::finish() {
  for (Series& s : series_) {
    if (s.have1) settle(s, false, s.p1);
    s.have0 = s.have1 = false;
    if (s.flat) close_run(s);
  }
  close_month();
  current_ = MonthDays();
}

// ---------------------------------------------------------------------------------------------
// Duplicates: every day gets a fingerprint of its values with their places; a month's is made
// of its days'. A 64-bit hash makes two different months agree by chance with a probability of
// about 1 in 10^19 for each pair, far below anything an archive can show.

void StationChecker::fingerprint(const DayData& day) {
  const auto hourly = cat::hourly();
  const auto daily = cat::daily();
  uint64_t h = 0x243F6A8885A308D3ull;
  int values = 0;
  for (size_t slot = 0; slot < 8; ++slot) {
    h = mix(h, day.has_obs[slot] ? slot + 1 : 0);
    if (!day.has_obs[slot]) continue;
    for (size_t i = 0; i < hourly.size(); ++i) {
      h = mix(h, value_word(day.obs[slot][i]));
      if (day.obs[slot][i] && hourly[i].type == cat::Type::kReal) ++values;
    }
  }
  h = mix(h, day.has_daily ? 1 : 0);
  if (day.has_daily) {
    for (size_t i = 0; i < daily.size(); ++i) {
      h = mix(h, value_word(day.daily[i]));
      if (day.daily[i] && daily[i].type == cat::Type::kReal) ++values;
    }
  }
  for (const SoilValue& s : day.soil) {
    h = mix(h, static_cast<uint64_t>(s.hour) * 1000 + static_cast<uint64_t>(s.depth_cm));
    h = mix(h, value_word(s.ts));
    if (s.ts) ++values;
  }
  const auto d = static_cast<size_t>(day.date.day);
  current_.present[d] = true;
  current_.hash[d] = h;
  current_.values[d] = values;
}

void StationChecker::close_month() {
  if (!current_.open) return;
  constexpr size_t kRepeated = *check_index("repeated_month");
  MonthPrint print;
  print.station = info_.station;
  print.year = current_.year;
  print.month = current_.month;
  print.hash = 0x13198A2E03707344ull;
  for (size_t d = 1; d < 32; ++d) {
    if (!current_.present[d]) continue;
    print.hash = mix(mix(print.hash, d), current_.hash[d]);
    print.values += current_.values[d];
  }
  prints_(print);

  const bool consecutive =
      previous_.open &&
      ((previous_.year == current_.year && previous_.month + 1 == current_.month) ||
       (previous_.year + 1 == current_.year && previous_.month == 12 && current_.month == 1));
  if (consecutive) {
    const double min_values = kChecks[kRepeated].threshold;
    int first = 0, last = 0, count = 0;
    for (size_t d = 1; d < 32; ++d) {
      if (!current_.present[d] || !previous_.present[d]) continue;
      if (current_.values[d] < min_values || previous_.values[d] < min_values) continue;
      if (current_.hash[d] != previous_.hash[d] || current_.values[d] != previous_.values[d]) {
        continue;
      }
      if (count == 0) first = static_cast<int>(d);
      last = static_cast<int>(d);
      ++count;
    }
    if (count > 0) {
      char prev[32];
      std::snprintf(prev, sizeof prev, "%04d-%02d", previous_.year, previous_.month);
      const Date first_date{current_.year, current_.month, first};
      emit(kRepeated, time_text(first_date), "", std::nullopt,
           std::to_string(count) + (count == 1 ? " day" : " days") + " from " +
               time_text(first_date) + " to " +
               time_text(Date{current_.year, current_.month, last}) +
               " with the same values as the same days of " + prev);
    }
  }
  previous_ = current_;
  current_.open = false;
}

}  // namespace convrt::qc
