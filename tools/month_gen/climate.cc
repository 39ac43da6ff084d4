// The climate and weather of the synthetic stations: a mid-latitude continental site of about
// 48.5 degrees whose local time is two to three hours ahead of UTC, so the night minimum falls
// near 03 UTC and the afternoon maximum near 12 UTC; monthly means interpolated day by day (a
// southern station takes them half a year later), precipitation and cloud in synoptic code,
// and the weather of one three-hourly step s (s = 8 x day number + slot).
#include "month_gen/climate.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

namespace convrt::gen {

namespace detail {

namespace {

constexpr std::array<Climate, 12> kClimate = {{
    {-1.5, 6.5, 86.0, 0.3, 4.5, 0.05, 1017.0, 0.62},
    {0.0, 8.0, 81.0, 0.6, 3.8, 0.05, 1016.0, 0.58},
    {4.5, 10.0, 74.0, 1.4, 4.3, 0.10, 1014.5, 0.52},
    {10.0, 11.0, 68.0, 2.5, 7.0, 0.25, 1013.0, 0.48},
    {15.0, 12.0, 67.0, 3.5, 10.5, 0.45, 1013.5, 0.45},
    {18.5, 12.0, 67.0, 4.3, 13.8, 0.60, 1013.5, 0.42},
    {20.5, 12.0, 66.0, 4.7, 16.3, 0.60, 1013.5, 0.38},
    {20.0, 12.0, 68.0, 4.1, 17.3, 0.55, 1014.0, 0.38},
    {15.5, 11.0, 74.0, 2.7, 15.8, 0.35, 1015.0, 0.42},
    {10.0, 9.0, 80.0, 1.5, 12.9, 0.15, 1016.0, 0.52},
    {4.5, 7.0, 85.0, 0.6, 9.4, 0.05, 1016.5, 0.62},
    {0.5, 6.0, 87.0, 0.3, 6.4, 0.05, 1017.0, 0.65},
}};

// Departure of the temperature from the daily mean at each synoptic hour, as a share of the
// diurnal range (00, 03, ..., 21 UTC).
constexpr std::array<double, kSlots> kDiurnal = {-0.36, -0.50, -0.12, 0.34,
                                                 0.50,  0.26,  -0.06, -0.24};

}  // namespace

Climate climate_at(double phase, bool south) {
  double p = phase + (south ? 0.5 : 0.0);
  p -= std::floor(p);
  const double x = p * 12.0 - 0.5;  // monthly means stand at mid-month
  const double fl = std::floor(x);
  const double f = x - fl;
  const size_t i0 = static_cast<size_t>((static_cast<int>(fl) + 12) % 12);
  const Climate& a = kClimate[i0];
  const Climate& b = kClimate[(i0 + 1) % 12];
  auto lerp = [f](double u, double v) { return u + f * (v - u); };
  return {lerp(a.temp, b.temp),           lerp(a.range, b.range),
          lerp(a.humidity, b.humidity),   lerp(a.evaporation, b.evaporation),
          lerp(a.deep_soil, b.deep_soil), lerp(a.showers, b.showers),
          lerp(a.pressure, b.pressure),   lerp(a.cloud, b.cloud)};
}

Model model_of(int station, const Site& site, uint32_t seed) {
  Model m;
  m.site = site;
  m.south = site.latitude < 0.0;
  m.local = mix(splitmix64(seed) ^ 0x5EED5EEDULL, static_cast<uint64_t>(station) + 1);
  m.regional = mix(splitmix64(seed) ^ 0xA5A5A5A5ULL, m.south ? 2 : 1);
  const uint64_t h = splitmix64(static_cast<uint64_t>(station) * uint64_t{0x100000001B3} + 17);
  const double local = (static_cast<double>((h >> 20) % 21) - 10.0) / 10.0;
  m.temp_offset = local + 0.6 * (48.5 - std::abs(site.latitude)) - 0.0065 * site.elevation;
  return m;
}

double t_slow_at(const Model& m, int64_t s) {
  return 5.0 *
         (0.7 * smooth(m.regional ^ kTempSlow, s, 48) + 0.3 * smooth(m.local ^ kTempSlow, s, 48));
}

double t_fast_at(const Model& m, int64_t s) { return 2.0 * smooth(m.local ^ kTempFast, s, 10); }

Fields fields_at(const Model& m, int64_t s) {
  Fields f;
  f.clim = climate_at(year_phase(s), m.south);
  // Per step the pressure changes by at most 2 x (14 / 40 + 6 / 12) + 0.6 = 2.3 hPa.
  f.p_smooth = 14.0 * (0.75 * smooth(m.regional ^ kPressureSlow, s, 40) +
                       0.25 * smooth(m.local ^ kPressureSlow, s, 40)) +
               6.0 * (0.6 * smooth(m.regional ^ kPressureFast, s, 12) +
                      0.4 * smooth(m.local ^ kPressureFast, s, 12));
  const double jitter =
      0.6 * unit_of(mix(m.local ^ kPressureJitter, static_cast<uint64_t>(s))) - 0.3;
  f.qff = std::clamp(f.clim.pressure + f.p_smooth + jitter, 950.0, 1040.0);
  f.cloud =
      std::clamp(f.clim.cloud - f.p_smooth / 14.0 + 0.18 * smooth(m.local ^ kCloudFast, s, 6) +
                     0.12 * smooth(m.regional ^ kCloudSlow, s, 16),
                 0.0, 1.0);
  f.t_slow = t_slow_at(m, s);
  f.t_fast = t_fast_at(m, s);
  f.moist = 10.0 * smooth(m.local ^ kMoisture, s, 6);
  const double turn = 0.8 * smooth(m.regional ^ kDirectionSlow, s, 40) +
                      0.2 * smooth(m.local ^ kDirectionFast, s, 8);
  f.dir = std::fmod(360.0 * (1.5 + turn), 360.0);

  Rng rng(mix(m.local ^ kStepBase, static_cast<uint64_t>(s)));
  f.candidate = f.cloud > 0.7 && rng.chance(0.25 + 2.0 * (f.cloud - 0.7));
  f.convective = rng.chance(f.clim.showers);
  const double u = rng.uniform();
  f.rain = f.convective ? 0.2 + 12.0 * u * u * u : 0.1 + 3.5 * u * u;
  return f;
}

bool raining_at(const std::vector<Fields>& f, size_t k, int slot) {
  if (slot == 7) return f[k].candidate && f[k - 1].candidate;
  if (slot == 0) return f[k].candidate || (f[k - 1].candidate && f[k - 2].candidate);
  return f[k].candidate;
}

Weather weather_at(const Model& m, int64_t s, const Fields& f, bool raining) {
  Weather w;
  w.slot = static_cast<int>(s - floor_div(s, kSlots) * kSlots);
  w.cloud = f.cloud;
  w.raining = raining;
  Rng rng(mix(m.local ^ kStepWeather, static_cast<uint64_t>(s)));
  const double diurnal = kDiurnal[static_cast<size_t>(w.slot)];
  const bool night = w.slot <= 2 || w.slot == 7;
  const double clear = 1.0 - 0.6 * w.cloud;
  // Per step: the diurnal curve 0.46 x 11.4, its share of cloud 0.5 x 11.4 x 0.6 x 0.2, the
  // spells 0.6 and the rain 0.8: together less than 7.5 °C.
  w.mean = f.clim.temp + m.temp_offset + f.t_slow + f.t_fast;
  w.dep = diurnal * 0.95 * f.clim.range * clear;
  w.temp = std::clamp(w.mean + w.dep - (raining ? 0.8 : 0.0), -45.0, 45.0);
  w.rh = f.clim.humidity + 18.0 * (w.cloud - 0.5) - 45.0 * diurnal * clear + f.moist;
  const double wet_rh = rng.between(88.0, 98.0);
  if (raining) w.rh = std::max(w.rh, wet_rh);
  w.rh = std::clamp(w.rh, 20.0, 99.0);
  if (raining) w.rain = f.rain;

  const bool thunder = rng.chance(0.5);
  if (w.temp <= 0.5) {
    w.kind = f.convective ? Precip::kSnowShower : Precip::kSnow;
  } else if (w.temp <= 2.0) {
    w.kind = Precip::kSleet;
  } else if (f.convective) {
    w.kind = w.temp > 15.0 && f.rain > 3.0 && thunder ? Precip::kThunder : Precip::kRainShower;
  } else {
    w.kind = f.rain < 0.4 && w.rh > 92.0 ? Precip::kDrizzle : Precip::kRain;
  }

  const double speed = 2.0 + 0.25 * std::abs(f.p_smooth) + 2.5 * w.cloud + 1.3 * rng.normal() +
                       (w.slot >= 3 && w.slot <= 5 ? 1.2 : -0.3);
  const bool calm = speed < 0.6 || (night && rng.chance(0.08));
  w.speed = calm ? 0.0 : std::clamp(speed, 1.0, 30.0);
  w.dir10 = calm ? 0 : static_cast<int>(std::lround(f.dir / 10.0));
  if (w.dir10 == 0 && !calm) w.dir10 = 36;

  w.fog = !raining && w.rh >= 96.0 && w.speed <= 2.0 && night;
  w.mist = !raining && !w.fog && w.rh >= 90.0;

  w.qff = f.qff;
  // Station pressure by the hypsometric equation over the mean temperature of the column
  // below the station (no diurnal swing), so it follows the sea-level pressure smoothly.
  const double column = w.mean + 0.00325 * m.site.elevation + 273.15;
  w.qfe = f.qff * std::exp(-m.site.elevation / (29.27 * column));
  return w;
}

}  // namespace detail

}  // namespace convrt::gen
