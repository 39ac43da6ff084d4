// Percentiles of a base period: the median-unbiased quantile estimator (type 8 of Hyndman and
// Fan), thresholds per calendar day from a 5-day window over the base years, the bootstrap of
// Zhang et al. (2005) that makes in-base exceedance rates comparable with out-of-base ones, and
// the wet-day percentiles of precipitation.
#pragma once

#include <span>
#include <vector>

namespace convrt::products {

// Calendar days of the thresholds: a 365-day year (29 February shares 28 February's).
inline constexpr int kCalendarDays = 365;
// Days either side of the centre day in the window of a calendar day's percentile.
inline constexpr int kWindowHalf = 2;
// A threshold needs at least this fraction of its window's days present.
inline constexpr double kMinBaseFraction = 0.1;

// The `p` quantile (0 <= p <= 1) of the ascending `sorted` values (no NaN) by type 8:
// h = (n + 1/3) p + 1/3, interpolated between the order statistics floor(h) and floor(h) + 1,
// clamped to the smallest and largest value. NaN for no values.
double quantile_type8(std::span<const double> sorted, double p);

// The calendar day (0 .. 364) of a date: 29 February gives 28 February's (58).
int calendar_day(int year, int month, int day);

// One temperature series with its base period: values per day from 1 January of `first_year`
// (NaN missing), the base years clipped to the series.
struct BaseInput {
  std::span<const double> values;
  int first_year = 0;
  int base_first = 0;
  int base_last = 0;
};

// Per-day exceedance of the low and high percentile thresholds of a series.
struct Exceedance {
  // Per calendar day, the thresholds of the whole base period (NaN: too little data).
  std::vector<double> low_threshold, high_threshold;
  // Per day of the series: 1 when the value lies below the low (above the high) threshold, 0
  // when not, and for a year inside the base period the mean of that over the bootstrap's
  // replicates; NaN where the value or the thresholds are missing.
  std::vector<double> below, above;
};

// The thresholds of probabilities `p_low` and `p_high` for each calendar day: the type-8
// quantiles of the values of every base year on the days within kWindowHalf of that day
// (the window runs on into the neighbouring years, never beyond the base period; 29 February
// is left out). Years outside the base period are compared with these (strictly below,
// strictly above). Each year inside it is compared, for each other base year in turn, with
// the thresholds of the base in which that other year stands in for it, and gets the mean
// of the comparisons. With fewer than two base years no year is in-base; with none, every
// threshold is NaN.
Exceedance exceedance(const BaseInput& in, double p_low, double p_high);

// The `p` quantile (type 8) of the wet days (>= 1 mm) of the base period of a precipitation
// series; NaN when the base holds no wet day or less than kMinBaseFraction of its days.
double wet_day_percentile(const BaseInput& in, double p);

}  // namespace convrt::products
