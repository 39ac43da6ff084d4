// The audit trail: who acts, the listing, and the stewardship tables of a database made
// before them.
#include "steward/history.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "e2e.h"
#include "steward/flags.h"
#include "store/schema.h"
#include "support/archive_fixture.h"

namespace convrt::steward {
namespace {

int64_t count(db::Database& db, const std::string& sql) {
  std::string error;
  const std::optional<int64_t> n = db.query_int(sql, error);
  EXPECT_TRUE(n) << error << " in " << sql;
  return n.value_or(-1);
}

TEST(Audit, WhoActs) {
  e2e::TempDir dir;
  { fixture::ArchiveFixture f(dir.file("a.sqlite")); }
  StewardArchive a;
  std::string error;
  ASSERT_TRUE(a.open(dir.file("a.sqlite"), store::StewardAccess::kRead, error)) << error;
  EXPECT_TRUE(check_by(std::string("ana"), error));
  EXPECT_EQ(who_acts(std::string("ana"), *a.session), "ana");
  EXPECT_TRUE(check_by(std::nullopt, error));
  EXPECT_FALSE(who_acts(std::nullopt, *a.session).empty());
  EXPECT_EQ(who_acts(std::nullopt, *a.session), a.session->default_by());
  for (const char* empty : {"", "  "}) {
    EXPECT_FALSE(check_by(std::string(empty), error)) << "'" << empty << "'";
    EXPECT_NE(error.find("--by is empty"), std::string::npos);
  }
}

TEST(History, ListsTheSelectionsEntriesAndStaleCorrections) {
  e2e::TempDir dir;
  const std::string path = dir.file("a.sqlite");
  {
    fixture::ArchiveFixture f(path);
    f.station(103);
    f.daily(103, "1996-10-13", {{"tntn", 7.7}});
    f.exec(
        "INSERT INTO correction(station, time, element, value, reason, corrected_by, "
        "corrected_at, original, stale) VALUES (103, '1996-10-13', 'tntn', 7.3, 'form', "
        "'ana', '2026-01-01T00:00:00Z', 17.3, 1)");
    for (const char* entry :
         {"(103, '1996-10-13', 'tntn', 17.3, 7.3, 'form')", "(104, '1996-10-13', 'tt', 1, 2, 'x')",
          "(103, '1996-11-02', 'tt', NULL, 2, 'y')"}) {
      f.exec(std::string("INSERT INTO audit(at, by, action, station, time, element, old, new, "
                         "reason) VALUES ('2026-01-01T00:00:00Z', 'ana', 'correct', ") +
             (entry + 1));
    }
  }
  HistoryOptions o;
  o.db = path;
  o.selection.stations = {103};
  o.selection.to = archive::YearMonth{1996, 10};
  o.csv = dir.file("h.csv");
  std::ostringstream out, err;
  ASSERT_EQ(run_history(o, out, err), 0) << err.str();
  EXPECT_EQ(out.str(),
            "     1 2026-01-01T00:00:00Z ana correct 103 1996-10-13 tntn: 17.3 -> 7.3 (form)\n"
            "audit entries: 1\n"
            "stale correction: station 103 1996-10-13 tntn: corrected 17.3 -> 7.3 by ana on "
            "2026-01-01T00:00:00Z, the archive now holds 7.7: review it\n");
  EXPECT_EQ(dir.read("h.csv"),
            "id,at,by,action,station,time,element,old,new,reason\r\n"
            "1,2026-01-01T00:00:00Z,ana,correct,103,1996-10-13,tntn,17.3,7.3,form\r\n");
}

TEST(Stewardship, ADatabaseMadeBeforeItGetsTheTablesWhenWritten) {
  e2e::TempDir dir;
  const std::string path = dir.file("a.sqlite");
  {
    fixture::ArchiveFixture f(path);
    // The qc_flag table and the objects of a database made before the stewardship tables.
    f.exec(
        "DROP VIEW observation_final; DROP VIEW daily_final; DROP VIEW soil_final; "
        "DROP VIEW correction_state; DROP TABLE correction; DROP TABLE audit; "
        "DROP TABLE qc_flag; CREATE TABLE qc_flag(station INTEGER NOT NULL, time TEXT NOT "
        "NULL, element TEXT NOT NULL, \"check\" TEXT NOT NULL, severity TEXT NOT NULL, value "
        "REAL, detail TEXT NOT NULL); INSERT INTO qc_flag VALUES (103, "
        "'1996-10-13T03:00:00Z', 'tt', 'gross_limit', 'wrong', 70, 'd')");
    f.observation(103, "1996-10-13T03:00:00Z", {{"tt", 70.0}});
  }
  // Read as it is: the flag open, the final value the loaded one.
  {
    db::Database db;
    std::string error;
    ASSERT_TRUE(archive::open_archive(path, archive::Access::kRead, db, error)) << error;
    StewardArchive a;
    ASSERT_TRUE(a.open(path, store::StewardAccess::kRead, error)) << error;
    std::vector<FlagRow> rows;
    ASSERT_TRUE(read_flags(*a.session, FlagFilter{}, rows, error)) << error;
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].status, "open");
    EXPECT_EQ(count(db, "SELECT tt FROM observation_final"), 70);
    EXPECT_EQ(count(db, "SELECT count(*) FROM main.sqlite_master WHERE name = 'audit'"), 0);
  }
  db::Database db;
  std::string error;
  ASSERT_TRUE(archive::open_archive(path, archive::Access::kWrite, db, error)) << error;
  EXPECT_EQ(count(db, "SELECT count(*) FROM qc_flag WHERE status = 'open' AND note IS NULL"), 1);
  EXPECT_EQ(count(db, "SELECT count(*) FROM observation_final WHERE tt IS NULL"), 1);
  EXPECT_EQ(count(db, "SELECT count(*) FROM audit"), 0);
  EXPECT_FALSE(db.exec("UPDATE qc_flag SET status = 'maybe'", error));
  // Opening again finds everything in place.
  db = db::Database();
  ASSERT_TRUE(archive::open_archive(path, archive::Access::kWrite, db, error)) << error;
  ASSERT_TRUE(archive::ensure_stewardship(db, error)) << error;
}

}  // namespace
}  // namespace convrt::steward
