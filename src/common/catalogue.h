// The catalogue of elements: every element the outputs carry (day table, CSV and XLSX copies,
// archive database, exports, quality checks), with its names, unit, decimals, code table and
// CF name, once, as data. Every writer takes its names and units from here.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace convrt::catalogue {

// Where an element stands in the day line: the key part, one of the eight hour blocks, the
// daily block, or the soil blocks of 03, 09 and 15 UTC.
enum class Scope { kKey, kHour, kDaily, kSoil };

// How a value is held: a real printed with decimals, a whole number (a measured quantity), or
// a code figure of a code table (a whole number that is not a quantity), or text.
enum class Type { kReal, kInteger, kCode, kText };

// How the daily value sums up the day, for CF cell_methods: none for hourly values.
enum class Method { kPoint, kMaximum, kMinimum, kSum };

struct Element {
  std::string_view code;   // the element code: "TT", "DD_DAY", "TS" (soil, all depths)
  std::string_view label;  // the label above the field in the table header: "TT", "DD"
  std::string_view name;   // the database and export column: "tt", "dd_day", "ts"
  Scope scope;
  Type type;
  int decimals;                       // decimals the table prints (0 for integers and codes)
  int first;                          // first and last column of the field in the day line, from 1,
  int last;                           //   for the hour and soil blocks those of the first block
  std::string_view unit;              // unit as users read it: "degC", "hPa", "km", "mm", "h", "%",
                                      //   "degree", "oktas", kStationWindUnit, or "" for a code
                                      //   figure that is not a quantity and for the key
  std::string_view code_table;        // the code table of a code figure, "" otherwise
  std::string_view meaning;           // one line on what the value is
  std::string_view cf_standard_name;  // CF standard name, "" where CF has none
  std::string_view cf_units;          // UDUNITS units of the CF export ("1" for codes); the wind
                                      //   speed takes the station's unit (see wind_cf_units)
  Method method;
  double valid_min;  // gross physical limits of the value in `unit` (codes: the table's range);
  double valid_max;  //   for the wind speed in m/s (knots: see wind_speed_limit)
};

// The unit text of an element measured in the station's wind-speed unit.
inline constexpr std::string_view kStationWindUnit = "station wind-speed unit (m/s or kn)";

// Eight synoptic hours a day, 3 hours apart, starting at 00 UTC; an hour block of the day line
// is 81 columns wide.
inline constexpr int kHourSlots = 8;
inline constexpr int kHourBlockWidth = 81;

// The soil blocks: 03, 09 and 15 UTC, 38 columns apart; six depths, 6 columns apart.
inline constexpr std::array<int, 3> kSoilHours = {3, 9, 15};
inline constexpr int kSoilBlockWidth = 38;
inline constexpr int kSoilFieldStep = 6;
inline constexpr std::array<int, 6> kSoilDepthsCm = {5, 10, 20, 30, 50, 100};
// The table header's soil labels, in the order of kSoilDepthsCm.
inline constexpr std::array<std::string_view, 6> kSoilLabels = {"TS_05", "TS_10", "TS_20",
                                                                "TS_30", "TS_50", "TS100"};

// Length of a day line.
inline constexpr int kDayLineLength = 823;

// The elements of each scope: 4 key fields (III, YEAR, MON, DAY), 17 in every hour block (VV
// ... CH), 8 daily values (TXTX ... FF_DAY) and the soil temperature, at every depth of every
// soil block.
inline constexpr std::size_t kKeyElements = 4;
inline constexpr std::size_t kHourlyElements = 17;
inline constexpr std::size_t kDailyElements = 8;
inline constexpr std::size_t kSoilValues = kSoilHours.size() * kSoilDepthsCm.size();
// The fields of a day line: the key, every hour block, the daily block and the soil values.
inline constexpr std::size_t kDayLineFields =
    kKeyElements + kHourSlots * kHourlyElements + kDailyElements + kSoilValues;

// The table itself; read it through the functions below.
namespace detail {

using enum Scope;
using enum Type;
using enum Method;

// Gross limits: the temperature limits bracket the recorded world extremes (56.7 and -89.2
// degC); sea-level pressure 870-1085 hPa brackets the recorded extremes; 75 m/s is above the
// strongest measured 10-minute winds; 1825 mm is the recorded 24-hour rainfall extreme; the
// visibility, evaporation, sunshine and humidity limits are those of the code forms that carry
// them (75 km at code 89, 50.0 mm, 24 h, 1..100 %).
inline constexpr std::array<Element, kKeyElements + kHourlyElements + kDailyElements + 1>
    kElements = {{
        // Key part.
        {"III", "III", "station", kKey, kText, 0, 1, 5, "", "",
         "station identifier (block and index)", "", "", kPoint, 0, 0},
        {"YEAR", "YEAR", "year", kKey, kInteger, 0, 7, 10, "", "", "year", "", "", kPoint, 1951,
         2050},
        {"MON", "MON", "month", kKey, kInteger, 0, 13, 14, "", "", "month", "", "", kPoint, 1, 12},
        {"DAY", "DAY", "day", kKey, kInteger, 0, 17, 18, "", "", "day of the month", "", "", kPoint,
         1, 31},
        // The hour block of 00 UTC; the block of hour 3k lies 81 k columns further right.
        {"VV", "VV", "vv", kHour, kReal, 1, 20, 24, "km", "", "horizontal visibility",
         "visibility_in_air", "km", kPoint, 0, 75},
        {"N", "N", "n", kHour, kCode, 0, 27, 27, "oktas", "WMO code table 2700",
         "total cloud cover in oktas (9: sky obscured)", "cloud_area_fraction", "0.125", kPoint, 0,
         9},
        {"DD", "DD", "dd", kHour, kInteger, 0, 29, 31, "degree", "",
         "wind direction, from which the wind blows (0 with speed 0: calm)", "wind_from_direction",
         "degree", kPoint, 0, 360},
        {"FF", "FF", "ff", kHour, kInteger, 0, 33, 34, kStationWindUnit, "", "wind speed",
         "wind_speed", "", kPoint, 0, 75},
        {"TT", "TT", "tt", kHour, kReal, 1, 36, 40, "degC", "", "dry-bulb (air) temperature",
         "air_temperature", "degC", kPoint, -80, 60},
        {"TW", "TW", "tw", kHour, kReal, 1, 42, 46, "degC", "", "wet-bulb temperature",
         "wet_bulb_temperature", "degC", kPoint, -80, 60},
        {"TD", "TD", "td", kHour, kReal, 1, 48, 52, "degC", "", "dew-point temperature",
         "dew_point_temperature", "degC", kPoint, -90, 40},
        {"U", "U", "u", kHour, kInteger, 0, 54, 56, "%", "", "relative humidity",
         "relative_humidity", "percent", kPoint, 1, 100},
        {"E", "E", "e", kHour, kReal, 2, 58, 63, "hPa", "",
         "vapour pressure computed from dry and wet bulb and station pressure",
         "water_vapor_partial_pressure_in_air", "hPa", kPoint, 0, 80},
        {"QFE", "QFE", "qfe", kHour, kReal, 1, 65, 70, "hPa", "", "station-level pressure",
         "surface_air_pressure", "hPa", kPoint, 500, 1085},
        {"QFF", "QFF", "qff", kHour, kReal, 1, 72, 77, "hPa", "", "sea-level pressure",
         "air_pressure_at_mean_sea_level", "hPa", kPoint, 870, 1085},
        {"WW", "WW", "ww", kHour, kCode, 0, 80, 81, "", "WMO code table 4677", "present weather",
         "", "1", kPoint, 0, 99},
        {"W1", "W1", "w1", kHour, kCode, 0, 84, 84, "", "WMO code table 4561", "past weather 1", "",
         "1", kPoint, 0, 9},
        {"W2", "W2", "w2", kHour, kCode, 0, 87, 87, "", "WMO code table 4561", "past weather 2", "",
         "1", kPoint, 0, 9},
        {"CL", "CL", "cl", kHour, kCode, 0, 90, 90, "", "WMO code table 0513", "low cloud type", "",
         "1", kPoint, 0, 9},
        {"CM", "CM", "cm", kHour, kCode, 0, 93, 93, "", "WMO code table 0515", "medium cloud type",
         "", "1", kPoint, 0, 9},
        {"CH", "CH", "ch", kHour, kCode, 0, 96, 96, "", "WMO code table 0509", "high cloud type",
         "", "1", kPoint, 0, 9},
        // The daily block.
        {"TXTX", "TXTX", "txtx", kDaily, kReal, 1, 668, 672, "degC", "",
         "maximum temperature (reported at 15 UTC)", "air_temperature", "degC", kMaximum, -80, 60},
        {"TNTN", "TNTN", "tntn", kDaily, kReal, 1, 674, 678, "degC", "",
         "minimum temperature (reported at 03 UTC)", "air_temperature", "degC", kMinimum, -90, 60},
        {"TGTG", "TGTG", "tgtg", kDaily, kReal, 1, 680, 684, "degC", "",
         "grass minimum temperature, whole degrees (reported at 06 UTC)", "", "degC", kMinimum, -90,
         60},
        {"SUN", "SUN", "sun", kDaily, kReal, 1, 686, 690, "h", "",
         "sunshine duration (reported at 18 UTC)", "duration_of_sunshine", "h", kSum, 0, 24},
        {"RAIN", "RAIN", "rain", kDaily, kReal, 2, 692, 697, "mm", "",
         "precipitation total of the 00, 06, 12 and 18 UTC reports (0.01: trace)",
         "precipitation_amount", "kg m-2", kSum, 0, 1825},
        {"EVAP", "EVAP", "evap", kDaily, kReal, 1, 699, 702, "mm", "",
         "evaporation (reported at 06 UTC)", "water_evaporation_amount", "kg m-2", kSum, 0, 50},
        {"DD_DAY", "DD", "dd_day", kDaily, kInteger, 0, 704, 706, "degree", "",
         "daily wind direction, reported at 21 UTC", "", "degree", kPoint, 0, 360},
        {"FF_DAY", "FF", "ff_day", kDaily, kInteger, 0, 708, 709, kStationWindUnit, "",
         "daily wind speed, reported at 21 UTC", "", "", kPoint, 0, 75},
        // The soil blocks: 03 UTC at 5 cm in 713-717.
        {"TS", "TS", "ts", kSoil, kReal, 1, 713, 717, "degC", "",
         "soil temperature at 5, 10, 20, 30, 50 and 100 cm (03, 09 and 15 UTC)", "soil_temperature",
         "degC", kPoint, -50, 70},
    }};

inline constexpr std::size_t kHourlyBegin = kKeyElements;
inline constexpr std::size_t kDailyBegin = kHourlyBegin + kHourlyElements;
inline constexpr std::size_t kSoilIndex = kDailyBegin + kDailyElements;

}  // namespace detail

// Every element in day-line order: the key part (III, YEAR, MON, DAY), the 17 hourly elements
// (VV ... CH), the 8 daily values (TXTX ... FF_DAY), and the soil temperature TS. Usable in
// constant expressions, so that layouts can be built from it at compile time.
constexpr std::span<const Element> elements() { return detail::kElements; }

// The element of `code` ("TT", "dd_day" is not a code; codes are upper case); nullopt when
// there is none.
std::optional<Element> find(std::string_view code);

// The elements of one scope, in day-line order.
constexpr std::span<const Element> hourly() {  // VV ... CH
  return elements().subspan(detail::kHourlyBegin, detail::kDailyBegin - detail::kHourlyBegin);
}
constexpr std::span<const Element> daily() {  // TXTX ... FF_DAY
  return elements().subspan(detail::kDailyBegin, detail::kSoilIndex - detail::kDailyBegin);
}
constexpr const Element& soil() { return detail::kElements[detail::kSoilIndex]; }  // TS

// The digits the day table prints for a value that was not reported, where that is not
// asterisks: the daily wind prints 999 and 99 then (a marker, not a direction and a speed).
// The table and its CSV and XLSX copies keep the marker; the database and the exports hold
// the value as missing. "" for every other element.
constexpr std::string_view table_marker(const Element& e) {
  if (e.code == "DD_DAY") return "999";
  if (e.code == "FF_DAY") return "99";
  return "";
}

// A code figure of an element that names no amount of what the element's CF standard name
// measures: total cloud cover 9, sky obscured (no cloud amount could be seen).
struct UnobservableCode {
  int code;
  std::string_view meaning;
};

// The figure of `e` that the CF export writes as missing, since as a quantity (cloud cover 9 in
// units of one okta would read 9/8 of the sky); the table, the database and the CSV keep it.
// nullopt for every element without such a figure.
constexpr std::optional<UnobservableCode> cf_unobservable_code(const Element& e) {
  if (e.code == "N") return UnobservableCode{9, "sky obscured, no cloud amount could be seen"};
  return std::nullopt;
}

// CF units of a wind speed in the station's unit: "m s-1" for "m/s", "knot" for "kn"; "" for
// any other unit text (unknown unit).
std::string_view wind_cf_units(std::string_view wind_speed_unit);

// The gross upper limit of a wind speed in the station's unit: 75 m/s, or the same in knots
// for "kn".
double wind_speed_limit(std::string_view wind_speed_unit);

}  // namespace convrt::catalogue
