// The report's site in a real browser: headless Chromium loads the pages from the file system;
// the tests read the DOM after the scripts ran and every console message the pages caused.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>

#include "chromium.h"
#include "e2e.h"
#include "report/assets.h"
#include "report/csp.h"
#include "report/html.h"
#include "sample_archive.h"
#include "support/archive_fixture.h"

namespace convrt::report::testing {
namespace {

// The value of attribute `name` in a start tag (empty when it has none).
std::string attribute(const std::string& tag, const std::string& name) {
  const std::string key = " " + name + "=\"";
  const size_t at = tag.find(key);
  if (at == std::string::npos) return "";
  const size_t begin = at + key.size();
  return tag.substr(begin, tag.find('"', begin) - begin);
}

// Every start tag of the DOM that carries `marker`.
std::vector<std::string> tags_with(const std::string& dom, const std::string& marker) {
  std::vector<std::string> tags;
  for (size_t at = dom.find(marker); at != std::string::npos; at = dom.find(marker, at + 1)) {
    const size_t open = dom.rfind('<', at);
    const size_t close = dom.find('>', at);
    if (open == std::string::npos || close == std::string::npos) break;
    tags.push_back(dom.substr(open, close - open + 1));
  }
  return tags;
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

class ReportBrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(chromium_binary().empty())
        << "no Chromium: install Debian's chromium or set CHROMIUM to the browser";
    write_sample_archive(dir_.file("a.sqlite"));
    const e2e::Run r =
        e2e::run(CONVRT_ARCHIVE_BIN, dir_, "", {"report", "--db", "a.sqlite", "--out", "site"});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  std::string site(const std::string& name) const { return dir_.file("site/" + name); }

  e2e::TempDir dir_;
};

TEST_F(ReportBrowserTest, InventoryGridHasOneCellPerStationMonthWithItsOutcome) {
  const PageLoad page = load_page(dir_, site("index.html"));
  ASSERT_EQ(page.status, 0) << page.log;
  EXPECT_TRUE(page.console.empty()) << joined(page.console);
  ASSERT_NE(page.dom.find("data-grid=\"ready\""), std::string::npos) << page.dom;

  std::map<std::pair<std::string, std::string>, std::string> cells;
  for (const std::string& tag : tags_with(page.dom, "data-month=")) {
    if (tag.rfind("<a ", 0) != 0) continue;  // the grid's cells, not the problem table's rows
    const std::string station = attribute(tag, "data-station");
    const std::string month = attribute(tag, "data-month");
    EXPECT_TRUE(cells.emplace(std::pair(station, month), attribute(tag, "data-outcome")).second)
        << "two cells for " << station << " " << month;
    EXPECT_EQ(attribute(tag, "href"), "station-" + station + ".html#m" + month);
    EXPECT_FALSE(attribute(tag, "title").empty()) << tag;
  }
  EXPECT_EQ(cells.size(), kExpectedCells.size());
  for (const ExpectedCell& e : kExpectedCells) {
    const auto it = cells.find({std::string(e.station), std::string(e.month)});
    ASSERT_NE(it, cells.end()) << "no cell for " << e.station << " " << e.month;
    EXPECT_EQ(it->second, e.outcome) << e.station << " " << e.month;
  }
  // The flagged month of 746 carries the flag marker.
  const std::vector<std::string> flagged = tags_with(page.dom, "data-month=\"2000-06\"");
  bool marked = false;
  for (const std::string& tag : flagged) {
    if (attribute(tag, "data-station") == "746")
      marked = attribute(tag, "class").find(" q") != std::string::npos;
  }
  EXPECT_TRUE(marked);
}

TEST_F(ReportBrowserTest, ArchiveTextsShowAsTextAndRunNothing) {
  const PageLoad index = load_page(dir_, site("index.html"));
  ASSERT_EQ(index.status, 0) << index.log;
  // Markup in a path, a message and a station name reached the DOM as text nodes: their
  // serialization escapes < and &. Nothing ran (an injected script would also have been
  // refused by the policy, and the refusal logged).
  EXPECT_TRUE(index.console.empty()) << joined(index.console);
  EXPECT_NE(index.dom.find("&lt;script&gt;alert(1)&lt;/script&gt;/S7460001.DAT"),
            std::string::npos);
  EXPECT_NE(index.dom.find("&lt;/script&gt;&lt;b&gt;110 PROGRAM CANCELED&lt;/b&gt;"),
            std::string::npos);
  EXPECT_NE(index.dom.find(">746 \"'&lt;&amp;&gt;</a>"), std::string::npos);  // grid label
  EXPECT_NE(index.dom.find(">\"'&lt;&amp;&gt;</td>"), std::string::npos);     // station table
  EXPECT_EQ(count_of(index.dom, "<script"), 2u);  // the grid's data and its script
  EXPECT_EQ(index.dom.find("<b>"), std::string::npos);

  const PageLoad station = load_page(dir_, site("station-746.html"));
  ASSERT_EQ(station.status, 0) << station.log;
  EXPECT_TRUE(station.console.empty()) << joined(station.console);
  EXPECT_NE(station.dom.find("&lt;img src=x onerror=alert(1)&gt;"), std::string::npos);
  EXPECT_EQ(station.dom.find("<img"), std::string::npos);
  EXPECT_NE(station.dom.find("<title>Station 746 \"'&lt;&amp;&gt;</title>"), std::string::npos);

  const PageLoad listing = load_page(dir_, site("station-745.html"));
  EXPECT_NE(listing.dom.find(">&lt;script&gt;</td>"), std::string::npos);  // a diagnostic field
  EXPECT_EQ(count_of(listing.dom, "<script"), 1u);
}

TEST_F(ReportBrowserTest, StationPagesDrawTheirCharts) {
  for (const char* name : {"station-745.html", "station-746.html"}) {
    SCOPED_TRACE(name);
    const PageLoad page = load_page(dir_, site(name));
    ASSERT_EQ(page.status, 0) << page.log;
    EXPECT_TRUE(page.console.empty()) << joined(page.console);
    EXPECT_NE(page.dom.find("data-charts=\"3\""), std::string::npos);
    for (const char* id : {"chart-temperature", "chart-precipitation", "chart-wind"}) {
      const std::vector<std::string> tags = tags_with(page.dom, std::string("id=\"") + id + "\"");
      ASSERT_EQ(tags.size(), 1u) << id;
      // The rendered box of the chart's data marks, measured by the page's script.
      int width = 0, height = 0;
      char end = 0;
      const std::string drawn = attribute(tags[0], "data-drawn");
      ASSERT_EQ(std::sscanf(drawn.c_str(), "%dx%d%c", &width, &height, &end), 2) << tags[0];
      EXPECT_GT(width, 20) << id;
      EXPECT_GT(height, 20) << id;
    }
    EXPECT_GE(count_of(page.dom, "<path class=\"tx\""), 1u);
    EXPECT_GE(count_of(page.dom, "<rect class=\"pr"), 2u);
  }
  // The cancelled month of 745 has its row, the target of its inventory cell.
  const PageLoad page = load_page(dir_, site("station-745.html"));
  EXPECT_NE(page.dom.find("id=\"m2000-04\" data-outcome=\"cancelled\""), std::string::npos);
  // A station without months gets a page that loads cleanly too.
  const PageLoad bare = load_page(dir_, site("station-750.html"));
  ASSERT_EQ(bare.status, 0) << bare.log;
  EXPECT_TRUE(bare.console.empty()) << joined(bare.console);
  EXPECT_NE(bare.dom.find("No month of this station is loaded."), std::string::npos);
}

// Measures the inventory as laid out in the window, after the page's own script: the page's
// width against the window's, every year label's text box (inside the window, overlapping no
// other), the size of a year cell and, with the first station opened, of a month cell. Results
// as attributes of the body.
constexpr std::string_view kMeasureInventory = R"JS(
(function () {
  "use strict";
  var body = document.body, root = document.documentElement, faults = [], boxes = [];
  body.setAttribute("data-page-width", root.scrollWidth + "/" + root.clientWidth);
  var labels = document.querySelectorAll("#grid .gh .yl");
  for (var i = 0; i < labels.length; i++) {
    var range = document.createRange();
    range.selectNodeContents(labels[i]);
    var r = range.getBoundingClientRect(), text = labels[i].textContent;
    if (r.width < 1 || r.height < 1 || r.left < 0 || r.top < 0 || r.right > root.clientWidth ||
        r.bottom > window.innerHeight) {
      faults.push(text + " outside");
    }
    for (var j = 0; j < boxes.length; j++) {
      var o = boxes[j];
      if (r.left < o.right && o.left < r.right && r.top < o.bottom && o.top < r.bottom) {
        faults.push(text + " overlaps " + labels[j].textContent);
      }
    }
    boxes.push(r);
  }
  body.setAttribute("data-year-labels", Array.prototype.map.call(labels, function (l) {
    return l.textContent;
  }).join(","));
  body.setAttribute("data-label-faults", faults.join(";"));
  var year = document.querySelector("#grid .yc").getBoundingClientRect();
  var station = document.querySelector("#grid details");
  station.open = true;
  var month = station.querySelector("a.c").getBoundingClientRect();
  body.setAttribute("data-cells", Math.round(year.width) + "x" + Math.round(year.height) + " " +
                    Math.round(month.width) + "x" + Math.round(month.height));
  body.setAttribute("data-open-width", root.scrollWidth + "/" + root.clientWidth);
})();
)JS";

// `page` with `script` run after the page's own `own` script, allowed by its hash beside the
// page's own.
std::string with_script(std::string page, std::string_view own, std::string_view script) {
  const std::string hash = csp_hash_source(own);
  const size_t policy = page.find(hash);
  if (policy == std::string::npos) return "";
  page.insert(policy + hash.size(), " " + csp_hash_source(script));
  page.insert(page.rfind("</body>"), "<script>" + std::string(script) + "</script>");
  return page;
}

// A "W/C" of the measurement: whether the page is no wider than the window.
bool fits(const std::string& widths) {
  int scroll = 0, client = 0;
  return std::sscanf(widths.c_str(), "%d/%d", &scroll, &client) == 2 && client > 0 &&
         scroll <= client;
}

// 50 years of 100 stations (and 30 of 20) in a 1,400-pixel window: the page does not scroll
// sideways, every year has its label in view, clear of the others, and the cells are wide
// enough to read and to hit.
TEST(ReportInventoryLayout, LongRecordsFitTheWindowWithEveryYearLabelled) {
  ASSERT_FALSE(chromium_binary().empty()) << "no Chromium";
  const struct {
    int stations, first_year, last_year;
  } cases[] = {{100, 1971, 2020}, {20, 1992, 2021}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.stations) + " stations from " + std::to_string(c.first_year));
    e2e::TempDir dir;
    write_wide_archive(dir.file("a.sqlite"), c.stations, c.first_year, c.last_year);
    const e2e::Run r =
        e2e::run(CONVRT_ARCHIVE_BIN, dir, "", {"report", "--db", "a.sqlite", "--out", "site"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string measured =
        with_script(dir.read("site/index.html"), inventory_script(), kMeasureInventory);
    ASSERT_FALSE(measured.empty());
    dir.write("site/measured.html", measured);

    const PageLoad page = load_page(dir, dir.file("site/measured.html"), 1400, 1000);
    ASSERT_EQ(page.status, 0) << page.log;
    EXPECT_TRUE(page.console.empty()) << joined(page.console);
    const std::vector<std::string> body = tags_with(page.dom, "data-page-width=");
    ASSERT_EQ(body.size(), 1u) << page.dom.substr(0, 2000);
    EXPECT_TRUE(fits(attribute(body[0], "data-page-width"))) << body[0];
    EXPECT_TRUE(fits(attribute(body[0], "data-open-width"))) << body[0];
    std::string years;
    for (int y = c.first_year; y <= c.last_year; ++y) {
      years += (y == c.first_year ? "" : ",") + std::to_string(y);
    }
    EXPECT_EQ(attribute(body[0], "data-year-labels"), years);
    EXPECT_EQ(attribute(body[0], "data-label-faults"), "");
    int year_w = 0, year_h = 0, month_w = 0, month_h = 0;
    ASSERT_EQ(std::sscanf(attribute(body[0], "data-cells").c_str(), "%dx%d %dx%d", &year_w, &year_h,
                          &month_w, &month_h),
              4)
        << body[0];
    EXPECT_GE(year_w, 11);
    EXPECT_GE(year_h, 10);
    EXPECT_GE(month_w, 11);
    EXPECT_GE(month_h, 10);
    // A row per station, a cell per station-year, and every station-month in the DOM.
    const size_t years_n = static_cast<size_t>(c.last_year - c.first_year + 1);
    EXPECT_EQ(count_of(page.dom, "<details class=\"gs"), static_cast<size_t>(c.stations));
    EXPECT_EQ(count_of(page.dom, "<span class=\"yc "), static_cast<size_t>(c.stations) * years_n);
    EXPECT_EQ(count_of(page.dom, "<a class=\"c o-"),
              static_cast<size_t>(c.stations) * years_n * 12);
  }
}

// Chooses the second view of the temperature chart as a reader would, then notes the view shown
// and the size of its marks.
constexpr std::string_view kChooseView = R"JS(
(function () {
  "use strict";
  var select = document.getElementById("temperature-view");
  select.value = "1";
  select.dispatchEvent(new Event("change"));
  var shown = document.querySelectorAll("#chart-temperature .tv.on");
  document.body.setAttribute("data-shown", shown.length === 1 ?
      shown[0].getAttribute("data-view") : String(shown.length));
  document.body.setAttribute("data-chosen-drawn",
      document.getElementById("chart-temperature").getAttribute("data-drawn"));
})();
)JS";

// A record over two decades: the temperature chart offers the record's monthly means and each
// year, shows the latest, draws the one chosen; the summary's earlier decade is folded and opens
// when a month of it is the page's target.
TEST(ReportStationLayout, AYearOfTemperatureAtATimeAndDecadesFolded) {
  ASSERT_FALSE(chromium_binary().empty()) << "no Chromium";
  e2e::TempDir dir;
  {
    fixture::ArchiveFixture f(dir.file("a.sqlite"));
    for (const auto& [year, month] : {std::pair{1999, 12}, std::pair{2001, 1}}) {
      f.month(7, year, month, "converted", "", 31);
      for (int d = 1; d <= 31; ++d) {
        char date[16];
        std::snprintf(date, sizeof date, "%04d-%02d-%02d", year, month, d);
        f.daily(7, date, {{"txtx", 5.0 + d % 7}, {"tntn", -2.0 + d % 5}});
      }
    }
  }
  const e2e::Run r =
      e2e::run(CONVRT_ARCHIVE_BIN, dir, "", {"report", "--db", "a.sqlite", "--out", "site"});
  ASSERT_EQ(r.status, 0) << r.err;

  const PageLoad page = load_page(dir, dir.file("site/station-007.html") + "#m1999-12");
  ASSERT_EQ(page.status, 0) << page.log;
  EXPECT_TRUE(page.console.empty()) << joined(page.console);
  EXPECT_NE(page.dom.find("<select id=\"temperature-view\"><option value=\"0\">monthly means "
                          "1999-2001</option><option value=\"1\">1999</option><option "
                          "value=\"2\">2000</option><option value=\"3\" "
                          "selected=\"\">2001</option></select>"),
            std::string::npos)
      << page.dom;
  EXPECT_EQ(count_of(page.dom, "<g class=\"tv on\""), 1u);
  EXPECT_NE(page.dom.find("<g class=\"tv on\" data-view=\"2001\""), std::string::npos);
  EXPECT_NE(page.dom.find("<details class=\"decade\" data-decade=\"1990\" open=\"\">"),
            std::string::npos);
  EXPECT_NE(page.dom.find("<details class=\"decade\" data-decade=\"2000\" open=\"\">"),
            std::string::npos);
  const PageLoad untargeted = load_page(dir, dir.file("site/station-007.html"));
  EXPECT_NE(untargeted.dom.find("<details class=\"decade\" data-decade=\"1990\">"),
            std::string::npos);

  const std::string chosen =
      with_script(dir.read("site/station-007.html"), kStationScript, kChooseView);
  ASSERT_FALSE(chosen.empty());
  dir.write("site/chosen.html", chosen);
  const PageLoad choice = load_page(dir, dir.file("site/chosen.html"));
  ASSERT_EQ(choice.status, 0) << choice.log;
  EXPECT_TRUE(choice.console.empty()) << joined(choice.console);
  const std::vector<std::string> body = tags_with(choice.dom, "data-shown=");
  ASSERT_EQ(body.size(), 1u);
  EXPECT_EQ(attribute(body[0], "data-shown"), "1999");
  int width = 0, height = 0;
  ASSERT_EQ(std::sscanf(attribute(body[0], "data-chosen-drawn").c_str(), "%dx%d", &width, &height),
            2)
      << body[0];
  EXPECT_GT(width, 20);
  EXPECT_GT(height, 20);
}

// The console check above is only worth something if it sees faults: a script the policy
// refuses, a script that throws, and a load from elsewhere.
TEST_F(ReportBrowserTest, ConsoleCatchesInjectedFaults) {
  const std::string index = dir_.read("site/index.html");
  const size_t end = index.rfind("</body>");
  ASSERT_NE(end, std::string::npos);
  Page throwing;
  throwing.title = "t";
  throwing.body = "<p>x</p>\n";
  throwing.style = "p{color:#000}";
  throwing.script = "nosuch();";
  const struct {
    std::string name;
    std::string html;
    std::string expected;
  } cases[] = {
      {"unhashed.html", std::string(index).insert(end, "<script>document.title='x'</script>"),
       "Content Security Policy"},
      {"throws.html", render_page(throwing), "Uncaught ReferenceError"},
      {"remote.html", std::string(index).insert(end, "<img src=\"http://example.invalid/a.png\">"),
       "Content Security Policy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dir_.write("site/" + c.name, c.html);
    const PageLoad page = load_page(dir_, site(c.name));
    ASSERT_EQ(page.status, 0) << page.log;
    ASSERT_EQ(page.console.size(), 1u) << joined(page.console);
    EXPECT_NE(page.console[0].find(c.expected), std::string::npos) << page.console[0];
  }
}

}  // namespace
}  // namespace convrt::report::testing
