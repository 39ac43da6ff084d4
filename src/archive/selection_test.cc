// Stations and periods: the YYYY-MM form and the inclusive range.
#include "archive/selection.h"

#include <gtest/gtest.h>

namespace convrt::archive {
namespace {

TEST(ParseYearMonth, TableOfCases) {
  const struct {
    const char* text;
    bool ok;
    int year, month;
  } cases[] = {
      {"2000-01", true, 2000, 1}, {"1992-12", true, 1992, 12}, {"2000-00", false, 0, 0},
      {"2000-13", false, 0, 0},   {"2000-1", false, 0, 0},     {"200-01", false, 0, 0},
      {"2000/01", false, 0, 0},   {"2000-01 ", false, 0, 0},   {"20a0-01", false, 0, 0},
      {"", false, 0, 0},
  };
  for (const auto& c : cases) {
    const auto ym = parse_year_month(c.text);
    ASSERT_EQ(ym.has_value(), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(ym->year, c.year) << c.text;
    EXPECT_EQ(ym->month, c.month) << c.text;
    EXPECT_EQ(year_month_text(*ym), c.text);
  }
}

TEST(Selection, StationsAndInclusivePeriod) {
  Selection s;
  EXPECT_TRUE(s.includes(745, 1951, 1));
  s.stations = {745, 101};
  s.from = YearMonth{2000, 3};
  s.to = YearMonth{2001, 2};
  EXPECT_TRUE(s.includes(745, 2000, 3));
  EXPECT_TRUE(s.includes(101, 2001, 2));
  EXPECT_FALSE(s.includes(745, 2000, 2));
  EXPECT_FALSE(s.includes(745, 2001, 3));
  EXPECT_FALSE(s.includes(746, 2000, 6));
}

}  // namespace
}  // namespace convrt::archive
