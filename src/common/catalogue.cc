// The catalogue of elements as one constexpr table.
#include "common/catalogue.h"

namespace convrt::catalogue {

namespace {

using enum Scope;
using enum Type;
using enum Method;

// Gross limits: the temperature limits bracket the recorded world extremes (56.7 and -89.2
// degC); sea-level pressure 870-1085 hPa brackets the recorded extremes; 75 m/s is above the
// strongest measured 10-minute winds; 1825 mm is the recorded 24-hour rainfall extreme; the
// visibility, evaporation, sunshine and humidity limits are those of the code forms that carry
// them (75 km at code 89, 50.0 mm, 24 h, 1..100 %).
constexpr std::array<Element, 4 + 17 + 8 + 1> kElements = {{
    // Key part.
    {"III", "III", "station", kKey, kText, 0, 1, 5, "", "", "station identifier (block and index)",
     "", "", kPoint, 0, 0},
    {"YEAR", "YEAR", "year", kKey, kInteger, 0, 7, 10, "", "", "year", "", "", kPoint, 1951, 2050},
    {"MON", "MON", "month", kKey, kInteger, 0, 13, 14, "", "", "month", "", "", kPoint, 1, 12},
    {"DAY", "DAY", "day", kKey, kInteger, 0, 17, 18, "", "", "day of the month", "", "", kPoint, 1,
     31},
    // The hour block of 00 UTC; the block of hour 3k lies 81 k columns further right.
    {"VV", "VV", "vv", kHour, kReal, 1, 20, 24, "km", "", "horizontal visibility",
     "visibility_in_air", "km", kPoint, 0, 75},
    {"N", "N", "n", kHour, kCode, 0, 27, 27, "oktas", "WMO code table 2700",
     "total cloud cover in oktas (9: sky obscured)", "cloud_area_fraction", "0.125", kPoint, 0, 9},
    {"DD", "DD", "dd", kHour, kInteger, 0, 29, 31, "degree", "",
     "wind direction, from which the wind blows (0 with speed 0: calm)", "wind_from_direction",
     "degree", kPoint, 0, 360},
    {"FF", "FF", "ff", kHour, kInteger, 0, 33, 34, kStationWindUnit, "", "wind speed", "wind_speed",
     "", kPoint, 0, 75},
    {"TT", "TT", "tt", kHour, kReal, 1, 36, 40, "degC", "", "dry-bulb (air) temperature",
     "air_temperature", "degC", kPoint, -80, 60},
    {"TW", "TW", "tw", kHour, kReal, 1, 42, 46, "degC", "", "wet-bulb temperature",
     "wet_bulb_temperature", "degC", kPoint, -80, 60},
    {"TD", "TD", "td", kHour, kReal, 1, 48, 52, "degC", "", "dew-point temperature",
     "dew_point_temperature", "degC", kPoint, -90, 40},
    {"U", "U", "u", kHour, kInteger, 0, 54, 56, "%", "", "relative humidity", "relative_humidity",
     "percent", kPoint, 1, 100},
    {"E", "E", "e", kHour, kReal, 2, 58, 63, "hPa", "",
     "vapour pressure computed from dry and wet bulb and station pressure",
     "water_vapor_partial_pressure_in_air", "hPa", kPoint, 0, 80},
    {"QFE", "QFE", "qfe", kHour, kReal, 1, 65, 70, "hPa", "", "station-level pressure",
     "surface_air_pressure", "hPa", kPoint, 500, 1085},
    {"QFF", "QFF", "qff", kHour, kReal, 1, 72, 77, "hPa", "", "sea-level pressure",
     "air_pressure_at_mean_sea_level", "hPa", kPoint, 870, 1085},
    {"WW", "WW", "ww", kHour, kCode, 0, 80, 81, "", "WMO code table 4677", "present weather", "",
     "1", kPoint, 0, 99},
    {"W1", "W1", "w1", kHour, kCode, 0, 84, 84, "", "WMO code table 4561", "past weather 1", "",
     "1", kPoint, 0, 9},
    {"W2", "W2", "w2", kHour, kCode, 0, 87, 87, "", "WMO code table 4561", "past weather 2", "",
     "1", kPoint, 0, 9},
    {"CL", "CL", "cl", kHour, kCode, 0, 90, 90, "", "WMO code table 0513", "low cloud type", "",
     "1", kPoint, 0, 9},
    {"CM", "CM", "cm", kHour, kCode, 0, 93, 93, "", "WMO code table 0515", "medium cloud type", "",
     "1", kPoint, 0, 9},
    {"CH", "CH", "ch", kHour, kCode, 0, 96, 96, "", "WMO code table 0509", "high cloud type", "",
     "1", kPoint, 0, 9},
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
     "daily wind direction (reported at 21 UTC; 999 in the table when not reported)", "", "degree",
     kPoint, 0, 360},
    {"FF_DAY", "FF", "ff_day", kDaily, kInteger, 0, 708, 709, kStationWindUnit, "",
     "daily wind speed (reported at 21 UTC; 99 in the table when not reported)", "", "", kPoint, 0,
     75},
    // The soil blocks: 03 UTC at 5 cm in 713-717.
    {"TS", "TS", "ts", kSoil, kReal, 1, 713, 717, "degC", "",
     "soil temperature at 5, 10, 20, 30, 50 and 100 cm (03, 09 and 15 UTC)", "soil_temperature",
     "degC", kPoint, -50, 70},
}};

constexpr std::size_t kHourlyBegin = 4;
constexpr std::size_t kDailyBegin = kHourlyBegin + 17;
constexpr std::size_t kSoilIndex = kDailyBegin + 8;

constexpr bool scopes_in_order() {
  for (std::size_t i = 0; i < kElements.size(); ++i) {
    const Scope want = i < kHourlyBegin  ? kKey
                       : i < kDailyBegin ? kHour
                       : i < kSoilIndex  ? kDaily
                                         : kSoil;
    if (kElements[i].scope != want) return false;
    if (kElements[i].first > kElements[i].last) return false;
    if (i > 0 && kElements[i].scope == kElements[i - 1].scope &&
        kElements[i].first <= kElements[i - 1].last) {
      return false;
    }
  }
  return true;
}
static_assert(scopes_in_order(), "catalogue out of day-line order");
static_assert(kElements[kDailyBegin - 1].last + 7 * kHourBlockWidth < kElements[kDailyBegin].first,
              "the eighth hour block ends before the daily block");
static_assert(kElements[kSoilIndex].first + 2 * kSoilBlockWidth + 5 * kSoilFieldStep + 4 ==
                  kDayLineLength,
              "the last soil field ends the day line");

}  // namespace

std::span<const Element> elements() { return kElements; }

std::optional<Element> find(std::string_view code) {
  for (const Element& e : kElements) {
    if (e.code == code) return e;
  }
  return std::nullopt;
}

std::span<const Element> hourly() {
  return std::span<const Element>(kElements).subspan(kHourlyBegin, kDailyBegin - kHourlyBegin);
}

std::span<const Element> daily() {
  return std::span<const Element>(kElements).subspan(kDailyBegin, kSoilIndex - kDailyBegin);
}

const Element& soil() { return kElements[kSoilIndex]; }

std::string_view wind_cf_units(std::string_view wind_speed_unit) {
  if (wind_speed_unit == "m/s") return "m s-1";
  if (wind_speed_unit == "kn") return "knot";
  return "";
}

double wind_speed_limit(std::string_view wind_speed_unit) {
  constexpr double kMetresPerSecond = 75.0;
  constexpr double kKnotsPerMetrePerSecond = 3600.0 / 1852.0;
  return wind_speed_unit == "kn" ? kMetresPerSecond * kKnotsPerMetrePerSecond : kMetresPerSecond;
}

}  // namespace convrt::catalogue
