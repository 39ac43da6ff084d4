// The checks of one station's data, fed day by day in time order: every check of the table in
// checks.h that looks at one observation, one day, a run of observations or the days of two
// consecutive months, and the climatological checks against the station's own record. Flags
// and month fingerprints go to callbacks as they are found; of a station's data only the day at
// hand, the month before and the daily values the climatological checks judge at the end are
// held.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/catalogue.h"
#include "common/value_text.h"
#include "qc/checks.h"

namespace convrt::qc {

// What a check needs to know of a station (its row of the station table).
struct StationInfo {
  int station = 0;
  std::optional<double> latitude;     // degrees, north positive; unknown: no day-length check
  std::optional<double> longitude;    // degrees, east positive; unknown: no neighbour checks
  std::optional<double> elevation_m;  // unknown: no station-pressure check
  std::string wind_speed_unit;        // "m/s", "kn", or "" when unknown
  std::vector<int> neighbours;        // the stations within the radius, for the neighbour checks
  std::string no_neighbours;          // why there are none ("coordinates unknown"), or empty
};

// A day of the proleptic Gregorian calendar; its day numbers, texts and parsing are those of
// common/value_text.h (day_number, civil_date, time_text, parse_date).
using Date = CivilDate;

// The hour of "YYYY-MM-DDTHH:MM:SSZ"; nullopt unless characters 11 to 13 are "T" and 00..23.
std::optional<int> parse_hour(std::string_view text);

// One soil temperature of a day.
struct SoilValue {
  int hour = 0;
  int depth_cm = 0;
  std::optional<double> ts;
};

// One day of a station as the archive holds it. `obs[k]` is the observation of 3k UTC, its
// values in the order of catalogue::hourly(); `daily` in the order of catalogue::daily().
struct DayData {
  Date date;
  std::array<bool, 8> has_obs{};
  std::array<std::vector<std::optional<double>>, 8> obs;
  bool has_daily = false;
  std::vector<std::optional<double>> daily;
  std::vector<SoilValue> soil;

  // A day with no observation, no daily row and no soil values, sized to the catalogue.
  DayData();
  // Empties the day for reuse (keeps the sizes).
  void clear(const Date& d);
};

// A flag as qc_flag holds it.
struct Flag {
  int station = 0;
  std::string time;          // observation time or date
  std::string_view element;  // catalogue name; "" for a whole station-month
  size_t check = 0;          // index in kChecks
  std::optional<double> value;
  std::string detail;
};

// The fingerprint of a station-month: a hash of every value with its day and hour, and how many
// measured (real-valued) values it holds.
struct MonthPrint {
  int station = 0;
  int year = 0;
  int month = 0;
  uint64_t hash = 0;
  int values = 0;
};

class StationChecker {
 public:
  using FlagSink = std::function<void(Flag&&)>;
  using PrintSink = std::function<void(const MonthPrint&)>;

  // Checks the data of `info.station`. Flags go to `flags`, one fingerprint per month that
  // holds data to `prints`, each when it is complete.
  StationChecker(const StationInfo& info, FlagSink flags, PrintSink prints);

  // Checks one day. Days must come in increasing date order (a day that is not later than the
  // one before is ignored); days may be missing in between.
  void add_day(const DayData& day);

  // Ends the data: checks that waited for a later observation or the end of a run, and the
  // last month. Call once after the last day.
  void finish();

  // After finish(): for each check of kChecks, why it could not run at this station ("latitude
  // unknown", "4 years of record, at least 10 needed"), or empty when it ran.
  const std::array<std::string, kChecks.size()>& not_run() const { return not_run_; }

 private:
  // A value that a flag names: its time (observation time or date), element and value.
  struct Involved {
    std::string time;
    std::string_view element;
    std::optional<double> value;
  };
  // A run of equal daily values of one element.
  struct DailyRun {
    bool open = false;
    int64_t first = 0, last = 0;  // day numbers
    double value = 0;
    int length = 0;
  };
  // A daily value kept for the climatological checks, which judge it against the whole record.
  struct Kept {
    int64_t day = 0;  // day number
    float value = 0;
  };
  struct Point {
    int64_t hour = 0;  // hours since the epoch
    double value = 0;
    bool into_spike_consumed = false;  // the change into it belongs to a spike before it
  };
  // A time series of one hourly element for the step, spike and flat-line checks.
  struct Series {
    size_t column = 0;  // in catalogue::hourly()
    std::string_view name;
    int decimals = 0;
    std::optional<size_t> step, spike, flat;  // indices in kChecks
    bool have0 = false, have1 = false;
    Point p0, p1;  // the two latest points, p1 the later
    bool run_open = false;
    Point run_first, run_last;
    int run_length = 0;
  };
  // The fingerprints of the days of one month.
  struct MonthDays {
    int year = 0;
    int month = 0;
    bool open = false;
    std::array<bool, 32> present{};
    std::array<uint64_t, 32> hash{};
    std::array<int, 32> values{};
  };

  void check_observation(const DayData& day, int slot);
  void check_daily(const DayData& day);
  void check_soil(const DayData& day);
  void feed(Series& s, const Point& p);
  void settle(Series& s, bool spike, const Point& next);
  void close_run(Series& s);
  void fingerprint(const DayData& day);
  void close_month();
  // Flags `value` of element `e` at `date` and `hour` (-1 for a daily value) when it lies
  // outside the element's limits, or for a code element when it is not a whole number (no
  // figure of its table); `depth_cm` >= 0 for a soil value.
  void gross(const catalogue::Element& e, const Date& date, int hour, double value,
             int depth_cm = -1);
  void daily_runs(const DayData& day);
  void close_daily_run(size_t k);
  void month_tallies();
  void climate();
  void climate_rain();
  // Flags the months whose mean wind speed is far from the station's usual one of that month.
  void wind_unit();
  // One flag row for each value in `values`, all with the same detail.
  void emit_each(size_t check, const std::vector<Involved>& values, const std::string& detail);
  void emit(size_t check, std::string time, std::string_view element, std::optional<double> value,
            std::string detail);
  std::string hour_text(int64_t hour) const;

  StationInfo info_;
  FlagSink flags_;
  PrintSink prints_;
  // The places of each check's elements in catalogue::hourly() and catalogue::daily().
  std::array<std::array<std::optional<size_t>, 5>, kChecks.size()> hourly_col_, daily_col_;
  std::vector<Series> series_;
  std::optional<Date> last_date_;
  bool prev21_present_ = false;  // the 21 UTC observation of the last day added
  std::optional<Date> prev21_date_;
  std::vector<std::optional<double>> prev21_;
  MonthDays current_, previous_;
  std::array<std::string, kChecks.size()> not_run_;
  // The places in catalogue::daily() of the elements of the flat and toomany checks, and their
  // runs; the month's tally of each value (in hundredths) of those elements: days and first day.
  std::array<DailyRun, 5> flat_runs_;
  std::array<std::vector<std::pair<long, std::pair<int, Date>>>, 5> toomany_;
  // The month's count of values and of values ending in .0 or .5, per element of `rounding`.
  std::array<std::array<int, 2>, 5> rounding_{};
  // The daily values of the elements of climate_outlier, and of precipitation, of the record.
  std::array<std::vector<Kept>, 5> climate_;
  std::vector<Kept> rain_;
  // The wind speeds of each month: their sum and number, and the time of the first.
  struct WindMonth {
    int year = 0;
    int month = 0;
    double sum = 0;
    int count = 0;
    std::string first;
  };
  std::vector<WindMonth> wind_months_;
};

}  // namespace convrt::qc
