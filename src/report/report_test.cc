// The report command end to end through convrt-archive: the files of the site, identical bytes
// on every run over the same database, and the failures it reports.
#include "report/report.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>

#include "common/manifest.h"
#include "e2e.h"
#include "report/inventory.h"
#include "report/sample_archive.h"
#include "store/schema.h"
#include "store/sqlite.h"
#include "support/archive_fixture.h"

namespace convrt::report {
namespace {

namespace fs = std::filesystem;

e2e::Run report(const e2e::TempDir& dir, const std::vector<std::string>& args) {
  std::vector<std::string> all = {"report"};
  all.insert(all.end(), args.begin(), args.end());
  return e2e::run(CONVRT_ARCHIVE_BIN, dir, "", all);
}

// Every file of a folder (names starting with "." included) with its bytes, but the manifest,
// which carries the time of the run.
std::map<std::string, std::string> files_of(const e2e::TempDir& dir, const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const fs::directory_entry& e : fs::directory_iterator(dir.file(folder))) {
    if (e.path().filename() == kManifestName) continue;
    files[e.path().filename().string()] = dir.read(folder + "/" + e.path().filename().string());
  }
  return files;
}

TEST(Report, WritesTheSameSiteOnEveryRun) {
  e2e::TempDir dir;
  testing::write_sample_archive(dir.file("a.sqlite"));
  const e2e::Run first = report(dir, {"--db", "a.sqlite", "--out", "site"});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out, "report: index.html and 3 station pages written to site\n");
  EXPECT_EQ(first.err, "");
  const std::map<std::string, std::string> site = files_of(dir, "site");
  std::vector<std::string> names;
  for (const auto& [name, bytes] : site) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"index.html", "station-745.html", "station-746.html",
                                             "station-750.html"}));
  EXPECT_TRUE(dir.exists(std::string("site/") + kManifestName));

  // Again over the site just written, and into a new folder with parents to create.
  ASSERT_EQ(report(dir, {"--db", "a.sqlite", "--out", "site"}).status, 0);
  ASSERT_EQ(report(dir, {"--db", "a.sqlite", "--out", "again/site"}).status, 0);
  EXPECT_TRUE(files_of(dir, "site") == site);
  EXPECT_TRUE(files_of(dir, "again/site") == site);
}

// The row of the inventory's table `table_id` that starts with `row_start`, up to its end.
std::string row_of(const std::string& html, const std::string& table_id,
                   const std::string& row_start) {
  const size_t table = html.find("<table id=\"" + table_id + "\">");
  if (table == std::string::npos) return "(no table " + table_id + ")";
  const size_t row = html.find(row_start, table);
  if (row == std::string::npos) return "(no row " + row_start + ")";
  return html.substr(row, html.find("</tr>", row) - row);
}

TEST(Report, InventoryTablesOfTheSampleArchive) {
  e2e::TempDir dir;
  testing::write_sample_archive(dir.file("a.sqlite"));
  ASSERT_EQ(report(dir, {"--db", "a.sqlite", "--out", "site"}).status, 0);
  const std::string index = dir.read("site/index.html");

  // Cancelled and failed months in station and month order, with their message and path.
  const size_t a = index.find("<tr data-station=\"745\" data-month=\"2000-04\">");
  const size_t b = index.find("<tr data-station=\"745\" data-month=\"2000-06\">");
  const size_t c = index.find("<tr data-station=\"746\" data-month=\"2000-01\">");
  ASSERT_NE(a, std::string::npos);
  EXPECT_TRUE(a < b && b < c && c != std::string::npos);
  EXPECT_NE(row_of(index, "problem-months", "<tr data-station=\"745\" data-month=\"2000-04\">")
                .find("114 PROGRAM CANCELED</td><td class=\"path\">archive/745/S7450004.DAT"),
            std::string::npos);

  // Completeness over 2000-01 to 2000-06 (182 days): 745 has 76 complete days, 746 has 61
  // days less one dry bulb. Rounded down: 608 of 1456 is 41.76 %.
  const std::string s745 = row_of(index, "station-table", "<tr data-station=\"745\">");
  EXPECT_NE(s745.find("<td data-element=\"tt\">41.7</td>"), std::string::npos) << s745;
  EXPECT_NE(s745.find("<td data-element=\"rain\">41.7</td>"), std::string::npos) << s745;
  const std::string s746 = row_of(index, "station-table", "<tr data-station=\"746\">");
  EXPECT_NE(s746.find("<td data-element=\"tt\">33.4</td>"), std::string::npos) << s746;
  EXPECT_NE(s746.find("<td data-element=\"td\">33.5</td>"), std::string::npos) << s746;
  const std::string s750 = row_of(index, "station-table", "<tr data-station=\"750\">");
  EXPECT_NE(s750.find("<td data-element=\"tt\"></td>"), std::string::npos) << s750;

  // Flags by check: the checks as columns in name order.
  EXPECT_NE(index.find("<th>station</th><th>tn_above_tx</th><th>tt_spike</th><th>all</th>"),
            std::string::npos);
  EXPECT_NE(row_of(index, "flag-table", "<tr data-station=\"746\">")
                .find("<td data-check=\"tn_above_tx\">1</td><td data-check=\"tt_spike\">1</td>"
                      "<td>2</td>"),
            std::string::npos);
}

TEST(Report, AnArchiveWithoutMonthsGetsAnInventorySayingSo) {
  e2e::TempDir dir;
  { fixture::ArchiveFixture f(dir.file("a.sqlite")); }
  const e2e::Run r = report(dir, {"--db", "a.sqlite", "--out", "site"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string index = dir.read("site/index.html");
  EXPECT_NE(index.find("<p id=\"no-months\">The archive holds no station-months.</p>"),
            std::string::npos);
  EXPECT_EQ(index.find("<script"), std::string::npos);
}

TEST(Report, FailuresNameTheFileAndTheReason) {
  e2e::TempDir dir;
  testing::write_sample_archive(dir.file("a.sqlite"));
  dir.write("plain.txt", "not a database, just text that is long enough to be read as one\n");
  dir.write("file", "");
  fs::create_directories(dir.file("blocked/index.html"));  // a folder where the page goes
  const struct {
    std::vector<std::string> args;
    int status;
    std::string message;
  } cases[] = {
      {{"--db", "missing.sqlite", "--out", "site"},
       1,
       "convrt-archive report: no archive database at missing.sqlite\n"},
      {{"--db", "plain.txt", "--out", "site"}, 1, "plain.txt is not an archive database"},
      {{"--db", "a.sqlite", "--out", "file"}, 1, "cannot create file: "},
      {{"--db", "a.sqlite", "--out", "blocked"},
       1,
       "the output folder blocked is not empty and holds no convrt-manifest.json (index.html is "
       "in it)"},
      {{"--db", "a.sqlite"}, 2, "--out is required"},
  };
  for (const auto& c : cases) {
    const e2e::Run r = report(dir, c.args);
    EXPECT_EQ(r.status, c.status) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  EXPECT_FALSE(dir.exists("site"));
  // The folder that is not the report's got nothing: no page, no temporary file.
  std::vector<std::string> left;
  for (const fs::directory_entry& e : fs::directory_iterator(dir.file("blocked"))) {
    left.push_back(e.path().filename().string());
  }
  EXPECT_EQ(left, (std::vector<std::string>{"index.html"}));
  EXPECT_TRUE(fs::is_directory(dir.file("blocked/index.html")));
}

// Runs `statements` in turn on the archive `dir`/a.sqlite, opened for writing.
void edit_archive(const e2e::TempDir& dir, const std::vector<std::string>& statements) {
  db::Database db;
  std::string error;
  ASSERT_TRUE(archive::open_archive(dir.file("a.sqlite"), archive::Access::kWrite, db, error))
      << error;
  for (const std::string& sql : statements) ASSERT_TRUE(db.exec(sql, error)) << error;
}

// The part of `html` from the heading with id `id` to the end of the element `end` after it.
std::string section_of(const std::string& html, const std::string& id, const std::string& end) {
  const size_t start = html.find("<h2 id=\"" + id + "\">");
  if (start == std::string::npos) return "(no section " + id + ")";
  const size_t stop = html.find(end, start);
  if (stop == std::string::npos) return "(no end of section " + id + ")";
  return html.substr(start, stop + end.size() - start);
}

// The checks that did not run: on the index per check and reason with the stations, on each
// station page with the reason; the checks that ran appear nowhere, and every text is escaped.
TEST(Report, ChecksNotRunOnTheIndexAndTheStationPages) {
  e2e::TempDir dir;
  testing::write_sample_archive(dir.file("a.sqlite"));
  ASSERT_NO_FATAL_FAILURE(edit_archive(
      dir, {"INSERT INTO qc_run VALUES "
            "('sun_above_daylength', 746, 'not run', 'no <SD> & \"daylength\"', '2024-01-01'), "
            "('sun_above_daylength', 745, 'not run', 'no <SD> & \"daylength\"', '2024-01-01'), "
            "('tt_spike', 745, 'not run', 'no hours', '2024-01-01'), "
            "('tt_spike', 746, 'run', '', '2024-01-01'), "
            "('tn_above_tx', 745, 'run', '', '2024-01-01'), "
            "('tn_above_tx', 746, 'run', '', '2024-01-01')"}));
  const e2e::Run r = report(dir, {"--db", "a.sqlite", "--out", "site"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(section_of(dir.read("site/index.html"), "checks-not-run", "</ul>"),
            "<h2 id=\"checks-not-run\">Checks not run</h2>\n<ul id=\"checks-not-run-list\">\n"
            "<li data-check=\"sun_above_daylength\"><b>sun_above_daylength</b>: no &lt;SD&gt; "
            "&amp; &quot;daylength&quot;: <a href=\"station-745.html\">745</a>, "
            "<a href=\"station-746.html\">746</a></li>\n"
            "<li data-check=\"tt_spike\"><b>tt_spike</b>: no hours: "
            "<a href=\"station-745.html\">745</a></li>\n</ul>");
  const std::string head =
      "<h2 id=\"checks-not-run\">Checks not run at this station</h2>\n<div class=\"scroll\">"
      "<table id=\"checks-not-run-table\">\n<tr><th class=\"t\">check</th><th "
      "class=\"t\">reason</th></tr>\n";
  const std::string sun =
      "<tr><td class=\"t\">sun_above_daylength</td><td class=\"w\">no &lt;SD&gt; &amp; "
      "&quot;daylength&quot;</td></tr>\n";
  EXPECT_EQ(section_of(dir.read("site/station-745.html"), "checks-not-run", "</table>"),
            head + sun + "<tr><td class=\"t\">tt_spike</td><td class=\"w\">no hours</td></tr>\n" +
                "</table>");
  EXPECT_EQ(section_of(dir.read("site/station-746.html"), "checks-not-run", "</table>"),
            head + sun + "</table>");
  EXPECT_EQ(dir.read("site/station-750.html").find("checks-not-run"), std::string::npos);
}

// Nothing of the checks not run when every check ran, when the table is empty, or when the
// database was made before the table; the report still succeeds.
TEST(Report, NoChecksNotRunSectionWhenNoneIsRecorded) {
  const struct {
    const char* what;
    const char* sql;
  } cases[] = {
      {"every check ran", "INSERT INTO qc_run VALUES ('tt_spike', 745, 'run', '', 't')"},
      {"empty table", "DELETE FROM qc_run"},
      {"no table", "DROP TABLE qc_run"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    e2e::TempDir dir;
    testing::write_sample_archive(dir.file("a.sqlite"));
    ASSERT_NO_FATAL_FAILURE(edit_archive(dir, {c.sql}));
    const e2e::Run r = report(dir, {"--db", "a.sqlite", "--out", "site"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    for (const char* page : {"index.html", "station-745.html", "station-746.html"}) {
      const std::string html = dir.read(std::string("site/") + page);
      EXPECT_NE(html.find("<h1"), std::string::npos) << page;
      EXPECT_EQ(html.find("checks-not-run"), std::string::npos) << page;
      EXPECT_EQ(html.find("Checks not run"), std::string::npos) << page;
    }
  }
}

// A rerun removes the pages of stations that left the archive, and only those: the pages its
// manifest lists. Whatever else lies in the folder stays, page names of other stations too.
TEST(Report, RemovesStationPagesThatThisRunDidNotWrite) {
  e2e::TempDir dir;
  testing::write_sample_archive(dir.file("a.sqlite"));
  ASSERT_EQ(report(dir, {"--db", "a.sqlite", "--out", "site"}).status, 0);
  const std::map<std::string, std::string> site = files_of(dir, "site");
  // Station 750 (no months) leaves the archive.
  ASSERT_NO_FATAL_FAILURE(edit_archive(dir, {"DELETE FROM station WHERE station = 750"}));
  // Files the report never wrote, some with the names of station pages.
  const char* planted[] = {"station-999.html",     "station-1000.html",          "station--01.html",
                           "station-0745.html",    "station-abc.html",           "Station-999.html",
                           "station-999.html.bak", ".station-999.html.77.0.tmp", "notes.html"};
  for (const char* name : planted)
    dir.write(std::string("site/") + name, std::string("by hand ") + name);
  fs::create_directories(dir.file("site/station-998.html/inside"));  // a folder of that name
  dir.write("target.html", "the link's target");
  fs::create_symlink(dir.file("target.html"), dir.file("site/station-997.html"));

  const e2e::Run r = report(dir, {"--db", "a.sqlite", "--out", "site"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "report: index.html and 2 station pages written to site, 1 station page of an "
            "earlier run removed\n");
  EXPECT_FALSE(dir.exists("site/station-750.html"));
  for (const char* name : planted) {
    EXPECT_EQ(dir.read(std::string("site/") + name), std::string("by hand ") + name) << name;
  }
  EXPECT_TRUE(fs::is_directory(dir.file("site/station-998.html/inside")));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir.file("site/station-997.html"))));
  EXPECT_EQ(dir.read("target.html"), "the link's target");
  EXPECT_EQ(dir.read("site/station-745.html"), site.at("station-745.html"));
  EXPECT_EQ(dir.read("site/station-746.html"), site.at("station-746.html"));
}

// Rows the grid cannot place (a year beyond four digits, a month 13, a station index beyond
// 32 bits) are left out of the site, and the run says so and fails; the rest is written.
TEST(Report, RowsThatCannotBePlacedAreNamedAndFailTheRun) {
  const struct {
    std::string sql;
    std::string message;
  } cases[] = {
      {"INSERT INTO month SELECT station, 2147483647, month, path, path_bytes, size, mtime, "
       "sha256, outcome, message, days_written, listing_entries, loaded_at FROM month WHERE "
       "station = 745 AND year = 2000 AND month = 1",
       "a.sqlite: 1 row left out, the report cannot place it: month row of station 745, year "
       "2147483647, month 1\n"},
      {"INSERT INTO month SELECT station, 2000, 13, path, path_bytes, size, mtime, sha256, "
       "outcome, message, days_written, listing_entries, loaded_at FROM month WHERE station = 745 "
       "AND year = 2000 AND month = 1; INSERT INTO month SELECT station, year - 1050, month, "
       "path, path_bytes, size, mtime, sha256, outcome, message, days_written, listing_entries, "
       "loaded_at FROM month WHERE station = 745 AND year = 2000 AND month <= 2",
       "a.sqlite: 3 rows left out, the report cannot place them: month row of station 745, "
       "year 950, month 1, and 2 more\n"},
      {"INSERT INTO month SELECT station, 2051, 1, path, path_bytes, size, mtime, sha256, "
       "outcome, message, days_written, listing_entries, loaded_at FROM month WHERE station = 745 "
       "AND year = 2000 AND month = 1",
       "a.sqlite: 1 row left out, the report cannot place it: month row of station 745, year "
       "2051, month 1\n"},
      {"INSERT INTO station(station, name) VALUES (4294967297, 'wide'); INSERT INTO month SELECT "
       "4294967297, year, month, path, path_bytes, size, mtime, sha256, outcome, message, "
       "days_written, listing_entries, loaded_at FROM month WHERE station = 745",
       "a.sqlite: 6 rows left out, the report cannot place them: station row of station "
       "4294967297, and 5 more\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    e2e::TempDir dir;
    testing::write_sample_archive(dir.file("a.sqlite"));
    // Rows the key constraints keep out, as a damaged or hand-edited database holds them.
    ASSERT_NO_FATAL_FAILURE(edit_archive(dir, {"PRAGMA ignore_check_constraints = ON", c.sql}));
    const e2e::Run r = report(dir, {"--db", "a.sqlite", "--out", "site"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "convrt-archive report: " + c.message);
    EXPECT_EQ(r.out, "report: index.html and 3 station pages written to site\n");
    // The placeable rows are all there: the sample's period and its stations.
    const std::string index = dir.read("site/index.html");
    EXPECT_NE(index.find("3 stations, 8 station-months loaded, 2000-01 to 2000-06."),
              std::string::npos);
  }
}

// A stored value beyond any reading (an infinity, 1e300, a text) is no number, as the export
// and the check take it: the site is the one of an archive where those values are missing,
// without "inf" or a mean of three hundred digits.
TEST(Report, ValuesBeyondAnyReadingAreMissing) {
  const auto site_of = [](const std::string& tt, const std::string& rain) {
    e2e::TempDir dir;
    testing::write_sample_archive(dir.file("a.sqlite"));
    EXPECT_NO_FATAL_FAILURE(
        edit_archive(dir, {"UPDATE observation SET tt = " + tt +
                           " WHERE station = 745 AND time IN ('2000-01-02T00:00:00Z', "
                           "'2000-01-02T03:00:00Z'); UPDATE daily SET rain = " +
                           rain + " WHERE station = 745 AND date = '2000-01-03'"}));
    const e2e::Run r = report(dir, {"--db", "a.sqlite", "--out", "site"});
    EXPECT_EQ(r.status, 0) << r.err;
    return files_of(dir, "site");
  };
  const std::map<std::string, std::string> missing = site_of("NULL", "NULL");
  EXPECT_FALSE(site_of("tt", "rain") == missing);  // the values changed are shown
  for (const auto& [tt, rain] : std::vector<std::pair<std::string, std::string>>{
           {"9e999", "-9e999"}, {"1e300", "1e9"}, {"'abc'", "x'00'"}}) {
    SCOPED_TRACE(tt + " " + rain);
    const std::map<std::string, std::string> site = site_of(tt, rain);
    EXPECT_TRUE(site == missing);
    EXPECT_EQ(site.at("station-745.html").find(">inf<"), std::string::npos);
  }
}

// Pages rendered and written by several threads: the site, the console and the status are those
// of one thread, on an archive of many stations and when pages fail (the first failing station
// in station order is the one named, and index.html is not written).
TEST(Report, SeveralThreadsWriteWhatOneThreadWrites) {
  e2e::TempDir dir;
  const e2e::Run gen =
      e2e::run(MONTHGEN_BIN, dir, "",
               {"--archive", "months", "--stations", "12", "--years", "2000-2000", "--faults"});
  ASSERT_EQ(gen.status, 0) << gen.err;
  const e2e::Run load =
      e2e::run(CONVRT_ARCHIVE_BIN, dir, "",
               {"load", "--db", "a.sqlite", "--stations", "months/stations.csv", "months"});
  ASSERT_LE(load.status, 1) << load.err;

  struct Site {
    int status = 0;
    std::string out, err;
    std::map<std::string, std::string> files;
  };
  // A report into a fresh "site" folder, with files limited to `limit` bytes when given.
  const auto site_of = [&](unsigned jobs, std::optional<rlim_t> limit) {
    fs::remove_all(dir.file("site"));
    ReportOptions o;
    o.db = dir.file("a.sqlite");
    o.out = dir.file("site");
    o.jobs = jobs;
    std::ostringstream out, err;
    Site s;
    rlimit old{};
    EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    if (limit) {
      rlimit small = old;
      small.rlim_cur = *limit;
      EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    }
    s.status = run_report(o, out, err);
    if (limit) ::setrlimit(RLIMIT_FSIZE, &old);
    s.out = out.str();
    s.err = err.str();
    for (const fs::directory_entry& e : fs::directory_iterator(dir.file("site"))) {
      const std::string name = e.path().filename().string();
      if (name == kManifestName) continue;
      s.files[name] = e.is_directory() ? "(a folder)" : dir.read("site/" + name);
    }
    return s;
  };

  const Site one = site_of(1, std::nullopt);
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(one.out,
            "report: index.html and 12 station pages written to " + dir.file("site") + "\n");
  EXPECT_EQ(one.err, "");
  ASSERT_EQ(one.files.size(), 13u);
  const Site four = site_of(4, std::nullopt);
  EXPECT_EQ(four.status, one.status);
  EXPECT_EQ(four.out, one.out);
  EXPECT_EQ(four.err, one.err);
  EXPECT_TRUE(four.files == one.files);

  // The station pages in station order; under a file-size limit below the two largest pages
  // those two cannot be written.
  std::vector<std::pair<int, std::string>> pages;
  std::vector<std::size_t> sizes;
  for (const auto& [name, bytes] : one.files) {
    if (const std::optional<int> station = station_of_page_name(name)) {
      pages.emplace_back(*station, name);
      sizes.push_back(bytes.size());
    }
  }
  std::sort(pages.begin(), pages.end());
  ASSERT_EQ(pages.size(), 12u);
  std::sort(sizes.rbegin(), sizes.rend());
  ASSERT_GT(sizes[1], sizes[2]) << "the limit needs two pages larger than the others";
  const rlim_t limit = sizes[2];
  std::vector<std::string> blocked;
  for (const auto& [station, name] : pages) {
    if (one.files.at(name).size() > limit) blocked.push_back(name);
  }
  ASSERT_EQ(blocked.size(), 2u);
  const std::size_t first_blocked =
      static_cast<std::size_t>(std::find_if(pages.begin(), pages.end(),
                                            [&](const auto& p) { return p.second == blocked[0]; }) -
                               pages.begin());
  for (const unsigned jobs : {1u, 4u}) {
    SCOPED_TRACE(jobs);
    const Site s = site_of(jobs, limit);
    EXPECT_EQ(s.status, 1);
    EXPECT_EQ(s.out, "");
    EXPECT_EQ(s.err, "convrt-archive report: cannot write " + dir.file("site/" + blocked[0]) +
                         ": File too large\n");
    EXPECT_FALSE(s.files.contains("index.html"));
    // The pages before the failing one are written in full; nothing else but complete pages
    // (no temporary file, no part of a blocked page).
    for (const auto& [name, bytes] : s.files) {
      EXPECT_NE(name, blocked[0]);
      EXPECT_NE(name, blocked[1]);
      EXPECT_EQ(bytes, one.files.at(name)) << name;
    }
    for (std::size_t k = 0; k < first_blocked; ++k) {
      EXPECT_TRUE(s.files.contains(pages[k].second)) << pages[k].second;
    }
  }
}

}  // namespace
}  // namespace convrt::report
