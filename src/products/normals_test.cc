// The completeness rules of the normals (the 3/5 rule, 80 % of the years) and the normals of a
// small hand-made period.
#include "products/normals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>

namespace convrt::products {
namespace {

TEST(Normals, ThreeFiveRule) {
  struct Case {
    std::initializer_list<int> missing;  // days of a 31-day month, from 1
    bool complete;
  } cases[] = {
      {{}, true},
      {{1, 5, 9, 20, 31}, true},       // 5 scattered
      {{1, 5, 9, 20, 30, 31}, false},  // 6
      {{10, 11, 12}, true},            // 3 in a row
      {{10, 11, 12, 13}, false},       // 4 in a row
      {{1, 2, 3, 30, 31}, true},       // 3 in a row and 2 more
      {{28, 29, 30, 31}, false},       // 4 in a row at the month's end
  };
  for (const Case& c : cases) {
    std::vector<double> days(31, 1.0);
    for (const int d : c.missing) days[static_cast<std::size_t>(d - 1)] = NAN;
    EXPECT_EQ(mean_month_complete(days), c.complete) << c.missing.size();
  }
  EXPECT_EQ(years_needed(30), 24);
  EXPECT_EQ(years_needed(10), 8);
}

const NormalRow& row(const std::vector<NormalRow>& rows, const std::string& element,
                     const std::string& statistic) {
  for (const NormalRow& r : rows)
    if (r.element == element && r.statistic == statistic) return r;
  static const NormalRow none;
  ADD_FAILURE() << "no row " << element << " " << statistic;
  return none;
}

// 1991-2020 with TX 20 and TN 10 every day and 1 mm on the first day of each month (2 mm in
// 2020), except where a case says otherwise.
DaySeries period() {
  DaySeries s = DaySeries::empty(1991, 2020, false);
  for (double& t : s.tx) t = 20;
  for (double& t : s.tn) t = 10;
  for (double& r : s.rain) r = 0;
  for (int y = 1991; y <= 2020; ++y)
    for (int m = 1; m <= 12; ++m)
      s.rain[static_cast<std::size_t>(s.index(y, m, 1))] = y == 2020 ? 2 : 1;
  return s;
}

void blank(DaySeries& s, std::vector<double> DaySeries::*v, int y, int m, int d, int n) {
  for (int k = 0; k < n; ++k) (s.*v)[static_cast<std::size_t>(s.index(y, m, d + k))] = NAN;
}

TEST(Normals, MonthlyAndAnnualNormalsWithTheirYears) {
  DaySeries s = period();
  // January: 6 years lose TX by 4 days in a row (24 years remain); February: 7 (23 remain).
  for (int y = 1991; y < 1997; ++y) blank(s, &DaySeries::tx, y, 1, 10, 4);
  for (int y = 1991; y < 1998; ++y) blank(s, &DaySeries::tx, y, 2, 10, 4);
  // March: every year misses 5 scattered days of TX, which keeps its mean.
  for (int y = 1991; y <= 2020; ++y)
    for (const int d : {2, 4, 6, 8, 10}) blank(s, &DaySeries::tx, y, 3, d, 1);
  // One missing day of rain loses the total of that month in that year.
  blank(s, &DaySeries::rain, 2000, 4, 15, 1);
  s.tx[static_cast<std::size_t>(s.index(2003, 8, 12))] = 38.5;
  s.tx[static_cast<std::size_t>(s.index(2010, 8, 1))] = 38.5;  // the same later: not its date
  s.tn[static_cast<std::size_t>(s.index(1996, 1, 3))] = -12;

  const std::vector<NormalRow> rows = compute_normals(s, NormalSettings{});
  const NormalRow& tx = row(rows, "txtx", "mean");
  EXPECT_EQ(tx.years[0], 24);
  EXPECT_DOUBLE_EQ(tx.value[0], 20);
  EXPECT_EQ(tx.years[1], 23);
  EXPECT_TRUE(std::isnan(tx.value[1]));
  EXPECT_EQ(tx.years[2], 30);
  EXPECT_TRUE(std::isnan(tx.value[12]));  // February is missing
  EXPECT_EQ(tx.years[12], 23);
  const NormalRow& tn = row(rows, "tntn", "mean");
  EXPECT_NEAR(tn.value[12], 10 - 22.0 / 31 / 30 / 12, 1e-12);
  const NormalRow& tmean = row(rows, "tmean", "mean");
  EXPECT_TRUE(std::isnan(tmean.value[1]));
  EXPECT_DOUBLE_EQ(tmean.value[5], 15);

  const NormalRow& total = row(rows, "rain", "total");
  EXPECT_EQ(total.years[3], 29);
  EXPECT_NEAR(total.value[3], (28 * 1.0 + 2.0) / 29, 1e-12);
  EXPECT_NEAR(total.value[0], 31.0 / 30, 1e-12);
  EXPECT_EQ(total.unit, "mm");
  const NormalRow& wet = row(rows, "rain", "days_ge_1mm");
  EXPECT_DOUBLE_EQ(wet.value[0], 1);
  EXPECT_DOUBLE_EQ(wet.value[12], 12);

  const NormalRow& high = row(rows, "txtx", "highest");
  EXPECT_DOUBLE_EQ(high.value[7], 38.5);
  EXPECT_EQ(high.date[7], "2003-08-12");
  EXPECT_EQ(high.date[12], "2003-08-12");
  EXPECT_EQ(high.years[12], 30);
  const NormalRow& low = row(rows, "tntn", "lowest");
  EXPECT_DOUBLE_EQ(low.value[12], -12);
  EXPECT_EQ(low.date[0], "1996-01-03");
}

TEST(Normals, YearsOutsideTheRecordCountAsMissing) {
  DaySeries s = DaySeries::empty(1998, 2020, false);  // 23 of the 30 years
  for (double& t : s.tx) t = 20;
  for (double& t : s.tn) t = 10;
  for (double& r : s.rain) r = 0;
  const std::vector<NormalRow> rows = compute_normals(s, NormalSettings{});
  EXPECT_TRUE(std::isnan(row(rows, "txtx", "mean").value[0]));
  EXPECT_EQ(row(rows, "txtx", "mean").years[0], 23);
  const std::vector<NormalRow> shorter = compute_normals(s, NormalSettings{2001, 2020});
  EXPECT_DOUBLE_EQ(row(shorter, "txtx", "mean").value[0], 20);
}

}  // namespace
}  // namespace convrt::products
