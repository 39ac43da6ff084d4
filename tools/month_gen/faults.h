// The planted faults: the rules of a consistent series, checked on coded days before a fault is
// planted (the limits a little tighter than those that month_records() keeps, so a spot that
// passes is clean with some margin), the planting of the value faults, and the catalogue of
// fault kinds with their names, elements and times.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "month_gen.h"
#include "month_gen/climate.h"
#include "month_gen/observations.h"

namespace convrt::gen::detail {

// The rules of a consistent series, in the order in which violations() sorts them.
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

// Every rule broken in `days` (consecutive days of one station), once per observation, day or
// run of equal values.
std::vector<Rule> violations(const std::vector<Day>& days, double latitude);

// An observation of a month: day from 0, slot 0..7.
struct Spot {
  size_t day = 0;
  size_t slot = 0;
};

// Plants `kind` at `at` of the month whose days are days[first] .. days[first + len - 1] of
// `days` (the days around it may be there too and are left alone). Returns false when the
// spot does not suit the kind; `expected` receives the rules the planted fault breaks.
bool plant(FaultKind kind, std::vector<Day>& days, size_t first, size_t len, Spot at,
           const Model& m, std::vector<Rule>& expected);

// Spots to try for a kind in a month of `len` days, in an order drawn from `key`.
std::vector<Spot> spots_for(FaultKind kind, size_t len, bool last_month, uint64_t key);

}  // namespace convrt::gen::detail
