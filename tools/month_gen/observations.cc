// The coded observations: the weather of each step coded into the values of the observation
// record (code figures, tenths, the psychrometer), the daily values of a day, and the traits
// of real archives (missing values, traces, calms, an obscured sky).
#include "month_gen/observations.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

#include "common/calendar.h"
#include "psychro/humidity.h"

namespace convrt::gen {

namespace detail {

namespace {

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

// Shares of the realistic archive (ArchiveOptions::realistic).
constexpr double kMissingShare = 0.01;  // of each of tt, td, u, qff and of txtx, tntn

constexpr double kTraceShare = 0.05;  // of the dry days

constexpr double kCalmShare = 0.5;  // of the observations of the lightest wind

constexpr double kObscuredShare = 0.5;  // of the fog reports with the sky visible

constexpr double kFogLingers = 0.5;  // fog going on three hours later, up to 09 UTC

constexpr double kSkyCodeKept = 0.7;  // the cloud-development code of three hours before

constexpr int kCalmMaxMs = 1;

constexpr int kCalmMaxKn = 3;

bool fog_code(int ww) { return ww >= 41 && ww <= 49; }

}  // namespace

int tenths(double v) { return static_cast<int>(std::lround(v * 10.0)); }

void set_dry_bulb(Observation& o, int tt10) {
  const double e = ESWAT(o.td / 10.0 + 273.15);
  const double rh = std::clamp(100.0 * e / ESWAT(tt10 / 10.0 + 273.15), 5.0, 99.0);
  const Psychro ps = psychrometer(tt10, o.qfe, rh);
  o.tt = tt10;
  o.tw = ps.tw;
  o.td = ps.td;
  o.u = ps.u;
}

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
      // Three ways of keeping the weather of three hours before, tried in this order: the draws
      // of the random numbers follow it, so the branches stay apart.
      // NOLINTNEXTLINE(bugprone-branch-clone)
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

}  // namespace detail

}  // namespace convrt::gen
