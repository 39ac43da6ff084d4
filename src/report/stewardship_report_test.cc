// The quality state in the report: a station page lists its open flags, the counts by status
// and its corrections; the inventory tells months with open flags from months whose flags are
// all reviewed.
#include <gtest/gtest.h>

#include <string>

#include "e2e.h"
#include "report/sample_archive.h"
#include "support/archive_fixture.h"

namespace convrt::report {
namespace {

// The text of the table `id` of `html`, up to its end.
std::string table(const std::string& html, const std::string& id) {
  const size_t at = html.find("<table id=\"" + id + "\">");
  if (at == std::string::npos) return "(no table " + id + ")";
  return html.substr(at, html.find("</table>", at) - at);
}

TEST(StewardshipReport, OpenFlagsCorrectionsAndReviewedMonths) {
  e2e::TempDir dir;
  testing::write_sample_archive(dir.file("a.sqlite"));
  {
    fixture::ArchiveFixture f(dir.file("a.sqlite"));
    // 2000-06 keeps its open minimum-above-maximum flag; its spike and a flag of 2000-05 are
    // reviewed.
    f.exec(
        "UPDATE qc_flag SET status = 'accepted', reviewed_by = 'ana' WHERE \"check\" = "
        "'tt_spike'");
    f.exec(
        "INSERT INTO qc_flag(station, time, element, \"check\", severity, value, detail, "
        "status) VALUES (746, '2000-05-03', 'rain', 'rain_without_weather', 'suspect', 4.0, "
        "'d', 'rejected')");
    f.exec(
        "INSERT INTO correction(station, time, element, value, reason, corrected_by, "
        "corrected_at, original, stale) VALUES (746, '2000-06-11', 'txtx', 10.5, 'form', "
        "'ana', '2026-01-01T00:00:00Z', 9.0, 0), (746, '2000-06-12', 'txtx', NULL, 'void', "
        "'ben', '2026-01-02T00:00:00Z', 9.5, 1)");
  }
  const e2e::Run r =
      e2e::run(CONVRT_ARCHIVE_BIN, dir, "", {"report", "--db", "a.sqlite", "--out", "site"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string page = dir.read("site/station-746.html");
  const std::string open = table(page, "open-flag-table");
  EXPECT_NE(open.find("<td class=\"t\">tn_above_tx</td><td>9.0</td>"), std::string::npos) << open;
  EXPECT_EQ(open.find("tt_spike"), std::string::npos) << open;
  EXPECT_NE(page.find("By status: open: 1, accepted: 1, rejected: 1."), std::string::npos);
  const std::string corrections = table(page, "correction-table");
  EXPECT_NE(corrections.find("<td>9.0</td><td>10.5</td><td class=\"t\">ana</td>"),
            std::string::npos)
      << corrections;
  EXPECT_NE(corrections.find("<td>9.5</td><td>missing</td><td class=\"t\">ben</td>"),
            std::string::npos)
      << corrections;
  EXPECT_NE(corrections.find("stale"), std::string::npos) << corrections;

  // The inventory's notes of 746: [month index, ..., flags, message, open flags].
  const std::string index = dir.read("site/index.html");
  const size_t station = index.find("{\"id\":\"746\"");
  ASSERT_NE(station, std::string::npos);
  const std::string notes = index.substr(station, index.find("]}", station) - station);
  EXPECT_NE(notes.find(",1,\"\",0]"), std::string::npos) << "2000-05, reviewed: " << notes;
  EXPECT_NE(notes.find(",2,\"\",1]"), std::string::npos) << "2000-06, one open: " << notes;
  EXPECT_NE(index.find("grey bar: quality flags, all reviewed"), std::string::npos);
}

}  // namespace
}  // namespace convrt::report
