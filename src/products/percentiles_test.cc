// Type-8 quantiles, calendar days, window thresholds, the bootstrap of in-base years and the
// wet-day percentiles, on series whose answers can be worked out by hand.
#include "products/percentiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "common/value_text.h"
#include "products/series.h"

namespace convrt::products {
namespace {

TEST(Percentiles, Type8QuantilesInterpolateAndClampToTheEnds) {
  const std::vector<double> four = {1, 2, 3, 4};
  std::vector<double> ten;
  for (int i = 1; i <= 10; ++i) ten.push_back(i);
  struct Case {
    const std::vector<double>* values;
    double p;
    double expected;
  } cases[] = {
      {&four, 0.5, 2.5},
      {&four, 0.9, 4},
      {&four, 0.1, 1},
      {&ten, 0.9, 9.0 + 19.0 / 30.0},  // h = 1/3 + 0.9 * 31/3 = 9.6333
      {&ten, 0.1, 1.0 + 11.0 / 30.0},  // h = 1/3 + 0.1 * 31/3 = 1.3667
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(quantile_type8(*c.values, c.p), c.expected, 1e-12) << c.p;
  }
  EXPECT_TRUE(std::isnan(quantile_type8({}, 0.5)));
}

TEST(Percentiles, TwentyNinthOfFebruarySharesTheTwentyEighth) {
  EXPECT_EQ(calendar_day(2001, 1, 1), 0);
  EXPECT_EQ(calendar_day(2000, 2, 28), 58);
  EXPECT_EQ(calendar_day(2000, 2, 29), 58);
  EXPECT_EQ(calendar_day(2000, 3, 1), 59);
  EXPECT_EQ(calendar_day(2001, 3, 1), 59);
  EXPECT_EQ(calendar_day(2000, 12, 31), 364);
}

// A year 1961 whose value on each day is its calendar day; the base is that year alone.
TEST(Percentiles, ThresholdsComeFromTheFiveDayWindowWithinTheBase) {
  std::vector<double> v(365);
  for (int d = 0; d < 365; ++d) v[static_cast<std::size_t>(d)] = d;
  const Exceedance e = exceedance({v, 1961, 1961, 1961}, 0.1, 0.9);
  // Day 100: {98 .. 102}; h = 1/3 + 0.9 * 16/3 = 5.13 gives the largest, h = 0.87 the smallest.
  EXPECT_DOUBLE_EQ(e.high_threshold[100], 102);
  EXPECT_DOUBLE_EQ(e.low_threshold[100], 98);
  // 1 January: the window stops at the base period's start, {0, 1, 2}.
  EXPECT_DOUBLE_EQ(e.high_threshold[0], 2);
  // One base year: no bootstrap; day 100 itself is neither below 98 nor above 102.
  EXPECT_EQ(e.above[100], 0);
  EXPECT_EQ(e.below[100], 0);
  EXPECT_EQ(e.above[364], 0);  // 364 against {362, 363, 364}
}

TEST(Percentiles, WithoutBaseDataThresholdsAndComparisonsAreMissing) {
  std::vector<double> v(365, std::nan(""));
  v[10] = 5;
  const Exceedance none = exceedance({v, 1962, 1961, 1961}, 0.1, 0.9);
  EXPECT_TRUE(std::isnan(none.high_threshold[10]));
  EXPECT_TRUE(std::isnan(none.above[10]));
  // A base year with one value in 365 days: the windows of most days hold nothing.
  const Exceedance sparse = exceedance({v, 1961, 1961, 1961}, 0.1, 0.9);
  EXPECT_DOUBLE_EQ(sparse.high_threshold[10], 5);
  EXPECT_TRUE(std::isnan(sparse.high_threshold[100]));
}

// Base 1961-1963 whose years hold 1, 2 and 3 on every day, and 1964 out of the base holding 3.
// The whole base's 90th percentile is 3 and its 10th is 1, so that 1963 and 1964 would both
// have no day above and 1961 no day below. In the bootstrap, each base year is compared with
// bases where another year stands in for it: 1963 with {1, 2, 1} and {1, 2, 2}, whose 90th
// percentiles are 2, so all its days lie above; 1961 with {2, 2, 3} and {3, 2, 3}, whose 10th
// percentiles are 2, so all its days lie below; 1962 lies within every replicate's range.
TEST(Percentiles, BootstrapGivesInBaseYearsTheRatesOfTheirReplicates) {
  DaySeries s = DaySeries::empty(1961, 1964, false);
  for (int year = 1961; year <= 1964; ++year) {
    const double value = std::min(year - 1960, 3);
    for (int64_t i = s.index(year, 1, 1); i < s.index(year + 1, 1, 1); ++i)
      s.tx[static_cast<std::size_t>(i)] = value;
  }
  const Exceedance e = exceedance({s.tx, 1961, 1961, 1963}, 0.1, 0.9);
  EXPECT_DOUBLE_EQ(e.high_threshold[180], 3);
  EXPECT_DOUBLE_EQ(e.low_threshold[180], 1);
  struct Rate {
    int year;
    double above, below;
  } rates[] = {{1961, 0, 1}, {1962, 0, 0}, {1963, 1, 0}, {1964, 0, 0}};
  for (const Rate& r : rates) {
    for (const auto& [month, day] : {std::pair{1, 1}, {2, 28}, {7, 1}, {12, 31}}) {
      const auto i = static_cast<std::size_t>(s.index(r.year, month, day));
      EXPECT_DOUBLE_EQ(e.above[i], r.above) << r.year << "-" << month << "-" << day;
      EXPECT_DOUBLE_EQ(e.below[i], r.below) << r.year << "-" << month << "-" << day;
    }
  }
}

// The exceedance of a base year by the bootstrap, worked out the long way: the base as one run
// of 365-day years in which the year is replaced by another, every window read straight from
// that run (stopping at its ends), sorted, and its quantiles taken.
std::vector<double> naive_above(const std::vector<double>& base365, int years, int y, double p) {
  std::vector<double> sum(365, 0.0), n(365, 0.0);
  for (int r = 0; r < years; ++r) {
    if (r == y) continue;
    std::vector<double> run = base365;
    for (int d = 0; d < 365; ++d)
      run[static_cast<std::size_t>(y * 365 + d)] = base365[static_cast<std::size_t>(r * 365 + d)];
    for (int d = 0; d < 365; ++d) {
      std::vector<double> pool;
      int cells = 0;
      for (int q = 0; q < years; ++q) {
        for (int k = -2; k <= 2; ++k) {
          const int at = q * 365 + d + k;
          if (at < 0 || at >= years * 365) continue;
          ++cells;
          const double v = run[static_cast<std::size_t>(at)];
          if (!std::isnan(v)) pool.push_back(v);
        }
      }
      const double v = base365[static_cast<std::size_t>(y * 365 + d)];
      if (std::isnan(v) || static_cast<double>(pool.size()) < 0.1 * cells) continue;
      std::sort(pool.begin(), pool.end());
      sum[static_cast<std::size_t>(d)] += v > quantile_type8(pool, p) ? 1 : 0;
      n[static_cast<std::size_t>(d)] += 1;
    }
  }
  for (int d = 0; d < 365; ++d) sum[static_cast<std::size_t>(d)] /= n[static_cast<std::size_t>(d)];
  return sum;
}

TEST(Percentiles, BootstrapAgreesWithTheLongWayOnAnIrregularSeries) {
  // Four base years (1968 a leap year, whose 29 February the base leaves out) of values in
  // steps of 0.1 with ties and gaps.
  DaySeries s = DaySeries::empty(1965, 1968, false);
  uint32_t state = 12345;
  for (double& v : s.tx) {
    state = state * 1664525u + 1013904223u;
    v = static_cast<double>((state >> 8) % 60) / 10.0;
    if ((state >> 4) % 17 == 0) v = NAN;
  }
  const int years = 4;
  std::vector<double> base365;
  for (int64_t i = 0; i < static_cast<int64_t>(s.days()); ++i) {
    const CivilDate date = civil_date(day_number(1965, 1, 1) + i);
    if (date.month == 2 && date.day == 29) continue;
    base365.push_back(s.tx[static_cast<std::size_t>(i)]);
  }
  for (const double p : {0.5, 0.9}) {  // the median meets every change of the window
    const Exceedance e = exceedance({s.tx, 1965, 1965, 1968}, 0.1, p);
    for (int y = 0; y < years; ++y) {
      const std::vector<double> expected = naive_above(base365, years, y, p);
      const auto start = static_cast<std::size_t>(s.index(1965 + y, 1, 1));
      for (int d = 0; d < 365; ++d) {
        const std::size_t leap_skip = (y == 3 && d >= 59) ? 1 : 0;
        const double got = e.above[start + static_cast<std::size_t>(d) + leap_skip];
        const double want = expected[static_cast<std::size_t>(d)];
        if (std::isnan(want)) {
          EXPECT_TRUE(std::isnan(got)) << p << " " << 1965 + y << " day " << d;
        } else {
          EXPECT_NEAR(got, want, 1e-12) << p << " " << 1965 + y << " day " << d;
        }
      }
    }
  }
}

TEST(Percentiles, WetDayPercentilesOfTheBase) {
  DaySeries s = DaySeries::empty(1961, 1963, false);
  for (double& r : s.rain) r = 0.5;
  for (int k = 1; k <= 20; ++k) s.rain[static_cast<std::size_t>(k * 30)] = k;  // in 1961-1962
  const BaseInput in{s.rain, 1961, 1961, 1962};
  EXPECT_NEAR(wet_day_percentile(in, 0.95), 19.65, 1e-12);  // h = 1/3 + 0.95 * 61/3 = 19.65
  EXPECT_DOUBLE_EQ(wet_day_percentile(in, 0.99), 20);
  EXPECT_TRUE(std::isnan(wet_day_percentile({s.rain, 1961, 1950, 1955}, 0.95)));
}

}  // namespace
}  // namespace convrt::products
