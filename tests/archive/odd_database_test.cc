// Databases that are damaged, hostile or edited by hand, read by info, check, export and report;
// and one snapshot per run while a load commits.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/archive_cli.h"
#include "e2e.h"
#include "store/reading.h"
#include "store/schema.h"
#include "support/archive_fixture.h"

namespace convrt {
namespace {

// Station 101 with its position, one month of it (December 2019) with one observation and one
// day of sunshine that lies within the day length at its latitude.
void sound_archive(fixture::ArchiveFixture& f) {
  f.station(101, "BERLIN", 52.5, 13.4, 34.0, "m/s");
  f.month(101, 2019, 12, "converted");
  f.observation(101, "2019-12-01T00:00:00Z", {{"tt", 1.5}});
  f.daily(101, "2019-12-01", {{"sun", 5.0}});
}

// Makes `table` one without type or key constraints, as a database written by another program
// (or edited by hand) may have: its columns take a value of any type.
void loosen(fixture::ArchiveFixture& f, const std::string& table) {
  f.exec("CREATE TABLE loose AS SELECT * FROM " + table + "; DROP TABLE " + table +
         "; ALTER TABLE loose RENAME TO " + table);
}

// Overwrites the root page of `table` in the database file at `path` (closed, its log merged)
// with bytes that are no page: a fault that no query of the other tables meets.
void damage_root_page(const std::string& path, const std::string& table) {
  int64_t page = 0, size = 0;
  {
    db::Database db;
    std::string error;
    ASSERT_TRUE(archive::open_archive(path, archive::Access::kRead, db, error)) << error;
    db::Statement s = db.prepare("SELECT rootpage FROM sqlite_master WHERE name = ?1", error);
    ASSERT_TRUE(s.valid()) << error;
    s.bind_text(1, table);
    ASSERT_EQ(s.step(), db::Statement::Step::kRow);
    page = s.column_int(0);
    size = *db.query_int("PRAGMA page_size", error);
  }
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  ASSERT_TRUE(file);
  file.seekp((page - 1) * size);
  const std::string garbage(static_cast<size_t>(size), '\xA5');
  file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  ASSERT_TRUE(file.flush());
}

// What one command gives: its exit status and a text its standard error (or output) holds; an
// empty `err` means nothing on standard error.
struct Expect {
  int status;
  std::string err;
  std::string out = "";
};

struct OddCase {
  std::string name;
  std::function<void(fixture::ArchiveFixture&)> edit;  // on the sound archive
  std::function<void(const std::string& path)> after;  // on the closed file, or none
  Expect info, check, exp, report;
};

TEST(OddDatabases, EveryReadingCommandRefusesOrNamesWhatItLeavesOut) {
  const std::string period = "period:               ";
  const std::vector<OddCase> cases = {
      {"sound",
       nullptr,
       nullptr,
       {0, "", period + "2019-12 to 2019-12\n"},
       {0, "", "flags: 0 "},
       {0, ""},
       {0, ""}},
      // A query that never ends is stopped by the time limit, in every command.
      {"an endless recursive view as the station table",
       [](fixture::ArchiveFixture& f) {
         f.exec(
             "DROP TABLE station; CREATE VIEW station(station, name, latitude, longitude, "
             "elevation_m, wind_speed_unit) AS WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT "
             "n + 1 FROM r) SELECT n, 'x', NULL, NULL, NULL, NULL FROM r");
       },
       nullptr,
       {1, "a query ran longer than 300 ms and was stopped"},
       {1, "a query ran longer than 300 ms and was stopped"},
       {1, "a query ran longer than 300 ms and was stopped"},
       {1, "a query ran longer than 300 ms and was stopped"}},
      // A damaged page that only the check of the whole file finds: the export does not read
      // the diagnostic table, and went on with exit 0.
      {"a damaged page of the diagnostic table",
       nullptr,
       [](const std::string& path) { damage_root_page(path, "diagnostic"); },
       {1, "a.sqlite is damaged: "},
       {1, "a.sqlite is damaged: "},
       {1, "a.sqlite is damaged: "},
       {1, "a.sqlite is damaged: "}},
      // Keys that SQLite would read as station 101 or as a year: left out and named by every
      // command, never placed (info's period stays December 2019, not "0000-03").
      {"month keys that are no whole numbers in range",
       [](fixture::ArchiveFixture& f) {
         loosen(f, "month");
         loosen(f, "station");
         f.exec("INSERT INTO station(station, name) VALUES ('x101', 'X')");
         for (const char* key : {"101.5, 2019, 7", "'101x', 2019, 8", "x'313031', 2019, 9",
                                 "101, 'MMXIX', 3", "101, 2019, 13"}) {
           f.exec("INSERT INTO month(station, year, month, outcome) VALUES (" + std::string(key) +
                  ", 'converted')");
         }
       },
       nullptr,
       {0,
        "warning: 1 row(s) of table station that name no station (0 to 2147483647) left out "
        "(the first: station 'x101')\nconvrt-archive: warning: 5 row(s) of table month that "
        "name no station-month",
        period + "2019-12 to 2019-12\n"},
       // check writes flags: a database whose keys are not of their type is not opened for
       // writing, and its first such row is named.
       {1,
        "a.sqlite holds key values that are not of their type in table station, row (station "
        "'x101')"},
       {0,
        "warning: 1 row(s) of table station that name no station (0 to 2147483647) left out "
        "(the first: station 'x101')\nconvrt-archive: warning: 5 row(s) of table month that "
        "name no station-month"},
       {1, "a.sqlite: 6 rows left out, the report cannot place them: "}},
      // Impossible station values: named, and the station has no position (no day-length flags
      // from a latitude taken as the pole, no netCDF file with latitude 1000).
      {"impossible station values",
       [](fixture::ArchiveFixture& f) {
         loosen(f, "station");
         f.exec(
             "UPDATE station SET latitude = 1000, longitude = 'east', elevation_m = -1e300 WHERE "
             "station = 101");
       },
       nullptr,
       {0,
        "warning: station 101: latitude 1000 is not a number from -90 to 90, longitude 'east' "
        "is not a number from -180 to 180, elevation -1e+300 is not a number from -450 to 8850"},
       {0, "warning: station 101: latitude 1000 is not a number from -90 to 90", "flags: 0 "},
       {1, "station 101: no latitude and longitude"},
       {0, "warning: station 101: latitude 1000 is not a number from -90 to 90"}},
      // A stored value beyond any reading is no number in every command: flagged by the check,
      // written as missing by the export (and said so), missing in the report.
      {"a value beyond any reading",
       [](fixture::ArchiveFixture& f) {
         f.exec("UPDATE observation SET tt = 1e300 WHERE station = 101");
       },
       nullptr,
       {0, ""},
       {0, "", "  gross_limit            wrong          1\n"},
       {0,
        "1 stored value(s) that are not numbers of the day table written as missing (the "
        "first: tt at 2019-12-01T00:00:00Z)"},
       {0, ""}},
      // A time that is no time is counted wherever it sorts (here before every time).
      {"an observation whose time is no time",
       [](fixture::ArchiveFixture& f) {
         f.observation(101, "", {{"tt", 2.0}});
       },
       nullptr,
       {0, ""},
       {0, "1 rows with a time that is not a synoptic hour or a date were not checked"},
       {0, "warning: station 101: 1 row(s) of table observation "},
       {0,
        "warning: 1 row(s) with a time or date that is no date left out (the first: station "
        "101, time '')"}},
  };
  for (const OddCase& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::TempDir dir;
    {
      fixture::ArchiveFixture f(dir.file("a.sqlite"));
      sound_archive(f);
      if (c.edit) c.edit(f);
    }
    if (c.after) c.after(dir.file("a.sqlite"));
    const struct {
      const char* command;
      std::vector<std::string> args;
      const Expect& expect;
    } runs[] = {
        {"info", {"info", "--db", "a.sqlite"}, c.info},
        {"check", {"check", "--db", "a.sqlite"}, c.check},
        {"export", {"export", "--db", "a.sqlite", "--netcdf", "out"}, c.exp},
        {"report", {"report", "--db", "a.sqlite", "--out", "site"}, c.report},
    };
    for (const auto& run : runs) {
      SCOPED_TRACE(run.command);
      std::vector<std::string> args = {std::string(db::kQueryTimeLimitVariable) + "=300",
                                       CONVRT_ARCHIVE_BIN};
      args.insert(args.end(), run.args.begin(), run.args.end());
      const e2e::Run r = e2e::run("env", dir, "", args);
      EXPECT_EQ(r.status, run.expect.status) << r.err;
      if (run.expect.err.empty()) {
        EXPECT_EQ(r.err, "");
      } else {
        EXPECT_NE(r.err.find(run.expect.err), std::string::npos) << r.err;
      }
      if (!run.expect.out.empty()) {
        EXPECT_NE(r.out.find(run.expect.out), std::string::npos) << r.out;
      }
    }
  }
}

// Every reading command reads one state, whatever a load commits while it runs: a change
// committed from another connection in the middle of the run (a month pruned with its rows) is
// not seen. The check holds the write lock, so the change waits for it instead.
TEST(OddDatabases, ARunReadsOneSnapshotWhileALoadCommits) {
  const std::string prune =
      "DELETE FROM observation WHERE station = 101; DELETE FROM daily WHERE station = 101; "
      "DELETE FROM month WHERE station = 101";
  const struct {
    std::string point;
    std::vector<std::string> args;  // after the command's own --db
    bool change_waits;              // the run holds the write lock: the change cannot commit
    std::string out;                // a text of the state before the change that the output
                                    // (or the file named) holds
    std::string file;
    bool second_station = false;  // a station 102 too, so that -j 2 starts two workers
  } cases[] = {
      {"info", {"info"}, false, "months:               1\n", ""},
      {"export",
       {"export", "--qc", "none", "--csv", "out"},
       false,
       "\n101,2019-12-01T00:00:00Z,,,,,1.5,",
       "out/S101_3h.csv"},
      // The workers' connections open after the change committed; they read the run's state
      // all the same.
      {"export",
       {"export", "-j", "2", "--qc", "none", "--csv", "out"},
       false,
       "\n101,2019-12-01T00:00:00Z,,,,,1.5,",
       "out/S101_3h.csv",
       true},
      {"check", {"check"}, true, "station-months checked: 1\n", ""},
      {"report", {"report", "--out", "site"}, false, "<td>1.5</td>", "site/station-101.html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.point);
    e2e::TempDir dir;
    const std::string path = dir.file("a.sqlite");
    {
      fixture::ArchiveFixture f(path);
      sound_archive(f);
      if (c.second_station) {
        f.station(102, "POTSDAM", 52.4, 13.1, 81.0, "m/s");
        f.month(102, 2019, 12, "converted");
        f.observation(102, "2019-12-01T00:00:00Z", {{"tt", 2.5}});
      }
    }
    bool paused = false;
    bool committed = false;
    archive::set_pause_hook([&](std::string_view point) {
      if (point != c.point) return;
      paused = true;
      db::Database writer;
      std::string error;
      ASSERT_TRUE(writer.open(path, db::Database::Mode::kReadWrite, 0, error)) << error;
      committed = writer.exec("BEGIN IMMEDIATE; " + prune + "; COMMIT", error);
    });
    std::vector<std::string> args = c.args;
    args.insert(args.begin() + 1, {"--db", path});
    if (c.point == "export" || c.point == "report") args.back() = dir.file(args.back());
    std::ostringstream out, err;
    const int status = cli::run_archive(args, out, err, false);
    archive::set_pause_hook(nullptr);
    EXPECT_EQ(status, 0) << err.str();
    EXPECT_TRUE(paused);
    EXPECT_EQ(committed, !c.change_waits);
    const std::string text = c.file.empty() ? out.str() : dir.read(c.file);
    EXPECT_NE(text.find(c.out), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace convrt
