// convrt-archive load and info end to end: the summary, incremental loads, pruning, conflicts,
// the stations file, refused names, and the description of the database.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "load_support.h"
#include "month_gen.h"

namespace convrt::loadtest {
namespace {

namespace fs = std::filesystem;

using gen::month_file;

// The summary without its elapsed line, which is the only line that varies.
std::string summary(const std::string& out) {
  const size_t at = out.find("elapsed: ");
  EXPECT_NE(at, std::string::npos) << out;
  EXPECT_EQ(out.back(), '\n');
  EXPECT_EQ(out.find(" s\n", at), out.size() - 3) << out;
  return out.substr(0, at);
}

// Sets a file's modification time `seconds` into the future.
void touch_later(const std::string& path, int seconds) {
  const auto t = fs::last_write_time(path);
  fs::last_write_time(path, t + std::chrono::seconds(seconds));
}

TEST(LoadE2E, SummaryCountsEveryKindOfInput) {
  e2e::TempDir dir;
  write_file(dir, "in/S7450001.DAT", month_file(745, 2000, 1));
  write_file(dir, "in/S7450002.DAT",
             gen::join_records({gen::empty_month_record({745, "48", 2000, 2, 1, {}})}));
  std::vector<std::string> cancelled = gen::month_records({745, "48", 2000, 3, 1, {}});
  cancelled.erase(cancelled.begin() + 100);
  write_file(dir, "in/S7450003.DAT", gen::join_records(cancelled));
  std::vector<std::string> key_error = gen::month_records({745, "48", 2000, 4, 1, {}});
  key_error[50].replace(12, 2, "O6");
  write_file(dir, "in/S7450004.DAT", gen::join_records(key_error));
  write_file(dir, "in/S74A0005.DAT", "x");  // characters 2-8 not numeric
  write_file(dir, "in/S7459105.DAT", "x");  // 1991
  write_file(dir, "in/notes.txt", "not a month file");

  const e2e::Run r = archive(dir, {"load", "--db", "a.sqlite", "in"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(summary(r.out),
            "new: 4\n"
            "replaced: 0\n"
            "unchanged: 0\n"
            "cancelled: 1\n"
            "  \"114 PROGRAM CANCELED\": 1\n"
            "empty: 1\n"
            "errors: 3\n"
            "conflicts: 0\n");
  EXPECT_TRUE(line_with(r.err, "in/S74A0005.DAT: skipped: characters 2 to 8"));
  EXPECT_TRUE(line_with(r.err, "in/S7459105.DAT: skipped: the year of the name is before 1992"));
  EXPECT_TRUE(line_with(r.err, "in/S7450003.DAT: cancelled: 114 PROGRAM CANCELED (0 listing"));
  EXPECT_TRUE(line_with(r.err, "in/S7450004.DAT: error: input conversion error in record 51"));
  EXPECT_FALSE(line_with(r.err, "S7450001")) << r.err;

  db::Database db = open_db(dir.file("a.sqlite"));
  EXPECT_EQ(dump(db).find("S74A0005"), std::string::npos) << "refused names write nothing";
  EXPECT_EQ(query_int(db, "SELECT count(*) FROM month"), 4);
  EXPECT_EQ(query_int(db,
                      "SELECT count(*) FROM month WHERE month = 2 AND outcome = 'empty' AND "
                      "days_written = 0 AND message = 'End Of Program With Successful '"),
            1);
  EXPECT_EQ(query_int(db, "SELECT count(*) FROM observation WHERE time LIKE '2000-02-%'"), 0);
  // The cancelled month keeps its complete days: record 101 (day 13, 12 UTC) is missing.
  EXPECT_EQ(query_int(db, "SELECT days_written FROM month WHERE month = 3"), 12);
  EXPECT_EQ(query_int(db,
                      "SELECT count(*) FROM month WHERE month = 4 AND outcome = 'error' AND "
                      "days_written = 6 AND message LIKE 'input conversion error in record "
                      "51, columns 13-14%'"),
            1);
  EXPECT_EQ(query_int(db, "SELECT count(*) FROM station WHERE station = 745 AND name IS NULL"), 1);
  expect_whole_months(dir.file("a.sqlite"));

  // Only the good month: all loaded, exit 0.
  const e2e::Run good = archive(dir, {"load", "--db", "b.sqlite", "in/S7450001.DAT"});
  EXPECT_EQ(good.status, 0) << good.err;
  EXPECT_EQ(good.err, "");
}

TEST(LoadE2E, IncrementalLoadReadsOnlyWhatChanged) {
  e2e::TempDir dir;
  for (int m = 1; m <= 4; ++m)
    write_file(dir, "in/S745000" + std::to_string(m) + ".DAT", month_file(745, 2000, m));
  const e2e::Run first = archive(dir, {"load", "--db", "a.sqlite", "in"});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(summary(first.out).substr(0, 7), "new: 4\n");
  std::string before;
  std::map<int, std::string> months_before;
  {
    db::Database db = open_db(dir.file("a.sqlite"));
    before = dump(db);
    for (int m = 1; m <= 4; ++m) months_before[m] = month_dump(db, 745, 2000, m);
  }

  // Nothing changed: nothing is read, no row changes.
  const e2e::Run again = archive(dir, {"load", "--db", "a.sqlite", "in"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(summary(again.out),
            "new: 0\nreplaced: 0\nunchanged: 4\ncancelled: 0\nempty: 0\nerrors: 0\nconflicts: 0\n");
  {
    db::Database db = open_db(dir.file("a.sqlite"));
    EXPECT_EQ(dump(db), before);
  }

  // Quality flags of two months, so that replacing one shows whose flags go.
  {
    db::Database db;
    std::string error;
    ASSERT_TRUE(db.open(dir.file("a.sqlite"), db::Database::Mode::kReadWrite, 5000, error));
    ASSERT_TRUE(
        db.exec("INSERT INTO qc_flag(station, time, element, \"check\", severity, value, detail) "
                "VALUES (745, '2000-01-05T03:00:00Z', 'tt', 'limits', "
                "'wrong', 1, 'x'), (745, '2000-01-31', 'rain', 'limits', 'wrong', 1, 'x'),"
                " (745, '2000-02-05T03:00:00Z', 'tt', 'limits', 'wrong', 1, 'x')",
                error))
        << error;
  }
  // January changes (another seed), February is touched with the same bytes, March is removed.
  write_file(dir, "in/S7450001.DAT", month_file(745, 2000, 1, 99));
  touch_later(dir.file("in/S7450001.DAT"), 5);
  touch_later(dir.file("in/S7450002.DAT"), 5);
  fs::remove(dir.file("in/S7450003.DAT"));
  std::string expected_tt;
  {
    std::vector<std::string> recs = gen::month_records({745, "48", 2000, 1, 99, {}});
    const std::string tt = recs[gen::record_index(5, 3)].substr(30, 4);
    expected_tt = (tt[0] == '1' ? "-" : "") + std::to_string(std::stoi(tt.substr(1)) / 10) + "." +
                  std::to_string(std::stoi(tt.substr(1)) % 10);
  }
  const e2e::Run changed = archive(dir, {"load", "--db", "a.sqlite", "in"});
  EXPECT_EQ(changed.status, 0) << changed.err;
  EXPECT_EQ(summary(changed.out),
            "new: 0\nreplaced: 1\nunchanged: 2\ncancelled: 0\nempty: 0\nerrors: 0\nconflicts: 0\n");
  {
    db::Database db = open_db(dir.file("a.sqlite"));
    EXPECT_EQ(query_int(db, "SELECT count(*) FROM qc_flag WHERE time LIKE '2000-01%'"), 0);
    EXPECT_EQ(query_int(db, "SELECT count(*) FROM qc_flag WHERE time LIKE '2000-02%'"), 1);
    std::string error;
    db::Statement tt = db.prepare(
        "SELECT printf('%.1f', tt) FROM observation WHERE time = '2000-01-05T03:00:00Z'", error);
    ASSERT_EQ(tt.step(), db::Statement::Step::kRow);
    EXPECT_EQ(tt.column_text(0), expected_tt);
    // The removed month stays; the touched one has its new time but was not loaded again.
    EXPECT_EQ(query_int(db, "SELECT count(*) FROM month WHERE month = 3"), 1);
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("in/S7450002.DAT").c_str(), &st), 0);
    EXPECT_EQ(query_int(db, "SELECT mtime FROM month WHERE month = 2"),
              static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec);
    // The months that did not change are as they were, loaded_at included.
    EXPECT_EQ(month_dump(db, 745, 2000, 3), months_before[3]);
    EXPECT_EQ(month_dump(db, 745, 2000, 4), months_before[4]);
  }
  expect_whole_months(dir.file("a.sqlite"));

  // --prune removes the month whose file is gone, with its rows, and nothing under other paths.
  write_file(dir, "other/S7460001.DAT", month_file(746, 2000, 1));
  ASSERT_EQ(archive(dir, {"load", "--db", "a.sqlite", "other"}).status, 0);
  fs::remove(dir.file("other/S7460001.DAT"));
  const e2e::Run pruned = archive(dir, {"load", "--db", "a.sqlite", "--prune", "in"});
  EXPECT_EQ(pruned.status, 0) << pruned.err;
  EXPECT_EQ(summary(pruned.out),
            "new: 0\nreplaced: 0\nunchanged: 3\ncancelled: 0\nempty: 0\n"
            "errors: 0\nconflicts: 0\npruned: 1\n");
  db::Database db = open_db(dir.file("a.sqlite"));
  EXPECT_EQ(query_int(db, "SELECT count(*) FROM month WHERE station = 745 AND month = 3"), 0);
  EXPECT_EQ(query_int(db, "SELECT count(*) FROM observation WHERE time LIKE '2000-03-%'"), 0);
  EXPECT_EQ(query_int(db, "SELECT count(*) FROM month WHERE station = 746"), 1);
  expect_whole_months(dir.file("a.sqlite"));
}

TEST(LoadE2E, TwoFilesOfOneStationMonthConflict) {
  e2e::TempDir dir;
  write_file(dir, "a/S7450109.DAT", month_file(745, 2001, 9, 1));
  write_file(dir, "b/s7450109.dat", month_file(745, 2001, 9, 2));
  write_file(dir, "b/S7450110.DAT", month_file(745, 2001, 10, 2));
  const e2e::Run r = archive(dir, {"load", "--db", "a.sqlite", "b", "a"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(summary(r.out),
            "new: 2\nreplaced: 0\nunchanged: 0\ncancelled: 0\nempty: 0\nerrors: 0\nconflicts: 1\n");
  EXPECT_EQ(r.err,
            "convrt-archive: b/s7450109.dat: conflict: station 745, 2001-09 is also in "
            "a/S7450109.DAT, which is loaded; nothing of this file is written\n");
  db::Database db = open_db(dir.file("a.sqlite"));
  EXPECT_EQ(query_int(db, "SELECT count(*) FROM month WHERE path LIKE '%/a/S7450109.DAT'"), 1);
  EXPECT_EQ(query_int(db, "SELECT count(*) FROM month"), 2);
}

TEST(LoadE2E, StationsFileFillsStationsAndABadOneWritesNothing) {
  e2e::TempDir dir;
  write_file(dir, "in/S7450001.DAT", month_file(745, 2000, 1));
  write_file(dir, "st.csv",
             "station,name,latitude,longitude,elevation_m,wind_speed_unit\r\n"
             "745,\"Keldo, \"\"old\"\" town\",48.5,32,150,kn\r\n"
             "12,,,,,m/s\r\n");
  const e2e::Run r = archive(dir, {"load", "--db", "a.sqlite", "--stations", "st.csv", "in"});
  ASSERT_EQ(r.status, 0) << r.err;
  {
    db::Database db = open_db(dir.file("a.sqlite"));
    EXPECT_EQ(query_int(db,
                        "SELECT count(*) FROM station WHERE station = 745 AND name = 'Keldo, "
                        "\"old\" town' AND latitude = 48.5 AND longitude = 32 AND "
                        "elevation_m = 150 AND wind_speed_unit = 'kn'"),
              1);
    EXPECT_EQ(query_int(db,
                        "SELECT count(*) FROM station WHERE station = 12 AND name IS NULL "
                        "AND latitude IS NULL AND elevation_m IS NULL AND wind_speed_unit = "
                        "'m/s'"),
              1);
  }
  // An updated row replaces the facts of its station (its position and unit are unchanged:
  // changes of those are refused while months are stored, see LoadSafety).
  write_file(
      dir, "st.csv",
      "station,name,latitude,longitude,elevation_m,wind_speed_unit\n745,Keldo,48.5,32,150,kn\n"
      "12,Twelve,-1,2,3,kn\n");
  ASSERT_EQ(archive(dir, {"load", "--db", "a.sqlite", "--stations", "st.csv", "in"}).status, 0);
  {
    db::Database db = open_db(dir.file("a.sqlite"));
    EXPECT_EQ(query_int(db,
                        "SELECT count(*) FROM station WHERE station = 745 AND name = 'Keldo' "
                        "AND latitude = 48.5 AND wind_speed_unit = 'kn'"),
              1);
    EXPECT_EQ(query_int(db,
                        "SELECT count(*) FROM station WHERE station = 12 AND name = 'Twelve' "
                        "AND latitude = -1 AND wind_speed_unit = 'kn'"),
              1);
  }

  // A bad row: exit 1, the file and line named, no database made, no month loaded.
  write_file(dir, "bad.csv",
             "station,name,latitude,longitude,elevation_m,wind_speed_unit\n"
             "745,Keldo,48,32,150,kn\n"
             "746,\"Two, names\",91,32,150,kn\n");
  const e2e::Run bad = archive(dir, {"load", "--db", "new.sqlite", "--stations", "bad.csv", "in"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err,
            "convrt-archive: stations file bad.csv, line 3: the latitude must be a number from "
            "-90 to 90, not \"91\"; nothing was loaded\n");
  EXPECT_FALSE(dir.exists("new.sqlite"));
  // Nor is anything written into an existing database.
  std::string before;
  {
    db::Database db = open_db(dir.file("a.sqlite"));
    before = dump(db);
  }
  write_file(dir, "in/S7450002.DAT", month_file(745, 2000, 2));
  EXPECT_EQ(archive(dir, {"load", "--db", "a.sqlite", "--stations", "bad.csv", "in"}).status, 1);
  db::Database db = open_db(dir.file("a.sqlite"));
  EXPECT_EQ(dump(db), before);
  const e2e::Run missing =
      archive(dir, {"load", "--db", "a.sqlite", "--stations", "none.csv", "in"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err.rfind("convrt-archive: cannot read stations file none.csv: ", 0), 0u)
      << missing.err;
}

TEST(InfoE2E, TableAndJsonDescribeTheDatabase) {
  e2e::TempDir dir;
  write_file(dir, "in/S7450001.DAT", month_file(745, 2000, 1));
  write_file(dir, "in/S7459912.DAT", month_file(745, 1999, 12));
  write_file(dir, "in/S1010003.DAT",
             gen::join_records({gen::empty_month_record({101, "48", 2000, 3, 1, {}})}));
  write_file(dir, "st.csv",
             "station,name,latitude,longitude,elevation_m,wind_speed_unit\n7,,,,,kn\n");
  ASSERT_EQ(archive(dir, {"load", "--db", "a.sqlite", "--stations", "st.csv", "in"}).status, 0);
  const int64_t size = static_cast<int64_t>(fs::file_size(dir.file("a.sqlite")));

  const e2e::Run table = archive(dir, {"info", "--db", "a.sqlite"});
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_EQ(table.out,
            "database:             a.sqlite\n"
            "schema version:       2\n"
            "size:                 " +
                std::to_string(size) +
                " bytes\n"
                "stations:             3 (2 with months)\n"
                "months:               3\n"
                "  converted:          2\n"
                "  empty:              1\n"
                "  cancelled:          0\n"
                "  error:              0\n"
                "period:               1999-12 to 2000-03\n"
                "observations:         496\n"
                "days:                 62\n"
                "diagnostic entries:   0\n"
                "quality flags:        0\n");

  const e2e::Run json = archive(dir, {"info", "--db", "a.sqlite", "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  dir.write("info.json", json.out);
  const e2e::Run check = e2e::run(
      "/usr/bin/python3", dir, "",
      {"-c",
       "import json,sys\n"
       "d = json.load(open('info.json'))\n"
       "want = {'database': 'a.sqlite', 'schema_version': 2, 'size_bytes': int(sys.argv[1]),\n"
       "        'stations': 3, 'stations_with_months': 2,\n"
       "        'months': {'total': 3, 'converted': 2, 'empty': 1, 'cancelled': 0, 'error': 0},\n"
       "        'period': {'first': '1999-12', 'last': '2000-03'}, 'observations': 496,\n"
       "        'days': 62, 'diagnostics': 0, 'qc_flags': 0}\n"
       "sys.exit(0 if d == want else 'got ' + repr(d))\n",
       std::to_string(size)});
  EXPECT_EQ(check.status, 0) << check.err;

  // An empty database has no period (a load whose only file has a refused name makes one).
  write_file(dir, "odd/S74A0005.DAT", "x");
  ASSERT_EQ(archive(dir, {"load", "--db", "e.sqlite", "odd"}).status, 1);
  const e2e::Run empty = archive(dir, {"info", "--db", "e.sqlite", "--json"});
  EXPECT_NE(empty.out.find("\"period\": {\"first\": null, \"last\": null}"), std::string::npos)
      << empty.out;

  const e2e::Run missing = archive(dir, {"info", "--db", "none.sqlite"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "convrt-archive: no archive database at none.sqlite\n");
  EXPECT_FALSE(dir.exists("none.sqlite"));
}

}  // namespace
}  // namespace convrt::loadtest
