// The check table against the catalogue, the weather-code classes and the day length.
#include "qc/checks.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "common/catalogue.h"

namespace convrt::qc {
namespace {

// A misspelt element would silently switch its check off: every name must be a catalogue
// element of a scope the check's kind reads.
TEST(CheckTable, ElementsAreCatalogueElementsOfTheRightScope) {
  using catalogue::Scope;
  const auto scope_of = [](std::string_view name) -> std::optional<Scope> {
    for (const catalogue::Element& e : catalogue::elements()) {
      if (e.name == name) return e.scope;
    }
    return std::nullopt;
  };
  std::set<std::string_view> ids;
  for (const Check& c : kChecks) {
    EXPECT_TRUE(ids.insert(c.id).second) << "duplicate id " << c.id;
    EXPECT_GE(c.threshold, 0.0) << c.id;
    EXPECT_FALSE(c.test.empty() || c.source.empty()) << c.id;
    std::vector<std::optional<Scope>> scopes;
    for (std::string_view name : c.elements) {
      if (name.empty()) continue;
      scopes.push_back(scope_of(name));
      EXPECT_TRUE(scopes.back().has_value()) << c.id << ": " << name;
    }
    switch (c.kind) {
      case kGrossLimit:
      case kDuplicateMonth:
      case kRepeatedDays:
        EXPECT_TRUE(scopes.empty()) << c.id;
        break;
      case kNotAbove:
        ASSERT_EQ(scopes.size(), 2u) << c.id;
        EXPECT_EQ(scopes[0], scopes[1]) << c.id;
        break;
      case kStationPressure:
        ASSERT_EQ(scopes.size(), 2u) << c.id;
        EXPECT_EQ(scopes[0], Scope::kHour) << c.id;
        EXPECT_EQ(scopes[1], Scope::kHour) << c.id;
        break;
      case kNotBelowHighest:
      case kNotAboveLowest:
      case kFarAboveHighest:
      case kFarBelowLowest:
        ASSERT_EQ(scopes.size(), 2u) << c.id;
        EXPECT_EQ(scopes[0], Scope::kDaily) << c.id;
        EXPECT_EQ(scopes[1], Scope::kHour) << c.id;
        break;
      case kDayLength:
        ASSERT_EQ(scopes.size(), 1u) << c.id;
        EXPECT_EQ(scopes[0], Scope::kDaily) << c.id;
        break;
      case kRainWithoutWeather:
        ASSERT_EQ(scopes.size(), 4u) << c.id;
        EXPECT_EQ(scopes[0], Scope::kDaily) << c.id;
        for (size_t i = 1; i < 4; ++i) EXPECT_EQ(scopes[i], Scope::kHour) << c.id;
        break;
      case kWeatherWithoutRain:
        ASSERT_EQ(scopes.size(), 2u) << c.id;
        EXPECT_EQ(scopes[0], Scope::kHour) << c.id;
        EXPECT_EQ(scopes[1], Scope::kDaily) << c.id;
        break;
      case kStep:
      case kSpike:
      case kFlatLine:
      case kCalmWithSpeed:
      case kDirectionNoSpeed:
      case kHumidity:
      case kFogVisibility:
      case kMistVisibility:
      case kLowVisibility:
      case kClearWithWeather:
      case kClearWithClouds:
      case kStationPressureRange:
      case kWindUnit:
      case kPsychrometer:
        EXPECT_FALSE(scopes.empty()) << c.id;
        for (const auto& s : scopes) EXPECT_EQ(s, Scope::kHour) << c.id;
        break;
      case kOvercastSunshine:
      case kClearNoSunshine:
        ASSERT_EQ(scopes.size(), 2u) << c.id;
        EXPECT_EQ(scopes[0], Scope::kDaily) << c.id;
        EXPECT_EQ(scopes[1], Scope::kHour) << c.id;
        break;
      case kTooMany:
      case kFlatDays:
      case kClimateOutlier:
      case kClimateRain:
        EXPECT_FALSE(scopes.empty()) << c.id;
        for (const auto& s : scopes) EXPECT_EQ(s, Scope::kDaily) << c.id;
        break;
      case kRounding:
        EXPECT_FALSE(scopes.empty()) << c.id;
        break;
      case kNeighbourAnomaly:
      case kNeighbourBreak:
        ASSERT_EQ(scopes.size(), 3u) << c.id;
        EXPECT_EQ(scopes[0], Scope::kDaily) << c.id;
        EXPECT_EQ(scopes[1], Scope::kDaily) << c.id;
        EXPECT_EQ(scopes[2], Scope::kHour) << c.id;
        break;
      case kBandLimit:
        ASSERT_EQ(scopes.size(), 3u) << c.id;
        EXPECT_EQ(scopes[0], Scope::kHour) << c.id;
        EXPECT_EQ(scopes[1], Scope::kDaily) << c.id;
        EXPECT_EQ(scopes[2], Scope::kDaily) << c.id;
        break;
    }
  }
}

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
