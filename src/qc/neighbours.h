// The neighbour (spatial) checks: a station's daily anomalies against those of the stations
// around it, and steps in its difference from them over months (a break: a barometer that
// reads high from some month on, a thermometer moved). They work on daily series of a station
// and its neighbours, so that what is held is one station's record and its neighbours'.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qc/station_checker.h"

namespace convrt::qc {

// The elements the neighbour checks compare, in the order of the check table's elements:
// daily maximum, daily minimum, and the day's mean sea-level pressure.
inline constexpr size_t kNeighbourElements = 3;

// One station's daily values of those elements, by day number, in increasing day order.
struct DailySeries {
  std::vector<int64_t> days;
  std::vector<std::array<std::optional<float>, kNeighbourElements>> values;
};

// The great-circle distance in km between two points given in degrees (a sphere of radius
// 6371 km).
double distance_km(double lat1, double lon1, double lat2, double lon2);

// The flags of neighbour_anomaly and neighbour_break for `station`, whose series is `own`,
// against the series of its `neighbours` (any number, none gives no flag). A day is compared
// when the station and at least one neighbour have a value; each series' anomaly is its value
// less its own mean of that calendar month. Flags are at the day (anomaly) or the first day of
// the month a break starts, on the element concerned.
std::vector<Flag> neighbour_flags(int station, const DailySeries& own,
                                  const std::vector<DailySeries>& neighbours);

}  // namespace convrt::qc
