// The inventory's years: a station's main values present and due per calendar year, its months
// loaded, cancelled or failed and flagged, and the completeness class that colours the cell.
#include "report/inventory.h"

#include <gtest/gtest.h>

namespace convrt::report {
namespace {

TEST(InventoryYears, ClassOfTheShareOfValuesPresent) {
  const struct {
    int64_t present, due;
    int loaded;
    YearClass expected;
  } cases[] = {
      {1000, 1000, 12, YearClass::kFull},  {999, 1000, 12, YearClass::kHigh},
      {950, 1000, 12, YearClass::kHigh},   {949, 1000, 12, YearClass::kMedium},
      {800, 1000, 12, YearClass::kMedium}, {799, 1000, 12, YearClass::kLow},
      {500, 1000, 12, YearClass::kLow},    {499, 1000, 12, YearClass::kPoor},
      {1, 1000, 1, YearClass::kPoor},      {0, 1000, 3, YearClass::kNothing},
      {0, 1000, 0, YearClass::kAbsent},
  };
  for (const auto& c : cases) {
    InventoryYear y;
    y.present = c.present;
    y.due = c.due;
    y.loaded = c.loaded;
    EXPECT_EQ(year_class(y), c.expected) << c.present << " of " << c.due;
  }
}

// A station from December 1999 to January 2000 in an archive from November 1999 to February
// 2000: its years count only the archive's months, absent ones as due and missing.
TEST(InventoryYears, ValuesAndMonthsPerCalendarYear) {
  std::vector<MonthRow> rows(2);
  rows[0].ym = {1999, 12};
  rows[0].outcome = "converted";
  rows[0].days_written = 31;
  rows[1].ym = {2000, 1};
  rows[1].outcome = "cancelled";
  rows[1].days_written = 1;
  StationInfo seven;
  seven.station = 7;
  StationAccumulator acc(seven, rows);
  // 31 December: every value; 1 January: the daily values and three observations.
  for (int h = 0; h < 24; h += 3) {
    acc.add_observation(
        "1999-12-31T" + std::string(h < 10 ? "0" : "") + std::to_string(h) + ":00:00Z",
        {1.0, 0.5, 90, 1010.0, 180, 3});
  }
  acc.add_day("1999-12-31", {2.0, -1.0, 0.0, 1.0});
  for (const char* t : {"2000-01-01T00:00:00Z", "2000-01-01T03:00:00Z", "2000-01-01T06:00:00Z"}) {
    acc.add_observation(t, {1.0, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 2});
  }
  acc.add_day("2000-01-01", {2.0, -1.0, 0.0, 1.0});
  acc.add_flag({"2000-01-01", "txtx", "a_check", "suspect", 2.0, ""});

  Inventory inv;
  inv.first = YearMonth{1999, 11};
  inv.last = YearMonth{2000, 2};
  add_station(inv, acc.finish());
  StationInfo eight;
  eight.station = 8;
  add_station_without_months(inv, eight);

  const int64_t per_day = 8 * 5 + 4;
  const std::vector<InventoryYear>& y = inv.stations[0].years;
  ASSERT_EQ(y.size(), 2u);
  EXPECT_EQ(y[0].year, 1999);
  EXPECT_EQ(y[0].due, (30 + 31) * per_day);  // November absent, December loaded
  EXPECT_EQ(y[0].present, per_day);
  EXPECT_EQ(y[0].loaded, 1);
  EXPECT_EQ(y[0].problems, 0);
  EXPECT_EQ(y[0].flags, 0);
  EXPECT_EQ(year_class(y[0]), YearClass::kPoor);
  EXPECT_EQ(y[1].year, 2000);
  EXPECT_EQ(y[1].due, (31 + 29) * per_day);
  EXPECT_EQ(y[1].present, 3 + 3 + 4);  // three dry bulbs, three wind speeds, four daily values
  EXPECT_EQ(y[1].loaded, 1);
  EXPECT_EQ(y[1].problems, 1);
  EXPECT_EQ(y[1].flags, 1);

  const std::vector<InventoryYear>& none = inv.stations[1].years;
  ASSERT_EQ(none.size(), 2u);
  EXPECT_EQ(none[1].due, y[1].due);
  EXPECT_EQ(none[1].present, 0);
  EXPECT_EQ(year_class(none[1]), YearClass::kAbsent);

  // The page's data carry each year's class and completeness in tenths of a percent.
  const std::string page = inventory_page(inv);
  EXPECT_NE(page.find("\"years\":[[\"poor\",16,1,0,0],[\"poor\",3,1,1,1]]"), std::string::npos);
  EXPECT_NE(page.find("\"years\":[[\"absent\",0,0,0,0],[\"absent\",0,0,0,0]]"), std::string::npos);
}

}  // namespace
}  // namespace convrt::report
