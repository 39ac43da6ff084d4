// The weather-code classes and the day length (the check table against the catalogue and the
// table of kinds: evaluator_test.cc).
#include "qc/checks.h"

#include <gtest/gtest.h>

namespace convrt::qc {
namespace {

TEST(WeatherCodes, Classes) {
  struct Case {
    int ww;
    bool may;
    bool falling;
  };
  constexpr Case kCases[] = {
      {0, false, false},  {17, false, false}, {19, false, false}, {20, true, false},
      {27, true, false},  {28, false, false}, {29, true, false},  {45, false, false},
      {49, false, false}, {50, true, true},   {61, true, true},   {76, true, false},
      {77, true, true},   {78, true, false},  {97, true, true},   {98, true, false},
      {99, true, true},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(ww_may_precipitate(c.ww), c.may) << c.ww;
    EXPECT_EQ(ww_precipitating(c.ww), c.falling) << c.ww;
  }
  for (int w = 0; w <= 9; ++w) EXPECT_EQ(past_weather_may_precipitate(w), w >= 5) << w;
}

// Almanac day lengths (sunrise to sunset with refraction): London 51.5 N at the June solstice
// 16 h 38 min, 50 N in mid-January about 8 h 21 min, the equator about 12 h 7 min all year.
TEST(DayLength, AlmanacValues) {
  EXPECT_NEAR(day_length_hours(51.5, 172), 16.63, 0.05);
  EXPECT_NEAR(day_length_hours(50.0, 10), 8.35, 0.05);
  EXPECT_NEAR(day_length_hours(0.0, 80), 12.12, 0.03);
  EXPECT_NEAR(day_length_hours(0.0, 355), 12.12, 0.03);
  // The southern hemisphere in June is as short as the northern in December.
  EXPECT_NEAR(day_length_hours(-50.0, 172), day_length_hours(50.0, 355), 0.05);
  EXPECT_LT(day_length_hours(-50.0, 172), 8.2);
  // Polar day and night, also at the poles themselves.
  EXPECT_EQ(day_length_hours(70.0, 172), 24.0);
  EXPECT_EQ(day_length_hours(70.0, 355), 0.0);
  EXPECT_EQ(day_length_hours(90.0, 172), 24.0);
  EXPECT_EQ(day_length_hours(-90.0, 172), 0.0);
}

}  // namespace
}  // namespace convrt::qc
