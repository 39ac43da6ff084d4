// Synthetic station-months of 200-column synoptic records: a small weather model (pressure,
// cloud, temperature, humidity, wind and precipitation as smooth functions of the absolute
// time) coded into the fixed columns of the observation record; archives of many stations with
// planted faults.
#include "month_gen.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <tuple>
#include <utility>

#include "common/calendar.h"
#include "common/record.h"
#include "common/text.h"
#include "common/value_text.h"
#include "psychro/humidity.h"

namespace convrt::gen {

namespace {

constexpr int kSlots = 8;  // observations per day, 00 to 21 UTC
constexpr double kPi = 3.14159265358979323846;

// ---------------------------------------------------------------------------------------------
// Pseudo-random numbers: splitmix64 hashes and an xorshift64* stream, so the weather of a seed
// is the same with every compiler and standard library.

constexpr uint64_t splitmix64(uint64_t x) {
  x += 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

// A hash of two numbers; different keys give unrelated sequences over the second.
constexpr uint64_t mix(uint64_t key, uint64_t x) {
  return splitmix64(key ^ splitmix64(x + 0x632BE59BD9B4E019ULL));
}

double unit_of(uint64_t h) { return static_cast<double>(h >> 11) * 0x1.0p-53; }

class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(splitmix64(seed)) {
    if (state_ == 0) state_ = 0x9E3779B97F4A7C15ULL;
  }
  uint64_t next() {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return state_ * 0x2545F4914F6CDD1DULL;
  }
  // Uniform in [0, 1).
  double uniform() { return unit_of(next()); }
  // Uniform in [lo, hi).
  double between(double lo, double hi) { return lo + (hi - lo) * uniform(); }
  // About normal with mean 0 and standard deviation 1 (sum of four uniforms), bounded by ±3.5.
  double normal() {
    const double s = uniform() + uniform() + uniform() + uniform();
    return (s - 2.0) * 1.7320508075688772;
  }
  bool chance(double p) { return uniform() < p; }
  // One of the entries of `codes`.
  template <size_t N>
  int pick(const std::array<int, N>& codes) {
    return codes[static_cast<size_t>(next() % N)];
  }

 private:
  uint64_t state_;
};

// Channels: each random quantity draws from its own key, so the draws of one never shift
// those of another.
enum Channel : uint64_t {
  kPressureSlow = 1,
  kPressureFast,
  kPressureJitter,
  kCloudFast,
  kCloudSlow,
  kTempSlow,
  kTempFast,
  kMoisture,
  kDirectionSlow,
  kDirectionFast,
  kStepBase,
  kStepWeather,
  kStepCode,
  kDaily,
  kRealism,
};

int64_t floor_div(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Smooth noise in [-1, 1]: a uniform cubic B-spline through random knots `period` steps apart.
// Being a weighted mean of knot differences, it changes by at most 2 / period a step.
double smooth(uint64_t key, int64_t s, int period) {
  const int64_t k = floor_div(s, period);
  const double u = static_cast<double>(s - k * period) / period;
  auto knot = [&](int64_t j) { return 2.0 * unit_of(mix(key, static_cast<uint64_t>(j))) - 1.0; };
  const double u2 = u * u;
  const double u3 = u2 * u;
  const double w = 1.0 - u;
  return (knot(k - 1) * w * w * w + knot(k) * (3.0 * u3 - 6.0 * u2 + 4.0) +
          knot(k + 1) * (-3.0 * u3 + 3.0 * u2 + 3.0 * u + 1.0) + knot(k + 2) * u3) /
         6.0;
}

// ---------------------------------------------------------------------------------------------
// Calendar: days counted from 1950-01-01 (the Gregorian calendar, which for 1951-2050 agrees
// with the converter's every-fourth-year rule).

int64_t day_number(int year, int month, int day) {
  const int64_t y = year - (month <= 2 ? 1 : 0);
  const int64_t era = floor_div(y, 400);
  const int64_t yoe = y - era * 400;
  const int64_t mp = (month + 9) % 12;
  const int64_t doy = (153 * mp + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468 - 7305;  // 7305 days from 1970 back to 1950
}

// Share of the tropical year since about 1 January, 0 <= phase < 1, of step `s` (3 hours).
double year_phase(int64_t s) {
  const double days = static_cast<double>(s) / kSlots;
  const double p = days / 365.2425;
  return p - std::floor(p);
}

// Hours from sunrise to sunset (the sun's centre on the horizon) at `latitude` on the day of
// `phase`; 0 or 24 beyond the polar circles.
double day_length(double latitude, double phase) {
  const double decl = -23.44 * kPi / 180.0 * std::cos(2.0 * kPi * (phase + 10.0 / 365.2425));
  const double x = -std::tan(latitude * kPi / 180.0) * std::tan(decl);
  return 2.0 * std::acos(std::clamp(x, -1.0, 1.0)) * 180.0 / kPi / 15.0;
}

// ---------------------------------------------------------------------------------------------
// Climate of the synthetic stations: a mid-latitude continental site of about 48.5 degrees
// whose local time is two to three hours ahead of UTC, so the night minimum falls near 03 UTC
// and the afternoon maximum near 12 UTC. Monthly means, interpolated day by day; a southern
// station takes them half a year later.

struct Climate {
  double temp;         // mean air temperature, °C
  double range;        // mean diurnal range under a clear sky, °C
  double humidity;     // mean relative humidity, %
  double evaporation;  // mean daily evaporation, mm
  double deep_soil;    // soil temperature at 1 m, °C (lags the air by about a month)
  double showers;      // share of the precipitation that falls from convective cloud
  double pressure;     // mean sea-level pressure, hPa
  double cloud;        // mean share of the sky covered
};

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

// Departure of the temperature from the daily mean at each synoptic hour, as a share of the
// diurnal range (00, 03, ..., 21 UTC).
constexpr std::array<double, kSlots> kDiurnal = {-0.36, -0.50, -0.12, 0.34,
                                                 0.50,  0.26,  -0.06, -0.24};

// Soil temperature at 5, 10, 20, 30, 50 and 100 cm: the share of the departure of the air
// temperature of the past days from the deep soil value that reaches each depth, the share of
// the day's departure and the share of the hour's own departure.
struct SoilDepth {
  double week;
  double day;
  double hour;
};
constexpr std::array<SoilDepth, 6> kSoil = {{
    {0.85, 0.80, 0.30},
    {0.80, 0.60, 0.14},
    {0.70, 0.30, 0.04},
    {0.60, 0.12, 0.0},
    {0.40, 0.0, 0.0},
    {0.10, 0.0, 0.0},
}};

// One station's weather: its site and the keys of its random quantities. The regional key is
// shared by the stations of a hemisphere with the same seed, so nearby stations see the same
// pressure systems and spells of warmth.
struct Model {
  Site site;
  uint64_t local = 0;
  uint64_t regional = 0;
  double temp_offset = 0.0;  // departure of the station's climate from the table, °C
  bool south = false;
};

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

// ---------------------------------------------------------------------------------------------
// Precipitation and cloud in synoptic code.

enum class Precip { kDrizzle, kRain, kSleet, kSnow, kRainShower, kSnowShower, kThunder };

// Present weather ww for precipitation at the time of observation (slight, moderate, heavy),
// for precipitation that ended during the past hour, and the past weather W of the period.
struct PrecipCodes {
  std::array<int, 3> now;
  int ended;
  int past;
};

constexpr PrecipCodes codes_of(Precip p) {
  switch (p) {
    case Precip::kDrizzle:
      return {{51, 53, 55}, 20, 5};
    case Precip::kRain:
      return {{61, 63, 65}, 21, 6};
    case Precip::kSleet:
      return {{68, 69, 69}, 23, 6};
    case Precip::kSnow:
      return {{71, 73, 75}, 22, 7};
    case Precip::kRainShower:
      return {{80, 81, 82}, 25, 8};
    case Precip::kSnowShower:
      return {{85, 86, 86}, 26, 8};
    case Precip::kThunder:
      return {{95, 95, 97}, 29, 9};
  }
  return {{61, 63, 65}, 21, 6};
}

// The sky as the observer codes it: low, medium and high cloud types to choose from.
enum class Sky { kClear, kFair, kBroken, kOvercast, kStratiform, kConvective };

struct CloudTypes {
  std::array<int, 4> cl;
  std::array<int, 4> cm;
  std::array<int, 4> ch;
};

constexpr CloudTypes cloud_types(Sky s) {
  switch (s) {
    case Sky::kClear:
      return {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}};
    case Sky::kFair:
      return {{1, 1, 2, 0}, {0, 0, 3, 7}, {1, 2, 0, 3}};
    case Sky::kBroken:
      return {{2, 5, 8, 5}, {3, 4, 7, 0}, {1, 2, 5, 0}};
    case Sky::kOvercast:
      return {{5, 5, 6, 4}, {2, 7, 0, 3}, {0, 0, 7, 0}};
    case Sky::kStratiform:
      return {{7, 7, 5, 6}, {2, 2, 2, 7}, {0, 0, 0, 0}};
    case Sky::kConvective:
      return {{3, 9, 9, 8}, {0, 3, 6, 0}, {0, 3, 0, 0}};
  }
  return {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}};
}

// ---------------------------------------------------------------------------------------------
// The weather of one three-hourly step s (s = 8 x day number + slot).

// The slowly varying fields of a step and whether precipitation may fall in it.
struct Fields {
  Climate clim{};
  double p_smooth = 0.0;  // synoptic pressure departure, hPa, without the reading's jitter
  double qff = 0.0;
  double cloud = 0.0;
  double t_slow = 0.0;  // temperature departures of spells of days and of about a day
  double t_fast = 0.0;
  double moist = 0.0;
  double dir = 0.0;        // wind direction, degrees
  bool candidate = false;  // cloud thick enough and the dice say precipitation
  bool convective = false;
  double rain = 0.0;  // mm in the three hours, when it falls
};

// Temperature departure of spells of several days at step s.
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

struct Weather {
  int slot = 0;          // 0..7, hour = 3 * slot
  double temp = 0.0;     // dry bulb, °C
  double mean = 0.0;     // the temperature without its diurnal departure
  double dep = 0.0;      // diurnal departure
  double rh = 0.0;       // relative humidity aimed at, %
  double cloud = 0.0;    // share of the sky covered, 0..1
  double rain = 0.0;     // mm fallen in the three hours up to the observation
  bool raining = false;  // precipitation in those three hours, still falling at the hour
  Precip kind = Precip::kRain;
  bool fog = false;
  bool mist = false;
  int dir10 = 0;       // wind direction in tens of degrees, 1..36; 0 with calm
  double speed = 0.0;  // wind speed in m/s, 0 for calm
  double qff = 0.0;
  double qfe = 0.0;
};

// Precipitation of step k of `f` (k >= 2), from the dice of that step and the two before: rain
// may begin at any hour but 21 UTC, where it only goes on from 18 UTC, and rain at 21 UTC goes
// on past midnight. So the precipitation of the six hours before a 00, 06, 12 or 18 UTC report
// falls in a step of the report's own day, which then shows it in its present weather.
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

// ---------------------------------------------------------------------------------------------
// The coded observations.

struct Observation {
  int hour = 0;
  int vv = 0;
  int n = 0;
  int dir10 = 0;
  int speed = 0;  // in the station's unit
  int tt = 0;     // tenths of °C
  int td = 0;
  int qfe = 0;  // tenths of hPa
  int qff = 0;
  int rain = 0;  // precipitation code figure RRR, 0 for a dry period (no group)
  int ww = 0;
  int w1 = 0;
  int w2 = 0;
  int cl = 0;
  int cm = 0;
  int ch = 0;
  int tw = 0;
  int u = 0;
  std::array<int, 6> soil{};
  double cloud = 0.0;  // share of the sky covered, for the daily values
};

struct Daily {
  int tntn = 0;
  int txtx = 0;
  int tgtg = 0;  // whole °C
  int evap = 0;  // tenths of mm
  int sun = 0;   // tenths of hours
  int daily_dir = 0;
  int daily_speed = 0;
};

struct Day {
  int year = 0;
  int month = 0;
  int day = 0;
  int64_t number = 0;  // day number from 1950-01-01
  std::array<Observation, kSlots> hours{};
  Daily daily;
};

int tenths(double v) { return static_cast<int>(std::lround(v * 10.0)); }

// A coded element left out: its field is written blank, which the converter reads as missing.
constexpr int kBlankValue = std::numeric_limits<int>::min();

// Visibility code figure of a distance in km: 01-50 in tenths of km up to 5 km, 56-80 in whole
// km from 6 to 30 km, 81-89 in steps of 5 km from 35 to 70 km and more (51-55 stay unused).
int visibility_code(double km) {
  if (km < 5.05) return std::clamp(tenths(km), 1, 50);
  if (km < 30.5) return 50 + std::clamp(static_cast<int>(std::lround(km)), 6, 30);
  return 80 + std::clamp(static_cast<int>(std::lround((km - 30.0) / 5.0)), 1, 9);
}

// Precipitation code figure RRR of an amount of at least 0.1 mm: 991-999 for 0.1 to 0.9 mm,
// whole millimetres from 1 mm on.
int rain_code(double mm) {
  const int t = std::max(tenths(mm), 1);
  if (t < 10) return 990 + t;
  return std::clamp(static_cast<int>(std::lround(mm)), 1, 989);
}

// Wet bulb, dew point and humidity of a dry bulb, station pressure and target humidity, as the
// converter will see them: the wet bulb is the one whose psychrometric vapour pressure comes
// nearest above the target, searched in tenths below the dry bulb; the dew point is that of
// the vapour pressure, never above the wet bulb.
struct Psychro {
  int tw;
  int td;
  int u;
};

Psychro psychrometer(int tt10, int qfe10, double rh) {
  const float tt = static_cast<float>(tt10) / 10.0f;
  const float p = static_cast<float>(qfe10) / 10.0f;
  const double target = rh / 100.0 * ESWAT(static_cast<double>(tt) + 273.15);
  auto vapour = [&](int tw10) {
    const HumResult h = HUMCAL(p, tt, static_cast<float>(tw10) / 10.0f);
    return h.ISTAT == 1 ? static_cast<double>(h.E) : -1.0;
  };
  int lo = tt10 - 300;  // far too dry for any target
  int hi = tt10;        // saturated wet bulb
  if (vapour(hi) >= target) {
    while (hi - lo > 1) {
      const int mid = lo + (hi - lo) / 2;
      if (vapour(mid) >= target) {
        hi = mid;
      } else {
        lo = mid;
      }
    }
  }
  HumResult h = HUMCAL(p, tt, static_cast<float>(hi) / 10.0f);
  if (h.ISTAT != 1 || h.U < 1) {
    // A saturated wet bulb is always consistent.
    hi = tt10;
    h = HUMCAL(p, tt, tt);
  }
  const int td = std::clamp(tenths(h.TD), -600, std::min(tt10 - 1, hi));
  return {hi, td, std::clamp(h.U, 1, 100)};
}

// A new dry bulb for an observation with the same vapour pressure (dew point): wet bulb and
// humidity follow.
void set_dry_bulb(Observation& o, int tt10) {
  const double e = ESWAT(o.td / 10.0 + 273.15);
  const double rh = std::clamp(100.0 * e / ESWAT(tt10 / 10.0 + 273.15), 5.0, 99.0);
  const Psychro ps = psychrometer(tt10, o.qfe, rh);
  o.tt = tt10;
  o.tw = ps.tw;
  o.td = ps.td;
  o.u = ps.u;
}

// Codes the hourly elements of a step from its weather and that of the step before.
Observation code_hour(const Model& m, int64_t s, const Weather& w, const Weather& before) {
  Rng rng(mix(m.local ^ kStepCode, static_cast<uint64_t>(s)));
  Observation o;
  o.hour = 3 * w.slot;
  o.cloud = w.cloud;
  o.tt = tenths(w.temp);
  o.qff = std::clamp(tenths(w.qff), 9500, 10400);
  o.qfe = tenths(w.qfe);
  const Psychro ps = psychrometer(o.tt, o.qfe, w.rh);
  o.tw = ps.tw;
  o.td = ps.td;
  o.u = ps.u;
  o.dir10 = w.dir10;
  if (w.speed > 0.0) {
    o.speed = m.site.knots ? std::clamp(static_cast<int>(std::lround(w.speed * 1.944)), 2, 58)
                           : static_cast<int>(std::lround(w.speed));
  }

  // Cloud cover in oktas, thick with precipitation.
  o.n = std::clamp(static_cast<int>(std::lround(8.0 * w.cloud + 0.8 * rng.normal())), 0, 8);
  if (w.raining) o.n = std::max(o.n, 6);
  const bool showers = w.raining && (w.kind == Precip::kRainShower ||
                                     w.kind == Precip::kSnowShower || w.kind == Precip::kThunder);
  Sky sky = Sky::kClear;
  if (showers) {
    sky = Sky::kConvective;
  } else if (w.raining) {
    sky = Sky::kStratiform;
  } else if (o.n >= 7) {
    sky = Sky::kOvercast;
  } else if (o.n >= 4) {
    sky = Sky::kBroken;
  } else if (o.n >= 1) {
    sky = Sky::kFair;
  }
  const CloudTypes types = cloud_types(sky);
  o.cl = rng.pick(types.cl);
  o.cm = rng.pick(types.cm);
  o.ch = rng.pick(types.ch);

  // Present weather and visibility.
  double km_lo = 12.0;
  double km_hi = 35.0;
  if (w.raining) {
    const int intensity = w.rain < 1.0 ? 0 : (w.rain < 4.0 ? 1 : 2);
    o.ww = codes_of(w.kind).now[static_cast<size_t>(intensity)];
    const bool snow = w.kind == Precip::kSnow || w.kind == Precip::kSnowShower;
    km_lo = snow || intensity == 2 ? 1.0 : 4.0;
    km_hi = snow || intensity == 2 ? 8.0 : 15.0;
  } else if (before.raining) {
    o.ww = codes_of(before.kind).ended;
    km_lo = 6.0;
    km_hi = 20.0;
  } else if (w.fog) {
    constexpr std::array<int, 4> kFog = {41, 42, 44, 46};
    o.ww = rng.pick(kFog);
    km_lo = 0.1;
    km_hi = 0.9;
  } else if (w.mist) {
    o.ww = 10;
    km_lo = 1.0;
    km_hi = 5.0;
  } else {
    // No significant weather: the development of the clouds (01 dissolving, 02 unchanged, 03
    // forming), 00 when there are none.
    constexpr std::array<int, 4> kSky = {1, 2, 2, 3};
    o.ww = o.n == 0 ? 0 : rng.pick(kSky);
    if (w.rh > 85.0) {
      km_lo = 8.0;
      km_hi = 20.0;
    } else if (w.rh < 55.0) {
      km_lo = 25.0;
      km_hi = 60.0;
    }
  }
  o.vv = visibility_code(rng.between(km_lo, km_hi));

  // Past weather over the three hours (six at the main hours) before the observation: the
  // precipitation first, then the cloud; W1 is never below W2.
  const bool main_hour = w.slot % 2 == 0;
  const bool wet_before = main_hour && before.raining;
  int past = 0;
  if (w.raining) {
    past = codes_of(w.kind).past;
  } else if (wet_before) {
    past = codes_of(before.kind).past;
  } else if (w.fog || (main_hour && before.fog)) {
    past = 4;
  }
  const int cover = o.n >= 5 ? 2 : (o.n >= 3 ? 1 : 0);
  o.w1 = std::max(past, cover);
  o.w2 = std::min(past, cover);
  const bool keep = rng.chance(0.5);
  if (past == 0) o.w2 = keep ? cover : std::max(cover - 1, 0);

  // Precipitation of the six hours before a main hour.
  if (main_hour && (w.raining || before.raining)) o.rain = rain_code(w.rain + before.rain);
  return o;
}

// The soil temperatures at the six depths from the air of the past days; frozen ground stays
// close to 0 °C.
std::array<int, 6> soil_of(const Model& m, int64_t s, const Fields& f, const Weather& before) {
  const double seasonal = f.clim.temp + m.temp_offset;
  const double deep = f.clim.deep_soil + m.temp_offset;
  const double week_air = seasonal + t_slow_at(m, s - 16);
  const double day_air = seasonal + t_slow_at(m, s - 4) + t_fast_at(m, s - 4);
  std::array<int, 6> out{};
  for (size_t d = 0; d < kSoil.size(); ++d) {
    const SoilDepth& k = kSoil[d];
    double v =
        deep + k.week * (week_air - deep) + k.day * (day_air - week_air) + k.hour * before.dep;
    if (v < 0.0) v *= 0.4;
    out[d] = tenths(v);
  }
  return out;
}

// The daily values of a day from its eight observations: extremes that bracket every dry bulb
// of the day, a grass minimum below the minimum, evaporation and sunshine from the cloud, and
// the strongest wind. The margins are drawn from the day, so recomputing after a change of
// the dry bulbs moves them with the dry bulbs only.
void settle_day(Day& d, const Model& m) {
  Rng rng(mix(m.local ^ kDaily, static_cast<uint64_t>(d.number)));
  const std::array<Observation, kSlots>& h = d.hours;
  int lowest = h[0].tt;
  int highest = h[0].tt;
  double cloud = 0.0;
  double daylight_cloud = 0.0;
  for (size_t k = 0; k < h.size(); ++k) {
    lowest = std::min(lowest, h[k].tt);
    highest = std::max(highest, h[k].tt);
    cloud += h[k].cloud / kSlots;
    if (k >= 1 && k <= 5) daylight_cloud += h[k].cloud / 5.0;
  }
  const double phase = year_phase(d.number * kSlots + 4);
  const Climate clim = climate_at(phase, m.south);
  Daily& out = d.daily;
  // Night minimum somewhat below the lowest reading, more so under a clear sky; the grass
  // minimum in whole degrees below it by radiation.
  out.tntn = lowest - tenths(rng.between(0.0, 0.4 + 1.2 * (1.0 - h[1].cloud)));
  const int below = tenths(rng.between(0.5, 1.0 + 4.0 * (1.0 - h[1].cloud)));
  out.tgtg = std::clamp(static_cast<int>(std::floor((out.tntn - below) / 10.0)), -60, 60);
  out.evap = std::clamp(tenths(clim.evaporation * (1.3 - cloud) * rng.between(0.7, 1.3)), 0, 500);
  out.txtx = highest + tenths(rng.between(0.0, 0.4 + 1.2 * (1.0 - h[5].cloud)));
  const double hours =
      day_length(m.site.latitude, phase) * 0.9 * (1.0 - daylight_cloud) * rng.between(0.85, 1.05);
  out.sun = std::clamp(tenths(hours), 0, 149);
  // The strongest wind of the day with its direction in degrees; calm when all were.
  out.daily_dir = 0;
  out.daily_speed = 0;
  for (const Observation& o : h) {
    if (o.speed > out.daily_speed) {
      out.daily_speed = o.speed;
      out.daily_dir = 10 * o.dir10;
    }
  }
}

// Civil date of a day number.
void civil_of(int64_t n, int& year, int& month, int& day) {
  const int64_t z = n + 7305 + 719468;
  const int64_t era = floor_div(z, 146097);
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

// The coded days `first` to `first` + `count` - 1 (day numbers) of a station.
std::vector<Day> code_days(const Model& m, int64_t first, int count) {
  if (count <= 0) return {};
  const int64_t s0 = first * kSlots;
  const size_t steps = static_cast<size_t>(count) * kSlots;
  // Three steps before the first: the precipitation rule looks two steps back, the coding of
  // an hour one.
  std::vector<Fields> f(steps + 3);
  for (size_t k = 0; k < f.size(); ++k) f[k] = fields_at(m, s0 - 3 + static_cast<int64_t>(k));
  std::vector<Weather> w(steps + 1);
  for (size_t k = 0; k < w.size(); ++k) {
    const int64_t s = s0 - 1 + static_cast<int64_t>(k);
    const int slot = static_cast<int>(s - floor_div(s, kSlots) * kSlots);
    w[k] = weather_at(m, s, f[k + 2], raining_at(f, k + 2, slot));
  }
  std::vector<Day> days(static_cast<size_t>(count));
  for (size_t di = 0; di < days.size(); ++di) {
    Day& d = days[di];
    d.number = first + static_cast<int64_t>(di);
    civil_of(d.number, d.year, d.month, d.day);
    for (size_t slot = 0; slot < kSlots; ++slot) {
      const size_t k = di * kSlots + slot + 1;  // index into w
      const int64_t s = s0 + static_cast<int64_t>(k) - 1;
      Observation& o = d.hours[slot];
      o = code_hour(m, s, w[k], w[k - 1]);
      // Only the records of 03, 09 and 15 UTC carry the soil temperatures.
      if (slot % 2 == 1 && slot != 7) o.soil = soil_of(m, s, f[k + 2], w[k - 1]);
    }
    settle_day(d, m);
  }
  return days;
}

std::vector<Day> code_month(const Model& m, int year, int month) {
  return code_days(m, day_number(year, month, 1), MONLEN(month, year));
}

// Shares of the realistic archive (ArchiveOptions::realistic).
constexpr double kMissingShare = 0.01;  // of each of tt, td, u, qff and of txtx, tntn
constexpr double kTraceShare = 0.05;    // of the dry days
constexpr double kCalmShare = 0.5;      // of the observations of the lightest wind
constexpr double kObscuredShare = 0.5;  // of the fog reports with the sky visible
constexpr double kFogLingers = 0.5;     // fog going on three hours later, up to 09 UTC
constexpr double kSkyCodeKept = 0.7;    // the cloud-development code of three hours before
constexpr int kCalmMaxMs = 1;
constexpr int kCalmMaxKn = 3;

bool fog_code(int ww) { return ww >= 41 && ww <= 49; }

// Gives the coded days what real archives have (see ArchiveOptions::realistic); the draws of
// a day come from its own key, so a day is the same in every month file that holds it.
void add_realism(std::vector<Day>& days, const Model& m) {
  for (Day& d : days) {
    Rng rng(mix(m.local ^ kRealism, static_cast<uint64_t>(d.number)));
    const int calm_max = m.site.knots ? kCalmMaxKn : kCalmMaxMs;
    bool dry = true;
    for (size_t slot = 0; slot < kSlots; ++slot) {
      Observation& o = d.hours[slot];
      if (o.speed > 0 && o.speed <= calm_max && rng.chance(kCalmShare)) {
        o.speed = 0;
        o.dir10 = 0;
      }
      dry = dry && o.rain == 0 && o.ww < 20;
      if (slot == 0) continue;
      const Observation& before = d.hours[slot - 1];
      const bool quiet = o.ww <= 3 && o.rain == 0;
      if (fog_code(before.ww) && fog_code(o.ww)) {
        o.ww = before.ww;  // the same fog as three hours before
      } else if (fog_code(before.ww) && quiet && slot <= 3 && rng.chance(kFogLingers)) {
        o.ww = before.ww;
        o.vv = visibility_code(rng.between(0.2, 0.9));
        o.w1 = std::max(o.w1, 4);
      } else if (quiet && before.ww >= 1 && before.ww <= 3 && o.ww >= 1 &&
                 rng.chance(kSkyCodeKept)) {
        o.ww = before.ww;
      }
    }
    for (Observation& o : d.hours) {
      if ((o.ww == 42 || o.ww == 44 || o.ww == 46) && rng.chance(kObscuredShare)) {
        o.ww += 1;  // the sky invisible
        o.n = 9;
        o.cl = o.cm = o.ch = kBlankValue;
      }
    }
    settle_day(d, m);  // the daily wind without the calms
    if (dry && rng.chance(kTraceShare)) {
      d.hours[2 * static_cast<size_t>(rng.next() % 4)].rain = 990;
    }
    for (Observation& o : d.hours) {
      for (int* v : {&o.tt, &o.td, &o.u, &o.qff}) {
        if (rng.chance(kMissingShare)) *v = kBlankValue;
      }
    }
    if (rng.chance(kMissingShare)) d.daily.txtx = kBlankValue;
    if (rng.chance(kMissingShare)) d.daily.tntn = kBlankValue;
  }
}

// ---------------------------------------------------------------------------------------------
// Writing into the columns.

class Columns {
 public:
  Columns() : text_(static_cast<size_t>(LRECL), ' ') {}
  void put(int col, char c) { text_[static_cast<size_t>(col - 1)] = c; }
  // `value` as `width` digits with leading zeros; asterisks when it is negative or too wide.
  void digits(int col, int width, int value) {
    int limit = 1;
    for (int k = 0; k < width; ++k) limit *= 10;
    const bool fits = value >= 0 && value < limit;
    for (int k = width - 1; k >= 0; --k) {
      put(col + k, fits ? static_cast<char>('0' + value % 10) : '*');
      value /= 10;
    }
  }
  // A signed temperature: the sign digit (0 for a positive value, 1 for a negative one)
  // followed by the magnitude in `width` - 1 digits.
  void temperature(int col, int width, int value) {
    put(col, value < 0 ? '1' : '0');
    digits(col + 1, width - 1, std::abs(value));
  }
  std::string take() { return std::move(text_); }

 private:
  std::string text_;
};

void put_key(Columns& c, char type, int station, int year2, int month, int day, int hour,
             std::string_view block) {
  c.put(1, type);
  for (int k = 0; k < 2; ++k)
    c.put(2 + k, k < static_cast<int>(block.size()) ? block[static_cast<size_t>(k)] : ' ');
  c.digits(4, 3, station);
  c.digits(7, 2, year2);
  c.digits(9, 2, month);
  c.digits(11, 2, day);
  c.digits(13, 2, hour);
}

int two_digit_year(int year) { return ((year % 100) + 100) % 100; }

// Column 14 is the units digit of the hour. The precipitation indicator in column 15 is "1"
// (amount in group 6) or "3" (dry, group left out) at the main hours and "4" (no amount
// scheduled) in between.
std::string format(int station, std::string_view block, const Day& d, size_t slot) {
  const Observation& o = d.hours[slot];
  Columns c;
  put_key(c, '2', station, two_digit_year(d.year), d.month, d.day, o.hour, block);
  const bool main_hour = slot % 2 == 0;
  if (!main_hour) {
    c.put(15, '4');
  } else if (o.rain > 0) {
    c.put(15, '1');
    c.put(55, '6');
    c.digits(56, 3, o.rain);
  } else {
    c.put(15, '3');
  }
  c.digits(18, 2, o.vv);
  c.digits(20, 1, o.n);
  c.digits(21, 2, o.dir10);
  c.digits(23, 2, o.speed);
  c.put(30, '1');
  if (o.tt != kBlankValue) c.temperature(31, 4, o.tt);
  c.put(35, '2');
  if (o.td != kBlankValue) c.temperature(36, 4, o.td);
  // Pressures in tenths of hPa without the thousands digit.
  c.put(40, '3');
  c.digits(41, 4, o.qfe % 10000);
  c.put(45, '4');
  if (o.qff != kBlankValue) c.digits(46, 4, o.qff % 10000);
  c.digits(61, 2, o.ww);
  c.digits(63, 1, o.w1);
  c.digits(64, 1, o.w2);
  if (o.cl != kBlankValue) c.digits(67, 1, o.cl);
  if (o.cm != kBlankValue) c.digits(68, 1, o.cm);
  if (o.ch != kBlankValue) c.digits(69, 1, o.ch);
  c.put(143, '9');
  c.temperature(144, 4, o.tw);
  if (o.u != kBlankValue) c.digits(148, 3, o.u);
  const Daily& y = d.daily;
  switch (slot) {
    case 1:  // 03 UTC: night minimum
      c.put(83, '2');
      if (y.tntn != kBlankValue) c.temperature(84, 4, y.tntn);
      break;
    case 2:  // 06 UTC: grass minimum and evaporation
      c.put(88, '3');
      c.temperature(90, 3, y.tgtg);
      c.put(103, '5');
      c.digits(104, 3, y.evap);
      break;
    case 5:  // 15 UTC: day maximum
      c.put(78, '1');
      if (y.txtx != kBlankValue) c.temperature(79, 4, y.txtx);
      break;
    case 6:  // 18 UTC: sunshine of the day
      c.put(108, '5');
      c.put(109, '5');
      c.digits(110, 3, y.sun);
      break;
    case 7:  // 21 UTC: daily wind
      c.digits(151, 3, y.daily_dir);
      c.digits(154, 2, y.daily_speed);
      break;
    default:
      break;
  }
  // Soil temperatures at 03, 09 and 15 UTC, each behind its indicator "1".
  if (slot == 1 || slot == 3 || slot == 5) {
    for (int k = 0; k < 6; ++k) {
      c.put(164 + 5 * k, '1');
      c.temperature(165 + 5 * k, 4, o.soil[static_cast<size_t>(k)]);
    }
  }
  return c.take();
}

std::vector<std::string> format_days(int station, std::string_view block,
                                     const std::vector<Day>& days) {
  std::vector<std::string> out;
  out.reserve(days.size() * kSlots);
  for (const Day& d : days) {
    for (size_t slot = 0; slot < kSlots; ++slot) out.push_back(format(station, block, d, slot));
  }
  return out;
}

bool valid_hour(int hour) { return hour >= 0 && hour <= 21 && hour % 3 == 0; }

Model model_of(const MonthOptions& opt) {
  return model_of(opt.station, opt.site ? *opt.site : default_site(opt.station), opt.seed);
}

// ---------------------------------------------------------------------------------------------
// The rules of a consistent series, checked on coded days before a fault is planted. The
// limits are a little tighter than those that month_records() keeps, so a spot that passes is
// clean with some margin.

enum class Rule : uint8_t {
  kTdAboveTt,
  kTwAboveTt,
  kTdAboveTw,
  kHumidity,
  kTnAboveTx,
  kTxBelowHourly,
  kTnAboveHourly,
  kTgAboveTn,
  kTtStep,
  kQffStep,
  kQfeStep,
  kFlat,
  kQfeAboveQff,
  kRainWithoutWeather,
  kWeatherWithoutRain,
  kSunshine,
};

constexpr int kTtStepLimit = 75;        // tenths of °C in three hours
constexpr int kPressureStepLimit = 55;  // tenths of hPa in three hours
constexpr size_t kFlatLimit = 10;       // equal values in a row

// Every rule broken in `days` (consecutive days of one station), once per observation, day or
// run of equal values.
std::vector<Rule> violations(const std::vector<Day>& days, double latitude) {
  std::vector<Rule> out;
  const Observation* prev = nullptr;
  std::array<size_t, 3> run = {0, 0, 0};  // tt, qff, qfe
  for (const Day& d : days) {
    int lowest = d.hours[0].tt;
    int highest = d.hours[0].tt;
    bool wet_weather = false;
    int amount = 0;
    for (const Observation& o : d.hours) {
      lowest = std::min(lowest, o.tt);
      highest = std::max(highest, o.tt);
      wet_weather = wet_weather || (o.ww >= 50 && o.ww <= 99);
      amount += o.rain;
      if (o.td > o.tt) out.push_back(Rule::kTdAboveTt);
      if (o.tw > o.tt) out.push_back(Rule::kTwAboveTt);
      if (o.td > o.tw) out.push_back(Rule::kTdAboveTw);
      const double u = 100.0 * ESWAT(o.td / 10.0 + 273.15) / ESWAT(o.tt / 10.0 + 273.15);
      if (std::abs(u - o.u) > 8.0) out.push_back(Rule::kHumidity);
      if (o.qfe >= o.qff) out.push_back(Rule::kQfeAboveQff);
      if (prev) {
        if (std::abs(o.tt - prev->tt) >= kTtStepLimit) out.push_back(Rule::kTtStep);
        if (std::abs(o.qff - prev->qff) >= kPressureStepLimit) out.push_back(Rule::kQffStep);
        if (std::abs(o.qfe - prev->qfe) >= kPressureStepLimit) out.push_back(Rule::kQfeStep);
        const std::array<bool, 3> same = {o.tt == prev->tt, o.qff == prev->qff, o.qfe == prev->qfe};
        for (size_t k = 0; k < run.size(); ++k) {
          run[k] = same[k] ? run[k] + 1 : 1;
          if (run[k] == kFlatLimit + 1) out.push_back(Rule::kFlat);
        }
      } else {
        run = {1, 1, 1};
      }
      prev = &o;
    }
    const Daily& y = d.daily;
    if (y.tntn > y.txtx) out.push_back(Rule::kTnAboveTx);
    if (y.txtx < highest) out.push_back(Rule::kTxBelowHourly);
    if (y.tntn > lowest) out.push_back(Rule::kTnAboveHourly);
    if (10 * y.tgtg > y.tntn) out.push_back(Rule::kTgAboveTn);
    if (amount > 0 && !wet_weather) out.push_back(Rule::kRainWithoutWeather);
    if (amount == 0 && wet_weather) out.push_back(Rule::kWeatherWithoutRain);
    const double daylight = day_length(latitude, year_phase(d.number * kSlots + 4));
    if (y.sun > 149 || y.sun > 10.0 * daylight) out.push_back(Rule::kSunshine);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// ---------------------------------------------------------------------------------------------
// Planting the value faults.

// An observation of a month: day from 0, slot 0..7.
struct Spot {
  size_t day = 0;
  size_t slot = 0;
};

bool dry_and_quiet(const Day& d) {
  for (const Observation& o : d.hours) {
    if (o.ww >= 20 || o.rain > 0) return false;
  }
  return true;
}

// Plants `kind` at `at` of the month whose days are days[first] .. days[first + len - 1] of
// `days` (the days around it may be there too and are left alone). Returns false when the
// spot does not suit the kind; `expected` receives the rules the planted fault breaks.
bool plant(FaultKind kind, std::vector<Day>& days, size_t first, size_t len, Spot at,
           const Model& m, std::vector<Rule>& expected) {
  Day& d = days[first + at.day];
  Observation& o = d.hours[at.slot];
  auto obs = [&](size_t k) -> Observation& {  // observation k of the month, from 0
    return days[first + k / kSlots].hours[k % kSlots];
  };
  const size_t index = at.day * kSlots + at.slot;
  const size_t end = len * kSlots;
  expected.clear();
  switch (kind) {
    case FaultKind::kTdAboveTt:
      o.td = o.tt + 30;
      expected = {Rule::kTdAboveTt, Rule::kTdAboveTw, Rule::kHumidity};
      break;
    case FaultKind::kTwAboveTt:
      o.tw = o.tt + 20;
      expected = {Rule::kTwAboveTt};
      break;
    case FaultKind::kTnAboveTx:
      d.daily.tntn = d.daily.txtx + 10;
      expected = {Rule::kTnAboveTx, Rule::kTnAboveHourly};
      break;
    case FaultKind::kTxBelowHourly: {
      int lowest = d.hours[0].tt;
      int highest = d.hours[0].tt;
      for (const Observation& h : d.hours) {
        lowest = std::min(lowest, h.tt);
        highest = std::max(highest, h.tt);
      }
      if (highest - lowest < 50) return false;
      d.daily.txtx = highest - 30;
      expected = {Rule::kTxBelowHourly};
      break;
    }
    case FaultKind::kTtJump: {
      if (at.day + 1 != len) return false;  // the last day of the data
      const int before = obs(index - 1).tt;
      if (o.tt + 150 - before < 110) return false;
      for (size_t k = at.slot; k < kSlots; ++k) set_dry_bulb(d.hours[k], d.hours[k].tt + 150);
      settle_day(d, m);
      expected = {Rule::kTtStep};
      break;
    }
    case FaultKind::kTtSpike: {
      if (index == 0 || index + 1 >= end) return false;
      const int tt = std::max(obs(index - 1).tt, obs(index + 1).tt) + 120;
      if (tt > 600) return false;
      set_dry_bulb(o, tt);
      settle_day(d, m);
      expected = {Rule::kTtStep, Rule::kTtStep};
      break;
    }
    case FaultKind::kQffJump: {
      for (size_t k = index; k < end; ++k) {
        if (obs(k).qff + 150 > 10560) return false;
      }
      if (index == 0 || obs(index).qff + 150 - obs(index - 1).qff < 110) return false;
      for (size_t k = index; k < end; ++k) obs(k).qff += 150;
      expected = {Rule::kQffStep};
      break;
    }
    case FaultKind::kFlatLine: {
      constexpr size_t kRun = 40;
      if (index == 0 || index + kRun >= end) return false;
      const int tt = o.tt;
      // Exactly 40 in a row: the observations before and after differ.
      if (obs(index - 1).tt == tt || obs(index + kRun).tt == tt) return false;
      for (size_t k = index + 1; k < index + kRun; ++k) set_dry_bulb(obs(k), tt);
      for (size_t k = index / kSlots; k <= (index + kRun - 1) / kSlots; ++k) {
        settle_day(days[first + k], m);
      }
      expected = {Rule::kFlat};
      break;
    }
    case FaultKind::kQfeAboveQff:
      if (m.site.elevation < 1000.0) return false;
      o.qfe = o.qff + 20;
      expected = {Rule::kQfeStep, Rule::kQfeStep, Rule::kQfeAboveQff};
      break;
    case FaultKind::kRainWithoutWeather:
      if (!dry_and_quiet(d)) return false;
      d.hours[4].rain = 4;
      expected = {Rule::kRainWithoutWeather};
      break;
    case FaultKind::kWeatherWithoutRain:
      if (!dry_and_quiet(d)) return false;
      d.hours[2].ww = 61;
      d.hours[3].ww = 63;
      d.hours[4].ww = 61;
      expected = {Rule::kWeatherWithoutRain};
      break;
    case FaultKind::kSunAboveDaylength:
      if (day_length(m.site.latitude, year_phase(d.number * kSlots + 4)) > 11.0) return false;
      d.daily.sun = 145;
      expected = {Rule::kSunshine};
      break;
    case FaultKind::kTgAboveTn:
      d.daily.tgtg = static_cast<int>(std::ceil((d.daily.tntn + 80) / 10.0));
      expected = {Rule::kTgAboveTn};
      break;
    case FaultKind::kFogVisibility:
      if (o.ww > 3 || o.vv < 60) return false;
      o.ww = 45;
      break;
    case FaultKind::kRainExtraDigit:
      if (at.slot % 2 != 0 || o.rain < 1 || o.rain > 89) return false;
      o.rain += 100;
      break;
    case FaultKind::kDigitTransposition: {
      const int a = std::abs(o.tt);
      const int units = a / 10 % 10;
      const int tenth = a % 10;
      if (a < 100 || std::abs(units - tenth) < 2) return false;
      const int swapped = a - units * 10 - tenth + tenth * 10 + units;
      o.tt = o.tt < 0 ? -swapped : swapped;
      break;
    }
    case FaultKind::kSignSlip:
      if (std::abs(o.tt) < 50) return false;
      o.tt = -o.tt;
      break;
    case FaultKind::kDecimalShiftX10:
      if (std::abs(o.tt) < 30 || std::abs(o.tt) > 59) return false;
      o.tt *= 10;
      break;
    case FaultKind::kDecimalShiftDiv10:
      if (std::abs(d.daily.txtx) < 100) return false;
      d.daily.txtx = static_cast<int>(std::lround(d.daily.txtx / 10.0));
      break;
    case FaultKind::kFahrenheitDay:
      if (d.daily.txtx < -170 || d.daily.txtx > 150) return false;
      d.daily.txtx = tenths(1.8 * d.daily.txtx / 10.0 + 32.0);
      break;
    case FaultKind::kHumidityWrongColumn: {
      const int keyed = std::max(1, static_cast<int>(std::lround(std::abs(o.tt) / 10.0)));
      if (std::abs(o.u - keyed) <= 15) return false;
      o.u = keyed;
      break;
    }
    case FaultKind::kWindOtherUnit:
    case FaultKind::kBarometerBias:
      return false;
    case FaultKind::kDuplicateMonth:
    case FaultKind::kRepeatedMonth:
    case FaultKind::kEmptyMonth:
    case FaultKind::kCancelledMonth:
    case FaultKind::kDamagedFields:
    case FaultKind::kKeyError:
      return false;
  }
  std::sort(expected.begin(), expected.end());
  return true;
}

// Spots to try for a kind in a month of `len` days, in an order drawn from `key`.
std::vector<Spot> spots_for(FaultKind kind, size_t len, bool last_month, uint64_t key) {
  std::vector<Spot> out;
  if (kind == FaultKind::kTtJump) {
    if (!last_month) return out;
    for (size_t slot : {4u, 2u, 3u, 5u, 6u}) out.push_back({len - 1, slot});
    return out;
  }
  size_t lo = 4;
  size_t hi = len - 5;  // days 5 .. len - 5, from 1
  if (kind == FaultKind::kQffJump) {
    if (!last_month) return out;
    lo = len - 12;
  }
  if (kind == FaultKind::kFlatLine) hi = len - 9;
  const bool daily = fault_time(kind) == FaultTime::kDate;
  std::vector<Spot> all;
  for (size_t day = lo; day < hi; ++day) {
    if (daily) {
      all.push_back({day, 0});
      continue;
    }
    for (size_t slot = 0; slot < kSlots; ++slot) all.push_back({day, slot});
  }
  const size_t start = static_cast<size_t>(mix(key, 7) % all.size());
  for (size_t k = 0; k < all.size(); ++k) out.push_back(all[(start + k) % all.size()]);
  return out;
}

// ---------------------------------------------------------------------------------------------
// Archive planning.

// Days of a repeated month copied from the month before.
constexpr size_t kRepeatedDays = 10;

class Planner {
 public:
  explicit Planner(const ArchiveOptions& o)
      : o_(o),
        stations_(archive_stations(o.stations)),
        months_(12 * (o.last_year - o.first_year + 1)) {
    for (const Station& s : stations_) models_.push_back(model_of(s.index, s.site, o.seed));
    used_.assign(stations_.size(), std::vector<bool>(static_cast<size_t>(months_), false));
    count_.assign(stations_.size(), 0);
  }

  ArchivePlan run() {
    ArchivePlan plan;
    plan.options = o_;
    plan.stations = stations_;
    if (!o_.faults) return plan;
    // The kinds with the narrowest choice first.
    // The kinds added last are placed last, so that they leave the places of the others alone.
    constexpr std::array<FaultKind, 21> kOrder = {
        FaultKind::kQfeAboveQff,
        FaultKind::kTtJump,
        FaultKind::kQffJump,
        FaultKind::kSunAboveDaylength,
        FaultKind::kDuplicateMonth,
        FaultKind::kRepeatedMonth,
        FaultKind::kFlatLine,
        FaultKind::kTtSpike,
        FaultKind::kTdAboveTt,
        FaultKind::kTwAboveTt,
        FaultKind::kTnAboveTx,
        FaultKind::kTxBelowHourly,
        FaultKind::kRainWithoutWeather,
        FaultKind::kWeatherWithoutRain,
        FaultKind::kTgAboveTn,
        FaultKind::kEmptyMonth,
        FaultKind::kCancelledMonth,
        FaultKind::kDamagedFields,
        FaultKind::kKeyError,
        FaultKind::kFogVisibility,
        FaultKind::kRainExtraDigit,
    };
    if (o_.kinds.empty()) {
      for (FaultKind kind : kOrder) place(kind, 0);
    } else {
      // The barometer biases first, which need two years clear of other faults, then round by
      // round, so that every kind gets its share where the archive runs short.
      const auto wide = [](FaultKind k) { return k == FaultKind::kBarometerBias; };
      for (int n = 0; n < o_.fault_count; ++n) {
        for (FaultKind kind : o_.kinds) {
          if (wide(kind)) place(kind, n);
        }
      }
      for (int n = 0; n < o_.fault_count; ++n) {
        for (FaultKind kind : o_.kinds) {
          if (!wide(kind)) place(kind, n);
        }
      }
    }
    std::sort(faults_.begin(), faults_.end(), [](const Fault& a, const Fault& b) {
      return std::tie(a.station, a.year, a.month, a.day, a.hour) <
             std::tie(b.station, b.year, b.month, b.day, b.hour);
    });
    plan.faults = faults_;
    return plan;
  }

 private:
  int year_of(int mi) const { return o_.first_year + mi / 12; }
  int month_of(int mi) const { return mi % 12 + 1; }

  // No fault yet in the month, the month before or the month after; converted months only.
  bool is_free(size_t si, int mi) const {
    if (year_of(mi) < 1992) return false;
    for (int k = mi - 1; k <= mi + 1; ++k) {
      if (k >= 0 && k < months_ && used_[si][static_cast<size_t>(k)]) return false;
    }
    return true;
  }

  // The days of month mi of a station with the day before and the day after when the archive
  // has them; `first` receives the index of the month's first day.
  std::vector<Day> window(size_t si, int mi, size_t& first) const {
    const int64_t start = day_number(year_of(mi), month_of(mi), 1);
    const int len = MONLEN(month_of(mi), year_of(mi));
    first = mi > 0 ? 1 : 0;
    const int after = mi + 1 < months_ ? 1 : 0;
    return code_days(models_[si], start - static_cast<int64_t>(first),
                     len + static_cast<int>(first) + after);
  }

  // Stations in the order to try: fewest faults first, ties in an order turning with the kind.
  std::vector<size_t> station_order(FaultKind kind) const {
    std::vector<size_t> order(stations_.size());
    for (size_t k = 0; k < order.size(); ++k) {
      order[k] = (k + static_cast<size_t>(kind)) % order.size();
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return count_[a] < count_[b]; });
    return order;
  }

  // The n-th fault of a kind starts from a month of its own at each station, so that repeated
  // faults of a kind do not fall into the same months at every station.
  std::vector<int> month_order(FaultKind kind, int n, size_t si) const {
    std::vector<int> order;
    uint64_t key = mix(splitmix64(o_.seed) ^ 0xFA017ULL, static_cast<uint64_t>(kind));
    if (n > 0) key = mix(key, static_cast<uint64_t>(n) * 1000 + si);
    const int start = static_cast<int>(key % static_cast<uint64_t>(months_));
    for (int k = 0; k < months_; ++k) order.push_back((start + k) % months_);
    return order;
  }

  void take(FaultKind kind, size_t si, int mi, int day, int hour, int source = 0) {
    used_[si][static_cast<size_t>(mi)] = true;
    ++count_[si];
    faults_.push_back({kind, stations_[si].index, year_of(mi), month_of(mi), day, hour, source});
  }

  bool mountain(size_t si) const { return stations_[si].site.elevation >= 1000.0; }

  void place(FaultKind kind, int n) {
    for (size_t si : station_order(kind)) {
      if (kind == FaultKind::kQfeAboveQff && !mountain(si)) continue;
      for (int mi : month_order(kind, n, si)) {
        if (!is_free(si, mi)) continue;
        if (try_place(kind, si, mi)) return;
      }
    }
  }

  // A barometer bias takes its months, with six months of record before it and six months
  // either side free of other faults at its station, so that its start is a step between two
  // half-years of its own.
  bool try_bias(size_t si, int mi) {
    constexpr int kClear = 6;
    if (mi < kClear || mi + kBarometerBiasMonths > months_) return false;
    for (int k = mi - kClear; k < mi + kBarometerBiasMonths + kClear; ++k) {
      if (k < months_ && used_[si][static_cast<size_t>(k)]) return false;
    }
    for (int k = mi; k < mi + kBarometerBiasMonths; ++k) {
      if (!is_free(si, k)) return false;
    }
    for (int k = mi + 1; k < mi + kBarometerBiasMonths; ++k)
      used_[si][static_cast<size_t>(k)] = true;
    take(FaultKind::kBarometerBias, si, mi, 0, -1);
    return true;
  }

  bool try_place(FaultKind kind, size_t si, int mi) {
    switch (kind) {
      case FaultKind::kDuplicateMonth:
        return try_duplicate(si, mi);
      case FaultKind::kRepeatedMonth:
        return try_repeated(si, mi);
      case FaultKind::kEmptyMonth:
      case FaultKind::kCancelledMonth:
      case FaultKind::kDamagedFields:
      case FaultKind::kKeyError:
      case FaultKind::kWindOtherUnit:
        take(kind, si, mi, 0, -1);
        return true;
      case FaultKind::kBarometerBias:
        return try_bias(si, mi);
      case FaultKind::kTdAboveTt:
      case FaultKind::kTwAboveTt:
      case FaultKind::kTnAboveTx:
      case FaultKind::kTxBelowHourly:
      case FaultKind::kTtJump:
      case FaultKind::kTtSpike:
      case FaultKind::kQffJump:
      case FaultKind::kFlatLine:
      case FaultKind::kQfeAboveQff:
      case FaultKind::kRainWithoutWeather:
      case FaultKind::kWeatherWithoutRain:
      case FaultKind::kSunAboveDaylength:
      case FaultKind::kTgAboveTn:
      case FaultKind::kFogVisibility:
      case FaultKind::kRainExtraDigit:
      case FaultKind::kDigitTransposition:
      case FaultKind::kSignSlip:
      case FaultKind::kDecimalShiftX10:
      case FaultKind::kDecimalShiftDiv10:
      case FaultKind::kFahrenheitDay:
      case FaultKind::kHumidityWrongColumn:
        break;
    }
    const bool last = mi + 1 == months_;
    if ((kind == FaultKind::kTtJump || kind == FaultKind::kQffJump) && !last) return false;
    size_t first = 0;
    const std::vector<Day> clean = window(si, mi, first);
    const size_t len = static_cast<size_t>(MONLEN(month_of(mi), year_of(mi)));
    const Model& m = models_[si];
    const uint64_t key =
        mix(m.local, static_cast<uint64_t>(kind) * 1000 + static_cast<uint64_t>(mi));
    std::vector<Rule> expected;
    // A keying error breaks what it breaks; the month around it must be clean.
    const bool keying = std::find(kKeyingFaultKinds.begin(), kKeyingFaultKinds.end(), kind) !=
                        kKeyingFaultKinds.end();
    if (keying && !violations(clean, m.site.latitude).empty()) return false;
    for (const Spot& at : spots_for(kind, len, last, key)) {
      std::vector<Day> days = clean;
      if (!plant(kind, days, first, len, at, m, expected)) continue;
      if (!keying && violations(days, m.site.latitude) != expected) continue;
      const bool daily = fault_time(kind) == FaultTime::kDate;
      take(kind, si, mi, static_cast<int>(at.day) + 1, daily ? -1 : 3 * static_cast<int>(at.slot));
      return true;
    }
    return false;
  }

  // The month of another station of the same hemisphere, not a mountain station and itself
  // free, whose copy continues this station's months before and after.
  bool try_duplicate(size_t si, int mi) {
    if (mountain(si)) return false;
    const bool south = stations_[si].site.latitude < 0.0;
    std::vector<size_t> sources;
    for (size_t sj = 0; sj < stations_.size(); ++sj) {
      if (sj == si || mountain(sj) || (stations_[sj].site.latitude < 0.0) != south) continue;
      if (!is_free(sj, mi)) continue;
      sources.push_back(sj);
    }
    std::stable_sort(sources.begin(), sources.end(), [&](size_t a, size_t b) {
      const auto da = a > si ? a - si : si - a;
      const auto db = b > si ? b - si : si - b;
      return da < db;
    });
    for (size_t sj : sources) {
      size_t first = 0;
      std::vector<Day> days = window(si, mi, first);
      const std::vector<Day> copy = code_month(models_[sj], year_of(mi), month_of(mi));
      std::copy(copy.begin(), copy.end(), days.begin() + static_cast<std::ptrdiff_t>(first));
      if (!violations(days, stations_[si].site.latitude).empty()) continue;
      used_[sj][static_cast<size_t>(mi)] = true;  // the source stays clean
      take(FaultKind::kDuplicateMonth, si, mi, 0, -1, stations_[sj].index);
      return true;
    }
    return false;
  }

  bool try_repeated(size_t si, int mi) {
    if (mi == 0) return false;
    size_t first = 0;
    std::vector<Day> days = window(si, mi, first);
    const std::vector<Day> before = code_month(models_[si], year_of(mi - 1), month_of(mi - 1));
    for (size_t k = 0; k < kRepeatedDays; ++k) {
      Day& d = days[first + k];
      const Day copy = before[k];
      d.hours = copy.hours;
      d.daily = copy.daily;
    }
    if (!violations(days, stations_[si].site.latitude).empty()) return false;
    take(FaultKind::kRepeatedMonth, si, mi, 0, -1);
    return true;
  }

  ArchiveOptions o_;
  std::vector<Station> stations_;
  std::vector<Model> models_;
  int months_;
  std::vector<std::vector<bool>> used_;
  std::vector<int> count_;
  std::vector<Fault> faults_;
};

// Record-level faults.
void damage_field(std::string& rec, int col) { rec[static_cast<size_t>(col)] = 'O'; }

std::string three_digits(int v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%03d", v);
  return buf;
}

std::string system_error() { return std::strerror(errno); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Single months.

Site default_site(int station) {
  const uint64_t h = splitmix64(static_cast<uint64_t>(station) * uint64_t{0x100000001B3} + 17);
  Site s;
  s.elevation = 10.0 + static_cast<double>(h % 300);
  s.latitude = 46.0 + static_cast<double>((h >> 32) % 60) / 10.0;
  s.longitude = 28.0 + static_cast<double>((h >> 40) % 100) / 10.0;
  return s;
}

std::vector<std::string> month_records(const MonthOptions& opt) {
  if (MONLEN(opt.month, opt.year) == 0) return {};
  return format_days(opt.station, opt.block, code_month(model_of(opt), opt.year, opt.month));
}

std::string key_record(char type, int station, int year2, int month, int day, int hour,
                       std::string_view block) {
  Columns c;
  put_key(c, type, station, year2, month, day, hour, block);
  return c.take();
}

std::string observation_record(const MonthOptions& opt, int day, int hour) {
  const int days = MONLEN(opt.month, opt.year);
  if (day < 1 || day > days || !valid_hour(hour)) {
    return key_record('2', opt.station, two_digit_year(opt.year), opt.month, day, hour, opt.block);
  }
  const std::vector<Day> d = code_days(model_of(opt), day_number(opt.year, opt.month, day), 1);
  return format(opt.station, opt.block, d.front(), static_cast<size_t>(hour / 3));
}

std::string empty_month_record(const MonthOptions& opt) {
  return key_record('8', opt.station, two_digit_year(opt.year), opt.month,
                    MONLEN(opt.month, opt.year), 21, opt.block);
}

std::string join_records(const std::vector<std::string>& records, std::string_view eol) {
  std::string out;
  size_t size = 0;
  for (const std::string& r : records) size += r.size() + eol.size();
  out.reserve(size);
  for (const std::string& r : records) {
    out += r;
    out += eol;
  }
  return out;
}

std::string month_file(int station, int year, int month, uint32_t seed) {
  MonthOptions o;
  o.station = station;
  o.year = year;
  o.month = month;
  o.seed = seed;
  return join_records(month_records(o));
}

std::string month_file_name(int station, int year, int month) {
  if (station < 0 || station > 999 || month < 1 || month > 12) return {};
  Columns c;
  c.digits(1, 3, station);
  c.digits(4, 2, two_digit_year(year));
  c.digits(6, 2, month);
  std::string name = "S";
  name += c.take().substr(0, 7);
  name += ".DAT";
  return name;
}

// ---------------------------------------------------------------------------------------------
// Archives.

std::vector<Station> archive_stations(int count) {
  if (count < 1 || count > 899) return {};
  static constexpr std::array<std::string_view, 30> kStart = {
      "Arn", "Bel", "Cor", "Dal", "Eld",   "Fal",  "Gar",  "Hal",  "Ister", "Jor",
      "Kel", "Lun", "Mar", "Nor", "Oster", "Pell", "Quen", "Ros",  "Sel",   "Tor",
      "Ulm", "Val", "Wes", "Yar", "Zel",   "Brun", "Drav", "Fenn", "Grim",  "Lind"};
  static constexpr std::array<std::string_view, 30> kEnd = {
      "holm",  "berg",  "vik",   "dale",  "ford",  "moor",   "stad", "wick",  "mark",  "heim",
      "brook", "field", "haven", "ridge", "wood",  "gate",   "fell", "by",    "thorp", "mere",
      "ness",  "ton",   "crest", "well",  "stone", "bridge", "lund", "hurst", "mouth", "combe"};
  std::vector<Station> out;
  for (int i = 0; i < count; ++i) {
    const size_t a = static_cast<size_t>(i % 30);
    const size_t b = static_cast<size_t>((i / 30 + i) % 30);  // (a, b) differ for every i < 900
    Station s;
    s.index = 101 + i;
    s.name = std::string(kStart[a]) + std::string(kEnd[b]);
    Site& site = s.site;
    const int kind = i % 4;
    if (kind == 3) {
      site.latitude = -(33.0 + (i * 7 % 60) / 10.0);
      site.longitude = 20.0 + (i * 11 % 100) / 10.0;
    } else {
      site.latitude = 47.0 + (i * 7 % 50) / 10.0;
      site.longitude = 24.0 + (i * 13 % 140) / 10.0;
    }
    site.elevation = kind == 1 ? 1500.0 + 10.0 * (i / 4 % 10) : 100.0 + (i * 3 % 20);
    site.knots = kind == 2 || (kind == 3 && i % 8 == 7);
    out.push_back(std::move(s));
  }
  return out;
}

std::string stations_csv(const std::vector<Station>& stations) {
  std::string out = "station,name,latitude,longitude,elevation_m,wind_speed_unit\r\n";
  for (const Station& s : stations) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "%03d,%s,%.2f,%.2f,%.0f,%s\r\n", s.index, s.name.c_str(),
                  s.site.latitude, s.site.longitude, s.site.elevation, s.site.knots ? "kn" : "m/s");
    out += buf;
  }
  return out;
}

std::string_view fault_name(FaultKind kind) {
  switch (kind) {
    case FaultKind::kTdAboveTt:
      return "td_above_tt";
    case FaultKind::kTwAboveTt:
      return "tw_above_tt";
    case FaultKind::kTnAboveTx:
      return "tn_above_tx";
    case FaultKind::kTxBelowHourly:
      return "tx_below_hourly";
    case FaultKind::kTtJump:
      return "tt_jump";
    case FaultKind::kTtSpike:
      return "tt_spike";
    case FaultKind::kQffJump:
      return "qff_jump";
    case FaultKind::kFlatLine:
      return "flat_line";
    case FaultKind::kQfeAboveQff:
      return "qfe_above_qff";
    case FaultKind::kRainWithoutWeather:
      return "rain_without_weather";
    case FaultKind::kWeatherWithoutRain:
      return "weather_without_rain";
    case FaultKind::kSunAboveDaylength:
      return "sun_above_daylength";
    case FaultKind::kTgAboveTn:
      return "tg_above_tn";
    case FaultKind::kDuplicateMonth:
      return "duplicate_month";
    case FaultKind::kRepeatedMonth:
      return "repeated_month";
    case FaultKind::kEmptyMonth:
      return "empty_month";
    case FaultKind::kCancelledMonth:
      return "cancelled_month";
    case FaultKind::kDamagedFields:
      return "damaged_fields";
    case FaultKind::kKeyError:
      return "key_error";
    case FaultKind::kFogVisibility:
      return "fog_unchanged_visibility";
    case FaultKind::kRainExtraDigit:
      return "rain_extra_digit";
    case FaultKind::kDigitTransposition:
      return "digit_transposition";
    case FaultKind::kSignSlip:
      return "sign_slip";
    case FaultKind::kDecimalShiftX10:
      return "decimal_shift_x10";
    case FaultKind::kDecimalShiftDiv10:
      return "decimal_shift_div10";
    case FaultKind::kFahrenheitDay:
      return "fahrenheit_day";
    case FaultKind::kWindOtherUnit:
      return "wind_other_unit";
    case FaultKind::kHumidityWrongColumn:
      return "humidity_wrong_column";
    case FaultKind::kBarometerBias:
      return "barometer_bias";
  }
  return "";
}

std::optional<FaultKind> fault_kind_named(std::string_view name) {
  for (FaultKind k : kFaultKinds) {
    if (fault_name(k) == name) return k;
  }
  for (FaultKind k : kKeyingFaultKinds) {
    if (fault_name(k) == name) return k;
  }
  return std::nullopt;
}

std::string_view fault_element(FaultKind kind) {
  switch (kind) {
    case FaultKind::kTdAboveTt:
      return "td";
    case FaultKind::kTwAboveTt:
      return "tw";
    case FaultKind::kTnAboveTx:
      return "tntn";
    case FaultKind::kTxBelowHourly:
      return "txtx";
    case FaultKind::kTtJump:
    case FaultKind::kTtSpike:
    case FaultKind::kFlatLine:
    case FaultKind::kDigitTransposition:
    case FaultKind::kSignSlip:
    case FaultKind::kDecimalShiftX10:
      return "tt";
    case FaultKind::kDecimalShiftDiv10:
    case FaultKind::kFahrenheitDay:
      return "txtx";
    case FaultKind::kWindOtherUnit:
      return "ff";
    case FaultKind::kHumidityWrongColumn:
      return "u";
    case FaultKind::kBarometerBias:
      return "qff";
    case FaultKind::kQffJump:
      return "qff";
    case FaultKind::kQfeAboveQff:
      return "qfe";
    case FaultKind::kRainWithoutWeather:
    case FaultKind::kRainExtraDigit:
      return "rain";
    case FaultKind::kWeatherWithoutRain:
    case FaultKind::kFogVisibility:
      return "ww";

    case FaultKind::kSunAboveDaylength:
      return "sun";
    case FaultKind::kTgAboveTn:
      return "tgtg";
    case FaultKind::kDuplicateMonth:
    case FaultKind::kRepeatedMonth:
    case FaultKind::kEmptyMonth:
    case FaultKind::kCancelledMonth:
    case FaultKind::kDamagedFields:
    case FaultKind::kKeyError:
      return "";
  }
  return "";
}

FaultTime fault_time(FaultKind kind) {
  switch (kind) {
    case FaultKind::kTdAboveTt:
    case FaultKind::kTwAboveTt:
    case FaultKind::kTtJump:
    case FaultKind::kTtSpike:
    case FaultKind::kQffJump:
    case FaultKind::kFlatLine:
    case FaultKind::kQfeAboveQff:
    case FaultKind::kFogVisibility:
    case FaultKind::kDigitTransposition:
    case FaultKind::kSignSlip:
    case FaultKind::kDecimalShiftX10:
    case FaultKind::kHumidityWrongColumn:
      return FaultTime::kObservation;
    case FaultKind::kDecimalShiftDiv10:
    case FaultKind::kFahrenheitDay:
    case FaultKind::kRainExtraDigit:
    case FaultKind::kTnAboveTx:
    case FaultKind::kTxBelowHourly:
    case FaultKind::kRainWithoutWeather:
    case FaultKind::kWeatherWithoutRain:
    case FaultKind::kSunAboveDaylength:
    case FaultKind::kTgAboveTn:
      return FaultTime::kDate;
    case FaultKind::kDuplicateMonth:
    case FaultKind::kRepeatedMonth:
    case FaultKind::kEmptyMonth:
    case FaultKind::kCancelledMonth:
    case FaultKind::kDamagedFields:
    case FaultKind::kKeyError:
    case FaultKind::kWindOtherUnit:
    case FaultKind::kBarometerBias:
      return FaultTime::kMonth;
  }
  return FaultTime::kMonth;
}

std::string faults_csv(const std::vector<Fault>& faults) {
  std::string out = "station,time,element,kind\r\n";
  for (const Fault& f : faults) {
    out += three_digits(f.station);
    out += ',';
    switch (fault_time(f.kind)) {
      case FaultTime::kObservation:
        append_time(out, {f.year, f.month, f.day}, f.hour);
        break;
      case FaultTime::kDate:
        append_date(out, {f.year, f.month, f.day});
        break;
      case FaultTime::kMonth:
        out += time_text({f.year, f.month, 1}).substr(0, 7);
        break;
    }
    out += ',';
    out += fault_element(f.kind);
    out += ',';
    out += fault_name(f.kind);
    out += "\r\n";
  }
  return out;
}

std::string check_options(const ArchiveOptions& o) {
  if (o.stations < 1 || o.stations > 899) {
    return "--stations takes 1 to 899, not " + std::to_string(o.stations);
  }
  for (int y : {o.first_year, o.last_year}) {
    if (y < 1951 || y > 2050)
      return "--years takes years from 1951 to 2050, not " + std::to_string(y);
  }
  if (o.fault_count < 1 || o.fault_count > 1000) {
    return "--fault-count takes 1 to 1000, not " + std::to_string(o.fault_count);
  }
  if (o.first_year > o.last_year) {
    return "--years " + std::to_string(o.first_year) + "-" + std::to_string(o.last_year) +
           " ends before it starts";
  }
  return {};
}

ArchivePlan plan_archive(const ArchiveOptions& o) {
  if (!check_options(o).empty()) return {};
  return Planner(o).run();
}

std::vector<std::string> archive_month_records(const ArchivePlan& plan, size_t station, int year,
                                               int month) {
  const ArchiveOptions& o = plan.options;
  if (station >= plan.stations.size() || year < o.first_year || year > o.last_year ||
      MONLEN(month, year) == 0) {
    return {};
  }
  const Station& st = plan.stations[station];
  const Model m = model_of(st.index, st.site, o.seed);
  const Fault* fault = nullptr;
  const Fault* bias = nullptr;  // a barometer bias that began in this month or before
  const int here = 12 * year + month;
  for (const Fault& f : plan.faults) {
    if (f.station != st.index) continue;
    if (f.year == year && f.month == month) fault = &f;
    const int since = here - (12 * f.year + f.month);
    if (f.kind == FaultKind::kBarometerBias && since >= 0 && since < kBarometerBiasMonths) {
      bias = &f;
    }
  }
  std::vector<Day> days = code_month(m, year, month);
  if (bias) {
    constexpr int kBiasTenths = 60;
    for (Day& d : days) {
      for (Observation& h : d.hours) {
        h.qfe += kBiasTenths;
        h.qff += kBiasTenths;
      }
    }
    return format_days(st.index, "48", days);
  }
  if (!fault) {
    if (o.realistic) add_realism(days, m);
    return format_days(st.index, "48", days);
  }

  const size_t len = days.size();
  switch (fault->kind) {
    case FaultKind::kDuplicateMonth: {
      for (const Station& src : plan.stations) {
        if (src.index != fault->source) continue;
        days = code_month(model_of(src.index, src.site, o.seed), year, month);
      }
      return format_days(st.index, "48", days);
    }
    case FaultKind::kRepeatedMonth: {
      const int py = month == 1 ? year - 1 : year;
      const int pm = month == 1 ? 12 : month - 1;
      std::vector<Day> before = code_month(m, py, pm);
      if (o.realistic) add_realism(before, m);  // the month before as the archive holds it
      for (size_t k = 0; k < kRepeatedDays; ++k) {
        days[k].hours = before[k].hours;
        days[k].daily = before[k].daily;
      }
      return format_days(st.index, "48", days);
    }
    case FaultKind::kEmptyMonth: {
      MonthOptions mo;
      mo.station = st.index;
      mo.year = year;
      mo.month = month;
      return {empty_month_record(mo)};
    }
    case FaultKind::kCancelledMonth: {
      std::vector<std::string> r = format_days(st.index, "48", days);
      r.erase(r.begin() + static_cast<std::ptrdiff_t>(record_index(15, 6)));
      return r;
    }
    case FaultKind::kDamagedFields: {
      std::vector<std::string> r = format_days(st.index, "48", days);
      damage_field(r[record_index(8, 9)], 31);    // dry bulb, columns 31-34
      damage_field(r[record_index(16, 12)], 46);  // sea-level pressure, columns 46-49
      damage_field(r[record_index(23, 0)], 21);   // wind, columns 21-24
      return r;
    }
    case FaultKind::kKeyError: {
      std::vector<std::string> r = format_days(st.index, "48", days);
      r[record_index(12, 6)][12] = 'O';  // the hour "06" becomes "O6"
      return r;
    }
    case FaultKind::kWindOtherUnit: {
      constexpr double kKnotsPerMs = 1.944;
      for (Day& d : days) {
        for (Observation& h : d.hours) {
          if (h.speed == 0) continue;
          h.speed = st.site.knots
                        ? std::max(1, static_cast<int>(std::lround(h.speed / kKnotsPerMs)))
                        : std::min(99, static_cast<int>(std::lround(h.speed * kKnotsPerMs)));
        }
        settle_day(d, m);
      }
      return format_days(st.index, "48", days);
    }
    case FaultKind::kBarometerBias:
      return format_days(st.index, "48", days);
    case FaultKind::kTdAboveTt:
    case FaultKind::kTwAboveTt:
    case FaultKind::kTnAboveTx:
    case FaultKind::kTxBelowHourly:
    case FaultKind::kTtJump:
    case FaultKind::kTtSpike:
    case FaultKind::kQffJump:
    case FaultKind::kFlatLine:
    case FaultKind::kQfeAboveQff:
    case FaultKind::kRainWithoutWeather:
    case FaultKind::kWeatherWithoutRain:
    case FaultKind::kSunAboveDaylength:
    case FaultKind::kTgAboveTn:
    case FaultKind::kFogVisibility:
    case FaultKind::kRainExtraDigit:
    case FaultKind::kDigitTransposition:
    case FaultKind::kSignSlip:
    case FaultKind::kDecimalShiftX10:
    case FaultKind::kDecimalShiftDiv10:
    case FaultKind::kFahrenheitDay:
    case FaultKind::kHumidityWrongColumn: {
      const Spot at{static_cast<size_t>(fault->day - 1),
                    fault->hour < 0 ? 0 : static_cast<size_t>(fault->hour / 3)};
      std::vector<Rule> expected;
      plant(fault->kind, days, 0, len, at, m, expected);
      return format_days(st.index, "48", days);
    }
  }
  return format_days(st.index, "48", days);
}

bool write_file_atomic(const std::string& path, std::string_view bytes, std::string& error) {
  const std::string temp = path + ".tmp";
  std::FILE* f = std::fopen(temp.c_str(), "wb");
  if (!f) {
    error = "cannot create " + escape_bytes(temp) + ": " + system_error();
    return false;
  }
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  const std::string write_error = written ? "" : system_error();
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed) {
    error = "cannot write " + escape_bytes(path) + ": " + (written ? system_error() : write_error);
    std::remove(temp.c_str());
    return false;
  }
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    error =
        "cannot rename " + escape_bytes(temp) + " to " + escape_bytes(path) + ": " + system_error();
    std::remove(temp.c_str());
    return false;
  }
  return true;
}

namespace {

bool make_folder(const std::filesystem::path& dir, WriteResult& r) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (!ec) return true;
  r.ok = false;
  r.error = "cannot create " + escape_bytes(dir.string()) + ": " + ec.message();
  return false;
}

bool write_one(const std::filesystem::path& path, std::string_view bytes, WriteResult& r) {
  std::string error;
  if (write_file_atomic(path.string(), bytes, error)) return true;
  r.ok = false;
  r.error = error;
  return false;
}

}  // namespace

WriteResult write_archive(const ArchivePlan& plan, const std::string& dir, std::string_view eol,
                          const Progress& progress) {
  WriteResult r;
  const std::filesystem::path root(dir);
  if (plan.stations.empty()) {
    r.ok = false;
    r.error = "no stations to write";
    return r;
  }
  if (!make_folder(root, r)) return r;
  const ArchiveOptions& o = plan.options;
  const long total =
      static_cast<long>(plan.stations.size()) * 12L * (o.last_year - o.first_year + 1);
  for (size_t si = 0; si < plan.stations.size(); ++si) {
    const int index = plan.stations[si].index;
    const std::filesystem::path folder = root / three_digits(index);
    if (!make_folder(folder, r)) return r;
    for (int year = o.first_year; year <= o.last_year; ++year) {
      for (int month = 1; month <= 12; ++month) {
        const std::string text = join_records(archive_month_records(plan, si, year, month), eol);
        if (!write_one(folder / month_file_name(index, year, month), text, r)) return r;
        ++r.files;
        if (progress) progress(r.files, total);
      }
    }
  }
  if (!write_one(root / "stations.csv", stations_csv(plan.stations), r)) return r;
  write_one(root / "faults.csv", faults_csv(plan.faults), r);
  return r;
}

namespace {

// Flat archives cycle through every month of 1992 to 2050 for one station after another.
constexpr int kFlatMonths = 12 * (2050 - 1992 + 1);

}  // namespace

long flat_archive_max() { return static_cast<long>(kFlatMonths) * 999; }

MonthOptions flat_archive_month(const MonthOptions& base, long i) {
  MonthOptions m = base;
  const long within = i % kFlatMonths;  // which month of 1992..2050
  const long round = i / kFlatMonths;   // how often that month came round before
  m.month = static_cast<int>(within % 12) + 1;
  m.year = 1992 + static_cast<int>(within / 12);
  m.station = static_cast<int>((round + 31 * within) % 999) + 1;
  m.seed = base.seed + static_cast<uint32_t>(i);
  return m;
}

WriteResult write_flat_archive(const std::string& dir, long count, const MonthOptions& base,
                               bool empty, std::string_view eol, const Progress& progress) {
  WriteResult r;
  if (count < 1 || count > flat_archive_max()) {
    r.ok = false;
    r.error = "COUNT must be 1 to " + std::to_string(flat_archive_max());
    return r;
  }
  const std::filesystem::path root(dir);
  if (!make_folder(root, r)) return r;
  for (long i = 0; i < count; ++i) {
    const MonthOptions m = flat_archive_month(base, i);
    const std::string text =
        empty ? join_records({empty_month_record(m)}, eol) : join_records(month_records(m), eol);
    if (!write_one(root / month_file_name(m.station, m.year, m.month), text, r)) return r;
    ++r.files;
    if (progress) progress(r.files, count);
  }
  return r;
}

}  // namespace convrt::gen
