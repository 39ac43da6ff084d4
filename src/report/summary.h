// What the report says about the archive, computed from its rows: the outcome class of every
// station-month in the inventory, the missing values of the main elements, the monthly climate
// summary of a station, its daily temperature series and its wind rose. Pure computations on
// rows handed in; the database is read elsewhere (archive_reader.h).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "archive/selection.h"

namespace convrt::report {

using archive::YearMonth;

// ----------------------------------------------------------------------------------------------
// Outcome classes of a station-month.

enum class Outcome {
  kConverted,      // converted, every day and every main value present, no unreadable field
  kConvertedGaps,  // converted, but with unreadable fields, days or main values missing
  kEmpty,          // the file held the empty-month record
  kCancelled,      // the conversion ended with PROGRAM CANCELED; complete days kept
  kError,          // the conversion failed (no record, a key field not a number, ...)
  kAbsent,         // no month file loaded for this station-month
};

struct OutcomeStyle {
  Outcome outcome;
  std::string_view key;     // the data-outcome attribute and the CSS class suffix
  char code;                // the one-letter code of the inventory's embedded data
  std::string_view label;   // what the legend and the tooltips say
  std::string_view colour;  // the cell colour
  std::string_view meaning;
};

inline constexpr std::array<OutcomeStyle, 6> kOutcomeStyles = {{
    {Outcome::kConverted, "converted", 'c', "converted", "#3b8f4f",
     "every day converted, every main value present, no unreadable field"},
    {Outcome::kConvertedGaps, "converted-gaps", 'g', "converted with gaps", "#e8c547",
     "converted, but with unreadable fields (diagnostic listing entries), days not written or "
     "main values missing"},
    {Outcome::kEmpty, "empty", 'e', "empty month", "#9db4cc",
     "the file holds only the empty-month record"},
    {Outcome::kCancelled, "cancelled", 'x', "cancelled", "#e07b24",
     "PROGRAM CANCELED: a record missing, out of order or of another station, month or type; "
     "the complete days are kept"},
    {Outcome::kError, "error", 'f', "error", "#a3123a",
     "not converted: no record, a key field not a number, or the file could not be read"},
    {Outcome::kAbsent, "absent", 'a', "absent", "#e4e4e4", "no month file loaded"},
}};

// The style of an outcome (its entry in kOutcomeStyles).
const OutcomeStyle& style_of(Outcome o);

// The outcome of the month table ("converted", "empty", "cancelled", "error"); an unknown text
// counts as an error.
Outcome outcome_of_text(std::string_view text);

// ----------------------------------------------------------------------------------------------
// Rows as the database holds them.

struct StationInfo {
  int station = 0;
  std::optional<std::string> name;
  std::optional<double> latitude, longitude, elevation_m;
  std::optional<std::string> wind_speed_unit;  // "m/s", "kn", or unknown
};

// One row of the month table.
struct MonthRow {
  YearMonth ym;
  std::string outcome;  // converted, empty, cancelled, error
  std::string message;  // the console end message or the error text
  std::string path;     // the source path, already escaped by the loader
  int days_written = 0;
  int listing_entries = 0;
};

// The hourly values the report reads from an observation row.
struct HourValues {
  std::optional<double> tt, td, u, qff, dd, ff;
};

// The daily values the report reads from a daily row.
struct DayValues {
  std::optional<double> txtx, tntn, rain, sun;
};

struct Flag {
  std::string time;  // observation time or date
  std::string element;
  std::string check;
  std::string severity;
  std::optional<double> value;
  std::string detail;
  std::string status = "open";  // open, accepted, rejected
};

// A correction of one of the station's values.
struct Correction {
  std::string time;                       // observation time or date
  std::string element;                    // catalogue name
  int depth_cm = 0;                       // soil depth, 0 for other elements
  std::optional<double> value, original;  // value nullopt: set missing
  std::string reason, by, at;
  bool stale = false;  // the original changed with a later load
};

struct Diagnostic {
  YearMonth ym;
  int record = 0;
  int first_col = 0;
  int last_col = 0;
  std::string field;
};

// The main elements: the ones whose missing values make a converted month one with gaps and
// whose completeness the inventory shows per station. Element codes of the catalogue.
struct MainHourly {
  std::string_view code;
  std::optional<double> HourValues::*value;
};
struct MainDaily {
  std::string_view code;
  std::optional<double> DayValues::*value;
};
inline constexpr std::array<MainHourly, 5> kMainHourly = {{{"TT", &HourValues::tt},
                                                           {"TD", &HourValues::td},
                                                           {"U", &HourValues::u},
                                                           {"QFF", &HourValues::qff},
                                                           {"FF", &HourValues::ff}}};
inline constexpr std::array<MainDaily, 4> kMainDaily = {{{"TXTX", &DayValues::txtx},
                                                         {"TNTN", &DayValues::tntn},
                                                         {"RAIN", &DayValues::rain},
                                                         {"SUN", &DayValues::sun}}};
inline constexpr size_t kMainCount = kMainHourly.size() + kMainDaily.size();

// ----------------------------------------------------------------------------------------------
// Aggregates.

// A mean built value by value.
struct Mean {
  double sum = 0.0;
  int n = 0;
  void add(double v) {
    sum += v;
    ++n;
  }
  std::optional<double> value() const {
    if (n == 0) return std::nullopt;
    return sum / n;
  }
};

// The highest (or lowest) value and the first day of the month that had it.
struct Extreme {
  std::optional<double> value;
  int day = 0;
};

// What the rows of one station-month hold.
struct MonthStats {
  int observation_rows = 0;
  int day_rows = 0;
  std::array<int, kMainHourly.size()> hourly_present{};
  std::array<int, kMainDaily.size()> daily_present{};
  Mean tt;  // every dry bulb of the month
  Mean tx;  // the daily maxima
  Mean tn;  // the daily minima
  Extreme tx_max, tn_min;
  double rain_total = 0.0;  // mm, a trace counted as nothing
  int rain_reported = 0;    // days with a precipitation total
  int wet_days = 0;         // days with 1 mm or more
  double sun_total = 0.0;   // h
  int diagnostics = 0;      // diagnostic-listing entries of the month
  int flags = 0;            // quality flags dated in the month
  int open_flags = 0;       // of them not reviewed yet
};

// A precipitation total of 0.01 mm stands for a trace (too little to measure).
inline constexpr double kRainTrace = 0.01;
// Days with at least this much precipitation count as wet days.
inline constexpr double kWetDayMm = 1.0;

// Days of the month `ym` (Gregorian).
int days_in_month(const YearMonth& ym);
// The month after `ym` and `a` plus `n` months (common/calendar.h).
using convrt::add_months;
using convrt::next_month;
// Months from `a` to `b`, both included (0 when b is before a).
int months_between(const YearMonth& a, const YearMonth& b);

// How many days the month is missing: all of them without a month row or for an empty month,
// otherwise the days of the month the conversion did not write.
int missing_days(const MonthRow* row, const YearMonth& ym);

// Main values missing in the days the conversion wrote (all days of the month for a converted
// month): for each main element, the values due (8 a day for the hourly ones, 1 for the daily
// ones) minus the values present. 0 without a month row and for empty months (their days are
// counted by missing_days).
int missing_values(const MonthRow* row, const MonthStats& stats, const YearMonth& ym);

// The inventory class of a station-month. Without a row: absent. A converted month has gaps
// exactly when it has diagnostic-listing entries (listing_entries > 0), or wrote fewer days
// than the month has, or misses any main value (missing_values > 0).
Outcome classify(const MonthRow* row, const MonthStats& stats, const YearMonth& ym);

// ----------------------------------------------------------------------------------------------
// Wind rose: 16 direction sectors (N, NNE, ...; sector k centred on 22.5 k degrees) by four
// speed classes of the Beaufort scale (1-2, 3-4, 5-6, 7 and more), in the station's unit.

inline constexpr int kWindSectors = 16;

struct SpeedClass {
  std::string_view beaufort;  // "1-2"
  int low_ms;                 // lowest whole speed of the class in m/s
  int low_kn;                 // and in knots
};
inline constexpr std::array<SpeedClass, 4> kSpeedClasses = {{
    {"1-2", 1, 1},
    {"3-4", 4, 7},
    {"5-6", 8, 17},
    {"7+", 14, 28},
}};

struct WindRose {
  std::array<std::array<int, kSpeedClasses.size()>, kWindSectors> counts{};
  int calm = 0;          // speed 0
  int no_direction = 0;  // a speed but a direction outside 1..360 (e.g. variable)
  int total = 0;         // every observation with a speed and a direction
};

// The class of a whole speed above 0 in the unit "m/s" or "kn" (anything else reads as m/s).
int speed_class(int speed, std::string_view unit);
// The sector of a direction 1..360 degrees.
int wind_sector(int direction);
// Counts one observation into the rose; nothing when either value is missing.
void add_wind(WindRose& rose, const std::optional<double>& dd, const std::optional<double>& ff,
              std::string_view unit);

// ----------------------------------------------------------------------------------------------
// One station over its period.

// The daily values of one day.
struct DaySeries {
  std::optional<double> tx, tn, tmean;  // tmean: mean of the eight synoptic dry bulbs
};

struct StationSummary {
  StationInfo info;
  YearMonth first, last;                      // the period: first to last month with a month row
  std::vector<std::optional<MonthRow>> rows;  // one per month of the period; none: absent
  std::vector<MonthStats> months;             // one per month of the period
  std::vector<DaySeries> days;                // one per day of the period
  WindRose wind;
  std::vector<Flag> flags;  // in time order
  std::vector<Diagnostic> diagnostics;
  std::map<std::string, int> flags_by_check;
  std::map<std::string, int> flags_by_status;
  std::vector<Correction> corrections;  // in time order
  // Per main element (kMainHourly, then kMainDaily): values present and values due over the
  // period, every day of every month due.
  std::array<int64_t, kMainCount> present{};
  std::array<int64_t, kMainCount> due{};
};

// Collects a station's rows into its summary. Rows outside the period are ignored; observations
// must come in time order (for the daily mean); a time or date that does not start with a valid
// YYYY-MM-DD is ignored.
class StationAccumulator {
 public:
  // `months` are the station's month rows in month order, not empty.
  StationAccumulator(StationInfo info, const std::vector<MonthRow>& months);

  void add_observation(std::string_view time, const HourValues& v);
  void add_day(std::string_view date, const DayValues& v);
  void add_flag(Flag flag);
  void add_correction(Correction c);
  void add_diagnostic(Diagnostic d);

  // The summary; the accumulator is spent afterwards.
  StationSummary finish();

 private:
  // Index of the month in the period, or -1.
  int month_index(int year, int month) const;
  // Index of the day in the period, or -1.
  int day_index(int year, int month, int day) const;
  void close_day();

  StationSummary s_;
  int64_t first_day_ = 0;
  // The day whose dry bulbs are being averaged.
  int open_day_ = -1;
  Mean day_tt_;
};

// Position of an element code in kMainHourly or kMainDaily (the array's size when absent).
constexpr size_t hourly_index(std::string_view code) {
  for (size_t i = 0; i < kMainHourly.size(); ++i) {
    if (kMainHourly[i].code == code) return i;
  }
  return kMainHourly.size();
}
constexpr size_t daily_index(std::string_view code) {
  for (size_t i = 0; i < kMainDaily.size(); ++i) {
    if (kMainDaily[i].code == code) return i;
  }
  return kMainDaily.size();
}
inline constexpr size_t kTt = hourly_index("TT");
inline constexpr size_t kTx = daily_index("TXTX");
inline constexpr size_t kTn = daily_index("TNTN");
inline constexpr size_t kRain = daily_index("RAIN");
inline constexpr size_t kSun = daily_index("SUN");
static_assert(kTt < kMainHourly.size() && kTx < kMainDaily.size() && kTn < kMainDaily.size() &&
              kRain < kMainDaily.size() && kSun < kMainDaily.size());

// Values of one month missing of an hourly main element (8 a day due) or a daily one.
int missing_hourly(const MonthStats& m, size_t i, const YearMonth& ym);
int missing_daily(const MonthStats& m, size_t i, const YearMonth& ym);

// ----------------------------------------------------------------------------------------------
// Calendar months over the years: the station's climate by month of the year.

// A month's mean (dry bulb, maximum, minimum) enters the calendar-month mean when at most this
// many days of the element are missing (for the dry bulb: 8 observations a day); a month's
// totals (precipitation, wet days, sunshine) only when no day is missing.
inline constexpr int kMaxMissingDaysForMean = 5;

struct CalendarValue {
  std::optional<double> value;
  int years = 0;  // months that entered the value
};

struct DatedExtreme {
  std::optional<double> value;
  YearMonth ym;
  int day = 0;
};

struct CalendarRow {
  CalendarValue tt, tx, tn, rain, wet_days, sun;
  DatedExtreme tx_max, tn_min;
};

// Rows for January to December, then the year: means of the twelve monthly means, sums of
// the twelve mean totals (each only when all twelve exist), extremes over every month. With
// `years` (first and last, both included), only the months of those years count; none of
// the period in them gives rows without values.
std::array<CalendarRow, 13> calendar_months(
    const std::vector<MonthStats>& months, const YearMonth& first,
    std::optional<std::pair<int, int>> years = std::nullopt);

}  // namespace convrt::report
