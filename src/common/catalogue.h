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

// Every element in day-line order: the key part (III, YEAR, MON, DAY), the 17 hourly elements
// (VV ... CH), the 8 daily values (TXTX ... FF_DAY), and the soil temperature TS.
std::span<const Element> elements();

// The element of `code` ("TT", "dd_day" is not a code; codes are upper case); nullopt when
// there is none.
std::optional<Element> find(std::string_view code);

// The elements of one scope, in day-line order.
std::span<const Element> hourly();  // VV ... CH
std::span<const Element> daily();   // TXTX ... FF_DAY
const Element& soil();              // TS

// CF units of a wind speed in the station's unit: "m s-1" for "m/s", "knot" for "kn"; "" for
// any other unit text (unknown unit).
std::string_view wind_cf_units(std::string_view wind_speed_unit);

// The gross upper limit of a wind speed in the station's unit: 75 m/s, or the same in knots
// for "kn".
double wind_speed_limit(std::string_view wind_speed_unit);

}  // namespace convrt::catalogue
