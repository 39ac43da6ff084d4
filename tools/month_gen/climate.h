// The climate and weather of the synthetic stations: a mid-latitude continental site of about
// 48.5 degrees whose local time is two to three hours ahead of UTC, so the night minimum falls
// near 03 UTC and the afternoon maximum near 12 UTC; monthly means interpolated day by day (a
// southern station takes them half a year later), precipitation and cloud in synoptic code,
// and the weather of one three-hourly step s (s = 8 x day number + slot).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "month_gen.h"
#include "month_gen/calendar.h"
#include "month_gen/random.h"

namespace convrt::gen::detail {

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

// The climate at the share `phase` of the year (0 <= phase < 1) of a northern station, or of a
// southern one (`south`), interpolated between the monthly means.
Climate climate_at(double phase, bool south);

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

// The weather of station `station` at `site` for `seed`.
Model model_of(int station, const Site& site, uint32_t seed);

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
double t_slow_at(const Model& m, int64_t s);

// Temperature departure of about a day at step s.
double t_fast_at(const Model& m, int64_t s);

// The slowly varying fields of step s.
Fields fields_at(const Model& m, int64_t s);

// The weather of one step as the observer sees it at the hour.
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
bool raining_at(const std::vector<Fields>& f, size_t k, int slot);

// The weather of step s from its fields `f`, raining or not (raining_at).
Weather weather_at(const Model& m, int64_t s, const Fields& f, bool raining);

}  // namespace convrt::gen::detail
