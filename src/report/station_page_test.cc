// A station page over two decades with normals: the monthly summary folded by decade with each
// month against its normal, and the climate by calendar month over the normals period only.
#include "report/station_page.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace convrt::report {
namespace {

std::string date_of(int year, int month, int day) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", year, month, day);
  return buf;
}

// The row of month `month` ("2000-01") of the monthly summary.
std::string row_of(const std::string& page, const std::string& month) {
  const size_t at = page.find("<tr id=\"m" + month + "\"");
  if (at == std::string::npos) return "";
  return page.substr(at, page.find("</tr>", at) - at);
}

// December 1999, January 2000 and January 2001 loaded, the months between absent.
StationSummary two_decades() {
  std::vector<MonthRow> rows(3);
  const YearMonth months[] = {{1999, 12}, {2000, 1}, {2001, 1}};
  for (size_t i = 0; i < rows.size(); ++i) {
    rows[i].ym = months[i];
    rows[i].outcome = "converted";
    rows[i].days_written = 31;
  }
  StationInfo info;
  info.station = 7;
  StationAccumulator acc(info, rows);
  for (int d = 1; d <= 31; ++d) {
    acc.add_day(date_of(1999, 12, d), {10.0, 0.0, 0.0, std::nullopt});
    acc.add_day(date_of(2000, 1, d), {5.0, -1.0, 2.0, std::nullopt});
    // January 2001: no minimum, and the precipitation of the 31st missing.
    acc.add_day(date_of(2001, 1, d),
                {9.0, std::nullopt, d < 31 ? std::optional(1.0) : std::nullopt, std::nullopt});
  }
  return acc.finish();
}

StationProducts normals_of_2000() {
  StationProducts p;
  p.period = "2000-2000";
  const auto line = [](const char* element, const char* statistic, double january) {
    NormalLine l;
    l.element = element;
    l.statistic = statistic;
    l.values[0] = january;
    l.cells[0] = std::to_string(january);
    l.years[0] = 1;
    return l;
  };
  p.normals = {line("txtx", "mean", 4.0), line("tntn", "mean", -1.5), line("rain", "total", 50.0)};
  return p;
}

TEST(StationPage, MonthsAgainstTheNormalsFoldedByDecade) {
  const std::string page = station_page(two_decades(), normals_of_2000());
  // January 2000: maximum 5.0 against 4.0, minimum -1.0 against -1.5, 62 mm of 50.
  EXPECT_NE(
      row_of(page, "2000-01")
          .find("<td class=\"an\">+1.0</td><td class=\"an\">+0.5</td><td class=\"an\">124</td>"),
      std::string::npos)
      << row_of(page, "2000-01");
  // January 2001: no minimum at all, a day of precipitation missing.
  EXPECT_NE(row_of(page, "2001-01")
                .find("<td class=\"an\">+5.0</td><td class=\"an\"></td><td class=\"an\"></td>"),
            std::string::npos)
      << row_of(page, "2001-01");
  // December has no normal.
  EXPECT_NE(row_of(page, "1999-12")
                .find("<td class=\"an\"></td><td class=\"an\"></td><td class=\"an\"></td>"),
            std::string::npos);
  EXPECT_NE(page.find("<th colspan=\"3\">against the normals 2000-2000</th>"), std::string::npos);

  // Two decades, the latest open; each month's row inside its own.
  const size_t nineties = page.find("<details class=\"decade\" data-decade=\"1990\">");
  const size_t noughties = page.find("<details class=\"decade\" data-decade=\"2000\" open>");
  ASSERT_NE(nineties, std::string::npos);
  ASSERT_NE(noughties, std::string::npos);
  EXPECT_NE(page.find("<summary>1990-1999: 1 month (1 converted with gaps)</summary>"),
            std::string::npos);
  EXPECT_NE(page.find("<summary>2000-2009: 13 months (2 converted with gaps, 11 absent)</summary>"),
            std::string::npos);
  const size_t dec = page.find("<tr id=\"m1999-12\"");
  const size_t jan = page.find("<tr id=\"m2000-01\"");
  EXPECT_TRUE(nineties < dec && dec < noughties && noughties < jan);

  // Without normals: no anomaly columns.
  const std::string plain = station_page(two_decades(), StationProducts{});
  EXPECT_EQ(plain.find("class=\"an\""), std::string::npos);
  EXPECT_EQ(plain.find("against the normals"), std::string::npos);
}

// The calendar months: January over 2000 alone with the normals (5.0), over the whole record
// without them (5.0 and 9.0).
TEST(StationPage, CalendarMonthsOverTheNormalsPeriod) {
  const auto january = [](const std::string& page) {
    const size_t table = page.find("id=\"calendar-table\"");
    const size_t at = page.find("<td class=\"t\">January</td>", table);
    return at == std::string::npos ? "" : page.substr(at, page.find("</tr>", at) - at);
  };
  const std::string with = station_page(two_decades(), normals_of_2000());
  EXPECT_NE(with.find("<h2 id=\"calendar\">Climate by calendar month 2000-2000</h2>"),
            std::string::npos);
  EXPECT_NE(january(with).find("<td title=\"1 year\">5.0</td>"), std::string::npos)
      << january(with);
  const std::string without = station_page(two_decades(), StationProducts{});
  EXPECT_NE(without.find("<h2 id=\"calendar\">Climate by calendar month</h2>"), std::string::npos);
  EXPECT_NE(january(without).find("<td title=\"2 years\">7.0</td>"), std::string::npos)
      << january(without);
}

}  // namespace
}  // namespace convrt::report
