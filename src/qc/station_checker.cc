// The per-station checks: one observation, one day, runs of observations, consecutive months.
#include "qc/station_checker.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <utility>

#include "common/catalogue.h"
#include "psychro/humidity.h"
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
  for (size_t c = 0; c < kChecks.size(); ++c) {
    switch (kChecks[c].kind) {
      case kDayLength:
      case kClearNoSunshine:
      case kBandLimit:
        if (!info_.latitude) not_run_[c] = "latitude unknown";
        break;
      case kStationPressure:
      case kStationPressureRange:
        if (!info_.elevation_m) not_run_[c] = "elevation unknown";
        break;
      case kGrossLimit:
      case kNotAbove:
      case kNotBelowHighest:
      case kNotAboveLowest:
      case kFarAboveHighest:
      case kFarBelowLowest:
      case kRainWithoutWeather:
      case kWeatherWithoutRain:
      case kStep:
      case kSpike:
      case kFlatLine:
      case kDuplicateMonth:
      case kRepeatedDays:
      case kCalmWithSpeed:
      case kDirectionNoSpeed:
      case kHumidity:
      case kFogVisibility:
      case kMistVisibility:
      case kLowVisibility:
      case kClearWithWeather:
      case kClearWithClouds:
      case kOvercastSunshine:
      case kTooMany:
      case kFlatDays:
      case kRounding:
      case kClimateOutlier:
      case kClimateRain:
      case kNeighbourAnomaly:
      case kNeighbourBreak:
      case kWindUnit:
      case kPsychrometer:
        break;  // these need nothing of the station; the climatological ones are told at the end,
                // the neighbour checks by the run, which knows the other stations
    }
  }
}

void StationChecker::emit_each(size_t check, const std::vector<Involved>& values,
                               const std::string& detail) {
  for (const Involved& v : values) emit(check, v.time, v.element, v.value, detail);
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
        const std::string t = time_text(day.date, 3 * slot);
        emit_each(c, {{t, ea.name, v[*a]}, {t, hourly[*b].name, v[*b]}},
                  std::string(ea.name) + " " + number(*v[*a], ea.decimals) + " above " +
                      std::string(hourly[*b].name) + " " + number(*v[*b], hourly[*b].decimals) +
                      beyond(check.threshold, check.unit));
        break;
      }
      case kCalmWithSpeed:
      case kDirectionNoSpeed: {
        const auto a = hourly_col_[c][0], b = hourly_col_[c][1];
        if (!a || !b || !v[*a] || !v[*b]) break;
        const bool calm = *v[*a] == 0;
        const bool still = !exceeds(*v[*b], check.threshold);
        if (check.kind == kCalmWithSpeed ? !(calm && !still) : !(!calm && *v[*b] == 0)) break;
        const std::string t = time_text(day.date, 3 * slot);
        emit_each(c, {{t, hourly[*a].name, v[*a]}, {t, hourly[*b].name, v[*b]}},
                  std::string(hourly[*a].name) + " " + number(*v[*a], 0) + " with " +
                      std::string(hourly[*b].name) + " " + number(*v[*b], 0) +
                      (calm ? ": calm with a wind speed" : ": a direction without wind"));
        break;
      }
      case kPsychrometer: {
        const auto td = hourly_col_[c][0], t = hourly_col_[c][1], tw = hourly_col_[c][2],
                   p = hourly_col_[c][3];
        if (!td || !t || !tw || !p || !v[*td] || !v[*t] || !v[*tw] || !v[*p]) break;
        if (*v[*tw] > *v[*t] || *v[*td] > *v[*t]) break;  // tw_above_tt, td_above_tt tell that
        const HumResult h = HUMCAL(static_cast<float>(*v[*p]), static_cast<float>(*v[*t]),
                                   static_cast<float>(*v[*tw]));
        if (h.ISTAT != 1) break;
        const double e_td = ESWAT(*v[*td] + 273.15);
        const double e_psy = ESWAT(static_cast<double>(h.TD) + 273.15);
        if (!exceeds(std::abs(e_td - e_psy), check.threshold)) break;
        const std::string at = time_text(day.date, 3 * slot);
        emit_each(c,
                  {{at, hourly[*td].name, v[*td]},
                   {at, hourly[*t].name, v[*t]},
                   {at, hourly[*tw].name, v[*tw]},
                   {at, hourly[*p].name, v[*p]}},
                  "td " + number(*v[*td], 1) + " (" + number(e_td, 2) + " hPa), but tt " +
                      number(*v[*t], 1) + " and tw " + number(*v[*tw], 1) + " give td " +
                      number(h.TD, 1) + " (" + number(e_psy, 2) + " hPa)" +
                      beyond(check.threshold, check.unit));
        break;
      }
      case kHumidity: {
        const auto u = hourly_col_[c][0], t = hourly_col_[c][1], td = hourly_col_[c][2];
        if (!u || !t || !td || !v[*u] || !v[*t] || !v[*td]) break;
        if (*v[*td] > *v[*t]) break;  // td_above_tt tells that
        const double rh = 100.0 * ESWAT(*v[*td] + 273.15) / ESWAT(*v[*t] + 273.15);
        if (!exceeds(std::abs(*v[*u] - rh), check.threshold)) break;
        const std::string at = time_text(day.date, 3 * slot);
        emit_each(c,
                  {{at, hourly[*u].name, v[*u]},
                   {at, hourly[*t].name, v[*t]},
                   {at, hourly[*td].name, v[*td]}},
                  "u " + number(*v[*u], 0) + " %, but tt " + number(*v[*t], 1) + " and td " +
                      number(*v[*td], 1) + " give " + number(rh, 0) + " %" +
                      beyond(check.threshold, check.unit));
        break;
      }
      case kFogVisibility:
      case kMistVisibility: {
        const auto w = hourly_col_[c][0], vis = hourly_col_[c][1];
        if (!w || !vis || !v[*w] || !v[*vis]) break;
        const std::optional<int> code = code_figure(hourly[*w], *v[*w]);
        if (!code) break;
        const bool fog = *code >= 42 && *code <= 49;
        if (check.kind == kFogVisibility ? !(fog && *v[*vis] >= check.threshold - kEpsilon)
                                         : !(*code == 10 && exceeds(*v[*vis], check.threshold))) {
          break;
        }
        const std::string t = time_text(day.date, 3 * slot);
        emit_each(c, {{t, hourly[*w].name, v[*w]}, {t, hourly[*vis].name, v[*vis]}},
                  std::string(fog ? "fog" : "mist") + " (ww " + number(*code, 0) +
                      ") with a visibility of " + number(*v[*vis], 1) + " km");
        break;
      }
      case kLowVisibility: {
        const auto vis = hourly_col_[c][0], w = hourly_col_[c][1];
        if (!w || !vis || !v[*w] || !v[*vis] || !(*v[*vis] < check.threshold - kEpsilon)) break;
        const std::optional<int> code = code_figure(hourly[*w], *v[*w]);
        if (!code || (*code >= 4 && *code <= 12) || *code >= 30) break;
        const std::string t = time_text(day.date, 3 * slot);
        emit_each(c, {{t, hourly[*vis].name, v[*vis]}, {t, hourly[*w].name, v[*w]}},
                  "visibility " + number(*v[*vis], 1) + " km with ww " + number(*code, 0) +
                      ", no phenomenon that obscures");
        break;
      }
      case kClearWithWeather:
      case kClearWithClouds: {
        const auto n = hourly_col_[c][0];
        if (!n || !v[*n] || *v[*n] != 0) break;
        const std::string t = time_text(day.date, 3 * slot);
        std::vector<Involved> involved;
        std::string what;
        for (size_t k = 1; k < 4; ++k) {
          const auto col = hourly_col_[c][k];
          if (!col || !v[*col]) continue;
          const std::optional<int> code = code_figure(hourly[*col], *v[*col]);
          if (!code) continue;
          const bool odd = check.kind == kClearWithWeather ? ww_precipitating(*code) : *code > 0;
          if (!odd) continue;
          involved.push_back({t, hourly[*col].name, v[*col]});
          what += " " + std::string(hourly[*col].name) + " " + number(*code, 0);
        }
        if (involved.empty()) break;
        involved.insert(involved.begin(), Involved{t, hourly[*n].name, v[*n]});
        emit_each(c, involved, "n 0 with" + what);
        break;
      }
      case kBandLimit: {
        const auto a = hourly_col_[c][0];
        if (!a || !v[*a] || !info_.latitude) break;
        const BandLimits lim = band_limits(*info_.latitude, day.date.month);
        if (!exceeds(lim.low, *v[*a]) && !exceeds(*v[*a], lim.high)) break;
        emit(c, time_text(day.date, 3 * slot), hourly[*a].name, v[*a],
             std::string(hourly[*a].name) + " " + number(*v[*a], 1) + " degC outside " +
                 number(lim.low, 1) + " to " + number(lim.high, 1) + " of latitude " +
                 number(*info_.latitude, 2) + " in month " + std::to_string(day.date.month));
        break;
      }
      case kStationPressureRange: {
        const auto a = hourly_col_[c][0];
        if (!a || !v[*a] || !info_.elevation_m) break;
        const double ratio = std::pow(1.0 - 2.25577e-5 * *info_.elevation_m, 5.25588);
        const std::optional<cat::Element> qff = cat::find("QFF");
        if (!qff) break;
        const double lo = qff->valid_min * ratio, hi = qff->valid_max * ratio;
        if (!exceeds(lo, *v[*a]) && !exceeds(*v[*a], hi)) break;
        emit(c, time_text(day.date, 3 * slot), hourly[*a].name, v[*a],
             "qfe " + number(*v[*a], 1) + " hPa outside " + number(lo, 1) + " to " + number(hi, 1) +
                 " at " + number(*info_.elevation_m, 0) + " m");
        break;
      }
      case kStep:
      case kSpike:
      case kFlatLine:
        break;  // fed below, in hour order
      case kDayLength:
      case kNotBelowHighest:
      case kNotAboveLowest:
      case kFarAboveHighest:
      case kFarBelowLowest:
      case kRainWithoutWeather:
      case kWeatherWithoutRain:
      case kDuplicateMonth:
      case kRepeatedDays:
      case kOvercastSunshine:
      case kClearNoSunshine:
      case kTooMany:
      case kFlatDays:
      case kRounding:
      case kClimateOutlier:
      case kClimateRain:
      case kNeighbourAnomaly:
      case kNeighbourBreak:
        break;  // daily, monthly and whole-record checks
      case kWindUnit: {
        const auto f = hourly_col_[c][0];
        if (!f || !v[*f]) break;
        if (wind_months_.empty() || wind_months_.back().year != day.date.year ||
            wind_months_.back().month != day.date.month) {
          wind_months_.push_back(
              {day.date.year, day.date.month, 0.0, 0, time_text(day.date, 3 * slot)});
        }
        wind_months_.back().sum += *v[*f];
        ++wind_months_.back().count;
        break;
      }
    }
  }
  constexpr size_t kRoundingCheck = *check_index("rounding");
  for (size_t k = 0; k < 5; ++k) {
    const auto col = hourly_col_[kRoundingCheck][k];
    if (!col || !v[*col]) continue;
    ++rounding_[k][0];
    if (std::llround(*v[*col] * 10) % 5 == 0) ++rounding_[k][1];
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
        const std::string t = time_text(day.date);
        emit_each(c, {{t, ea.name, d[*a]}, {t, daily[*b].name, d[*b]}},
                  std::string(ea.name) + " " + number(*d[*a], ea.decimals) + " above " +
                      std::string(daily[*b].name) + " " + number(*d[*b], daily[*b].decimals) +
                      beyond(check.threshold, check.unit));
        break;
      }
      case kNotBelowHighest:
      case kNotAboveLowest:
      case kFarAboveHighest:
      case kFarBelowLowest: {
        const auto a = daily_col_[c][0], b = hourly_col_[c][1];
        if (!day.has_daily || !a || !b || !d[*a]) break;
        const bool highest = check.kind == kNotBelowHighest || check.kind == kFarAboveHighest;
        const bool far = check.kind == kFarAboveHighest || check.kind == kFarBelowLowest;
        std::optional<double> extreme;
        int at = 0, readings = 0;
        for (int slot = 0; slot < 8; ++slot) {
          const auto& o = day.obs[static_cast<size_t>(slot)];
          if (!day.has_obs[static_cast<size_t>(slot)] || !o[*b]) continue;
          ++readings;
          if (!extreme || (highest ? *o[*b] > *extreme : *o[*b] < *extreme)) {
            extreme = o[*b];
            at = slot;
          }
        }
        if (!extreme || (far && readings < 8)) break;
        const double below = highest ? *extreme - *d[*a] : *d[*a] - *extreme;
        const double excess = far ? -below : below;
        if (!exceeds(excess, check.threshold)) break;
        const cat::Element& ea = daily[*a];
        emit_each(c,
                  {{time_text(day.date), ea.name, d[*a]},
                   {time_text(day.date, 3 * at), hourly[*b].name, extreme}},
                  std::string(ea.name) + " " + number(*d[*a], ea.decimals) +
                      (highest != far ? " below " : " above ") + std::string(hourly[*b].name) +
                      " " + number(*extreme, hourly[*b].decimals) + " of " + slot_hour(at) +
                      " UTC" + beyond(check.threshold, check.unit));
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
            emit_each(
                c,
                {{time_text(day.date), hourly[*ww].name, (*o)[*ww]},
                 {time_text(day.date), daily[*rain].name, d[*rain]}},
                std::string(hourly[*ww].name) + " " + number(*(*o)[*ww], 0) + " at " +
                    (slot < 0 ? std::string("21 UTC the day before") : slot_hour(slot) + " UTC") +
                    ", but the day reports " + std::string(daily[*rain].name) + " " +
                    number(*d[*rain], daily[*rain].decimals) + " mm");
            break;
          }
        }
        break;
      }
      case kOvercastSunshine:
      case kClearNoSunshine: {
        const auto sun = daily_col_[c][0], n = hourly_col_[c][1];
        if (!day.has_daily || !sun || !n || !d[*sun]) break;
        const bool overcast = check.kind == kOvercastSunshine;
        int reports = 0;
        bool all = true;
        for (int slot = 0; slot < 8; ++slot) {
          const auto& o = day.obs[static_cast<size_t>(slot)];
          if (!day.has_obs[static_cast<size_t>(slot)] || !o[*n]) continue;
          ++reports;
          all &= overcast ? *o[*n] == 8 : *o[*n] <= 1;
        }
        if (reports < 8 || !all) break;
        if (overcast) {
          if (!exceeds(*d[*sun], check.threshold)) break;
        } else {
          if (!info_.latitude || *d[*sun] != 0) break;
          const int doy =
              static_cast<int>(day_number(day.date) - day_number(Date{day.date.year, 1, 1})) + 1;
          if (day_length_hours(*info_.latitude, doy) < check.threshold) break;
        }
        std::vector<Involved> involved = {{time_text(day.date), daily[*sun].name, d[*sun]}};
        for (int slot = 0; slot < 8; ++slot) {
          involved.push_back({time_text(day.date, 3 * slot), hourly[*n].name,
                              day.obs[static_cast<size_t>(slot)][*n]});
        }
        emit_each(c, involved,
                  "sun " + number(*d[*sun], 1) + " h with " +
                      (overcast ? std::string("8 oktas") : std::string("at most 1 okta")) +
                      " at every observation of the day");
        break;
      }
      case kBandLimit: {
        if (!day.has_daily || !info_.latitude) break;
        const BandLimits lim = band_limits(*info_.latitude, day.date.month);
        for (size_t k = 1; k < 3; ++k) {
          const auto a = daily_col_[c][k];
          if (!a || !d[*a]) continue;
          if (!exceeds(lim.low, *d[*a]) && !exceeds(*d[*a], lim.high)) continue;
          emit(c, time_text(day.date), daily[*a].name, d[*a],
               std::string(daily[*a].name) + " " + number(*d[*a], 1) + " degC outside " +
                   number(lim.low, 1) + " to " + number(lim.high, 1) + " of latitude " +
                   number(*info_.latitude, 2) + " in month " + std::to_string(day.date.month));
        }
        break;
      }
      case kTooMany:
      case kFlatDays:
      case kRounding:
      case kClimateOutlier:
      case kClimateRain:
      case kStationPressure:
      case kStep:
      case kSpike:
      case kFlatLine:
      case kDuplicateMonth:
      case kRepeatedDays:
      case kCalmWithSpeed:
      case kDirectionNoSpeed:
      case kHumidity:
      case kFogVisibility:
      case kMistVisibility:
      case kLowVisibility:
      case kClearWithWeather:
      case kClearWithClouds:
      case kStationPressureRange:
      case kNeighbourAnomaly:
      case kNeighbourBreak:
      case kWindUnit:
      case kPsychrometer:
        break;  // observation, monthly and whole-record checks
    }
  }
  if (day.has_daily) daily_runs(day);
}

// ---------------------------------------------------------------------------------------------
// Daily values over days: runs of one value, too many equal values in a month, rounding habits,
// and the values the climatological checks keep for the end.

namespace {
constexpr size_t kFlatCheck = *check_index("flat");
constexpr size_t kTooManyCheck = *check_index("toomany");
constexpr size_t kRoundingCheck = *check_index("rounding");
constexpr size_t kClimateCheck = *check_index("climate_outlier");
constexpr size_t kClimateRainCheck = *check_index("climate_rain");

// 0 of sunshine and precipitation (and a trace) are what a dull or dry spell repeats.
bool repeats_by_nature(std::string_view element, double value) {
  return (element == "sun" || element == "rain") && value < kMeasurablePrecipitationMm - 0.005;
}
}  // namespace

void StationChecker::daily_runs(const DayData& day) {
  const auto daily = cat::daily();
  const int64_t n = day_number(day.date);
  for (size_t k = 0; k < 5; ++k) {
    const auto col = daily_col_[kFlatCheck][k];
    if (!col) continue;
    const std::optional<double>& v = day.daily[*col];
    DailyRun& r = flat_runs_[k];
    if (!v || repeats_by_nature(daily[*col].name, *v)) {
      close_daily_run(k);
      continue;
    }
    if (r.open && r.last + 1 == n && r.value == *v) {
      r.last = n;
      ++r.length;
    } else {
      close_daily_run(k);
      r = DailyRun{true, n, n, *v, 1};
    }
  }
  for (size_t k = 0; k < 5; ++k) {
    const auto col = daily_col_[kTooManyCheck][k];
    if (!col || !day.daily[*col] || repeats_by_nature(daily[*col].name, *day.daily[*col])) {
      continue;
    }
    const long key = std::lround(*day.daily[*col] * 100);
    auto& tally = toomany_[k];
    auto it =
        std::find_if(tally.begin(), tally.end(), [&](const auto& e) { return e.first == key; });
    if (it == tally.end()) {
      tally.push_back({key, {1, day.date}});
    } else {
      ++it->second.first;
    }
  }
  for (size_t k = 0; k < 5; ++k) {
    const auto col = daily_col_[kRoundingCheck][k];
    if (!col || !day.daily[*col]) continue;
    ++rounding_[k][0];
    if (std::llround(*day.daily[*col] * 10) % 5 == 0) ++rounding_[k][1];
  }
  for (size_t k = 0; k < 5; ++k) {
    const auto col = daily_col_[kClimateCheck][k];
    if (col && day.daily[*col]) climate_[k].push_back({n, static_cast<float>(*day.daily[*col])});
  }
  if (const auto col = daily_col_[kClimateRainCheck][0]; col && day.daily[*col]) {
    rain_.push_back({n, static_cast<float>(*day.daily[*col])});
  }
}

void StationChecker::close_daily_run(size_t k) {
  DailyRun& r = flat_runs_[k];
  if (!r.open) return;
  r.open = false;
  if (r.length < kChecks[kFlatCheck].threshold) return;
  const cat::Element& e = cat::daily()[*daily_col_[kFlatCheck][k]];
  std::vector<Involved> involved;
  for (int64_t d = r.first; d <= r.last; ++d)
    involved.push_back({time_text(civil_date(d)), e.name, r.value});
  emit_each(kFlatCheck, involved,
            std::string(e.name) + " " + number(r.value, e.decimals) + " on " +
                std::to_string(r.length) + " consecutive days, " + time_text(civil_date(r.first)) +
                " to " + time_text(civil_date(r.last)));
}

void StationChecker::month_tallies() {
  char month[16];
  std::snprintf(month, sizeof month, "%04d-%02d", current_.year, current_.month);
  for (size_t k = 0; k < 5; ++k) {
    const auto col = daily_col_[kTooManyCheck][k];
    auto& tally = toomany_[k];
    if (col) {
      const cat::Element& e = cat::daily()[*col];
      for (const auto& [key, seen] : tally) {
        if (seen.first < kChecks[kTooManyCheck].threshold) continue;
        const double value = static_cast<double>(key) / 100.0;
        emit(kTooManyCheck, time_text(seen.second), e.name, value,
             std::string(e.name) + " " + number(value, e.decimals) + " on " +
                 std::to_string(seen.first) + " days of " + month);
      }
    }
    tally.clear();
  }
  for (size_t k = 0; k < 5; ++k) {
    const auto hourly = hourly_col_[kRoundingCheck][k];
    const auto daily = daily_col_[kRoundingCheck][k];
    const auto [values, halves] = rounding_[k];
    rounding_[k] = {0, 0};
    if (values < kRoundingMinValues ||
        halves < kChecks[kRoundingCheck].threshold * values - kEpsilon) {
      continue;
    }
    const std::string_view name = hourly ? cat::hourly()[*hourly].name : cat::daily()[*daily].name;
    emit(kRoundingCheck, time_text(Date{current_.year, current_.month, 1}), name, std::nullopt,
         std::string(name) + ": " + std::to_string(halves) + " of the " + std::to_string(values) +
             " values of " + month + " end in .0 or .5");
  }
}

namespace {

// The quantile `q` (0..1) of `v`, interpolated between the order statistics (the R default);
// `v` is reordered. `v` must not be empty.
double quantile(std::vector<float>& v, double q) {
  std::sort(v.begin(), v.end());
  const double h = (static_cast<double>(v.size()) - 1) * q;
  const auto lo = static_cast<size_t>(std::floor(h));
  const size_t hi = std::min(lo + 1, v.size() - 1);
  return v[lo] + (h - static_cast<double>(lo)) * (v[hi] - v[lo]);
}

// "1 year", "9 years".
std::string years_text(int n) { return std::to_string(n) + (n == 1 ? " year" : " years"); }

int day_of_year(const Date& d) {
  return static_cast<int>(day_number(d) - day_number(Date{d.year, 1, 1})) + 1;
}

int distinct_years(const std::vector<std::pair<int, float>>& v) {
  std::vector<int> years;
  for (const auto& [y, x] : v) years.push_back(y);
  std::sort(years.begin(), years.end());
  return static_cast<int>(std::unique(years.begin(), years.end()) - years.begin());
}

}  // namespace

void StationChecker::climate() {
  const Check& check = kChecks[kClimateCheck];
  int most_years = 0;
  bool any = false;
  for (size_t k = 0; k < 5; ++k) {
    const auto col = daily_col_[kClimateCheck][k];
    if (!col) continue;
    const cat::Element& e = cat::daily()[*col];
    std::vector<Kept>& kept = climate_[k];
    // The values by day of the year (1..366), with their years.
    std::vector<std::vector<std::pair<int, float>>> by_day(367);
    for (const Kept& x : kept) {
      const Date d = civil_date(x.day);
      by_day[static_cast<size_t>(day_of_year(d))].push_back({d.year, x.value});
    }
    constexpr int kHalf = kClimateWindowDays / 2;
    std::array<std::optional<std::pair<double, double>>, 367> quartiles{};
    for (int doy = 1; doy <= 366; ++doy) {
      if (by_day[static_cast<size_t>(doy)].empty()) continue;
      std::vector<std::pair<int, float>> window;
      for (int off = -kHalf; off <= kHalf; ++off) {
        const int w = (doy - 1 + off + 366) % 366 + 1;
        const auto& b = by_day[static_cast<size_t>(w)];
        window.insert(window.end(), b.begin(), b.end());
      }
      const int years = distinct_years(window);
      most_years = std::max(most_years, years);
      if (years < kClimateMinYears) continue;
      std::vector<float> values;
      for (const auto& [y, x] : window) values.push_back(x);
      const double q1 = quantile(values, 0.25), q3 = quantile(values, 0.75);
      quartiles[static_cast<size_t>(doy)] = {q1, q3};
      any = true;
    }
    for (const Kept& x : kept) {
      const Date d = civil_date(x.day);
      const auto& q = quartiles[static_cast<size_t>(day_of_year(d))];
      if (!q) continue;
      const double iqr = q->second - q->first;
      const double lo = q->first - check.threshold * iqr, hi = q->second + check.threshold * iqr;
      const double value = std::round(static_cast<double>(x.value) * 100) / 100;
      if (!exceeds(lo, value) && !exceeds(value, hi)) continue;
      emit(kClimateCheck, time_text(d), e.name, value,
           std::string(e.name) + " " + number(value, e.decimals) + " outside " + number(lo, 1) +
               " to " + number(hi, 1) + ", the quartiles " + number(q->first, 1) + " and " +
               number(q->second, 1) + " of the 11 days around it in every year +- 3 IQR");
    }
    kept = {};
  }
  if (!any) {
    not_run_[kClimateCheck] = years_text(most_years) + " of record, at least " +
                              std::to_string(kClimateMinYears) + " needed";
  }
}

void StationChecker::climate_rain() {
  const Check& check = kChecks[kClimateRainCheck];
  const auto col = daily_col_[kClimateRainCheck][0];
  if (!col) return;
  const cat::Element& e = cat::daily()[*col];
  // Wet days by calendar month.
  std::array<std::vector<std::pair<int, float>>, 13> wet;
  for (const Kept& x : rain_) {
    if (x.value < kWetDayMm - 0.005) continue;
    const Date d = civil_date(x.day);
    wet[static_cast<size_t>(d.month)].push_back({d.year, x.value});
  }
  std::array<std::optional<double>, 13> p99{};
  int most_years = 0;
  bool any = false;
  for (int m = 1; m <= 12; ++m) {
    std::vector<std::pair<int, float>> season;
    for (int off : {-1, 0, 1}) {
      const auto& b = wet[static_cast<size_t>((m - 1 + off + 12) % 12 + 1)];
      season.insert(season.end(), b.begin(), b.end());
    }
    const int years = distinct_years(season);
    most_years = std::max(most_years, years);
    if (years < kClimateMinYears) continue;
    std::vector<float> values;
    for (const auto& [y, x] : season) values.push_back(x);
    p99[static_cast<size_t>(m)] = quantile(values, 0.99);
    any = true;
  }
  for (const Kept& x : rain_) {
    const Date d = civil_date(x.day);
    const auto& p = p99[static_cast<size_t>(d.month)];
    const double value = std::round(static_cast<double>(x.value) * 100) / 100;
    if (!p || !exceeds(value, check.threshold * *p)) continue;
    emit(kClimateRainCheck, time_text(d), e.name, value,
         std::string(e.name) + " " + number(value, e.decimals) + " mm, more than " +
             number(check.threshold, 0) + " times " + number(*p, 1) +
             " mm, the 99th percentile of the station's wet days of the season");
  }
  rain_ = {};
  if (!any) {
    not_run_[kClimateRainCheck] = years_text(most_years) + " of wet days, at least " +
                                  std::to_string(kClimateMinYears) + " needed";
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
  for (size_t k = 0; k < 5; ++k) close_daily_run(k);
  close_month();
  current_ = MonthDays();
  climate();
  climate_rain();
  wind_unit();
}

void StationChecker::wind_unit() {
  constexpr size_t kWindCheck = *check_index("wind_unit");
  const double ratio = kChecks[kWindCheck].threshold;
  std::array<std::vector<double>, 13> means;  // by calendar month, one per year
  for (const WindMonth& w : wind_months_) {
    if (w.count >= kWindUnitMinValues) {
      means[static_cast<size_t>(w.month)].push_back(w.sum / w.count);
    }
  }
  std::array<std::optional<double>, 13> usual{};
  int most_years = 0;
  for (size_t m = 1; m <= 12; ++m) {
    std::vector<double>& v = means[m];
    most_years = std::max(most_years, static_cast<int>(v.size()));
    if (static_cast<int>(v.size()) < kClimateMinYears) continue;
    std::sort(v.begin(), v.end());
    const size_t h = v.size() / 2;
    usual[m] = v.size() % 2 == 1 ? v[h] : (v[h - 1] + v[h]) / 2;
  }
  bool any = false;
  for (const WindMonth& w : wind_months_) {
    const auto& u = usual[static_cast<size_t>(w.month)];
    if (!u || w.count < kWindUnitMinValues) continue;
    any = true;
    const double mean = w.sum / w.count;
    if (*u <= 0 || (!exceeds(mean, ratio * *u) && !exceeds(*u, ratio * mean))) continue;
    char month[16];
    std::snprintf(month, sizeof month, "%04d-%02d", w.year, w.month);
    emit(kWindCheck, w.first, "ff", std::round(mean * 100) / 100,
         std::string("ff: the mean speed of ") + month + ", " + number(mean, 1) + ", is " +
             number(mean / *u, 2) + " times " + number(*u, 1) +
             ", the median of the station's monthly means of that month (another unit?)");
  }
  if (!any && !wind_months_.empty()) {
    not_run_[kWindCheck] = std::to_string(most_years) + (most_years == 1 ? " year" : " years") +
                           " of months with " + std::to_string(kWindUnitMinValues) +
                           " wind speeds, at least " + std::to_string(kClimateMinYears) + " needed";
  }
  wind_months_ = {};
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
  month_tallies();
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
