// WMO climate normals of a station: per calendar month and for the year, the means of the
// daily temperatures, pressures, vapour pressure, humidity and wind, the precipitation and
// sunshine totals, the days with at least 1 mm, and the extremes of the temperature with their
// dates, under the completeness rules of the WMO guidelines.
#pragma once

#include <array>
#include <span>
#include <string>
#include <vector>

#include "products/series.h"

namespace convrt::products {

struct NormalSettings {
  int first = 1991;  // the period, whole years
  int last = 2020;
};

// A month's mean is missing when more than kMeanMissingDays days of it are missing or more
// than kMeanMissingRun consecutive days are (the 3/5 rule); totals and day counts need every
// day. `days` holds the month's daily values, NaN missing.
inline constexpr int kMeanMissingDays = 5;
inline constexpr int kMeanMissingRun = 3;
bool mean_month_complete(std::span<const double> days);

// A normal needs a monthly value in at least this fraction of the period's years (24 of 30).
inline constexpr double kNormalYearsFraction = 0.8;
int years_needed(int period_years);

// One row of the normals: 12 months and the year (index 12).
struct NormalRow {
  std::string element;    // "tmean", "txtx", ..., "ff"
  std::string statistic;  // "mean", "total", "days_ge_1mm", "highest", "lowest"
  std::string unit;
  std::array<double, 13> value{};    // NaN: missing
  std::array<int, 13> years{};       // years whose monthly value went into it
  std::array<std::string, 13> date;  // highest and lowest: the first day it occurred
};

// The normals of `s` over the period. A monthly normal is the mean of the years' monthly
// values (for totals and counts their mean total), present when years_needed() years have
// one; the annual normal of a mean is the mean of the 12 monthly normals, of a total or count
// their sum, present when all 12 are (its years: the fewest of the months'). The highest
// maximum and lowest minimum come from every day of the period with a value, with the first
// date they occurred on; their years are the years with any value in the month (year).
// Elements of the synoptic hours are left out when `s` was read without them.
std::vector<NormalRow> compute_normals(const DaySeries& s, const NormalSettings& settings);

}  // namespace convrt::products
