// Goff-Gratch saturation vapour pressures and the psychrometric humidity computation.
#include "psychro/humidity.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace convrt {

namespace {

constexpr double kCelsiusToKelvin = 273.15;
// Psychrometer coefficients per kelvin of wet-bulb depression, for a wet and an iced bulb.
constexpr double kPsyWater = 0.000799;
constexpr double kPsyIce = 0.00072;
// Natural to common logarithm. Kept as this rounded factor rather than std::log10: the last
// digits of the saturation pressures depend on it.
constexpr double kLnToLog10 = 0.43429448;
// Ratio of the molar masses of water vapour and dry air.
constexpr double kEpsilon = 0.622;
constexpr float kFailReal = 1.0E20f;
constexpr int32_t kFailU = 9999;

double Log10(double x) { return std::log(x) * kLnToLog10; }

}  // namespace

double ESWAT(double t_kelvin) {
  constexpr double kSteamPoint = 373.16;    // K
  constexpr double kSteamPress = 1013.246;  // hPa, saturation at the steam point
  const double z = kSteamPoint / t_kelvin;
  const double a = std::pow(10.0, -3.49149 * (z - 1.0));
  const double b = std::pow(10.0, 11.344 * (1.0 - t_kelvin / kSteamPoint));
  double s = 0.0081328 * (a - 1.0) - 1.3816E-7 * (b - 1.0);
  s = s + 5.02808 * Log10(z);
  s = s + Log10(kSteamPress);
  s = s - 7.90298 * (z - 1.0);
  return std::pow(10.0, s);
}

double ESICE(double t_kelvin) {
  constexpr double kTriplePoint = 273.16;  // K
  constexpr double kTriplePress = 6.1071;  // hPa, saturation over ice at the triple point
  const double y = kTriplePoint / t_kelvin;
  double s = -9.09718 * (y - 1.0) - 3.56654 * Log10(y);
  s = s + 0.876793 * (1.0 - t_kelvin / kTriplePoint);
  s = s + Log10(kTriplePress);
  return std::pow(10.0, s);
}

namespace {

// The saturation pressures over water and over ice at every temperature a record can hold: the
// decoder makes a temperature as float(m) / 10 for m in -600 .. 600 (tenths of a degree). They
// are the very values ESWAT and ESICE give, computed once, so that a humidity does not cost
// seven powers and four logarithms; any other temperature is computed as it comes.
class SaturationTable {
 public:
  static constexpr int32_t kLimit = 600;  // tenths of a degree either side of 0 °C
  static constexpr std::size_t kSize = 2 * kLimit + 1;

  SaturationTable() {
    for (int32_t m = -kLimit; m <= kLimit; ++m) {
      const auto i = static_cast<std::size_t>(m + kLimit);
      const float t = static_cast<float>(m) / 10.0f;
      key_[i] = std::bit_cast<uint32_t>(t);
      water_[i] = ESWAT(static_cast<double>(t) + kCelsiusToKelvin);
      ice_[i] = ESICE(static_cast<double>(t) + kCelsiusToKelvin);
    }
  }

  // ESWAT and ESICE at `t` °C.
  double water(float t) const {
    const std::size_t i = slot(t);
    return i < kSize ? water_[i] : ESWAT(static_cast<double>(t) + kCelsiusToKelvin);
  }
  double ice(float t) const {
    const std::size_t i = slot(t);
    return i < kSize ? ice_[i] : ESICE(static_cast<double>(t) + kCelsiusToKelvin);
  }

 private:
  // The entry made for exactly the float `t` (-0 and the floats beside a tenth have none);
  // kSize when there is none.
  std::size_t slot(float t) const {
    if (!(t >= -60.05f && t <= 60.05f)) return kSize;  // NaN too
    const auto i = static_cast<std::size_t>(std::lround(t * 10.0f) + kLimit);
    return i < kSize && key_[i] == std::bit_cast<uint32_t>(t) ? i : kSize;
  }

  std::array<uint32_t, kSize> key_{};
  std::array<double, kSize> water_{}, ice_{};
};

// Made once, on first use, and never changed after: every conversion reads the same values.
const SaturationTable& saturation_table() {
  static const SaturationTable table;
  return table;
}

}  // namespace

double saturation_over_water(float t_celsius) { return saturation_table().water(t_celsius); }

double saturation_over_ice(float t_celsius) { return saturation_table().ice(t_celsius); }

HumResult HUMCAL(float PRES, float TT, float TW) {
  const double pres = static_cast<double>(PRES);
  const double tt = static_cast<double>(TT);
  const double tw = static_cast<double>(TW);
  const SaturationTable& saturation = saturation_table();

  const double es = saturation.water(TT);
  // The surface of the wet bulb depends on its own temperature only: below 0 °C the muslin
  // is iced, so saturation is over ice and the psychrometer coefficient is the ice one.
  double ew;
  double coef;
  if (TW < 0.0f) {
    ew = saturation.ice(TW);
    coef = kPsyIce;
  } else {
    ew = saturation.water(TW);
    coef = kPsyWater;
  }
  const double e = ew - ((tt - tw) * pres) * coef;

  if (e <= 0.0 || e > es) {
    return HumResult{kFailReal, kFailReal, kFailReal, kFailReal, kFailU, 2};
  }

  // Dew point as a cubic in the twelfth root of the vapour pressure.
  const double x = std::pow(e, 1.0 / 12.0);
  HumResult r;
  r.TD = static_cast<float>(((15.37 * x - 31.34) * x + 152.57) * x - 159.2);
  r.RMIX = static_cast<float>(kEpsilon * e / (pres - e) * 1000.0);
  r.E = static_cast<float>(e);
  r.SDEF = static_cast<float>(es - e);
  // The humidity as the day table has always printed it: a half added and the fraction cut.
  // NOLINTNEXTLINE(bugprone-incorrect-roundings)
  r.U = static_cast<int32_t>((e * 100.0) / es + 0.5);
  r.ISTAT = 1;
  return r;
}

}  // namespace convrt
