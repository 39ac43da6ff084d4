// Outcome classes, missing values, a station's monthly climate, daily means, completeness and
// the wind rose, computed from rows handed in as the database would give them.
#include "report/summary.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

namespace convrt::report {
namespace {

// Checks the report's arithmetic on hand-built values, without a database. The simpler tests call
// the outcome, missing-value, calendar and wind functions directly. The station tests share a
// fixture of month rows: each builds a StationAccumulator on them, feeds it observations, days,
// flags or diagnostics through the add calls, and then reads the StationSummary that finish()
// returns. The last test hands month statistics straight to calendar_months.
std::string time_of(int year, int month, int day, int hour) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:00:00Z", year, month, day, hour);
  return buf;
}

std::string date_of(int year, int month, int day) {
  return time_of(year, month, day, 0).substr(0, 10);
}

// Sets the counts of a month without a gap, at eight observations a day: February 2000 gets 232
// hourly and 29 daily values per element. Callers then lower single counts, so a changed result
// has one cause.
MonthStats complete_stats(const YearMonth& ym) {
  MonthStats s;
  const int days = days_in_month(ym);
  s.observation_rows = 8 * days;
  s.day_rows = days;
  s.hourly_present.fill(8 * days);
  s.daily_present.fill(days);
  return s;
}

TEST(ReportClassify, OutcomeOfEveryKindOfMonth) {
  const YearMonth feb{2000, 2};  // 29 days
  const MonthStats complete = complete_stats(feb);
  MonthStats one_missing = complete;
  one_missing.hourly_present[kTt] -= 1;
  MonthStats no_sun_one_day = complete;
  no_sun_one_day.daily_present[kSun] -= 1;
  // The last two numbers of a row are its days written and its listing entries; either makes gaps
  // on its own, as 28 of 29 days or one entry do. The first case has full statistics but no row,
  // so the absent row decides. An outcome word that classify does not know gives an error.
  const struct {
    const char* what;
    std::optional<MonthRow> row;
    MonthStats stats;
    Outcome expected;
  } cases[] = {
      {"no month row", std::nullopt, complete, Outcome::kAbsent},
      {"complete", MonthRow{feb, "converted", "", "", 29, 0}, complete, Outcome::kConverted},
      {"listing entries", MonthRow{feb, "converted", "", "", 29, 1}, complete,
       Outcome::kConvertedGaps},
      {"a day short", MonthRow{feb, "converted", "", "", 28, 0}, complete, Outcome::kConvertedGaps},
      {"a dry bulb missing", MonthRow{feb, "converted", "", "", 29, 0}, one_missing,
       Outcome::kConvertedGaps},
      {"a sunshine missing", MonthRow{feb, "converted", "", "", 29, 0}, no_sun_one_day,
       Outcome::kConvertedGaps},
      {"rows missing", MonthRow{feb, "converted", "", "", 29, 0}, MonthStats{},
       Outcome::kConvertedGaps},
      {"empty", MonthRow{feb, "empty", "", "", 0, 0}, MonthStats{}, Outcome::kEmpty},
      {"cancelled", MonthRow{feb, "cancelled", "114 PROGRAM CANCELED", "", 14, 0}, MonthStats{},
       Outcome::kCancelled},
      {"error", MonthRow{feb, "error", "end of file", "", 0, 0}, MonthStats{}, Outcome::kError},
      {"unknown outcome", MonthRow{feb, "odd", "", "", 29, 0}, complete, Outcome::kError},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify(c.row ? &*c.row : nullptr, c.stats, feb), c.expected) << c.what;
  }
}

TEST(MissingCounts, CountTheDaysWrittenOnly) {
  const YearMonth apr{2000, 4};
  // Stopped after 14 of April's 30 days: the 16 days never written count as missing days, and
  // their values do not count again as missing values.
  const MonthRow cancelled{apr, "cancelled", "114 PROGRAM CANCELED", "", 14, 0};
  MonthStats s;
  s.hourly_present.fill(8 * 14);
  s.daily_present.fill(14);
  EXPECT_EQ(missing_days(&cancelled, apr), 16);
  EXPECT_EQ(missing_values(&cancelled, s, apr), 0);
  s.hourly_present[kTt] = 8 * 14 - 3;
  s.daily_present[kRain] = 12;
  EXPECT_EQ(missing_values(&cancelled, s, apr), 5);

  const MonthRow empty{apr, "empty", "", "", 0, 0};
  EXPECT_EQ(missing_days(&empty, apr), 30);
  EXPECT_EQ(missing_values(&empty, MonthStats{}, apr), 0);
  EXPECT_EQ(missing_days(nullptr, apr), 30);
}

TEST(ReportCalendar, MonthLengthsAndArithmetic) {
  EXPECT_EQ(days_in_month({2000, 2}), 29);
  EXPECT_EQ(days_in_month({1900, 2}), 28);
  EXPECT_EQ(days_in_month({2024, 2}), 29);
  EXPECT_EQ(days_in_month({2023, 12}), 31);
  // Both end months count: November, December, January and February. An end before the start gives
  // 0, not a negative number.
  EXPECT_EQ(months_between({1999, 11}, {2000, 2}), 4);
  EXPECT_EQ(months_between({2000, 2}, {1999, 11}), 0);
  EXPECT_EQ(add_months({1999, 11}, 14), (YearMonth{2001, 1}));
}

TEST(ReportWind, SectorsAndSpeedClassesInTheStationsUnit) {
  // Sixteen sectors of 22.5 degrees, centred on their directions, so north runs from 348.75
  // through 360 to 11.25: 11 and 349 fall in sector 0, 12 and 348 in its neighbours 1 and 15.
  const std::pair<int, int> sectors[] = {{360, 0}, {11, 0},   {12, 1},  {90, 4},
                                         {180, 8}, {348, 15}, {349, 0}, {1, 0}};
  for (const auto& [dd, sector] : sectors) EXPECT_EQ(wind_sector(dd), sector) << dd;
  const struct {
    int speed;
    const char* unit;
    int cls;
  } speeds[] = {{1, "m/s", 0}, {3, "m/s", 0}, {4, "m/s", 1}, {13, "m/s", 2}, {14, "m/s", 3},
                {6, "kn", 0},  {7, "kn", 1},  {27, "kn", 2}, {28, "kn", 3},  {4, "", 1}};
  for (const auto& s : speeds) EXPECT_EQ(speed_class(s.speed, s.unit), s.cls) << s.speed << s.unit;

  // The two winds lacking a direction or a speed are dropped, so five calls make a total of 3: one
  // calm, one without a usable direction (990), and 90 degrees at 5 m/s in sector 4, class 1.
  WindRose rose;
  add_wind(rose, 90.0, 5.0, "m/s");
  add_wind(rose, 0.0, 0.0, "m/s");    // calm
  add_wind(rose, 990.0, 3.0, "m/s");  // variable
  add_wind(rose, std::nullopt, 3.0, "m/s");
  add_wind(rose, 90.0, std::nullopt, "m/s");
  EXPECT_EQ(rose.total, 3);
  EXPECT_EQ(rose.calm, 1);
  EXPECT_EQ(rose.no_direction, 1);
  EXPECT_EQ(rose.counts[4][1], 1);

  // Values beyond any int of an edited database: a speed of the top class, no direction.
  WindRose odd;
  // Converting a double beyond the range of int is undefined in C++, so such values must be sorted
  // out before any conversion. All four still count in the total.
  add_wind(odd, 90.0, 1e300, "m/s");
  add_wind(odd, HUGE_VAL, 5.0, "m/s");
  add_wind(odd, -1e300, 5.0, "m/s");
  add_wind(odd, 90.0, -HUGE_VAL, "m/s");  // no speed: calm
  EXPECT_EQ(odd.total, 4);
  EXPECT_EQ(odd.counts[4][3], 1);
  EXPECT_EQ(odd.no_direction, 2);
  EXPECT_EQ(odd.calm, 1);
}

// Two months of a station with a month between them absent.
class ReportStationTest : public ::testing::Test {
 protected:
  // The period runs from the first row to the last, so February belongs to it although it has no
  // row.
  ReportStationTest() {
    months_.push_back(MonthRow{{2000, 1}, "converted", "", "", 31, 0});
    months_.push_back(MonthRow{{2000, 3}, "cancelled", "114 PROGRAM CANCELED", "", 2, 0});
  }
  std::vector<MonthRow> months_;
};

TEST_F(ReportStationTest, DailyMeanNeedsAllEightDryBulbs) {
  StationAccumulator acc(StationInfo{745, {}, {}, {}, {}, "m/s"}, months_);
  for (int h = 0; h < 24; h += 3) {
    acc.add_observation(time_of(2000, 1, 1, h), HourValues{1.0 * h, {}, {}, {}, {}, {}});
  }
  for (int h = 0; h < 24; h += 3) {
    // The noon row comes without its dry bulb: it counts among the 16 observation rows but not
    // among the 15 values present, and its day gets no mean.
    const std::optional<double> tt = h == 12 ? std::nullopt : std::optional<double>(5.0);
    acc.add_observation(time_of(2000, 1, 2, h), HourValues{tt, {}, {}, {}, {}, {}});
  }
  const StationSummary s = acc.finish();
  ASSERT_EQ(s.days.size(), 31u + 29u + 31u);
  ASSERT_TRUE(s.days[0].tmean.has_value());
  EXPECT_DOUBLE_EQ(*s.days[0].tmean, 10.5);
  EXPECT_FALSE(s.days[1].tmean.has_value());
  EXPECT_EQ(s.months[0].observation_rows, 16);
  EXPECT_EQ(s.months[0].hourly_present[kTt], 15);
  // The monthly mean is taken over the single values, not over daily means, so the seven readings
  // of the incomplete day still count: 84 + 7 * 5 over 15.
  EXPECT_DOUBLE_EQ(*s.months[0].tt.value(), (84.0 + 35.0) / 15.0);
}

TEST_F(ReportStationTest, MonthlyClimateFromTheDays) {
  StationAccumulator acc(StationInfo{745, {}, {}, {}, {}, "m/s"}, months_);
  // The values are maximum, minimum, precipitation and sunshine. The trace of 0.01 counts as
  // reported but adds nothing to the total; 0.99 adds to the total, but a wet day starts at 1.0.
  // The sunshine of 0.0 on the fifth is a value present, unlike the gap on the third.
  const struct {
    int day;
    DayValues v;
  } days[] = {
      {1, {10.0, -2.0, 0.01, 5.0}},  // a trace
      {2, {12.5, -4.0, 0.99, 6.5}},  // below a wet day
      {3, {12.5, -1.0, 1.0, {}}},    // the maximum again: the first day stays
      {4, {{}, {}, 7.25, 2.0}},     {5, {11.0, -4.0, {}, 0.0}},  // the minimum again
  };
  for (const auto& d : days) acc.add_day(date_of(2000, 1, d.day), d.v);
  // Had this row or the next been taken in, the maximum would be 40.0 and day_rows above 5.
  acc.add_day(date_of(1999, 12, 31), DayValues{40.0, 30.0, 100.0, 10.0});  // before the period
  acc.add_day("2000-1-6", DayValues{40.0, 30.0, 100.0, 10.0});             // not a date
  const StationSummary s = acc.finish();
  const MonthStats& jan = s.months[0];
  EXPECT_EQ(jan.day_rows, 5);
  EXPECT_DOUBLE_EQ(*jan.tx.value(), 46.0 / 4);
  EXPECT_DOUBLE_EQ(*jan.tx_max.value, 12.5);
  EXPECT_EQ(jan.tx_max.day, 2);
  EXPECT_DOUBLE_EQ(*jan.tn_min.value, -4.0);
  EXPECT_EQ(jan.tn_min.day, 2);
  EXPECT_DOUBLE_EQ(jan.rain_total, 0.99 + 1.0 + 7.25);
  EXPECT_EQ(jan.rain_reported, 4);
  EXPECT_EQ(jan.wet_days, 2);
  EXPECT_DOUBLE_EQ(jan.sun_total, 13.5);
  EXPECT_EQ(jan.daily_present[kSun], 4);
  EXPECT_EQ(missing_daily(jan, kTx, {2000, 1}), 27);
  EXPECT_EQ(s.days[3].tx, std::nullopt);
  EXPECT_EQ(s.days[4].tn, -4.0);
}

TEST_F(ReportStationTest, CompletenessFlagsAndDiagnosticsOverThePeriod) {
  StationAccumulator acc(StationInfo{745, {}, {}, {}, {}, "m/s"}, months_);
  for (int d = 1; d <= 2; ++d) {
    for (int h = 0; h < 24; h += 3) {
      acc.add_observation(time_of(2000, 3, d, h), HourValues{1.0, 0.5, 90.0, 1010.0, 180.0, 4.0});
    }
    acc.add_day(date_of(2000, 3, d), DayValues{3.0, -1.0, 0.0, 1.0});
  }
  // A flag is placed by its time, an instant for an hourly element and a date for a daily one. The
  // fourth lies after the period and enters neither the list nor the counts by check.
  acc.add_flag(Flag{"2000-03-02T06:00:00Z", "tt", "tt_spike", "suspect", 1.0, "x"});
  acc.add_flag(Flag{"2000-03-01", "tntn", "tn_above_tx", "wrong", {}, "y"});
  acc.add_flag(Flag{"2000-01-05T06:00:00Z", "tt", "tt_spike", "suspect", 1.0, "z"});
  acc.add_flag(Flag{"2001-01-05T06:00:00Z", "tt", "tt_spike", "suspect", 1.0, "after"});
  acc.add_diagnostic(Diagnostic{{2000, 3}, 5, 31, 34, "1O52"});
  const StationSummary s = acc.finish();
  // Due: 91 days of January to March (February absent, March cancelled after 2 days).
  EXPECT_EQ(s.due[kTt], 8 * 91);
  EXPECT_EQ(s.present[kTt], 16);
  // The hourly elements come first in due and present, then the daily ones, so a daily index is
  // shifted by the number of hourly elements.
  EXPECT_EQ(s.due[kMainHourly.size() + kRain], 91);
  EXPECT_EQ(s.present[kMainHourly.size() + kRain], 2);
  EXPECT_EQ(s.months[2].flags, 2);
  EXPECT_EQ(s.months[0].flags, 1);
  EXPECT_EQ(s.flags.size(), 3u);
  EXPECT_EQ(s.flags_by_check.at("tt_spike"), 2);
  EXPECT_EQ(s.flags_by_check.at("tn_above_tx"), 1);
  EXPECT_EQ(s.months[2].diagnostics, 1);
  ASSERT_EQ(s.rows.size(), 3u);
  EXPECT_FALSE(s.rows[1].has_value());
  EXPECT_EQ(s.wind.counts[8][1], 16);
}

TEST(CalendarMonths, MeansFromNearlyCompleteMonthsTotalsFromCompleteOnes) {
  // Three Januaries: complete, with 5 days of maxima and one precipitation day missing, with 6
  // days of maxima missing.
  std::vector<MonthStats> months(25);
  // Adds equal maxima for the days that have one, so the month's mean is `tx` whatever is missing;
  // a `tx` of 1.0 also gives a rain total of 10.0 and an extreme of 6.0.
  const auto january = [](double tx, int tx_missing, int rain_missing) {
    MonthStats m = complete_stats({2000, 1});
    for (int d = 0; d < 31 - tx_missing; ++d) m.tx.add(tx);
    m.daily_present[kTx] = 31 - tx_missing;
    m.daily_present[kRain] = 31 - rain_missing;
    m.rain_total = 10.0 * tx;
    m.tx_max = {tx + 5.0, 3};
    return m;
  };
  // Index 0 is January 2000, so 12 and 24 are the Januaries of 2001 and 2002. Each element is
  // judged by its own gaps: maxima use the first two, (1.0 + 2.0) / 2 = 1.5, precipitation the
  // first and third, (10.0 + 90.0) / 2 = 50.0.
  months[0] = january(1.0, 0, 0);
  months[12] = january(2.0, 5, 1);
  months[24] = january(9.0, 6, 0);
  const std::array<CalendarRow, 13> rows = calendar_months(months, {2000, 1});
  ASSERT_TRUE(rows[0].tx.value.has_value());
  EXPECT_DOUBLE_EQ(*rows[0].tx.value, 1.5);
  EXPECT_EQ(rows[0].tx.years, 2);
  EXPECT_DOUBLE_EQ(*rows[0].rain.value, 50.0);  // first and third
  EXPECT_EQ(rows[0].rain.years, 2);
  EXPECT_DOUBLE_EQ(*rows[0].tx_max.value, 14.0);  // extremes from every month
  EXPECT_EQ(rows[0].tx_max.ym, (YearMonth{2002, 1}));
  EXPECT_EQ(rows[0].tx_max.day, 3);
  EXPECT_FALSE(rows[1].tx.value.has_value());   // February: nothing
  EXPECT_FALSE(rows[12].tx.value.has_value());  // the year needs all twelve
  EXPECT_DOUBLE_EQ(*rows[12].tx_max.value, 14.0);
}

}  // namespace
}  // namespace convrt::report
