// The unit of the wind speeds an export writes: every station's speeds in one unit, converted
// from the unit the station reports in.
#pragma once

#include <optional>
#include <string_view>

namespace convrt::exporter {

enum class WindUnit { kMetresPerSecond, kKnots };

// "m/s" or "kn" (as the stations file and --wind-unit spell them); nullopt for anything else.
std::optional<WindUnit> parse_wind_unit(std::string_view text);

// "m/s" or "kn".
std::string_view wind_unit_text(WindUnit unit);
// The UDUNITS spelling: "m s-1" or "knot".
std::string_view wind_udunits(WindUnit unit);

// How a station's stored wind speeds (whole numbers in its own unit) become speeds in the
// export's unit: unchanged (0 decimals) when the units agree; otherwise multiplied by the
// factor (1 kn = 1852/3600 m/s) and rounded to 0.1, halves away from zero. `known` is false
// when the station's unit is not known; then no speed can be written.
struct WindConversion {
  bool known = false;
  bool converted = false;
  double factor = 1.0;
  int decimals = 0;
};
WindConversion wind_conversion(std::string_view station_unit, WindUnit to);

// `value` (a whole number in the station's unit) in the export's unit, rounded as `c` says;
// `c.known` must be true.
double convert_wind(double value, const WindConversion& c);

}  // namespace convrt::exporter
