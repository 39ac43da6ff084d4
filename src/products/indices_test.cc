// The ETCCDI indices on short hand-made series whose answers are counted by hand.
#include "products/indices.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

namespace convrt::products {
namespace {

double annual(const IndexSeries& r, std::string_view index, int year) {
  const auto slot = std::find(kAnnualIndices.begin(), kAnnualIndices.end(), index);
  return r.annual[static_cast<std::size_t>(year - r.first_year)]
                 [static_cast<std::size_t>(slot - kAnnualIndices.begin())];
}
double monthly(const IndexSeries& r, std::string_view index, int year, int month) {
  const auto slot = std::find(kMonthlyIndices.begin(), kMonthlyIndices.end(), index);
  return r.monthly[static_cast<std::size_t>((year - r.first_year) * 12 + month - 1)]
                  [static_cast<std::size_t>(slot - kMonthlyIndices.begin())];
}

// Sets `v` on the days from `from` to `to` (inclusive, y-m-d).
void fill(DaySeries& s, std::vector<double> DaySeries::*v, int y, int m, int d, int y2, int m2,
          int d2, double value) {
  for (int64_t i = s.index(y, m, d); i <= s.index(y2, m2, d2); ++i)
    (s.*v)[static_cast<std::size_t>(i)] = value;
}
void set(DaySeries& s, std::vector<double> DaySeries::*v, int y, int m, int d, double value) {
  fill(s, v, y, m, d, y, m, d, value);
}

// 2000 (a leap year) to 2002, complete: TX 10, TN 5, 2 mm of rain every day, no base data.
DaySeries plain() {
  DaySeries s = DaySeries::empty(2000, 2002, false);
  for (double& t : s.tx) t = 10;
  for (double& t : s.tn) t = 5;
  for (double& r : s.rain) r = 2;
  return s;
}

constexpr double kMissing = -999;  // expected: missing
using S = DaySeries;

// No rain in 2001.
void dry_2001(S& s) { fill(s, &S::rain, 2001, 1, 1, 2001, 12, 31, 0); }

// A dry 2001 but for 10 mm a day from 30 January to 3 February.
void wet_days_over_january_end(S& s) {
  dry_2001(s);
  fill(s, &S::rain, 2001, 1, 30, 2001, 2, 3, 10);
}

// No rain from 28 December 2000 to 3 January 2001.
void dry_over_the_year_end(S& s) { fill(s, &S::rain, 2000, 12, 28, 2001, 1, 3, 0); }

// No rain from 1 December 2000 to 10 January 2002.
void dry_all_2001_and_more(S& s) { fill(s, &S::rain, 2000, 12, 1, 2002, 1, 10, 0); }

// TX and TN 0 on every day of the series: cold all through.
void cold(S& s) {
  fill(s, &S::tx, 2000, 1, 1, 2002, 12, 31, 0);
  fill(s, &S::tn, 2000, 1, 1, 2002, 12, 31, 0);
}

// TX and TN 8 (a mean of 8, warm) from y-m-d to y2-m2-d2.
void warm(S& s, int y, int m, int d, int y2, int m2, int d2) {
  fill(s, &S::tx, y, m, d, y2, m2, d2, 8);
  fill(s, &S::tn, y, m, d, y2, m2, d2, 8);
}

// The years from 1961 to `last_year`, complete: TX 10, TN 0 and no rain every day.
DaySeries base_series(int last_year) {
  DaySeries s = DaySeries::empty(1961, last_year, false);
  for (double& t : s.tx) t = 10;
  for (double& t : s.tn) t = 0;
  for (double& r : s.rain) r = 0;
  return s;
}

TEST(Indices, HandCountedCases) {
  struct Case {
    const char* what;
    std::function<void(DaySeries&)> setup;
    const char* index;
    int year;
    int month;  // 0: the annual value
    double expected;
  };
  const Case cases[] = {
      {"frost days", [](S& s) { fill(s, &S::tn, 2001, 3, 1, 2001, 3, 3, -0.1); }, "fd", 2001, 0, 3},
      {"summer days above 25 only",
       [](S& s) {
         set(s, &S::tx, 2001, 7, 1, 25.0);
         fill(s, &S::tx, 2001, 7, 2, 2001, 7, 3, 25.1);
       },
       "su", 2001, 0, 2},
      {"icing days", [](S& s) { set(s, &S::tx, 2001, 1, 9, -0.1); }, "id", 2001, 0, 1},
      {"tropical nights above 20 only",
       [](S& s) {
         set(s, &S::tn, 2001, 7, 1, 20.0);
         set(s, &S::tn, 2001, 7, 2, 20.5);
       },
       "tr", 2001, 0, 1},
      {"txx of a month", [](S& s) { set(s, &S::tx, 2001, 5, 7, 30); }, "txx", 2001, 5, 30},
      {"tnn of the year", [](S& s) { set(s, &S::tn, 2001, 2, 7, -10); }, "tnn", 2001, 0, -10},
      {"dtr", [](S& s) { set(s, &S::tx, 2001, 4, 1, 15); }, "dtr", 2001, 4, 5 + 5.0 / 30},
      // Missing values: 3 days of a month missing keep it, 4 lose it and its year.
      {"3 missing days keep the month", [](S& s) { fill(s, &S::tx, 2001, 6, 1, 2001, 6, 3, NAN); },
       "txx", 2001, 6, 10},
      {"4 missing days lose the month", [](S& s) { fill(s, &S::tx, 2001, 6, 1, 2001, 6, 4, NAN); },
       "txx", 2001, 6, kMissing},
      {"a missing month loses the year", [](S& s) { fill(s, &S::tx, 2001, 6, 1, 2001, 6, 4, NAN); },
       "su", 2001, 0, kMissing},
      {"the other variable's gaps do not count",
       [](S& s) { fill(s, &S::tx, 2001, 6, 1, 2001, 6, 4, NAN); }, "fd", 2001, 0, 0},
      {"15 missing days keep the year",
       [](S& s) {
         for (int m = 1; m <= 5; ++m) fill(s, &S::tn, 2001, m, 1, 2001, m, 3, NAN);
       },
       "fd", 2001, 0, 0},
      {"16 missing days lose the year",
       [](S& s) {
         for (int m = 1; m <= 5; ++m) fill(s, &S::tn, 2001, m, 1, 2001, m, 3, NAN);
         set(s, &S::tn, 2001, 9, 9, NAN);
       },
       "fd", 2001, 0, kMissing},
      {"dtr needs both temperatures", [](S& s) { fill(s, &S::tn, 2001, 6, 1, 2001, 6, 4, NAN); },
       "dtr", 2001, 6, kMissing},
      // Precipitation.
      {"rx1day", [](S& s) { set(s, &S::rain, 2001, 8, 8, 41.5); }, "rx1day", 2001, 0, 41.5},
      {"rx5day over a month end, in the month of its last day", wet_days_over_january_end, "rx5day",
       2001, 2, 50},
      {"rx5day of the month before", wet_days_over_january_end, "rx5day", 2001, 1, 20},
      {"rx5day: a missing day counts as 0",
       [](S& s) {
         wet_days_over_january_end(s);
         set(s, &S::rain, 2001, 2, 1, NAN);
       },
       "rx5day", 2001, 2, 40},
      {"sdii and wet days from 1 mm",
       [](S& s) {
         dry_2001(s);
         set(s, &S::rain, 2001, 3, 1, 1.0);
         set(s, &S::rain, 2001, 3, 2, 4.0);
         set(s, &S::rain, 2001, 3, 3, 0.9);
       },
       "sdii", 2001, 0, 2.5},
      {"prcptot leaves out days below 1 mm",
       [](S& s) {
         dry_2001(s);
         set(s, &S::rain, 2001, 3, 1, 1.0);
         set(s, &S::rain, 2001, 3, 3, 0.9);
       },
       "prcptot", 2001, 0, 1.0},
      {"sdii of a dry year", dry_2001, "sdii", 2001, 0, 0},
      {"r10mm",
       [](S& s) {
         set(s, &S::rain, 2001, 5, 1, 10);
         set(s, &S::rain, 2001, 5, 2, 19.9);
         set(s, &S::rain, 2001, 5, 3, 20);
         set(s, &S::rain, 2001, 5, 4, 25);
       },
       "r10mm", 2001, 0, 4},
      {"r20mm",
       [](S& s) {
         set(s, &S::rain, 2001, 5, 2, 19.9);
         set(s, &S::rain, 2001, 5, 3, 20);
         set(s, &S::rain, 2001, 5, 4, 25);
       },
       "r20mm", 2001, 0, 2},
      {"rnnmm at 25",
       [](S& s) {
         set(s, &S::rain, 2001, 5, 3, 24.9);
         set(s, &S::rain, 2001, 5, 4, 25);
       },
       "rnnmm", 2001, 0, 1},
      // Spells that cross the year's end are counted in the year they end.
      {"cdd across the year end (2000)", dry_over_the_year_end, "cdd", 2000, 0, 0},
      {"cdd across the year end (2001)", dry_over_the_year_end, "cdd", 2001, 0, 7},
      {"cwd ended by the dry spell", dry_over_the_year_end, "cwd", 2000, 0, 362},
      {"a missing day ends a spell",
       [](S& s) {
         fill(s, &S::rain, 2001, 3, 1, 2001, 3, 10, 0);
         set(s, &S::rain, 2001, 3, 5, NAN);
       },
       "cdd", 2001, 0, 5},
      {"a year wholly inside a spell has none", dry_all_2001_and_more, "cdd", 2001, 0, kMissing},
      {"... counted in the year it ends", dry_all_2001_and_more, "cdd", 2002, 0, 31 + 365 + 10},
      // Growing season: TN = TX, so the mean is that value; cold (0) unless said.
      {"gsl north",
       [](S& s) {
         cold(s);
         warm(s, 2001, 3, 1, 2001, 3, 5);  // 5 warm days: no span
         warm(s, 2001, 4, 1, 2001, 9, 30);
       },
       "gsl", 2001, 0, 183},
      {"gsl north without an end",
       [](S& s) {
         cold(s);
         warm(s, 2001, 4, 1, 2001, 12, 31);
       },
       "gsl", 2001, 0, 275},
      {"gsl north without a warm span", cold, "gsl", 2001, 0, 0},
      {"gsl north: a warm span must start before July",
       [](S& s) {
         cold(s);
         warm(s, 2001, 6, 28, 2001, 9, 30);
       },
       "gsl", 2001, 0, 0},
  };
  for (const Case& c : cases) {
    DaySeries s = plain();
    c.setup(s);
    const IndexSeries r = compute_indices(s, IndexSettings{});
    const double got =
        c.month == 0 ? annual(r, c.index, c.year) : monthly(r, c.index, c.year, c.month);
    if (c.expected == kMissing) {
      EXPECT_TRUE(std::isnan(got)) << c.what << ": " << got;
    } else {
      EXPECT_NEAR(got, c.expected, 1e-9) << c.what;
    }
  }
}

// One warm season from 1 October 2000 to 31 March 2001. In the south it is the season of
// 2000 (July 2000 to June 2001), ended by the cold span from 1 April. In the north 2000 has
// none (its warm span starts after June) and 2001 one from 1 January to the first cold span
// from 1 July on, 1 July itself.
TEST(Indices, GrowingSeasonByHemisphere) {
  DaySeries s = plain();
  cold(s);
  warm(s, 2000, 10, 1, 2001, 3, 31);
  s.latitude = -30;
  const IndexSeries south = compute_indices(s, IndexSettings{});
  EXPECT_EQ(annual(south, "gsl", 2000), 31 + 30 + 31 + 31 + 28 + 31);
  EXPECT_EQ(annual(south, "gsl", 2001), 0);
  EXPECT_TRUE(std::isnan(annual(south, "gsl", 2002)));  // its season runs past the series
  s.latitude = 45;
  const IndexSeries north = compute_indices(s, IndexSettings{});
  EXPECT_EQ(annual(north, "gsl", 2000), 0);
  EXPECT_EQ(annual(north, "gsl", 2001), 181);  // 1 January to the cold span from 1 July
}

// Base 1961-1962 with TX 10 and TN 0 every day: the thresholds are 10 and 0, and days beyond
// them in later years are counted in the percentage indices and in spells of 6 days.
TEST(Indices, PercentileIndicesAndSpellsAgainstTheBase) {
  DaySeries s = base_series(1965);
  fill(s, &S::tx, 1963, 12, 28, 1964, 1, 3, 11);  // 4 + 3 days: no spell, cut at the year end
  fill(s, &S::tx, 1964, 6, 1, 1964, 6, 6, 11);    // a spell of 6
  fill(s, &S::tx, 1964, 7, 1, 1964, 7, 5, 11);    // 5: none
  fill(s, &S::tn, 1965, 2, 1, 1965, 2, 6, -1);
  const IndexSeries r = compute_indices(s, IndexSettings{1961, 1962, 25});
  EXPECT_EQ(annual(r, "wsdi", 1963), 0);
  EXPECT_EQ(annual(r, "wsdi", 1964), 6);
  EXPECT_EQ(annual(r, "csdi", 1965), 6);
  EXPECT_NEAR(annual(r, "tx90p", 1964), 14.0 / 366 * 100, 1e-9);
  EXPECT_NEAR(monthly(r, "tx90p", 1964, 6), 6.0 / 30 * 100, 1e-9);
  EXPECT_NEAR(annual(r, "tn10p", 1965), 6.0 / 365 * 100, 1e-9);
  EXPECT_EQ(annual(r, "tx10p", 1964), 0);
  EXPECT_EQ(annual(r, "tx90p", 1961), 0);  // in the base: every replicate is the same
  // Without a base in the record the percentile indices are missing.
  const IndexSeries none = compute_indices(s, IndexSettings{1900, 1930, 25});
  EXPECT_TRUE(std::isnan(annual(none, "tx90p", 1964)));
  EXPECT_TRUE(std::isnan(annual(none, "wsdi", 1964)));
  EXPECT_TRUE(std::isnan(annual(none, "r95ptot", 1964)));
  EXPECT_EQ(annual(none, "fd", 1964), 0);
}

TEST(Indices, WetDayPercentileTotals) {
  DaySeries s = base_series(1963);
  for (int k = 1; k <= 20; ++k) s.rain[static_cast<std::size_t>(k * 30)] = k;  // the base
  set(s, &S::rain, 1963, 5, 1, 19);  // below the 95th percentile 19.65
  set(s, &S::rain, 1963, 5, 2, 20);  // above it, not above the 99th (20)
  set(s, &S::rain, 1963, 5, 3, 25);
  const IndexSeries r = compute_indices(s, IndexSettings{1961, 1962, 25});
  EXPECT_DOUBLE_EQ(annual(r, "r95ptot", 1963), 45);
  EXPECT_DOUBLE_EQ(annual(r, "r99ptot", 1963), 25);
  EXPECT_DOUBLE_EQ(annual(r, "prcptot", 1963), 64);
}

TEST(Indices, TraceCountsAsNoPrecipitation) {
  EXPECT_EQ(precipitation_amount(0.01), 0.0);
  EXPECT_EQ(precipitation_amount(0.1), 0.1);
  EXPECT_EQ(precipitation_amount(0.0), 0.0);
}

}  // namespace
}  // namespace convrt::products
