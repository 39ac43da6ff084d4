// The climate indices and normals on a station page: the trend line, what is read from the
// tables (nothing from a database made before them), and the sections on a written page.
#include "report/products_section.h"

#include <gtest/gtest.h>

#include <sstream>

#include "e2e.h"
#include "report/report.h"
#include "support/archive_fixture.h"

namespace convrt::report {
namespace {

TEST(ProductsSection, LinearTrend) {
  struct Case {
    std::vector<IndexPoint> points;
    std::optional<double> slope;
  } cases[] = {
      {{{2000, 1}, {2001, 2}, {2002, 3}}, 1.0},
      {{{0, 0}, {1, 1}, {2, 0}, {3, 1}}, 0.2},
      {{{2000, 5}, {2010, 5}}, 0.0},
      {{{2000, 5}}, std::nullopt},
      {{{2000, 5}, {2000, 6}}, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<Trend> t = linear_trend(c.points);
    ASSERT_EQ(t.has_value(), c.slope.has_value()) << c.points.size();
    if (t) {
      EXPECT_NEAR(t->slope, *c.slope, 1e-12);
    }
  }
  const std::optional<Trend> t = linear_trend({{2000, 1}, {2001, 2}, {2002, 3}});
  EXPECT_NEAR(t->intercept + t->slope * 2000, 1, 1e-9);
}

TEST(ProductsSection, ReadFromTheTablesAndShownOnThePage) {
  e2e::TempDir dir;
  const std::string path = dir.file("a.sqlite");
  fixture::ArchiveFixture f(path);
  f.station(7, "Seven", 50.0, 10.0, 100.0, "m/s");
  f.month(7, 2001, 1);
  f.daily(7, "2001-01-01", {{"txtx", 1.0}});
  f.exec(
      "INSERT INTO climate_index VALUES (7, 'su', 2001, NULL, 4), (7, 'fd', 2002, NULL, 3), "
      "(7, 'fd', 2001, NULL, 2), (7, 'fd', 2001, 1, 99), (8, 'fd', 2001, NULL, 50);"
      "INSERT INTO normal VALUES (7, '1961-1990', 'txtx', 'mean', 1, 5, 30), "
      "(7, '1991-2020', 'txtx', 'highest', 1, 12.5, 24), "
      "(7, '1991-2020', 'txtx', 'highest_date', 1, '1999-01-05', 24), "
      "(7, '1991-2020', 'txtx', 'highest', NULL, 12.5, 24), "
      "(7, '1991-2020', 'txtx', 'highest_date', NULL, '1999-01-05', 24), "
      "(7, '1991-2020', '<b>', 'mean', 2, NULL, 3);");
  StationProducts p;
  std::string error;
  ASSERT_TRUE(read_products(*fixture::read_session(path), 7, p, error)) << error;
  ASSERT_EQ(p.annual.size(), 2u);
  EXPECT_EQ(p.annual[0].first, "fd");  // in the order of the annual file, monthly rows left out
  ASSERT_EQ(p.annual[0].second.size(), 2u);
  EXPECT_EQ(p.annual[0].second[0].year, 2001);
  EXPECT_EQ(p.annual[0].second[0].value, 2);
  EXPECT_EQ(p.period, "1991-2020");
  ASSERT_EQ(p.normals.size(), 3u);
  EXPECT_EQ(p.normals[1].statistic, "highest_date");
  EXPECT_EQ(p.normals[1].cells[0], "1999-01-05");
  EXPECT_EQ(p.normals[1].cells[12], "1999-01-05");
  EXPECT_EQ(p.normals[0].cells[0], "12.5");
  EXPECT_EQ(p.normals[0].years[12], 24);

  const std::string html = products_sections(p);
  EXPECT_NE(html.find("id=\"chart-indices\""), std::string::npos);
  EXPECT_NE(html.find("fd (days) +10/decade"), std::string::npos) << html;
  EXPECT_NE(html.find("<h2 id=\"normals\">Normals 1991-2020</h2>"), std::string::npos);
  EXPECT_NE(html.find("&lt;b&gt;"), std::string::npos);
  EXPECT_EQ(html.find("<b>"), std::string::npos);

  // The report puts them on the station's page.
  ReportOptions o;
  o.db = path;
  o.out = dir.file("site");
  o.jobs = 1;
  std::ostringstream out, err;
  ASSERT_EQ(run_report(o, out, err), 0) << err.str();
  const std::string page = dir.read("site/station-007.html");
  EXPECT_NE(page.find("id=\"chart-indices\""), std::string::npos);
  EXPECT_NE(page.find("id=\"normals-table\""), std::string::npos);
}

TEST(ProductsSection, NothingFromADatabaseWithoutTheTables) {
  e2e::TempDir dir;
  fixture::ArchiveFixture f(dir.file("a.sqlite"));
  f.exec("DROP TABLE climate_index; DROP TABLE normal");
  StationProducts p;
  std::string error;
  ASSERT_TRUE(read_products(*fixture::read_session(dir.file("a.sqlite")), 7, p, error)) << error;
  EXPECT_TRUE(p.empty());
  EXPECT_EQ(products_sections(p), "");
}

}  // namespace
}  // namespace convrt::report
