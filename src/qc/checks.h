// The quality checks of the archive as data: one table with each check's identifier, the
// elements it looks at, what it tests, its threshold, its severity and where the threshold comes
// from; the thresholds as named constants; the weather-code classes and the astronomical day
// length that some checks need.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace convrt::qc {

// How sure a flag is: `wrong` for a value that cannot be right (outside physical limits, a
// contradiction within one observation), `suspect` for one that needs a look before use.
enum class Severity : uint8_t { kSuspect, kWrong };

// "suspect" or "wrong", as qc_flag.severity holds it.
std::string_view severity_name(Severity s);

// What a check computes; the table below gives each its elements and threshold.
enum class Kind : uint8_t {
  kGrossLimit,          // every element inside the catalogue's valid_min..valid_max, codes whole
  kDayLength,           // elements[0] (sunshine) not above the astronomical day length + threshold
  kNotAbove,            // elements[0] not above elements[1] + threshold, same observation or day
  kStationPressure,     // kNotAbove, only at a station whose elevation is above sea level
  kNotBelowHighest,     // daily elements[0] not below the day's highest hourly elements[1] - thr.
  kNotAboveLowest,      // daily elements[0] not above the day's lowest hourly elements[1] + thr.
  kRainWithoutWeather,  // elements[0] (precipitation) at least threshold, no precipitation codes
  kWeatherWithoutRain,  // precipitation falling (elements[0], ww), elements[1] (rain) is 0.0
  kStep,                // change between consecutive synoptic hours above threshold
  kSpike,               // change above threshold into an observation and back out of it
  kFlatLine,            // the same value in at least threshold consecutive observations
  kDuplicateMonth,      // two station-months with identical values
  kRepeatedDays,        // days of a month identical to the same days of the month before
};

// One check. `elements` are catalogue names (common/catalogue.h), unused places empty; for
// kGrossLimit the list is empty because every element is checked against its own limits.
struct Check {
  std::string_view id;  // qc_flag."check"
  Kind kind;
  std::array<std::string_view, 5> elements;
  std::string_view test;  // one line on what is flagged
  double threshold;       // in `unit`; see the named constants below
  std::string_view unit;
  Severity severity;
  std::string_view source;  // where the threshold comes from
};

// ---------------------------------------------------------------------------------------------
// Thresholds. Each says where it comes from; "chosen" marks a judgement of this program.

// Dew point and wet bulb above the dry bulb: a dew point or wet bulb cannot exceed the air
// temperature (WMO-No. 488, Appendix VI.2, internal consistency: dew point <= air temperature);
// 0.5 degC allows the reading uncertainty of two thermometers read to 0.1 degC (chosen).
inline constexpr double kPsychrometerToleranceC = 0.5;

// Minimum above maximum: the extremes of one day cannot cross (WMO-No. 100, Guide to
// Climatological Practices, chapter 3: Tmax >= Tmin); no tolerance, both are read to 0.1 degC.
inline constexpr double kExtremesToleranceC = 0.0;

// Maximum below the day's highest / minimum above its lowest dry bulb: the extremes thermometers
// and the dry bulb are different instruments read at different times, and the extremes' periods
// do not match the calendar day exactly; 1.0 degC (chosen).
inline constexpr double kExtremeVsHourlyToleranceC = 1.0;

// Grass minimum far above the air minimum: the grass minimum is normally at or below the screen
// minimum (radiative cooling near the ground); a few degrees above it occur on windy, cloudy
// nights and over snow; 5.0 degC (chosen).
inline constexpr double kGrassAboveMinimumC = 5.0;

// Station pressure above sea-level pressure at a station above sea level: the reduction to sea
// level adds pressure for every metre (about 1 hPa per 8 m); 0.5 hPa allows two barometer
// readings to 0.1 hPa and the reduction's rounding (chosen).
inline constexpr double kStationPressureToleranceHpa = 0.5;

// Sunshine above the astronomical day length (sunrise to sunset of the sun's upper limb with
// refraction, kSunriseAltitudeDeg): 0.5 h allows the reading to 0.1 h, the recorder's timing and
// a sunshine day that is not the calendar day (chosen).
inline constexpr double kDayLengthToleranceH = 0.5;

// Altitude of the sun's centre at sunrise and sunset: -0.833 degrees (34' of refraction and the
// 16' semi-diameter), the convention of the astronomical almanacs.
inline constexpr double kSunriseAltitudeDeg = -0.833;

// Measurable precipitation: 0.1 mm, the smallest amount the synoptic code reports as a number
// (code 991); 0.01 mm is a trace and two traces sum to 0.02 (WMO-No. 306, code table 3590).
inline constexpr double kMeasurablePrecipitationMm = 0.1;

// Dry-bulb change in three hours: 9 degC, the WMO tolerance of the time-consistency check for
// reports 3 hours apart (WMO-No. 305, Guide on the Global Data-processing System, chapter 6).
inline constexpr double kTemperatureStep3hC = 9.0;

// Pressure change in three hours: 9 hPa, the WMO tolerance for reports 3 hours apart (WMO-No.
// 305, chapter 6: 3 hPa per hour).
inline constexpr double kPressureStep3hHpa = 9.0;

// Flat line: at least 8 consecutive synoptic observations (a whole day) with one value. The
// persistence test of WMO-No. 488 (Appendix VI.2) asks for some change of the air temperature
// (0.1 degC) and pressure (0.1 hPa) within an hour; for 3-hourly readings a whole day without
// any change is the run taken here (chosen).
inline constexpr double kFlatLineObservations = 8;

// Duplicates: a station-month or a day is compared only when it holds at least 8 measured
// (real-valued) values, a day's worth of one element; identical values of that many by chance
// are not to be expected, while sparse months or days of a few codes may agree by chance
// (chosen).
inline constexpr double kDuplicateMinValues = 8;

// ---------------------------------------------------------------------------------------------

using enum Kind;
using enum Severity;

// Every check, in the order of the console summary.
inline constexpr std::array<Check, 18> kChecks = {{
    {"gross_limit",
     kGrossLimit,
     {},
     "value outside the gross limits of its element, a code that is no figure of its table, "
     "or a stored value that is no number",
     0,
     "catalogue valid_min..valid_max (wind speed in the station's unit)",
     kWrong,
     "catalogue of elements: recorded world extremes and the code forms' ranges"},
    {"sun_above_daylength",
     kDayLength,
     {"sun"},
     "sunshine above the astronomical day length at the station's latitude",
     kDayLengthToleranceH,
     "h",
     kWrong,
     "astronomy; tolerance chosen"},
    {"td_above_tt",
     kNotAbove,
     {"td", "tt"},
     "dew point above the dry bulb",
     kPsychrometerToleranceC,
     "degC",
     kWrong,
     "WMO-No. 488 App. VI.2; tolerance chosen"},
    {"tw_above_tt",
     kNotAbove,
     {"tw", "tt"},
     "wet bulb above the dry bulb",
     kPsychrometerToleranceC,
     "degC",
     kWrong,
     "WMO-No. 488 App. VI.2; tolerance chosen"},
    {"tn_above_tx",
     kNotAbove,
     {"tntn", "txtx"},
     "daily minimum above the daily maximum",
     kExtremesToleranceC,
     "degC",
     kWrong,
     "WMO-No. 100, chapter 3 (quality control)"},
    {"tx_below_hourly",
     kNotBelowHighest,
     {"txtx", "tt"},
     "daily maximum below the day's highest dry bulb",
     kExtremeVsHourlyToleranceC,
     "degC",
     kSuspect,
     "chosen"},
    {"tn_above_hourly",
     kNotAboveLowest,
     {"tntn", "tt"},
     "daily minimum above the day's lowest dry bulb",
     kExtremeVsHourlyToleranceC,
     "degC",
     kSuspect,
     "chosen"},
    {"tg_above_tn",
     kNotAbove,
     {"tgtg", "tntn"},
     "grass minimum far above the daily minimum",
     kGrassAboveMinimumC,
     "degC",
     kSuspect,
     "chosen"},
    {"qfe_above_qff",
     kStationPressure,
     {"qfe", "qff"},
     "station pressure above sea-level pressure at a station above sea level",
     kStationPressureToleranceHpa,
     "hPa",
     kWrong,
     "physics of the reduction; tolerance chosen"},
    {"rain_without_weather",
     kRainWithoutWeather,
     {"rain", "ww", "w1", "w2"},
     "measurable precipitation on a day whose present and past weather show none",
     kMeasurablePrecipitationMm,
     "mm",
     kSuspect,
     "WMO-No. 306, code tables 4677, 4561, 3590"},
    {"weather_without_rain",
     kWeatherWithoutRain,
     {"ww", "rain"},
     "precipitation falling at an observation of a day reporting 0.0 mm",
     0,
     "mm",
     kSuspect,
     "WMO-No. 306, code table 4677"},
    {"tt_step",
     kStep,
     {"tt"},
     "dry-bulb change between consecutive synoptic hours",
     kTemperatureStep3hC,
     "degC",
     kSuspect,
     "WMO-No. 305, chapter 6 (3-hour tolerance)"},
    {"tt_spike",
     kSpike,
     {"tt"},
     "dry bulb that jumps and returns at the next hour",
     kTemperatureStep3hC,
     "degC",
     kSuspect,
     "WMO-No. 305, chapter 6, both ways"},
    {"pressure_step",
     kStep,
     {"qff", "qfe"},
     "pressure change in three hours",
     kPressureStep3hHpa,
     "hPa",
     kSuspect,
     "WMO-No. 305, chapter 6 (3-hour tolerance)"},
    {"pressure_spike",
     kSpike,
     {"qff", "qfe"},
     "pressure that jumps and returns at the next hour",
     kPressureStep3hHpa,
     "hPa",
     kSuspect,
     "WMO-No. 305, chapter 6, both ways"},
    {"flat_line",
     kFlatLine,
     {"tt", "tw", "td", "qfe", "qff"},
     "one value repeated in consecutive synoptic observations",
     kFlatLineObservations,
     "observations",
     kSuspect,
     "WMO-No. 488 App. VI.2 persistence test; run chosen"},
    {"duplicate_month",
     kDuplicateMonth,
     {},
     "station-month with the same values as another station-month",
     kDuplicateMinValues,
     "values at least",
     kSuspect,
     "chosen"},
    {"repeated_month",
     kRepeatedDays,
     {},
     "days of a month with the same values as the same days of the month before",
     kDuplicateMinValues,
     "values a day at least",
     kSuspect,
     "chosen"},
}};

// The index in kChecks of the check `id`; nullopt for an unknown identifier.
constexpr std::optional<size_t> check_index(std::string_view id) {
  for (size_t i = 0; i < kChecks.size(); ++i) {
    if (kChecks[i].id == id) return i;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Weather codes (WMO-No. 306, code tables 4677 present weather and 4561 past weather).

// True when present weather `ww` (0..99) reports precipitation at the station during the hour
// before or at the time of observation, or may do so: 20-27 (ended in the last hour), 29
// (thunderstorm, with or without precipitation), 50-99. Any other value: false.
constexpr bool ww_may_precipitate(int ww) {
  return (ww >= 20 && ww <= 27) || ww == 29 || (ww >= 50 && ww <= 99);
}

// True when present weather `ww` reports precipitation falling at the station at the time of
// observation that the gauge catches: 50-99 except 76 (diamond dust), 78 (isolated snow
// crystals) and 98 (thunderstorm with duststorm). Any other value: false.
constexpr bool ww_precipitating(int ww) {
  return ww >= 50 && ww <= 99 && ww != 76 && ww != 78 && ww != 98;
}

// True when past weather `w` (0..9) reports precipitation in the period: 5 drizzle, 6 rain,
// 7 snow, 8 showers, 9 thunderstorm (with or without precipitation). Any other value: false.
constexpr bool past_weather_may_precipitate(int w) { return w >= 5 && w <= 9; }

// ---------------------------------------------------------------------------------------------

// The astronomical day length in hours at `latitude_deg` (-90..90, north positive) on the
// `day_of_year` (1..366): the time the sun's centre is above kSunriseAltitudeDeg, with the
// declination from Spencer's Fourier series (1971, error below 0.04 degrees). 24 on a polar day,
// 0 in a polar night; latitudes beyond +-90 are taken as +-90.
double day_length_hours(double latitude_deg, int day_of_year);

}  // namespace convrt::qc
