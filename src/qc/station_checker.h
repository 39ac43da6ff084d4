// The checks of one station's data, fed day by day in time order: every check of the table in
// checks.h that looks at one observation, one day, a run of observations or the days of two
// consecutive months, and the climatological checks against the station's own record, each by
// the evaluator of its kind (evaluator.h). Flags and month fingerprints go to callbacks as they
// are found; of a station's data only the day at hand, the month before and the daily values
// the climatological checks judge at the end are held.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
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

// The fingerprints of the days of one month: for each day of it that holds data, a hash of its
// values with their places and how many measured values it holds.
struct MonthDays {
  int year = 0;
  int month = 0;
  bool open = false;
  std::array<bool, 32> present{};
  std::array<uint64_t, 32> hash{};
  std::array<int, 32> values{};
};

class CheckContext;
class Evaluator;
struct Evaluators;

class StationChecker {
 public:
  using FlagSink = std::function<void(Flag&&)>;
  using PrintSink = std::function<void(const MonthPrint&)>;

  // Checks the data of `info.station`. Flags go to `flags`, one fingerprint per month that
  // holds data to `prints`, each when it is complete.
  StationChecker(const StationInfo& info, FlagSink flags, PrintSink prints);
  ~StationChecker();
  StationChecker(const StationChecker&) = delete;
  StationChecker& operator=(const StationChecker&) = delete;

  // Checks one day. Days must come in increasing date order (a day that is not later than the
  // one before is ignored); days may be missing in between.
  void add_day(const DayData& day);

  // Ends the data: checks that waited for a later observation or the end of a run, and the
  // last month. Call once after the last day.
  void finish();

  // After finish(): for each check of kChecks, why it could not run at this station ("latitude
  // unknown", "4 years of record, at least 10 needed"), or empty when it ran.
  const std::array<std::string, kChecks.size()>& not_run() const;

 private:
  void fingerprint(const DayData& day);
  void close_month();

  int station_;
  PrintSink prints_;
  std::unique_ptr<CheckContext> context_;
  std::unique_ptr<Evaluators> evaluators_;
  // The evaluators that use each hook (see evaluator.h), in the order of kChecks.
  std::array<std::vector<Evaluator*>, 9> hooked_;
  std::optional<Date> last_date_;
  MonthDays current_;
};

}  // namespace convrt::qc
