// The coded observations: the weather of each step coded into the values of the observation
// record (code figures, tenths, the psychrometer), the daily values of a day, and the traits
// of real archives (missing values, traces, calms, an obscured sky).
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <vector>

#include "month_gen/calendar.h"
#include "month_gen/climate.h"

namespace convrt::gen::detail {

// The coded elements of one observation record.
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

// The daily values of a day, each in the record of its hour.
struct Daily {
  int tntn = 0;
  int txtx = 0;
  int tgtg = 0;  // whole °C
  int evap = 0;  // tenths of mm
  int sun = 0;   // tenths of hours
  int daily_dir = 0;
  int daily_speed = 0;
};

// One coded day of a station: its date, its eight observations and its daily values.
struct Day {
  int year = 0;
  int month = 0;
  int day = 0;
  int64_t number = 0;  // day number from 1950-01-01
  std::array<Observation, kSlots> hours{};
  Daily daily;
};

// `v` in tenths, rounded to the nearest.
int tenths(double v);

// A coded element left out: its field is written blank, which the converter reads as missing.
constexpr int kBlankValue = std::numeric_limits<int>::min();

// A new dry bulb for an observation with the same vapour pressure (dew point): wet bulb and
// humidity follow.
void set_dry_bulb(Observation& o, int tt10);

// The daily values of a day from its eight observations: extremes that bracket every dry bulb
// of the day, a grass minimum below the minimum, evaporation and sunshine from the cloud, and
// the strongest wind. The margins are drawn from the day, so recomputing after a change of
// the dry bulbs moves them with the dry bulbs only.
void settle_day(Day& d, const Model& m);

// The coded days `first` to `first` + `count` - 1 (day numbers) of a station.
std::vector<Day> code_days(const Model& m, int64_t first, int count);

// The coded days of a month of a station (MONLEN days).
std::vector<Day> code_month(const Model& m, int year, int month);

// Gives the coded days what real archives have (see ArchiveOptions::realistic); the draws of
// a day come from its own key, so a day is the same in every month file that holds it.
void add_realism(std::vector<Day>& days, const Model& m);

}  // namespace convrt::gen::detail
