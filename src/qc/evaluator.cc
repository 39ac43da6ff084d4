// The table of kinds, the context the evaluators of a station share, and their helpers.
#include "qc/evaluator.h"

#include <cmath>
#include <cstdio>

namespace convrt::qc {

namespace cat = convrt::catalogue;

namespace {

// One row per Kind: its evaluator, the scopes of the elements it reads and what it needs of the
// station.
constexpr KindEntry kKinds[] = {
    {kGrossLimit, make_gross_limit, "", Need::kNothing},
    {kDayLength, make_day_length, "d", Need::kLatitude},
    {kNotAbove, make_not_above, "==", Need::kNothing},
    {kStationPressure, make_station_pressure, "hh", Need::kElevation},
    {kNotBelowHighest, make_extreme_vs_hourly, "dh", Need::kNothing},
    {kNotAboveLowest, make_extreme_vs_hourly, "dh", Need::kNothing},
    {kRainWithoutWeather, make_rain_weather, "dhhh", Need::kNothing},
    {kWeatherWithoutRain, make_rain_weather, "hd", Need::kNothing},
    {kStep, make_series, "h+", Need::kNothing},
    {kSpike, make_series, "h+", Need::kNothing},
    {kFlatLine, make_series, "h+", Need::kNothing},
    {kDuplicateMonth, make_across_stations, "", Need::kNothing},
    {kRepeatedDays, make_repeated_days, "", Need::kNothing},
    {kCalmWithSpeed, make_calm, "h+", Need::kNothing},
    {kDirectionNoSpeed, make_calm, "h+", Need::kNothing},
    {kHumidity, make_humidity, "h+", Need::kNothing},
    {kFogVisibility, make_fog_mist, "h+", Need::kNothing},
    {kMistVisibility, make_fog_mist, "h+", Need::kNothing},
    {kLowVisibility, make_low_visibility, "h+", Need::kNothing},
    {kClearWithWeather, make_clear_sky, "h+", Need::kNothing},
    {kClearWithClouds, make_clear_sky, "h+", Need::kNothing},
    {kOvercastSunshine, make_cloud_sunshine, "dh", Need::kNothing},
    {kClearNoSunshine, make_cloud_sunshine, "dh", Need::kLatitude},
    {kTooMany, make_too_many, "d+", Need::kNothing},
    {kFlatDays, make_flat_days, "d+", Need::kNothing},
    {kRounding, make_rounding, "*+", Need::kNothing},
    {kClimateOutlier, make_climate_outlier, "d+", Need::kNothing},
    {kClimateRain, make_climate_rain, "d+", Need::kNothing},
    {kBandLimit, make_band_limit, "hdd", Need::kLatitude},
    {kStationPressureRange, make_station_pressure_range, "h+", Need::kElevation},
    {kNeighbourAnomaly, make_across_stations, "ddh", Need::kNothing},
    {kNeighbourBreak, make_across_stations, "ddh", Need::kNothing},
    {kWindUnit, make_wind_unit, "h+", Need::kNothing},
    {kPsychrometer, make_psychrometer, "h+", Need::kNothing},
    {kFarAboveHighest, make_extreme_vs_hourly, "dh", Need::kNothing},
    {kFarBelowLowest, make_extreme_vs_hourly, "dh", Need::kNothing},
};

// The names must match exactly. A name that is not in `list` gives nullopt, which is how an hourly
// element ends up without a daily column and a daily one without an hourly column.
std::optional<size_t> index_in(std::span<const cat::Element> list, std::string_view name) {
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i].name == name) return i;
  }
  return std::nullopt;
}

}  // namespace

std::span<const KindEntry> kinds() { return kKinds; }

// The pointer leads into the static table, so it stays valid for the whole run. Were a kind listed
// twice, the first row would win.
const KindEntry* kind_entry(Kind kind) {
  for (const KindEntry& e : kKinds) {
    if (e.kind == kind) return &e;
  }
  return nullptr;
}

// The null result tells the caller that the check has no evaluator of its own, as make_series does
// for a check that joins an earlier one. A caller must therefore accept null without taking it for
// an error.
std::unique_ptr<Evaluator> make_across_stations(CheckContext&, size_t, Evaluators&) {
  return nullptr;
}

// ---------------------------------------------------------------------------------------------

CheckContext::CheckContext(const StationInfo& info, StationChecker::FlagSink flags)
    : info_(info), flags_(std::move(flags)) {
  prev21_.resize(cat::hourly().size());
  // Columns are looked up once here, so the evaluators can index an observation without comparing
  // names. Each check has 5 places in hourly_ and daily_; a longer element list would write past
  // them.
  for (size_t c = 0; c < kChecks.size(); ++c) {
    for (size_t k = 0; k < kChecks[c].elements.size(); ++k) {
      hourly_[c][k] = index_in(cat::hourly(), kChecks[c].elements[k]);
      daily_[c][k] = index_in(cat::daily(), kChecks[c].elements[k]);
    }
  }
}

// The station is filled in here, so evaluators pass only what they judged. The finished flag is
// moved to the sink and the context keeps no copy.
void CheckContext::emit(size_t check, std::string time, std::string_view element,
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

void CheckContext::emit_each(size_t check, const std::vector<Involved>& values,
                             const std::string& detail) {
  for (const Involved& v : values) emit(check, v.time, v.element, v.value, detail);
}

const std::vector<std::optional<double>>* CheckContext::previous_21(const Date& date) const {
  // Day numbers are compared so that the step over a month's end works: 31 January + 1 is 1
  // February. After a gap, with 5 January kept and 7 January asked for, 5 + 1 is not 7 and the
  // result is null. The pointer returned leads to prev21_, which the next keep_21 may overwrite,
  // so it must be used before that call.
  if (!prev21_present_ || !prev21_date_ || day_number(*prev21_date_) + 1 != day_number(date)) {
    return nullptr;
  }
  return &prev21_;
}

void CheckContext::keep_21(const DayData& day) {
  // Slot 7 is 3 * 7 = 21 UTC. When that observation is missing, the old values stay in prev21_,
  // and only this flag keeps previous_21 from handing them out.
  prev21_present_ = day.has_obs[7];
  prev21_date_ = day.date;
  if (prev21_present_) prev21_ = day.obs[7];
}

// ---------------------------------------------------------------------------------------------

std::string number(double value, int decimals) { return fixed_text(value, decimals); }

std::string beyond(double threshold, std::string_view unit) {
  // The text starts with a space so that it can be appended directly to a sentence.
  if (threshold == 0) return "";
  return " by more than " + number(threshold, 1) + " " + std::string(unit);
}

std::string slot_hour(int slot) {
  char buf[16];  // an int: at most 11 characters
  (void)std::snprintf(buf, sizeof buf, "%02d", 3 * slot);
  return buf;
}

std::optional<int> code_figure(const cat::Element& e, double value) {
  // The range is tested in this negated form so that a NaN, which fails both comparisons, is
  // rejected. It also comes before the cast, because converting a double that does not fit an int
  // is undefined. A value such as 4.5 fails the floor test.
  if (!(value >= e.valid_min && value <= e.valid_max) || std::floor(value) != value) {
    return std::nullopt;
  }
  return static_cast<int>(value);
}

int day_of_year(const Date& d) {
  // 1 January differs from itself by 0, hence the + 1; 1 March 2000 gives 31 + 29 + 1 = 61.
  return static_cast<int>(day_number(d) - day_number(Date{d.year, 1, 1})) + 1;
}

std::string hour_text(int64_t hour) {
  // Integer division rounds towards zero, so hours before the epoch need the 23 taken off to round
  // down. Hour -1 gives -24 / 24 = -1 day and hour -1 + 24 = 23 of that day; plain division would
  // give day 0 and hour -1.
  const int64_t days = hour >= 0 ? hour / 24 : (hour - 23) / 24;
  return time_text(civil_date(days), static_cast<int>(hour - days * 24));
}

std::string month_text(int year, int month) { return year_month_text({year, month}); }

}  // namespace convrt::qc
