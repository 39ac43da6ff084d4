// Severity names and the astronomical day length.
#include "qc/checks.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace convrt::qc {

std::string_view severity_name(Severity s) {
  switch (s) {
    case Severity::kSuspect:
      return "suspect";
    case Severity::kWrong:
      return "wrong";
  }
  return "suspect";
}

double day_length_hours(double latitude_deg, int day_of_year) {
  constexpr double kRad = std::numbers::pi / 180.0;
  // Spencer (1971): the solar declination from the day angle.
  const double g = 2.0 * std::numbers::pi * (day_of_year - 1) / 365.0;
  const double decl = 0.006918 - 0.399912 * std::cos(g) + 0.070257 * std::sin(g) -
                      0.006758 * std::cos(2 * g) + 0.000907 * std::sin(2 * g) -
                      0.002697 * std::cos(3 * g) + 0.00148 * std::sin(3 * g);
  const double phi = std::clamp(latitude_deg, -90.0, 90.0) * kRad;
  const double cos_phi = std::cos(phi);
  if (cos_phi < 1e-9) {
    // At a pole the sun stays above or below the horizon all day.
    return std::sin(phi) * std::sin(decl) > std::sin(kSunriseAltitudeDeg * kRad) ? 24.0 : 0.0;
  }
  // Hour angle of sunrise and sunset.
  const double c = (std::sin(kSunriseAltitudeDeg * kRad) - std::sin(phi) * std::sin(decl)) /
                   (cos_phi * std::cos(decl));
  if (c <= -1.0) return 24.0;
  if (c >= 1.0) return 0.0;
  return 2.0 * std::acos(c) / kRad / 15.0;
}

}  // namespace convrt::qc

namespace convrt::qc {

BandLimits band_limits(double latitude_deg, int month) {
  const double a = std::abs(latitude_deg);
  const bool north_summer = month >= 4 && month <= 9;
  const bool summer = latitude_deg >= 0 ? north_summer : !north_summer;
  if (a < 23.5) return {-25.0, 52.0};
  if (a < 45.0) return summer ? BandLimits{-25.0, 58.0} : BandLimits{-55.0, 42.0};
  if (a < 66.5) return summer ? BandLimits{-35.0, 48.0} : BandLimits{-72.0, 32.0};
  return summer ? BandLimits{-75.0, 40.0} : BandLimits{-92.0, 22.0};
}

}  // namespace convrt::qc
