// Synthetic station-months of 200-column synoptic records: a small weather simulation (pressure,
// cloud, temperature, humidity, wind and precipitation evolving every three hours) coded into the
// fixed columns of the observation record.
#include "month_gen.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

#include "common/calendar.h"
#include "common/record.h"
#include "psychro/humidity.h"

namespace convrt::gen {

namespace {

constexpr int kSlots = 8;  // observations per day, 00 to 21 UTC
// Three-hourly steps simulated before 00 UTC of the 1st, so that the first day starts from
// settled weather and its minimum temperature and precipitation periods reach back into the
// evening before.
constexpr int kWarmup = 24;

// ---------------------------------------------------------------------------------------------
// Pseudo-random numbers: xorshift64* seeded through splitmix64, so the weather of a seed is the
// same with every compiler and standard library.

constexpr uint64_t splitmix64(uint64_t x) {
  x += 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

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
  double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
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

// ---------------------------------------------------------------------------------------------
// Climate of the synthetic stations: a mid-latitude continental site whose local time is about
// three hours ahead of UTC, so the night minimum falls near 03 UTC and the afternoon maximum
// near 12 UTC.

struct Climate {
  double temp;         // monthly mean air temperature, °C
  double range;        // mean diurnal range under a clear sky, °C
  double humidity;     // mean relative humidity, %
  double day_length;   // hours from sunrise to sunset
  double evaporation;  // mean daily evaporation, mm
  double deep_soil;    // soil temperature at 1 m, °C (lags the air by about a month)
  double showers;      // share of the precipitation that falls from convective cloud
  double pressure;     // mean sea-level pressure, hPa
  double cloud;        // mean share of the sky covered
};

constexpr std::array<Climate, 12> kClimate = {{
    {-1.5, 6.5, 86.0, 9.0, 0.3, 4.5, 0.05, 1017.0, 0.62},
    {0.0, 8.0, 81.0, 10.3, 0.6, 3.8, 0.05, 1016.0, 0.58},
    {4.5, 10.0, 74.0, 11.8, 1.4, 4.3, 0.10, 1014.5, 0.52},
    {10.0, 11.0, 68.0, 13.4, 2.5, 7.0, 0.25, 1013.0, 0.48},
    {15.0, 12.0, 67.0, 14.7, 3.5, 10.5, 0.45, 1013.5, 0.45},
    {18.5, 12.0, 67.0, 15.4, 4.3, 13.8, 0.60, 1013.5, 0.42},
    {20.5, 12.0, 66.0, 15.1, 4.7, 16.3, 0.60, 1013.5, 0.38},
    {20.0, 12.0, 68.0, 14.0, 4.1, 17.3, 0.55, 1014.0, 0.38},
    {15.5, 11.0, 74.0, 12.4, 2.7, 15.8, 0.35, 1015.0, 0.42},
    {10.0, 9.0, 80.0, 10.8, 1.5, 12.9, 0.15, 1016.0, 0.52},
    {4.5, 7.0, 85.0, 9.4, 0.6, 9.4, 0.05, 1016.5, 0.62},
    {0.5, 6.0, 87.0, 8.6, 0.3, 6.4, 0.05, 1017.0, 0.65},
}};

// Departure of the temperature from the daily mean at each synoptic hour, as a share of the
// diurnal range (00, 03, ..., 21 UTC).
constexpr std::array<double, kSlots> kDiurnal = {-0.36, -0.50, -0.12, 0.34,
                                                 0.50,  0.26,  -0.06, -0.24};

// Soil temperature at 5, 10, 20, 30, 50 and 100 cm: the share of the departure of the slowly
// smoothed air temperature from the deep soil value that reaches each depth, the share of the
// day's smoothed departure and the share of the hour's own departure.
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

// Height of the station above the sea and its temperature departure from the regional
// climate; fixed per station index, whatever the seed.
struct Site {
  double elevation;  // m
  double temp_offset;
};

Site site_of(int station) {
  const uint64_t h = splitmix64(static_cast<uint64_t>(station) * 0x100000001B3ULL + 17);
  const double elevation = 10.0 + static_cast<double>(h % 300);
  const double local = (static_cast<double>((h >> 20) % 21) - 10.0) / 10.0;
  return {elevation, local - 0.0065 * elevation};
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
// The simulated weather of one synoptic hour.

struct Weather {
  int slot = 0;          // 0..7, hour = 3 * slot
  double temp = 0.0;     // dry bulb, °C
  double rh = 0.0;       // relative humidity aimed at, %
  double cloud = 0.0;    // share of the sky covered, 0..1
  double rain = 0.0;     // mm fallen in the three hours up to the observation
  bool raining = false;  // precipitation in those three hours
  bool falling = false;  // still falling at the time of observation
  Precip kind = Precip::kRain;
  bool fog = false;
  bool mist = false;
  int dir10 = 0;  // wind direction in tens of degrees, 1..36; 0 with calm
  int speed = 0;  // wind speed, 0 for calm
  double qff = 0.0;
  double day_air = 0.0;   // air temperature smoothed over about a day
  double week_air = 0.0;  // and over about a week
};

// The coded observation: every number as it goes into its columns.
struct Observation {
  int day = 0;
  int hour = 0;
  int vv = 0;
  int n = 0;
  int dir10 = 0;
  int speed = 0;
  int tt = 0;  // tenths of °C
  int td = 0;
  int qfe = 0;  // tenths of hPa
  int qff = 0;
  int rain = 0;  // precipitation code figure RRR
  int ww = 0;
  int w1 = 0;
  int w2 = 0;
  int cl = 0;
  int cm = 0;
  int ch = 0;
  int tw = 0;
  int u = 0;
  std::array<int, 6> soil{};
  int tntn = 0;
  int txtx = 0;
  int tgtg = 0;  // whole °C
  int evap = 0;  // tenths of mm
  int sun = 0;   // tenths of hours
  int daily_dir = 0;
  int daily_speed = 0;
};

int tenths(double v) { return static_cast<int>(std::lround(v * 10.0)); }

// Visibility code figure of a distance in km: 01-50 in tenths of km up to 5 km, 56-80 in whole
// km from 6 to 30 km, 81-89 in steps of 5 km from 35 to 70 km and more (51-55 stay unused).
int visibility_code(double km) {
  if (km < 5.05) return std::clamp(tenths(km), 1, 50);
  if (km < 30.5) return 50 + std::clamp(static_cast<int>(std::lround(km)), 6, 30);
  return 80 + std::clamp(static_cast<int>(std::lround((km - 30.0) / 5.0)), 1, 9);
}

// Precipitation code figure RRR of an amount in mm: 990 for a trace, 991-999 for 0.1 to 0.9 mm,
// whole millimetres from 1 mm on.
int rain_code(double mm) {
  const int t = tenths(mm);
  if (t <= 0) return 990;
  if (t < 10) return 990 + t;
  return std::clamp(static_cast<int>(std::lround(mm)), 1, 989);
}

// Wet bulb, dew point and humidity of a dry bulb, station pressure and target humidity, as the
// converter will see them: the wet bulb is the one whose psychrometric vapour pressure comes
// nearest above the target, searched in tenths below the dry bulb.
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
  const int td = std::clamp(tenths(h.TD), -600, tt10 - 1);
  return {hi, td, std::clamp(h.U, 1, 100)};
}

// Simulates the weather of the month every three hours, starting kWarmup steps before 00 UTC
// of the 1st. Step kWarmup + 8 * (day - 1) + slot is the observation of that day and slot.
std::vector<Weather> simulate(const MonthOptions& opt, const Climate& clim, const Site& site,
                              int days) {
  Rng rng(splitmix64(opt.seed) ^
          splitmix64((static_cast<uint64_t>(static_cast<uint32_t>(opt.station)) << 32) |
                     (static_cast<uint64_t>(static_cast<uint32_t>(opt.year)) << 8) |
                     static_cast<uint64_t>(static_cast<uint32_t>(opt.month))));

  double p_anom = 6.0 * rng.normal();  // synoptic pressure departure, hPa
  double cloud_noise = 0.0;
  double t_anom = 1.5 * rng.normal();
  double moist = 0.0;
  double dir = rng.between(0.0, 360.0);
  const double mean_temp = clim.temp + site.temp_offset;
  double day_air = mean_temp;
  double week_air = mean_temp;

  std::vector<Weather> steps(static_cast<size_t>(kWarmup + kSlots * days));
  for (size_t i = 0; i < steps.size(); ++i) {
    Weather& w = steps[i];
    w.slot = static_cast<int>(i % kSlots);  // kWarmup is a whole number of days
    const double diurnal = kDiurnal[static_cast<size_t>(w.slot)];
    const bool night = w.slot <= 2 || w.slot == 7;

    p_anom = 0.92 * p_anom + 2.2 * rng.normal();
    cloud_noise = 0.8 * cloud_noise + 0.12 * rng.normal();
    t_anom = 0.96 * t_anom + 0.45 * rng.normal();
    moist = 0.85 * moist + 3.0 * rng.normal();

    w.qff = std::clamp(clim.pressure + p_anom + 0.4 * rng.normal(), 950.0, 1040.0);
    w.cloud = std::clamp(clim.cloud - p_anom / 14.0 + cloud_noise, 0.0, 1.0);
    w.raining = w.cloud > 0.7 && rng.chance(0.25 + 2.0 * (w.cloud - 0.7));
    const bool convective = w.raining && rng.chance(clim.showers);
    if (w.raining) {
      const double u = rng.uniform();
      w.rain = convective ? 0.2 + 12.0 * u * u * u : 0.1 + 3.5 * u * u;
      w.falling = rng.chance(0.65);
    }

    const double clear = 1.1 - 0.7 * w.cloud;
    w.temp = mean_temp + t_anom + diurnal * clim.range * clear - (w.raining ? 0.8 : 0.0);
    w.temp = std::clamp(w.temp, -45.0, 45.0);
    w.rh = clim.humidity + 18.0 * (w.cloud - 0.5) - 45.0 * diurnal * clear + moist;
    if (w.raining) w.rh = std::max(w.rh, rng.between(88.0, 98.0));
    w.rh = std::clamp(w.rh, 20.0, 99.0);

    if (w.temp <= 0.5) {
      w.kind = convective ? Precip::kSnowShower : Precip::kSnow;
    } else if (w.temp <= 2.0) {
      w.kind = Precip::kSleet;
    } else if (convective) {
      w.kind =
          w.temp > 15.0 && w.rain > 3.0 && rng.chance(0.5) ? Precip::kThunder : Precip::kRainShower;
    } else {
      w.kind = w.rain < 0.4 && w.rh > 92.0 ? Precip::kDrizzle : Precip::kRain;
    }

    dir = std::fmod(dir + 20.0 * rng.normal() + 360.0, 360.0);
    const double speed = 2.0 + 0.25 * std::abs(p_anom) + 2.5 * w.cloud + 1.3 * rng.normal() +
                         (w.slot >= 3 && w.slot <= 5 ? 1.2 : -0.3);
    const bool calm = speed < 0.6 || (night && rng.chance(0.08));
    w.speed = calm ? 0 : std::clamp(static_cast<int>(std::lround(speed)), 1, 30);
    w.dir10 = calm ? 0 : static_cast<int>(std::lround(dir / 10.0));
    if (w.dir10 == 0 && !calm) w.dir10 = 36;

    w.fog = !w.raining && w.rh >= 96.0 && w.speed <= 2 && night;
    w.mist = !w.raining && !w.fog && w.rh >= 90.0;

    day_air += 0.12 * (w.temp - day_air);
    week_air += 0.03 * (w.temp - week_air);
    w.day_air = day_air;
    w.week_air = week_air;
  }
  return steps;
}

// Codes the hourly elements of step `i`; the daily elements follow in code_month.
Observation code_hour(const std::vector<Weather>& steps, size_t i, const Site& site, Rng& rng) {
  const Weather& w = steps[i];
  Observation o;
  o.hour = 3 * w.slot;
  o.tt = tenths(w.temp);
  o.qff = std::clamp(tenths(w.qff), 9500, 10400);
  const double qfe = w.qff - site.elevation * w.qff / (29.27 * (w.temp + 273.15));
  o.qfe = tenths(qfe);
  const Psychro ps = psychrometer(o.tt, o.qfe, w.rh);
  o.tw = ps.tw;
  o.td = ps.td;
  o.u = ps.u;
  o.dir10 = w.dir10;
  o.speed = w.speed;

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
  const PrecipCodes pc = codes_of(w.kind);
  double km_lo = 12.0;
  double km_hi = 35.0;
  if (w.raining && w.falling) {
    const int intensity = w.rain < 1.0 ? 0 : (w.rain < 4.0 ? 1 : 2);
    o.ww = pc.now[static_cast<size_t>(intensity)];
    const bool snow = w.kind == Precip::kSnow || w.kind == Precip::kSnowShower;
    km_lo = snow || intensity == 2 ? 1.0 : 4.0;
    km_hi = snow || intensity == 2 ? 8.0 : 15.0;
  } else if (w.raining) {
    o.ww = pc.ended;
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
  const Weather& before = steps[i - 1];
  const bool wet_before = main_hour && before.raining;
  int past = 0;
  if (w.raining) {
    past = pc.past;
  } else if (wet_before) {
    past = codes_of(before.kind).past;
  } else if (w.fog || (main_hour && before.fog)) {
    past = 4;
  }
  const int cover = o.n >= 5 ? 2 : (o.n >= 3 ? 1 : 0);
  o.w1 = std::max(past, cover);
  o.w2 = std::min(past, cover);
  if (past == 0) o.w2 = std::min(cover, rng.chance(0.5) ? cover : std::max(cover - 1, 0));

  // Precipitation of the six hours before a main hour.
  if (main_hour) o.rain = rain_code(w.rain + before.rain);
  return o;
}

// The soil temperatures at the six depths; frozen ground under snow stays close to 0 °C.
std::array<int, 6> soil_of(const Weather& w, double deep) {
  std::array<int, 6> out{};
  for (size_t d = 0; d < kSoil.size(); ++d) {
    const SoilDepth& k = kSoil[d];
    double v = deep + k.week * (w.week_air - deep) + k.day * (w.day_air - w.week_air) +
               k.hour * (w.temp - w.day_air);
    if (v < 0.0) v *= 0.4;
    out[d] = tenths(v);
  }
  return out;
}

// All observations of the month, coded.
std::vector<Observation> code_month(const MonthOptions& opt, int days) {
  const Climate& clim = kClimate[static_cast<size_t>(opt.month - 1)];
  const Site site = site_of(opt.station);
  const std::vector<Weather> steps = simulate(opt, clim, site, days);
  Rng rng(splitmix64(opt.seed ^ 0xC0DEDULL) + static_cast<uint64_t>(opt.month));

  // The warm-up steps are coded too, so the first minimum temperature can reach back into the
  // evening before the 1st. Each step takes its random numbers in turn, so a month simulated
  // up to some day holds the same records as the whole month.
  std::vector<Observation> obs(steps.size());
  for (size_t i = 1; i < steps.size(); ++i) {
    obs[i] = code_hour(steps, i, site, rng);
    if (i < kWarmup) continue;
    Observation& o = obs[i];
    const Weather& w = steps[i];
    o.day = static_cast<int>((i - kWarmup) / kSlots) + 1;
    // Only the records of 03, 09 and 15 UTC carry the soil temperatures.
    o.soil = soil_of(w, clim.deep_soil);
    switch (w.slot) {
      case 1: {
        // Night minimum of the twelve hours from 15 UTC, somewhat below the lowest reading,
        // more so under a clear sky.
        int lowest = o.tt;
        for (size_t k = i - 4; k < i; ++k) lowest = std::min(lowest, obs[k].tt);
        o.tntn = lowest - tenths(rng.between(0.0, 0.4 + 1.2 * (1.0 - w.cloud)));
        break;
      }
      case 2: {
        // Grass minimum in whole degrees, below the air minimum by radiation; evaporation of
        // the past day, less under cloud.
        const int below = tenths(rng.between(0.5, 1.0 + 4.0 * (1.0 - steps[i - 1].cloud)));
        o.tgtg = static_cast<int>(std::floor((obs[i - 1].tntn - below) / 10.0));
        o.tgtg = std::clamp(o.tgtg, -60, 60);
        double cloud = 0.0;
        for (size_t k = i - kSlots; k < i; ++k) cloud += steps[k].cloud / kSlots;
        o.evap =
            std::clamp(tenths(clim.evaporation * (1.3 - cloud) * rng.between(0.7, 1.3)), 0, 500);
        break;
      }
      case 5: {
        int highest = o.tt;
        for (size_t k = i - 4; k < i; ++k) highest = std::max(highest, obs[k].tt);
        o.txtx = highest + tenths(rng.between(0.0, 0.4 + 1.2 * (1.0 - w.cloud)));
        break;
      }
      case 6: {
        // Sunshine of the day from the cloud of the daylight hours (03 to 15 UTC).
        double cloud = 0.0;
        for (size_t k = i - 5; k < i; ++k) cloud += steps[k].cloud / 5.0;
        const double hours = clim.day_length * 0.92 * (1.0 - cloud) * rng.between(0.85, 1.05);
        o.sun = std::clamp(tenths(hours), 0, 149);
        break;
      }
      case 7: {
        // The strongest wind of the day with its direction in degrees; calm when all were.
        for (size_t k = i + 1 - kSlots; k <= i; ++k) {
          if (obs[k].speed > o.daily_speed) {
            o.daily_speed = obs[k].speed;
            o.daily_dir = 10 * obs[k].dir10;
          }
        }
        break;
      }
      default:
        break;
    }
  }
  obs.erase(obs.begin(), obs.begin() + kWarmup);
  return obs;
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
  for (int k = 0; k < 2; ++k) c.put(2 + k, k < static_cast<int>(block.size()) ? block[k] : ' ');
  c.digits(4, 3, station);
  c.digits(7, 2, year2);
  c.digits(9, 2, month);
  c.digits(11, 2, day);
  c.digits(13, 2, hour);
}

int two_digit_year(int year) { return ((year % 100) + 100) % 100; }

// Column 14 is the units digit of the hour; the precipitation indicator in column 15 is "1"
// (amount in group 6) at the main hours and "4" (no amount scheduled) in between.
std::string format(const MonthOptions& opt, const Observation& o) {
  Columns c;
  put_key(c, '2', opt.station, two_digit_year(opt.year), opt.month, o.day, o.hour, opt.block);
  const int slot = o.hour / 3;
  const bool main_hour = slot % 2 == 0;
  c.put(15, main_hour ? '1' : '4');
  c.digits(18, 2, o.vv);
  c.digits(20, 1, o.n);
  c.digits(21, 2, o.dir10);
  c.digits(23, 2, o.speed);
  c.put(30, '1');
  c.temperature(31, 4, o.tt);
  c.put(35, '2');
  c.temperature(36, 4, o.td);
  // Pressures in tenths of hPa without the thousands digit.
  c.put(40, '3');
  c.digits(41, 4, o.qfe % 10000);
  c.put(45, '4');
  c.digits(46, 4, o.qff % 10000);
  if (main_hour) {
    c.put(55, '6');
    c.digits(56, 3, o.rain);
  }
  c.digits(61, 2, o.ww);
  c.digits(63, 1, o.w1);
  c.digits(64, 1, o.w2);
  c.digits(67, 1, o.cl);
  c.digits(68, 1, o.cm);
  c.digits(69, 1, o.ch);
  c.put(143, '9');
  c.temperature(144, 4, o.tw);
  c.digits(148, 3, o.u);
  switch (slot) {
    case 1:  // 03 UTC: night minimum
      c.put(83, '2');
      c.temperature(84, 4, o.tntn);
      break;
    case 2:  // 06 UTC: grass minimum and evaporation
      c.put(88, '3');
      c.temperature(90, 3, o.tgtg);
      c.put(103, '5');
      c.digits(104, 3, o.evap);
      break;
    case 5:  // 15 UTC: day maximum
      c.put(78, '1');
      c.temperature(79, 4, o.txtx);
      break;
    case 6:  // 18 UTC: sunshine of the day
      c.put(108, '5');
      c.put(109, '5');
      c.digits(110, 3, o.sun);
      break;
    case 7:  // 21 UTC: daily wind
      c.digits(151, 3, o.daily_dir);
      c.digits(154, 2, o.daily_speed);
      break;
    default:
      break;
  }
  // Soil temperatures at 03, 09 and 15 UTC, each behind its indicator "1".
  if (slot == 1 || slot == 3 || slot == 5) {
    for (int d = 0; d < 6; ++d) {
      c.put(164 + 5 * d, '1');
      c.temperature(165 + 5 * d, 4, o.soil[static_cast<size_t>(d)]);
    }
  }
  return c.take();
}

bool valid_hour(int hour) { return hour >= 0 && hour <= 21 && hour % 3 == 0; }

}  // namespace

std::vector<std::string> month_records(const MonthOptions& opt) {
  const int days = MONLEN(opt.month, opt.year);
  if (days == 0) return {};
  const std::vector<Observation> obs = code_month(opt, days);
  std::vector<std::string> out;
  out.reserve(obs.size());
  for (const Observation& o : obs) out.push_back(format(opt, o));
  return out;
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
  const std::vector<Observation> obs = code_month(opt, day);
  return format(opt, obs[static_cast<size_t>(kSlots * (day - 1) + hour / 3)]);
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

}  // namespace convrt::gen
