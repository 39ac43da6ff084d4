// Number texts with the catalogue's decimals, and the day, date and slot arithmetic of the
// archive tools.
#include "common/value_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string_view>

namespace convrt {
namespace {

struct ValueCase {
  double value;
  int decimals;
  std::string_view text;
};

// The stored doubles are the nearest to the printed decimals; the text must give them back
// exactly, never the binary expansion or %g's exponent.
constexpr ValueCase kValueCases[] = {
    {-0.5, 1, "-0.5"},         {0.01, 2, "0.01"},   {1013.2, 1, "1013.2"},  {0.0, 1, "0.0"},
    {-0.0, 1, "0.0"},          {-12.5, 1, "-12.5"}, {15.69, 2, "15.69"},    {270.0, 0, "270"},
    {0.85, 2, "0.85"},         {-89.9, 1, "-89.9"}, {1825.0, 2, "1825.00"}, {0.1, 1, "0.1"},
    {100000.0, 1, "100000.0"}, {-0.04, 1, "0.0"},   {9.95, 1, "9.9"},  // 9.95 is 9.9499999...
};

TEST(ValueText, PrintsTheStoredDecimal) {
  for (const ValueCase& c : kValueCases) {
    std::string out = "x";
    append_value(out, c.value, c.decimals);
    EXPECT_EQ(out, "x" + std::string(c.text)) << c.value << " with " << c.decimals;
  }
}

// A value far outside any element's range (a hand-edited archive) is printed whole, not cut at
// a buffer's end nor dropped.
TEST(ValueText, TheLargestValuesPrintWhole) {
  for (const double v : {1e300, -std::numeric_limits<double>::max()}) {
    std::string appended;
    append_value(appended, v, 6);
    const std::string fixed = fixed_text(v, 6);
    for (const std::string& text : {appended, fixed}) {
      ASSERT_GT(text.size(), 301u) << v;
      EXPECT_EQ(text.substr(text.size() - 7), ".000000");
      EXPECT_EQ(std::strtod(text.c_str(), nullptr), v);
    }
  }
}

// printf's form: the sign of a negative value that rounds to zero stays, unlike append_value.
TEST(ValueText, FixedTextIsPrintfsForm) {
  EXPECT_EQ(fixed_text(-0.04, 1), "-0.0");
  EXPECT_EQ(fixed_text(1013.25, 1), "1013.2");
  EXPECT_EQ(fixed_text(3.0, 0), "3");
  EXPECT_EQ(fixed_text(std::numeric_limits<double>::infinity(), 2), "inf");
}

TEST(ValueText, NonFiniteValuesPrintNothing) {
  for (const double v : {std::numeric_limits<double>::infinity(),
                         -std::numeric_limits<double>::infinity(), std::nan("")}) {
    std::string out;
    append_value(out, v, 1);
    EXPECT_EQ(out, "");
  }
}

TEST(Calendar, DayNumbersRoundTripAndCountLeapDays) {
  EXPECT_EQ(day_number(1970, 1, 1), 0);
  EXPECT_EQ(day_number(1951, 1, 1), -6940);
  EXPECT_EQ(day_number(2000, 3, 1) - day_number(2000, 2, 28), 2);  // 2000 is a leap year
  EXPECT_EQ(day_number(2100, 3, 1) - day_number(2100, 2, 28), 1);  // 2100 is not
  for (int64_t z = day_number(1900, 1, 1); z <= day_number(2101, 12, 31); ++z) {
    const CivilDate d = civil_date(z);
    ASSERT_EQ(day_number(d.year, d.month, d.day), z);
    ASSERT_GE(d.day, 1);
    ASSERT_LE(d.day, days_in_month(d.year, d.month));
  }
  EXPECT_EQ(days_in_month(2000, 2), 29);
  EXPECT_EQ(days_in_month(1900, 2), 28);
  EXPECT_EQ(days_in_month(2001, 4), 30);
  EXPECT_EQ(days_in_month(2001, 13), 0);
}

TEST(Calendar, TimeTextsRoundTripThroughSlots) {
  std::string t;
  append_time(t, CivilDate{1999, 12, 31}, 21);
  EXPECT_EQ(t, "1999-12-31T21:00:00Z");
  int64_t slot = 0;
  ASSERT_TRUE(parse_slot(t, slot));
  EXPECT_EQ(slot, day_number(1999, 12, 31) * 8 + 7);
  std::string d;
  append_date(d, CivilDate{1952, 2, 29});
  EXPECT_EQ(d, "1952-02-29");
  int64_t day = 0;
  ASSERT_TRUE(parse_day(d, day));
  EXPECT_EQ(day, day_number(1952, 2, 29));
}

TEST(Calendar, OnlySynopticHoursAreSlots) {
  struct Case {
    std::string_view time;
    bool slot;
  };
  constexpr Case kCases[] = {
      {"2000-01-31T00:00:00Z", true},
      {"2000-01-31T03:00:00Z", true},
      {"2000-01-31T21:00:00Z", true},
      {"2000-01-31T01:00:00Z", false},
      {"2000-01-31T24:00:00Z", false},
      {"2000-01-31T03:30:00Z", false},
      {"2000-01-31T03:00:01Z", false},
      {"2000-02-30T03:00:00Z", false},
      {"2001-02-29T00:00:00Z", false},
      {"2000-01-31 03:00:00Z", false},
      {"2000-01-31T03:00:00", false},
      {"2000-1-31T03:00:00Z", false},
      {"", false},
  };
  for (const Case& c : kCases) {
    int64_t slot = 0;
    EXPECT_EQ(parse_slot(std::string(c.time), slot), c.slot) << c.time;
  }
  int64_t day = 0;
  EXPECT_FALSE(parse_day("2000-13-01", day));
  EXPECT_FALSE(parse_day("2000-01-01T00:00:00Z", day));
}

TEST(Calendar, DatesAreReadFromTheStartOfATime) {
  struct Case {
    std::string_view text;
    std::optional<CivilDate> date;
  };
  const Case kCases[] = {
      {"2000-02-29T21:00:00Z", CivilDate{2000, 2, 29}},
      {"1999-12-31", CivilDate{1999, 12, 31}},
      {"1999-12-31 and more", CivilDate{1999, 12, 31}},
      {"2001-02-29", std::nullopt},
      {"1900-02-29", std::nullopt},
      {"2001-13-01", std::nullopt},
      {"2001-00-10", std::nullopt},
      {"2001-04-31", std::nullopt},
      {"2001-04-00", std::nullopt},
      {"2001-1-01", std::nullopt},
      {"2001/01/01", std::nullopt},
      {"2001-01-0", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : kCases) EXPECT_EQ(parse_date(c.text), c.date) << c.text;
  EXPECT_EQ(time_text(CivilDate{2005, 3, 7}), "2005-03-07");
  EXPECT_EQ(time_text(CivilDate{2005, 3, 7}, 6), "2005-03-07T06:00:00Z");
  EXPECT_LT((CivilDate{1999, 12, 31}), (CivilDate{2000, 1, 1}));
  EXPECT_LT((CivilDate{2000, 1, 31}), (CivilDate{2000, 2, 1}));
}

}  // namespace
}  // namespace convrt
