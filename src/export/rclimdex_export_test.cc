// The RClimDex daily file of a short fixture, line by line.
#include "export/rclimdex_export.h"

#include <gtest/gtest.h>

#include "e2e.h"
#include "support/archive_fixture.h"
#include "support/read_session.h"

namespace convrt::exporter {
namespace {

// Goes from database rows through plan_export() and write_rclimdex() to the bytes of the file.
// February 2000 has 29 days, so 29 lines are expected, 24 of them for days without a row.
TEST(RclimdexExport, OneLinePerDayWithMissingAsMinus999AndTraceAsZero) {
  e2e::TempDir dir;
  {
    // The inner block ends the fixture's life before the archive is opened for reading.
    fixture::ArchiveFixture f(dir.file("a.sqlite"));
    f.station(745, "KELDO", 52.5, -1.25, 120.0, "m/s");
    f.month(745, 2000, 2, "converted");
    f.daily(745, "2000-02-01", {{"rain", 0.0}, {"txtx", 5.3}, {"tntn", -10.2}});
    // 0.01 is the trace, and the negative zero must come out as 0.0 without a sign.
    f.daily(745, "2000-02-02", {{"rain", 0.01}, {"txtx", -0.5}, {"tntn", -0.0}});
    f.daily(745, "2000-02-03", {{"rain", 12.34}, {"tntn", -3.0}});
    // A NULL rain and a tntn that is not given must look alike in the file; sun is no field of it.
    f.daily(745, "2000-02-29", {{"rain", std::nullopt}, {"txtx", 10.0}, {"sun", 5.0}});
    // A text and a number too large to print: missing, so the line keeps its six fields.
    f.exec(
        "INSERT INTO daily(station, date, rain, txtx, tntn) VALUES "
        "(745, '2000-02-04', 1.5, 'n/a', -1e300)");
  }
  std::unique_ptr<store::ReadSession> db = fixture::open_read_session(dir.file("a.sqlite"));
  std::string error;
  ASSERT_TRUE(db);
  ExportPlan plan;
  ASSERT_TRUE(plan_export(*db, archive::Selection{}, plan, error)) << error;
  ASSERT_EQ(plan.stations.size(), 1u);
  const StationResult r = write_rclimdex(*db, plan.stations[0], dir.path());
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.warnings.size(), 1u);
  // Both bad values of 2000-02-04 are counted in one warning, which names txtx because it is read
  // before tntn.
  EXPECT_EQ(r.warnings[0], dir.file("S745.txt") +
                               ": 2 stored value(s) that are not numbers of the day table "
                               "written as missing (the first: txtx at 2000-02-04)");

  std::string want =
      "2000 2 1 0.00 5.3 -10.2\n"
      "2000 2 2 0.00 -0.5 0.0\n"
      "2000 2 3 12.34 -99.9 -3.0\n"
      "2000 2 4 1.50 -99.9 -99.9\n";
  // Days without a row still get a line.
  for (int day = 5; day <= 28; ++day)
    want += "2000 2 " + std::to_string(day) + " -99.9 -99.9 -99.9\n";
  want += "2000 2 29 -99.9 10.0 -99.9\n";
  EXPECT_EQ(dir.read("S745.txt"), want);
}

}  // namespace
}  // namespace convrt::exporter
