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
  kCalmWithSpeed,       // elements[0] (direction) 0, elements[1] (speed) above threshold
  kDirectionNoSpeed,    // elements[0] (direction) above 0, elements[1] (speed) 0
  kHumidity,            // elements[0] (u) against the humidity of tt and td, beyond threshold
  kFogVisibility,       // fog (ww 42-49) with visibility above threshold
  kMistVisibility,      // mist (ww 10) with visibility above threshold
  kLowVisibility,       // visibility below threshold with a ww of no obscuring phenomenon
  kClearWithWeather,    // cloud cover 0 with precipitation falling (ww)
  kClearWithClouds,     // cloud cover 0 with a low, medium or high cloud type reported
  kOvercastSunshine,    // cloud cover 8 at every observation of the day, sunshine above thr.
  kClearNoSunshine,     // cloud cover 0 or 1 at every observation, sunshine 0 on a long day
  kTooMany,             // a daily value repeated on at least threshold days of a month
  kFlatDays,            // one daily value on at least threshold consecutive days
  kRounding,            // a month whose decimals are nearly all .0 or .5
  kClimateOutlier,      // daily value outside the station's quartiles +- threshold IQR
  kClimateRain,         // precipitation above threshold times the station's 99th percentile
  kBandLimit,           // temperature outside the limits of the latitude band and season
  kStationPressureRange,  // station pressure outside the gross limits reduced to its elevation
  kNeighbourAnomaly,      // daily anomaly off the neighbours' median by threshold robust deviations
  kNeighbourBreak,        // step in the monthly difference from the neighbours (see neighbours.h)
  kWindUnit,         // a month's mean wind speed threshold times above or below the station's usual
  kPsychrometer,     // elements[0] (td) unlike the dew point of the psychrometer (tt, tw, qfe)
  kFarAboveHighest,  // daily elements[0] more than threshold above all eight hourly elements[1]
  kFarBelowLowest,   // daily elements[0] more than threshold below all eight hourly elements[1]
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

// Maximum far above the day's highest dry bulb / minimum far below its lowest, judged on days of
// all eight readings: the extremes fall between readings three hours apart, so the maximum
// passes the highest reading by a degree or two and the minimum falls below the lowest
// likewise; 6 degC is more than that and less than a maximum keyed ten times too small or in
// degrees Fahrenheit moves it (chosen).
inline constexpr double kExtremeFarFromHourlyC = 6.0;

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

// Dew-point change in three hours: the dew point follows the air mass like the dry bulb; the
// temperature tolerance of WMO-No. 305 (9 degC in 3 hours) is taken for it.
inline constexpr double kDewPointStep3hC = 9.0;

// Relative-humidity change in three hours: the step test of the Guidelines on Quality Control
// Procedures for Data from Automatic Weather Stations limits changes per reading interval; for
// readings 3 hours apart 60 % is taken (a dry front, a shower or sunrise after a foggy night
// move it by 40 to 55 %) (chosen).
inline constexpr double kHumidityStep3hPct = 60.0;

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

// Calm: direction 0 with a speed above 0, or a direction with speed 0 (WMO-No. 306, code table
// 0877: 00 is calm, and calm is reported with speed 0; WMO-No. 8, Part I, chapter 5). Any speed
// above 0 contradicts calm, so the threshold is 0.
inline constexpr double kCalmSpeedThreshold = 0;

// Relative humidity against the humidity that dry bulb and dew point give (saturation vapour
// pressure over water, Goff-Gratch as in WMO-No. 8, Annex 4.B): 10 % allows a humidity read from
// a hygrometer beside the psychrometer and a dew point read to 0.1 degC at low temperatures,
// where 0.1 degC moves the humidity by about 1 % (chosen).
inline constexpr double kHumidityTolerancePct = 10.0;

// Fog (ww 42-49: fog or ice fog, sky visible or not) is reported only with a visibility below
// 1 km (WMO-No. 306, code table 4677; WMO-No. 8, Part I, chapter 9). ww 40 (fog at a distance)
// and 41 (fog in patches) allow more and are not checked.
inline constexpr double kFogVisibilityKm = 1.0;

// Mist (ww 10) is reported with a visibility of 1 km or more, and in synoptic practice only up
// to 5 km (WMO-No. 8, Part I, chapter 14, mist); shallow fog (11, 12) says nothing of the
// horizontal visibility at eye level and is not checked.
inline constexpr double kMistVisibilityKm = 5.0;

// Visibility below 1 km needs a phenomenon that obscures: haze, smoke, dust or sand (ww 04-09),
// mist or shallow fog (10-12), a duststorm, drifting snow or fog (30-49), or precipitation
// (50-99) (WMO-No. 306, code table 4677).
inline constexpr double kObscuredVisibilityKm = 1.0;

// Overcast (8 oktas) at every observation of a day, yet long sunshine: more than 4 h is more
// than breaks between eight overcast observations three hours apart let through (chosen).
inline constexpr double kOvercastSunshineH = 4.0;

// A day of no sunshine under a sky of at most 1 okta at every observation, on a day at least
// this long (the sun well above the horizon, WMO-No. 8, Part I, chapter 8: the recorder's
// threshold of 120 W m-2 is passed on any clear day) (chosen).
inline constexpr double kClearDayLengthH = 6.0;

// Too many equal daily values in a month ("toomany" of ECA&D's quality control, INQC package):
// one value of a daily element read to 0.1 on 10 or more days of a month (0 of precipitation and
// sunshine excepted, which a dry or dull month repeats; evaporation, whose winter readings of a
// few tenths repeat, is left out) (chosen).
inline constexpr double kTooManyEqualDays = 10;

// Runs of equal daily values ("flat" of ECA&D's quality control, INQC package): the same daily
// maximum, minimum, sunshine above 0 or precipitation above 0 on 5 or more consecutive days
// (chosen; INQC's default run for temperature is of that order).
inline constexpr double kFlatDaysRun = 5;

// Rounding habits: at least 80 % of a month's values of an element read to 0.1 end in .0 or
// .5, where readings to 0.1 give 20 %; judged on months with at least 28 values, so that a
// month of daily values counts (23 of 28 at a chance of 1 in 5 each is below 1 in 10^10)
// (chosen).
inline constexpr double kRoundingShare = 0.8;
inline constexpr int kRoundingMinValues = 28;

// Climatological outliers ("IQRoutliers" of ECA&D's quality control, INQC package): a daily
// value more than 3 interquartile ranges beyond the quartiles of the station's values of the
// same window of 11 days around the day of the year, all years of the record together.
inline constexpr double kClimateIqrFactor = 3.0;
inline constexpr int kClimateWindowDays = 11;
// The station's record must hold values of that window in at least 10 different years before
// the check runs; with fewer the quartiles are not the station's climate (chosen).
inline constexpr int kClimateMinYears = 10;

// Precipitation far above the station's own record: more than 2 times the 99th percentile of
// its wet days (at least 1.0 mm, WMO-No. 1131's wet day) in the same calendar month and the
// months either side, all years together (chosen; the amounts of wet days have a long tail, so
// quartile rules flag heavy but real rain).
inline constexpr double kClimateRainFactor = 2.0;
inline constexpr double kWetDayMm = 1.0;

// Temperature limits by latitude band and season, in place of the world extremes: see
// band_limits() below for the table and its source.
inline constexpr double kBandLimitThreshold = 0;

// Station pressure: the gross limits of sea-level pressure (870 to 1085 hPa) brought to the
// station's elevation with the standard atmosphere (ICAO, ISO 2533: p = p0 (1 - 2.25577e-5
// z)^5.25588), so that a station at 1500 m keeps to 726 to 905 hPa.
inline constexpr double kStationPressureRangeThreshold = 0;

// Neighbour checks. Neighbours are the stations within a radius, 100 km unless --radius says
// otherwise (the spatial checks of WMO-No. 1131, Guidelines on Climate Data Management, and
// WCDMP-60 compare with stations of a similar climate, typically within 100 km).
inline constexpr double kNeighbourRadiusKm = 100.0;
// Of the stations within the radius the 10 nearest are compared: the median of more says little
// more, and each is read for every station it neighbours (chosen).
inline constexpr size_t kNeighbourMax = 10;
// A day's anomaly (its value less the station's mean of that calendar month) is flagged when it
// departs from the median of the neighbours' anomalies, less the usual difference of that
// calendar month, by more than 5 robust deviations (1.4826 times the median absolute deviation
// of the differences of that calendar month over the record) (chosen: about 1 in 10^6 days of a
// normal difference).
inline constexpr double kNeighbourRobustDeviations = 5.0;
// A calendar month needs 60 compared days before its days are judged; the robust deviation is
// taken as at least 0.5 (degC, hPa), the reading's resolution several times over (chosen).
inline constexpr double kNeighbourMinDays = 60;
inline constexpr double kNeighbourMinDeviation = 0.5;
// Breaks: the monthly mean of the difference (months of at least 20 compared days), the mean of
// the 6 months from a month against that of the 6 before it; a step of more than 5 robust
// deviations of that step (the deviation of the monthly means, from their month-to-month
// changes and at least 0.125, times sqrt(2 / 6), the deviation of a difference of two means of
// 6 months) is a break at the month where it is largest (chosen, after the two-phase tests of
// homogenisation that WMO-No. 1131 describes). Both checks flag a station only when it departs from
// each neighbour as well as from their median, so that the odd one out is named, not the stations
// beside it.
inline constexpr int kNeighbourMinDaysOfMonth = 20;
inline constexpr size_t kBreakWindowMonths = 6;
inline constexpr double kBreakRobustDeviations = 5.0;

// Wind speed in the other unit: a month whose mean speed is at least 1.5 times the median of the
// station's mean speeds of the same calendar month, or at most 1 / 1.5 of it. Speeds keyed in
// knots at a station of m/s are 1.944 times too high (1 kn = 0.5144 m/s, WMO-No. 8, Part I,
// chapter 5), in m/s at a station of knots 1.944 times too low; the monthly means of one
// calendar month scatter by some 10 to 25 % from year to year, so 1.5 lies between the two
// (chosen). Judged on months of at least 100 speeds (calms included) once the calendar month
// has such months in kClimateMinYears years.
inline constexpr double kWindUnitRatio = 1.5;

// Dew point against the psychrometer: the vapour pressure at the dew point against that of the
// dry and wet bulbs at the station pressure (the psychrometer formula of WMO-No. 8, Annex 4.B,
// as the converter computes it). Both bulbs and the dew point are read to 0.1 degC, which moves
// the vapour pressure by at most about 0.35 hPa at 30 degC; 0.5 hPa (chosen). A dry bulb wrong
// by 0.8 degC moves the psychrometer's vapour pressure by 0.5 hPa at 1000 hPa.
inline constexpr double kPsychrometerVapourHpa = 0.5;
inline constexpr int kWindUnitMinValues = 100;

// ---------------------------------------------------------------------------------------------

using enum Kind;
using enum Severity;

// Every check, in the order of the console summary.
inline constexpr auto kChecks = std::to_array<Check>({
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
    {"tx_above_hourly",
     kFarAboveHighest,
     {"txtx", "tt"},
     "daily maximum far above the highest of the day's eight dry bulbs",
     kExtremeFarFromHourlyC,
     "degC",
     kSuspect,
     "chosen"},
    {"tn_below_hourly",
     kFarBelowLowest,
     {"tntn", "tt"},
     "daily minimum far below the lowest of the day's eight dry bulbs",
     kExtremeFarFromHourlyC,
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
    {"td_step",
     kStep,
     {"td"},
     "dew-point change between consecutive synoptic hours",
     kDewPointStep3hC,
     "degC",
     kSuspect,
     "WMO-No. 305, chapter 6 (3-hour tolerance)"},
    {"td_spike",
     kSpike,
     {"td"},
     "dew point that jumps and returns at the next hour",
     kDewPointStep3hC,
     "degC",
     kSuspect,
     "WMO-No. 305, chapter 6, both ways"},
    {"u_step",
     kStep,
     {"u"},
     "relative-humidity change between consecutive synoptic hours",
     kHumidityStep3hPct,
     "%",
     kSuspect,
     "Guidelines on QC Procedures for AWS data (step test); 3-hour limit chosen"},
    {"calm_with_speed",
     kCalmWithSpeed,
     {"dd", "ff"},
     "calm (direction 0) with a wind speed above 0",
     kCalmSpeedThreshold,
     "station unit",
     kWrong,
     "WMO-No. 306, code table 0877"},
    {"direction_without_speed",
     kDirectionNoSpeed,
     {"dd", "ff"},
     "a wind direction with speed 0",
     kCalmSpeedThreshold,
     "station unit",
     kWrong,
     "WMO-No. 306, code table 0877"},
    {"u_vs_td",
     kHumidity,
     {"u", "tt", "td"},
     "relative humidity unlike the humidity that dry bulb and dew point give",
     kHumidityTolerancePct,
     "%",
     kSuspect,
     "WMO-No. 8 Annex 4.B formulas; tolerance chosen"},
    {"fog_visibility",
     kFogVisibility,
     {"ww", "vv"},
     "fog (ww 42-49) with a visibility of 1 km or more",
     kFogVisibilityKm,
     "km",
     kSuspect,
     "WMO-No. 306, code table 4677"},
    {"mist_visibility",
     kMistVisibility,
     {"ww", "vv"},
     "mist (ww 10) with a visibility above 5 km",
     kMistVisibilityKm,
     "km",
     kSuspect,
     "WMO-No. 8, Part I, chapter 14"},
    {"visibility_without_weather",
     kLowVisibility,
     {"vv", "ww"},
     "visibility below 1 km without a phenomenon that obscures",
     kObscuredVisibilityKm,
     "km",
     kSuspect,
     "WMO-No. 306, code table 4677"},
    {"clear_with_precipitation",
     kClearWithWeather,
     {"n", "ww"},
     "no cloud with precipitation falling",
     0,
     "oktas",
     kSuspect,
     "WMO-No. 306, code tables 2700 and 4677"},
    {"clear_with_clouds",
     kClearWithClouds,
     {"n", "cl", "cm", "ch"},
     "no cloud with a cloud type reported",
     0,
     "oktas",
     kSuspect,
     "WMO-No. 306, code tables 2700, 0513, 0515, 0509"},
    {"overcast_with_sunshine",
     kOvercastSunshine,
     {"sun", "n"},
     "8 oktas at every observation of a day with long sunshine",
     kOvercastSunshineH,
     "h",
     kSuspect,
     "chosen"},
    {"clear_without_sunshine",
     kClearNoSunshine,
     {"sun", "n"},
     "no sunshine on a long day with at most 1 okta at every observation",
     kClearDayLengthH,
     "h of day length at least",
     kSuspect,
     "WMO-No. 8, Part I, chapter 8; day length chosen"},
    {"toomany",
     kTooMany,
     {"txtx", "tntn", "sun", "rain"},
     "one daily value on too many days of a month",
     kTooManyEqualDays,
     "days",
     kSuspect,
     "ECA&D quality control (INQC toomany); count chosen"},
    {"flat",
     kFlatDays,
     {"txtx", "tntn", "sun", "rain"},
     "one daily value on consecutive days (0 of sunshine and precipitation excepted)",
     kFlatDaysRun,
     "days",
     kSuspect,
     "ECA&D quality control (INQC flat); run chosen"},
    {"rounding",
     kRounding,
     {"tt", "td", "tw", "txtx", "tntn"},
     "a month whose values nearly all end in .0 or .5",
     kRoundingShare,
     "share of the month's values",
     kSuspect,
     "chosen"},
    {"climate_outlier",
     kClimateOutlier,
     {"txtx", "tntn", "tgtg"},
     "daily value beyond the quartiles +- 3 IQR of the station's same 11-day window",
     kClimateIqrFactor,
     "interquartile ranges",
     kSuspect,
     "ECA&D quality control (INQC IQRoutliers: 3 IQR, 11 days)"},
    {"climate_rain",
     kClimateRain,
     {"rain"},
     "precipitation above twice the station's 99th percentile of wet days of the season",
     kClimateRainFactor,
     "times the 99th percentile",
     kSuspect,
     "chosen; wet day of WMO-No. 1131"},
    {"band_limit",
     kBandLimit,
     {"tt", "txtx", "tntn"},
     "temperature outside the limits of the station's latitude band and season",
     kBandLimitThreshold,
     "degC",
     kSuspect,
     "recorded extremes by band and season (see band_limits)"},
    {"qfe_range",
     kStationPressureRange,
     {"qfe"},
     "station pressure outside the gross limits of sea-level pressure brought to its elevation",
     kStationPressureRangeThreshold,
     "hPa",
     kWrong,
     "standard atmosphere (ISO 2533) over the catalogue's limits"},
    {"neighbour_anomaly",
     kNeighbourAnomaly,
     {"txtx", "tntn", "qff"},
     "daily anomaly unlike the neighbours' within the radius (qff: the day's mean)",
     kNeighbourRobustDeviations,
     "robust deviations",
     kSuspect,
     "WMO-No. 1131 spatial check; k chosen"},
    {"neighbour_break",
     kNeighbourBreak,
     {"txtx", "tntn", "qff"},
     "step in the monthly difference from the neighbours (a biased or moved instrument)",
     kBreakRobustDeviations,
     "robust deviations of the step",
     kSuspect,
     "WMO-No. 1131 homogenisation; windows and k chosen"},
    {"wind_unit",
     kWindUnit,
     {"ff"},
     "a month's mean wind speed 1.5 times above or below the station's same calendar month",
     kWindUnitRatio,
     "times the median monthly mean",
     kSuspect,
     "knots to m/s 1.944 (WMO-No. 8); ratio chosen"},
    {"td_vs_psychrometer",
     kPsychrometer,
     {"td", "tt", "tw", "qfe"},
     "dew point unlike the one of the dry and wet bulbs (vapour pressures compared)",
     kPsychrometerVapourHpa,
     "hPa",
     kSuspect,
     "WMO-No. 8 Annex 4.B psychrometer formula; tolerance chosen"},
});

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

// The temperature limits (degC, lowest and highest plausible) of a latitude band and season:
// bands 0-23.5 (tropics), 23.5-45, 45-66.5 and 66.5-90 degrees either way, seasons summer (the
// six warmer months of the hemisphere: April to September north, October to March south) and
// winter. The limits bracket the recorded extremes of each band and season (WMO's archive of
// weather and climate extremes) with a margin of a few degrees: they keep every real value and
// catch a value keyed in degrees Fahrenheit or with a lost sign where the world limits cannot.
struct BandLimits {
  double low;
  double high;
};
BandLimits band_limits(double latitude_deg, int month);

}  // namespace convrt::qc
