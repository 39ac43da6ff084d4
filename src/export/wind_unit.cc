// Wind speeds from the station's unit into the export's.
#include "export/wind_unit.h"

#include <cmath>

namespace convrt::exporter {

namespace {
constexpr double kMetresPerSecondPerKnot = 1852.0 / 3600.0;
}  // namespace

std::optional<WindUnit> parse_wind_unit(std::string_view text) {
  if (text == "m/s") return WindUnit::kMetresPerSecond;
  if (text == "kn") return WindUnit::kKnots;
  return std::nullopt;
}

std::string_view wind_unit_text(WindUnit unit) {
  switch (unit) {
    case WindUnit::kMetresPerSecond:
      return "m/s";
    case WindUnit::kKnots:
      return "kn";
  }
  return "";
}

std::string_view wind_udunits(WindUnit unit) {
  switch (unit) {
    case WindUnit::kMetresPerSecond:
      return "m s-1";
    case WindUnit::kKnots:
      return "knot";
  }
  return "";
}

WindConversion wind_conversion(std::string_view station_unit, WindUnit to) {
  const std::optional<WindUnit> from = parse_wind_unit(station_unit);
  if (!from) return WindConversion{};
  if (*from == to) return WindConversion{true, false, 1.0, 0};
  const double factor =
      to == WindUnit::kMetresPerSecond ? kMetresPerSecondPerKnot : 1.0 / kMetresPerSecondPerKnot;
  return WindConversion{true, true, factor, 1};
}

double convert_wind(double value, const WindConversion& c) {
  if (!c.converted) return value;
  // In tenths with one rounding of an exact quotient: the stored speed is a whole number, so
  // speed * 18520 (or * 36000) is exact, and a tie (45 kn is 23.15 m/s) rounds away from zero.
  const double tenths =
      c.factor < 1.0 ? std::round(value * 18520.0 / 3600.0) : std::round(value * 36000.0 / 1852.0);
  return tenths / 10.0;
}

}  // namespace convrt::exporter
