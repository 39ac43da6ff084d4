// The values a conversion hands over for a day against those read from the line the table
// prints for it: a table of tricky values, and days of random values in every field.
#include "table/day_values.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "table/day_writer.h"
#include "test_support.h"

namespace convrt {
namespace {

// The line WRDAY prints for day IDAY of t.
std::string printed_line(const DayTable& t, int32_t IDAY) {
  Line LINE;
  place(LINE, 2, "48745");
  place(LINE, 9, "01");
  place(LINE, 11, "05");
  CollectingSink table;
  WRDAY(t, LINE, 2000, IDAY, table);
  return table.lines.empty() ? std::string() : table.text(0);
}

// Each value of `got` against `want`, named by its place.
void expect_same(const DayValues& got, const DayValues& want, const std::string& line) {
  const auto compare = [&](const auto& a, const auto& b, const char* what) {
    for (size_t i = 0; i < a.size(); ++i) {
      EXPECT_EQ(a[i], b[i]) << what << "[" << i << "] of the line \"" << line << "\"";
    }
  };
  compare(got.hourly, want.hourly, "hourly");
  compare(got.daily, want.daily, "daily");
  compare(got.soil, want.soil, "soil");
}

constexpr size_t hour(size_t slot, size_t element) {
  return slot * DayValues::kHourElements + element;
}

struct Case {
  const char* name;
  std::function<void(DayTable&)> set;
  int32_t IDAY;
  // A few of the values handed over, as the table shows them (the rest are compared with the
  // printed line only): the place and the value.
  std::vector<std::pair<size_t, std::optional<double>>> hourly, daily, soil;
};

TEST(DayValues, HandedOverAsThePrintedTableShowsThem) {
  // Hourly elements: 0 VV, 4 TT, 7 U, 9 QFE; daily: 3 SUN, 4 RAIN, 6 DD_DAY, 7 FF_DAY.
  const Case cases[] = {
      {"a cleared day: every field missing, no precipitation report",
       [](DayTable& t) {
         CLRDAY(t);
         ENDDAY(t);
       },
       5,
       {{hour(0, 4), std::nullopt}, {hour(7, 7), std::nullopt}},
       {{4, std::nullopt}, {6, std::nullopt}, {7, std::nullopt}},
       {{0, std::nullopt}}},
      {"negative temperatures, and one that rounds to zero without its sign",
       [](DayTable& t) {
         t.TT[2] = -12.3f;
         t.TT[3] = -0.04f;
         t.TNTN = -35.5f;
       },
       5,
       {{hour(2, 4), -12.3}, {hour(3, 4), 0.0}},
       {{1, -35.5}},
       {}},
      {"halves round away from zero, values just below a half do not",
       [](DayTable& t) {
         t.TT[0] = 0.25f;      // exact in binary: 0.3
         t.TT[1] = -0.25f;     // -0.3
         t.TT[2] = 0.35f;      // just below 0.35 in binary: 0.3
         t.QFE[0] = 1013.35f;  // just below in binary: 1013.3
       },
       5,
       {{hour(0, 4), 0.3}, {hour(1, 4), -0.3}, {hour(2, 4), 0.3}, {hour(0, 9), 1013.3}},
       {},
       {}},
      {"a trace and a dry day of precipitation",
       [](DayTable& t) { t.RAIN = 0.01f; },
       5,
       {},
       {{4, 0.01}},
       {}},
      {"no precipitation: 0.0",
       [](DayTable& t) {
         t.RAIN = 0.0f;
         t.NRAIN = 1;
       },
       5,
       {},
       {{4, 0.0}},
       {}},
      {"the daily wind not reported: 999 and 99 are no wind",
       [](DayTable& t) {
         t.DDDAY = 999;
         t.FFDAY = 99;
       },
       5,
       {},
       {{6, std::nullopt}, {7, std::nullopt}},
       {}},
      {"a reported daily wind, calm included",
       [](DayTable& t) {
         t.DDDAY = 0;
         t.FFDAY = 0;
       },
       5,
       {},
       {{6, 0.0}, {7, 0.0}},
       {}},
      {"a daily wind of 360 degrees and 99 units is a wind",
       [](DayTable& t) {
         t.DDDAY = 360;
         t.FFDAY = 99;
       },
       5,
       {},
       {{6, 360.0}, {7, 99.0}},
       {}},
      {"soil temperatures: negative, zero, and too wide for the field",
       [](DayTable& t) {
         t.TS03[0] = -3.4f;
         t.TS09[5] = 0.0f;
         t.TS15[2] = 12345.6f;
       },
       5,
       {},
       {},
       {{0, -3.4}, {11, 0.0}, {14, std::nullopt}}},
      {"values too wide for their fields print asterisks",
       [](DayTable& t) {
         t.TT[4] = 12345.6f;
         t.U[4] = 1000;
         t.N[4] = -10;
       },
       5,
       {{hour(4, 4), std::nullopt}, {hour(4, 7), std::nullopt}},
       {},
       {}},
      {"the sunshine of the day, and none for a day outside the month",
       [](DayTable& t) { t.SUN[4] = 7.25f; },
       5,
       {},
       {{3, 7.3}},
       {}},
      {"no sunshine for day 0",
       [](DayTable& t) { t.SUN[0] = 7.0f; },
       0,
       {},
       {{3, std::nullopt}},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DayTable t;
    CLRDAY(t);
    c.set(t);
    const DayValues handed = day_values(t, c.IDAY);
    const std::string line = printed_line(t, c.IDAY);
    ASSERT_EQ(line.size(), static_cast<size_t>(catalogue::kDayLineLength));
    expect_same(handed, line_values(line), line);
    for (const auto& [i, v] : c.hourly) EXPECT_EQ(handed.hourly[i], v) << "hourly " << i;
    for (const auto& [i, v] : c.daily) EXPECT_EQ(handed.daily[i], v) << "daily " << i;
    for (const auto& [i, v] : c.soil) EXPECT_EQ(handed.soil[i], v) << "soil " << i;
  }
}

// Random values of every kind in every field: markers, zero, negatives, halves, values too
// wide for their fields.
TEST(DayValues, RandomDaysHandOverWhatTheirLinesShow) {
  std::mt19937 rng(21);
  const auto real = [&]() -> float {
    switch (rng() % 6) {
      case 0:
        return RMISS;
      case 1:
        return 0.0f;
      case 2:
        return -static_cast<float>(rng() % 100000) / 100.0f;
      case 3:
        return static_cast<float>(rng() % 2000) / 20.0f;  // halves of the last decimal
      case 4:
        return static_cast<float>(rng() % 10000000) / 7.0f;
      default:
        return std::uniform_real_distribution<float>(-60.0f, 1100.0f)(rng);
    }
  };
  const auto integer = [&]() -> int32_t {
    switch (rng() % 5) {
      case 0:
        return IMISS7;
      case 1:
        return IMISS6;
      case 2:
        return -static_cast<int32_t>(rng() % 1000);
      case 3:
        return 999;
      default:
        return static_cast<int32_t>(rng() % 400);
    }
  };
  for (int n = 0; n < 300; ++n) {
    DayTable t;
    for (auto* a : {&t.VV, &t.TT, &t.TW, &t.TD, &t.E, &t.QFE, &t.QFF}) {
      for (float& x : *a) x = real();
    }
    for (auto* a : {&t.N, &t.DD, &t.FF, &t.U, &t.WW, &t.W1, &t.W2, &t.CL, &t.CM, &t.CH}) {
      for (int32_t& x : *a) x = integer();
    }
    for (float* x : {&t.TXTX, &t.TNTN, &t.TGTG, &t.RAIN, &t.EVAP}) *x = real();
    for (float& x : t.SUN) x = real();
    t.DDDAY = n % 3 == 0 ? 999 : integer();
    t.FFDAY = n % 3 == 0 ? 99 : integer();
    for (auto* a : {&t.TS03, &t.TS09, &t.TS15}) {
      for (float& x : *a) x = real();
    }
    const auto IDAY = static_cast<int32_t>(n % 33);
    const std::string line = printed_line(t, IDAY);
    SCOPED_TRACE(n);
    expect_same(day_values(t, IDAY), line_values(line), line);
  }
}

}  // namespace
}  // namespace convrt
