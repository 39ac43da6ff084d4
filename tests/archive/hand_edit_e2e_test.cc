// A value changed by hand in a loaded archive is read alike by check, export and report: the
// check flags it, the export writes it and the report shows it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e.h"
#include "store/sqlite.h"

namespace convrt {
namespace {

e2e::Run archive(const e2e::TempDir& dir, const std::vector<std::string>& args) {
  return e2e::run(CONVRT_ARCHIVE_BIN, dir, "", args);
}

// The line of `text` that starts with `start`, or "" when none does.
std::string line_starting(const std::string& text, const std::string& start) {
  std::size_t at = text.rfind("\n" + start);
  if (text.compare(0, start.size(), start) == 0)
    at = 0;
  else if (at == std::string::npos)
    return "";
  else
    ++at;
  const std::size_t end = text.find('\n', at);
  return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

TEST(HandEditedArchive, CheckExportAndReportAgreeOnAValueChangedBySql) {
  e2e::TempDir dir;
  const e2e::Run gen = e2e::run(MONTHGEN_BIN, dir, "",
                                {"--archive", "arc", "--stations", "1", "--years", "2019-2019"});
  ASSERT_EQ(gen.status, 0) << gen.err;
  const e2e::Run load =
      archive(dir, {"load", "--db", "a.sqlite", "--stations", "arc/stations.csv", "arc"});
  ASSERT_EQ(load.status, 0) << load.err;
  // The highest temperature of 20 July 2019 at station 101 becomes 61.5 degC, beyond the gross
  // limit of 60 degC and above any other day of the year.
  {
    db::Database db;
    std::string error;
    ASSERT_TRUE(db.open(dir.file("a.sqlite"), db::Database::Mode::kReadWrite, 1000, error))
        << error;
    ASSERT_TRUE(
        db.exec("UPDATE daily SET txtx = 61.5 WHERE station = 101 AND date = '2019-07-20'", error))
        << error;
    EXPECT_EQ(db.query_int("SELECT count(*) FROM daily WHERE station = 101 AND txtx = 61.5", error),
              1)
        << error;
  }

  const e2e::Run check = archive(dir, {"check", "--db", "a.sqlite", "--csv", "flags.csv"});
  ASSERT_EQ(check.status, 0) << check.err;
  EXPECT_NE(check.out.find("  gross_limit            wrong          1\n"), std::string::npos)
      << check.out;
  // The flags file has CR LF line ends.
  EXPECT_EQ(line_starting(dir.read("flags.csv"), "101,2019-07-20,txtx,gross_limit,"),
            "101,2019-07-20,txtx,gross_limit,wrong,61.5,txtx 61.5 degC outside -80.0 to 60.0\r");

  // A value flagged wrong and not reviewed is no final value: the export writes it missing with
  // its state, and the loaded value with --original; the report leaves it out of its climate
  // and lists the flag.
  const e2e::Run exp = archive(dir, {"export", "--db", "a.sqlite", "--csv", "out"});
  ASSERT_EQ(exp.status, 0) << exp.err;
  EXPECT_EQ(line_starting(dir.read("out/S101_daily.csv"), "101,2019-07-20,").substr(0, 21),
            "101,2019-07-20,,wrong");
  const e2e::Run original = archive(
      dir, {"export", "--db", "a.sqlite", "--original", "--qc", "none", "--csv", "original"});
  ASSERT_EQ(original.status, 0) << original.err;
  EXPECT_EQ(line_starting(dir.read("original/S101_daily.csv"), "101,2019-07-20,").substr(0, 20),
            "101,2019-07-20,61.5,");
  const e2e::Run report = archive(dir, {"report", "--db", "a.sqlite", "--out", "site"});
  ASSERT_EQ(report.status, 0) << report.err;
  std::string page = dir.read("site/station-101.html");
  EXPECT_EQ(line_starting(page, "<tr id=\"m2019-07\"").find("61.5"), std::string::npos) << page;
  EXPECT_NE(page.find("<td class=\"t\">txtx</td><td class=\"t\">gross_limit</td><td "
                      "class=\"t\">wrong</td><td>61.5</td>"),
            std::string::npos)
      << page;

  // The wrong flag accepted, the value is final again in the export and the report.
  const e2e::Run review = archive(
      dir, {"review", "--db", "a.sqlite", "--accept", "--reason", "checked against the register",
            "--by", "clerk", "--all-listed", "--check", "gross_limit"});
  ASSERT_EQ(review.status, 0) << review.err;
  const e2e::Run again = archive(dir, {"export", "--db", "a.sqlite", "--csv", "out"});
  ASSERT_EQ(again.status, 0) << again.err;
  // (its state is that of the flags of other checks still open on it)
  EXPECT_EQ(line_starting(dir.read("out/S101_daily.csv"), "101,2019-07-20,").substr(0, 20),
            "101,2019-07-20,61.5,");
  ASSERT_EQ(archive(dir, {"report", "--db", "a.sqlite", "--out", "site"}).status, 0);
  page = dir.read("site/station-101.html");
  // July's highest day in the month table (the day of the month in brackets) and the year's
  // highest in the climate summary.
  const std::string july = line_starting(page, "<tr id=\"m2019-07\"");
  EXPECT_NE(july.find("<td>61.5 (20)</td>"), std::string::npos) << july;
  EXPECT_NE(line_starting(page, "<tr><td class=\"t\">Year</td>").find("<td>61.5 (2019-07-20)</td>"),
            std::string::npos)
      << page;
}

}  // namespace
}  // namespace convrt
