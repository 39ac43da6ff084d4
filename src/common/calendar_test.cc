// Four-digit years, month lengths, and the arithmetic of year-months.
#include "common/calendar.h"

#include <gtest/gtest.h>

namespace convrt {
namespace {

TEST(Calendar, FullYear) {
  const int cases[][2] = {{51, 1951}, {99, 1999}, {92, 1992}, {91, 1991},
                          {0, 2000},  {50, 2050}, {5, 2005},  {-5, 1995}};
  for (const auto& c : cases) EXPECT_EQ(FULLYR(c[0]), c[1]) << c[0];
}

TEST(Calendar, MonthLength) {
  const int cases[][3] = {{1, 2000, 31}, {4, 2000, 30}, {2, 1992, 29}, {2, 2000, 29},
                          {2, 2004, 29}, {2, 1997, 28}, {2, 2001, 28}, {12, 2050, 31},
                          {9, 1999, 30}, {0, 2000, 0},  {13, 2000, 0}, {-1, 2000, 0}};
  for (const auto& c : cases) EXPECT_EQ(MONLEN(c[0], c[1]), c[2]) << c[0] << "/" << c[1];
}

// The Gregorian length (the archive's dates) differs from the converter's rule only in years
// such as 1900 and 2100.
TEST(Calendar, GregorianMonthLength) {
  const int cases[][3] = {{2000, 2, 29}, {1900, 2, 28}, {2100, 2, 28},
                          {2004, 2, 29}, {2001, 2, 28}, {1999, 12, 31},
                          {2019, 4, 30}, {2019, 0, 0},  {2019, 13, 0}};
  for (const auto& c : cases) EXPECT_EQ(days_in_month(c[0], c[1]), c[2]) << c[0] << "-" << c[1];
}

TEST(Calendar, YearMonthArithmetic) {
  const struct {
    YearMonth from;
    int n;
    YearMonth to;
  } cases[] = {
      {{2019, 1}, 0, {2019, 1}},   {{2019, 1}, 1, {2019, 2}},    {{2019, 12}, 1, {2020, 1}},
      {{2019, 1}, -1, {2018, 12}}, {{2019, 3}, -15, {2017, 12}}, {{1992, 6}, 120, {2002, 6}},
      {{1999, 12}, 25, {2002, 1}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(add_months(c.from, c.n), c.to) << c.from.year << "-" << c.from.month << " " << c.n;
    EXPECT_EQ(months_from(c.from, c.to), c.n) << c.from.year << "-" << c.from.month;
    EXPECT_EQ(year_month_of(month_number(c.from)), c.from);
  }
  EXPECT_EQ(next_month(YearMonth{2019, 12}), (YearMonth{2020, 1}));
  EXPECT_EQ(month_number(YearMonth{2019, 2}) - month_number(YearMonth{2019, 1}), 1);
}

}  // namespace
}  // namespace convrt
