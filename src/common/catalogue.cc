// The catalogue of elements: the checks of its table and the look-ups by code and unit.
#include "common/catalogue.h"

namespace convrt::catalogue {

namespace {

using enum Scope;
using detail::kDailyBegin;
using detail::kElements;
using detail::kHourlyBegin;
using detail::kSoilIndex;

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

std::optional<Element> find(std::string_view code) {
  for (const Element& e : kElements) {
    if (e.code == code) return e;
  }
  return std::nullopt;
}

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
