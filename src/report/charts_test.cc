// The charts' SVG: daily lines broken at missing days, a bar per month with values, wedges of
// the wind rose, and what an empty period shows.
#include "report/charts.h"

#include <gtest/gtest.h>

#include <cmath>

namespace convrt::report {
namespace {

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The d attribute of the first path of class `cls`.
std::string path_of(const std::string& svg, const std::string& cls) {
  const size_t path = svg.find("<path class=\"" + cls + "\"");
  if (path == std::string::npos) return "(none)";
  const size_t d = svg.find(" d=\"", path);
  return d == std::string::npos ? "(no d)" : svg.substr(d + 4, svg.find('"', d + 4) - d - 4);
}

TEST(TemperatureChart, LinesInTenthsBrokenWhereADayIsMissing) {
  std::vector<DaySeries> days(31);  // January 2000
  days[0].tx = 10.0;
  days[1].tx = 11.0;
  days[2].tx = 9.5;
  days[4].tx = -2.5;  // alone between gaps: a dot
  days[6].tx = 0.0;
  days[7].tx = 0.5;
  days[3].tn = -3.0;
  const std::string svg = temperature_chart(days, {2000, 1});
  EXPECT_EQ(path_of(svg, "tx"), "M0 100l1 10 1-15M4 -25l0 0M6 0l1 5");
  EXPECT_EQ(path_of(svg, "tn"), "M3 -30l0 0");
  EXPECT_EQ(path_of(svg, "tm"), "(none)");  // no mean at all: no path
  // The value axis spans the data in whole 5 degrees: -5 to 15.
  EXPECT_NE(svg.find(">-5</text>"), std::string::npos);
  EXPECT_NE(svg.find(">15</text>"), std::string::npos);
  EXPECT_EQ(svg.find(">20</text>"), std::string::npos);

  const std::string empty = temperature_chart(std::vector<DaySeries>(29), {2000, 2});
  EXPECT_NE(empty.find("class=\"nodata\""), std::string::npos);
  EXPECT_EQ(empty.find("<path"), std::string::npos);
}

// The part of `svg` from the view `key` to the next view.
std::string view_of(const std::string& svg, const std::string& key) {
  const size_t at = svg.find("data-view=\"" + key + "\"");
  if (at == std::string::npos) return "";
  const size_t open = svg.rfind('<', at);
  return svg.substr(open, svg.find("<g class=\"tv", at) - open);
}

// December 1999 to February 2001: a view per calendar year of its days in the period (the
// latest shown), and the record's monthly means, a month's mean only with at most five days
// missing.
TEST(TemperatureChart, AYearAtATimeAndTheMonthlyMeansOfTheRecord) {
  std::vector<DaySeries> days(31 + 366 + 31 + 28);
  for (size_t d = 0; d < days.size(); ++d) days[d].tx = 10.0;
  for (size_t d = 0; d < 5; ++d) days[d].tx.reset();    // December 1999: 26 of 31 days
  for (size_t d = 31; d < 37; ++d) days[d].tx.reset();  // January 2000: 25 of 31 days
  days[31 + 366].tx = 20.0;                             // 1 January 2001 alone at 20
  const std::string svg = temperature_chart(days, {1999, 12});
  EXPECT_EQ(count_of(svg, "<g class=\"tv"), 4u);
  EXPECT_EQ(count_of(svg, "<g class=\"tv on\""), 1u);
  EXPECT_NE(svg.find("<g class=\"tv on\" data-view=\"2001\" data-label=\"2001\">"),
            std::string::npos);
  EXPECT_NE(svg.find("data-view=\"months\" data-label=\"monthly means 1999-2001\""),
            std::string::npos);
  // 1999: December alone, from its sixth day; 2000 from 7 January to 31 December.
  EXPECT_EQ(
      path_of(view_of(svg, "1999"), "tx"), "M5 100l1 0" + [] {
        std::string s;
        for (int i = 0; i < 24; ++i) s += " 1 0";
        return s;
      }());
  EXPECT_EQ(path_of(view_of(svg, "2000"), "tx").substr(0, 11), "M6 100l1 0 ");
  EXPECT_EQ(path_of(view_of(svg, "2001"), "tx").substr(0, 14), "M0 200l1-100 1");
  // Means: December 1999 10.0; January 2000 misses six days: none; then 10.0 to December 2000,
  // January 2001 (20 + 30 x 10) / 31, February 2001 10.0.
  std::string means = "M0 100l0 0M2 100l1 0";
  for (int i = 0; i < 9; ++i) means += " 1 0";
  means += " 1 3 1-3";
  EXPECT_EQ(path_of(view_of(svg, "months"), "tx"), means);
  // A year without a value says so in its view.
  std::vector<DaySeries> dry(31 + 31);
  dry[0].tn = 1.0;
  const std::string gap = temperature_chart(dry, {1999, 12});
  EXPECT_NE(view_of(gap, "2000").find("No temperature values in 2000"), std::string::npos);
  EXPECT_EQ(view_of(gap, "1999").find("No temperature values"), std::string::npos);
  // A year's axis names its months.
  EXPECT_NE(view_of(svg, "2000").find(">2000-12</text>"), std::string::npos);
  EXPECT_EQ(view_of(svg, "2000").find(">2001-01</text>"), std::string::npos);
}

TEST(PrecipitationChart, ABarPerMonthWithValuesLighterWhenDaysAreMissing) {
  std::vector<MonthStats> months(3);  // 2000-01 .. 2000-03
  months[0].rain_reported = 31;
  months[0].rain_total = 54.3;
  months[2].rain_reported = 29;  // 2 days missing
  months[2].rain_total = 12.0;
  const std::string svg = precipitation_chart(months, {2000, 1});
  EXPECT_EQ(count_of(svg, "<rect class=\"pr\" "), 2u);  // one bar and the legend's swatch
  EXPECT_EQ(count_of(svg, "<rect class=\"pr part\" "), 2u);
  EXPECT_NE(svg.find("x=\"0.1\" width=\"0.8\" height=\"543\"><title>2000-01: 54.3 mm</title>"),
            std::string::npos);
  EXPECT_NE(svg.find("<title>2000-03: 12.0 mm (2 days missing)</title>"), std::string::npos);
  EXPECT_EQ(svg.find("2000-02:"), std::string::npos);
}

TEST(WindRose, OneWedgePerSectorAndClassWithObservations) {
  WindRose rose;
  rose.counts[0][0] = 6;
  rose.counts[0][3] = 2;
  rose.counts[4][1] = 12;
  rose.calm = 4;
  rose.total = 24;
  const std::string svg = wind_rose_chart(rose, "kn");
  EXPECT_EQ(count_of(svg, "<path class=\"w"), 3u);
  EXPECT_NE(svg.find("<title>E, 7-16 kn (Beaufort 3-4): 50.0 % (12 observations)</title>"),
            std::string::npos);
  EXPECT_NE(svg.find("<title>N, 28 and more kn (Beaufort 7+): 8.3 % (2 observations)</title>"),
            std::string::npos);
  EXPECT_NE(svg.find("calm: 16.7 %"), std::string::npos);
  EXPECT_EQ(speed_class_label(0, "m/s"), "1-3 m/s (Beaufort 1-2)");
  EXPECT_EQ(speed_class_label(1, ""), "4-7 (m/s assumed) (Beaufort 3-4)");

  EXPECT_NE(wind_rose_chart(WindRose{}, "m/s").find("class=\"nodata\""), std::string::npos);
}

// Values no instrument gives (an edited database) stay off the charts, which keep the scale of
// the readings and a bounded size.
TEST(Charts, ValuesBeyondAnyReadingStayOffTheCharts) {
  std::vector<DaySeries> days(31);
  days[0].tx = 12.0;
  days[1].tx = 1e308;
  days[2].tn = -HUGE_VAL;
  days[3].tn = -2.0;
  days[4].tmean = 4e6;
  const std::string svg = temperature_chart(days, {2000, 1});
  EXPECT_LT(svg.size(), 10000u);
  EXPECT_EQ(path_of(svg, "tx"), "M0 120l0 0");
  EXPECT_EQ(path_of(svg, "tn"), "M3 -20l0 0");
  EXPECT_NE(svg.find(">-5</text>"), std::string::npos);
  EXPECT_NE(svg.find(">15</text>"), std::string::npos);

  // A wide but finite range gets a few grid lines, not one every 10 degrees.
  days[4].tmean = 9999.0;
  const std::string wide = temperature_chart(days, {2000, 1});
  EXPECT_LT(count_of(wide, "<text class=\"vl\""), 15u);
  EXPECT_EQ(path_of(wide, "tm"), "M4 99990l0 0");

  std::vector<MonthStats> months(2);
  months[0].rain_reported = 31;
  months[0].rain_total = HUGE_VAL;
  months[1].rain_reported = 29;
  months[1].rain_total = 20.0;
  const std::string rain = precipitation_chart(months, {2000, 1});
  EXPECT_LT(rain.size(), 10000u);
  EXPECT_EQ(rain.find("2000-01:"), std::string::npos);
  EXPECT_NE(rain.find("<title>2000-02: 20.0 mm</title>"), std::string::npos);
  months[1].rain_total = 1e300;
  EXPECT_NE(precipitation_chart(months, {2000, 1}).find("class=\"nodata\""), std::string::npos);
}

}  // namespace
}  // namespace convrt::report
