// Psychrometric humidity: vapour pressure, dew point, mixing ratio, saturation deficit and
// relative humidity from station pressure and the dry- and wet-bulb temperatures.
#pragma once

#include <cstdint>

namespace convrt {

// Outputs of one psychrometer reading. On failure (ISTAT = 2) the four reals hold 1.0E20
// and U holds 9999.
struct HumResult {
  float TD;       // dew-point temperature, °C
  float RMIX;     // mixing ratio, g/kg
  float E;        // actual vapour pressure, hPa
  float SDEF;     // saturation deficit (saturation pressure at the dry bulb minus E), hPa
  int32_t U;      // relative humidity over water, whole percent, 0..100
  int32_t ISTAT;  // 1: values computed; 2: inconsistent inputs, nothing computed
};

// Saturation vapour pressure over a plane surface of water (Goff-Gratch, WMO form).
// t_kelvin: absolute temperature in K, must be above 0. Returns hPa. No error path.
double ESWAT(double t_kelvin);

// Saturation vapour pressure over a plane surface of ice (Goff-Gratch, WMO form).
// t_kelvin: absolute temperature in K, must be above 0. Returns hPa. No error path.
double ESICE(double t_kelvin);

// ESWAT and ESICE at `t_celsius` + 273.15 K, bit for bit, taken from a table made once for the
// temperatures a record can hold (-60.0 to 60.0 °C in tenths, as the decoder makes them) and
// computed for any other value (NaN gives NaN). Thread-safe.
double saturation_over_water(float t_celsius);
double saturation_over_ice(float t_celsius);

// Humidity from one psychrometer reading. PRES: station-level pressure in hPa; TT: dry bulb
// in °C; TW: wet bulb in °C. A wet bulb below 0 °C is taken as iced (saturation over ice and
// the ice psychrometer coefficient); the dry-bulb saturation pressure is always over water.
// When the psychrometric vapour pressure is not above zero (depression too large for the
// pressure) or exceeds saturation at the dry bulb (wet bulb above dry bulb), the result is
// the failure value: ISTAT = 2, U = 9999, TD, RMIX, E and SDEF = 1.0E20. Keeps no state.
HumResult HUMCAL(float PRES, float TT, float TW);

}  // namespace convrt
