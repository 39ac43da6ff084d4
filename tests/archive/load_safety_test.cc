// convrt-archive load never destroys or silently replaces what it did not make: missing paths,
// empty or foreign folders under --prune, months stored from other files, station changes,
// key columns of other types, inputs that are not regular files, and two loads at once.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "load_support.h"
#include "month_gen.h"

namespace convrt::loadtest {
namespace {

namespace fs = std::filesystem;

using gen::month_file;

// convrt-archive under timeout(1), so that a load that would wait for ever (a FIFO, a device)
// ends the test with status 124 instead of hanging it.
e2e::Run bounded(const e2e::TempDir& dir, const std::string& binary,
                 const std::vector<std::string>& args) {
  std::vector<std::string> all = {"60", binary};
  all.insert(all.end(), args.begin(), args.end());
  return e2e::run("/usr/bin/timeout", dir, "", all);
}

void exec(const std::string& path, const std::string& sql) {
  db::Database db;
  std::string error;
  ASSERT_TRUE(db.open(path, db::Database::Mode::kReadWrite, 5000, error)) << error;
  ASSERT_TRUE(db.exec(sql, error)) << sql << ": " << error;
}

std::string dump_of(const std::string& path) {
  db::Database db = open_db(path);
  return dump(db);
}

TEST(LoadSafety, MissingPathOrNoMonthFileChangesNothing) {
  e2e::TempDir dir;
  write_file(dir, "arch/S7450001.DAT", month_file(745, 2000, 1));
  fs::create_directories(dir.file("empty/sub"));
  write_file(dir, "empty/notes.txt", "not a month file");
  const struct {
    std::vector<std::string> paths;
    const char* message;
  } cases[] = {
      {{"arhc"}, "convrt-archive: arhc: no such file or folder\n"},
      {{"arch", "arhc"}, "convrt-archive: arhc: no such file or folder\n"},
      {{"empty"}, "convrt-archive: no month file (SIIIYYMM.DAT) found under empty"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"load", "--db", "new.sqlite"};
    args.insert(args.end(), c.paths.begin(), c.paths.end());
    const e2e::Run r = archive(dir, args);
    EXPECT_EQ(r.status, 1) << c.paths.back();
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("nothing was loaded"), std::string::npos) << r.err;
    EXPECT_FALSE(dir.exists("new.sqlite")) << "no database is made for " << c.paths.back();
  }
  // Nor is an existing database opened for writing: its bytes stay as they are.
  ASSERT_EQ(archive(dir, {"load", "--db", "a.sqlite", "arch"}).status, 0);
  const std::string bytes = dir.read("a.sqlite");
  for (const char* path : {"arhc", "empty"}) {
    EXPECT_EQ(archive(dir, {"load", "--db", "a.sqlite", "--prune", path}).status, 1);
    EXPECT_EQ(dir.read("a.sqlite"), bytes) << path;
    EXPECT_FALSE(dir.exists("a.sqlite-wal")) << path;
  }
}

TEST(LoadSafety, PruneOnlyWhereMonthFilesWereFound) {
  e2e::TempDir dir;
  for (int m = 1; m <= 3; ++m)
    write_file(dir, "arch/S745000" + std::to_string(m) + ".DAT", month_file(745, 2000, m));
  ASSERT_EQ(archive(dir, {"load", "--db", "a.sqlite", "arch"}).status, 0);
  const std::string before = dump_of(dir.file("a.sqlite"));

  // The share not mounted: the folder is there and empty. A folder without month files, and a
  // file, are no ground for a prune either.
  fs::rename(dir.file("arch"), dir.file("arch.off"));
  fs::create_directory(dir.file("arch"));
  write_file(dir, "loose/S7460001.DAT", month_file(746, 2000, 1));
  const struct {
    std::vector<std::string> paths;
    const char* refusal;
  } cases[] = {
      {{"arch"}, "convrt-archive: no month file (SIIIYYMM.DAT) found under arch; nothing was"},
      {{"arch", "loose"}, "convrt-archive: arch: not pruned: no month file was found in it"},
      {{"loose/S7460001.DAT"},
       "convrt-archive: loose/S7460001.DAT: not pruned: it is not a folder"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"load", "--db", "a.sqlite", "--prune"};
    args.insert(args.end(), c.paths.begin(), c.paths.end());
    const e2e::Run r = archive(dir, args);
    EXPECT_EQ(r.status, 1) << c.refusal;
    EXPECT_NE(r.err.find(c.refusal), std::string::npos) << r.err;
    if (c.paths.size() > 1) {
      EXPECT_NE(r.out.find("pruned: 0\n"), std::string::npos) << r.out;
    }
    db::Database db = open_db(dir.file("a.sqlite"));
    EXPECT_EQ(query_int(db, "SELECT count(*) FROM month WHERE station = 745"), 3) << c.refusal;
  }
  fs::remove_all(dir.file("arch"));
  fs::rename(dir.file("arch.off"), dir.file("arch"));
  exec(dir.file("a.sqlite"), "DELETE FROM month WHERE station = 746");

  // Run from another folder that holds a folder of the same name: the stored paths are
  // absolute, so the months under the first folder are not taken for gone.
  e2e::TempDir elsewhere;
  write_file(elsewhere, "arch/S7470001.DAT", month_file(747, 2000, 1));
  const e2e::Run other =
      archive(elsewhere, {"load", "--db", dir.file("a.sqlite"), "--prune", "arch"});
  EXPECT_EQ(other.status, 0) << other.err;
  EXPECT_NE(other.out.find("pruned: 0\n"), std::string::npos) << other.out;
  {
    db::Database db = open_db(dir.file("a.sqlite"));
    EXPECT_EQ(query_int(db, "SELECT count(*) FROM month WHERE station = 745"), 3);
    EXPECT_EQ(query_int(db, "SELECT count(*) FROM month WHERE station = 747"), 1);
  }

  // A real prune names each month before it is removed.
  fs::remove(dir.file("arch/S7450002.DAT"));
  const e2e::Run pruned = archive(dir, {"load", "--db", "a.sqlite", "--prune", "arch"});
  EXPECT_EQ(pruned.status, 0) << pruned.err;
  EXPECT_EQ(pruned.err, "convrt-archive: pruned: station 745, 2000-02, its file " +
                            stored_path(dir, "arch/S7450002.DAT") + " is gone\n");
  EXPECT_NE(pruned.out.find("pruned: 1\n"), std::string::npos) << pruned.out;
}

TEST(LoadSafety, RelativeStoredPathsAreMadeAbsoluteOnce) {
  e2e::TempDir dir;
  write_file(dir, "arch/S7450001.DAT", month_file(745, 2000, 1));
  write_file(dir, "arch/S7450002.DAT", month_file(745, 2000, 2));
  ASSERT_EQ(archive(dir, {"load", "--db", "a.sqlite", "arch"}).status, 0);
  // As a load before absolute paths stored them: relative to the folder of the database.
  exec(dir.file("a.sqlite"),
       "UPDATE month SET path = 'arch/S7450001.DAT', path_bytes = CAST('arch/S7450001.DAT' AS "
       "BLOB) WHERE month = 1");
  e2e::TempDir elsewhere;
  const std::string arch = stored_path(dir, "arch");
  const e2e::Run r = archive(elsewhere, {"load", "--db", dir.file("a.sqlite"), arch});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("unchanged: 2\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("stored paths made absolute: 1\n"), std::string::npos) << r.out;
  db::Database db = open_db(dir.file("a.sqlite"));
  EXPECT_EQ(query_int(db, "SELECT count(*) FROM month WHERE path = '" +
                              stored_path(dir, "arch/S7450001.DAT") +
                              "' AND path_bytes = CAST(path AS BLOB)"),
            1);
  const e2e::Run again = archive(dir, {"load", "--db", "a.sqlite", "arch"});
  EXPECT_EQ(again.out.find("made absolute"), std::string::npos) << again.out;
}

TEST(LoadSafety, MonthStoredFromAnotherFile) {
  e2e::TempDir dir;
  write_file(dir, "arch/S7450001.DAT", month_file(745, 2000, 1));
  ASSERT_EQ(archive(dir, {"load", "--db", "a.sqlite", "arch"}).status, 0);
  exec(dir.file("a.sqlite"),
       "INSERT INTO qc_flag(station, time, element, \"check\", severity, value, detail) "
       "VALUES (745, '2000-01-05T03:00:00Z', 'tt', 'limits', 'wrong', 1, 'x')");

  // The same bytes in another folder: only the stored path changes; the flags stay.
  write_file(dir, "copy/S7450001.DAT", month_file(745, 2000, 1));
  const e2e::Run moved = archive(dir, {"load", "--db", "a.sqlite", "copy"});
  EXPECT_EQ(moved.status, 0) << moved.err;
  EXPECT_EQ(moved.err, "");
  EXPECT_NE(moved.out.find("replaced: 0\nmoved: 1\nunchanged: 0\n"), std::string::npos)
      << moved.out;
  {
    db::Database db = open_db(dir.file("a.sqlite"));
    EXPECT_EQ(query_int(db, "SELECT count(*) FROM month WHERE path = '" +
                                stored_path(dir, "copy/S7450001.DAT") + "'"),
              1);
    EXPECT_EQ(query_int(db, "SELECT count(*) FROM qc_flag"), 1);
  }

  // Other bytes from another folder: a conflict naming both paths, nothing written.
  write_file(dir, "other/S7450001.DAT", month_file(745, 2000, 1, 2));
  const std::string before = dump_of(dir.file("a.sqlite"));
  const e2e::Run conflict = archive(dir, {"load", "--db", "a.sqlite", "other"});
  EXPECT_EQ(conflict.status, 1);
  EXPECT_EQ(conflict.err,
            "convrt-archive: other/S7450001.DAT: conflict: station 745, 2000-01 is stored from " +
                stored_path(dir, "copy/S7450001.DAT") +
                " with other bytes; nothing of this file is written (--replace "
                "replaces it)\n");
  EXPECT_NE(conflict.out.find("conflicts: 1\n"), std::string::npos) << conflict.out;
  EXPECT_TRUE(dump_of(dir.file("a.sqlite")) == before);

  // --replace replaces it and says so.
  const e2e::Run replaced = archive(dir, {"load", "--db", "a.sqlite", "--replace", "other"});
  EXPECT_EQ(replaced.status, 0) << replaced.err;
  EXPECT_EQ(replaced.err,
            "convrt-archive: other/S7450001.DAT: replaced: station 745, 2000-01, stored from " +
                stored_path(dir, "copy/S7450001.DAT") + " with other bytes\n");
  EXPECT_NE(replaced.out.find("replaced: 1\n"), std::string::npos) << replaced.out;
  db::Database db = open_db(dir.file("a.sqlite"));
  EXPECT_EQ(query_int(db, "SELECT count(*) FROM month WHERE path = '" +
                              stored_path(dir, "other/S7450001.DAT") + "'"),
            1);
  EXPECT_EQ(query_int(db, "SELECT count(*) FROM qc_flag"), 0);
}

TEST(LoadSafety, StationChangesOfStationsWithMonths) {
  e2e::TempDir dir;
  const std::string header = "station,name,latitude,longitude,elevation_m,wind_speed_unit\n";
  write_file(dir, "arch/S1070001.DAT", month_file(107, 2000, 1));
  write_file(dir, "st.csv", header + "107,Keldo,48.5,32,150,kn\n12,Far,,,,m/s\n");
  ASSERT_EQ(archive(dir, {"load", "--db", "a.sqlite", "--stations", "st.csv", "arch"}).status, 0);
  write_file(dir, "arch/S1070002.DAT", month_file(107, 2000, 2));
  const std::string before = dump_of(dir.file("a.sqlite"));

  // Position and elevation: refused, each change named, nothing loaded; a station without
  // months changes freely.
  write_file(dir, "moved.csv", header + "107,Keldo,49,32,160,kn\n12,Far,1,2,3,kn\n");
  const e2e::Run refused =
      archive(dir, {"load", "--db", "a.sqlite", "--stations", "moved.csv", "arch"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err,
            "convrt-archive: station 107: latitude 48.5 -> 49\n"
            "convrt-archive: station 107: elevation_m 150 -> 160\n"
            "convrt-archive: the stations file moved.csv changes stations that have months "
            "stored (--update-stations accepts a change of position or elevation); nothing was "
            "loaded\n");
  EXPECT_TRUE(dump_of(dir.file("a.sqlite")) == before);

  const e2e::Run updated = archive(
      dir, {"load", "--db", "a.sqlite", "--update-stations", "--stations", "moved.csv", "arch"});
  EXPECT_EQ(updated.status, 0) << updated.err;
  EXPECT_EQ(updated.err,
            "convrt-archive: station 107: latitude changed from 48.5 to 49\n"
            "convrt-archive: station 107: elevation_m changed from 150 to 160\n");
  {
    db::Database db = open_db(dir.file("a.sqlite"));
    EXPECT_EQ(query_int(db,
                        "SELECT count(*) FROM station_change WHERE station = 107 AND ((field = "
                        "'latitude' AND \"old\" = 48.5 AND \"new\" = 49) OR (field = "
                        "'elevation_m' AND \"old\" = 150 AND \"new\" = 160)) AND changed_at LIKE "
                        "'____-__-__T__:__:__Z'"),
              2);
    EXPECT_EQ(query_int(db, "SELECT count(*) FROM station_change"), 2);
    EXPECT_EQ(query_int(db, "SELECT count(*) FROM station WHERE station = 12 AND latitude = 1"), 1);
  }

  // The wind-speed unit: refused even with --update-stations, the stored speeds being knots.
  write_file(dir, "unit.csv", header + "107,Keldo,49,32,160,m/s\n");
  const std::string updated_dump = dump_of(dir.file("a.sqlite"));
  const e2e::Run unit = archive(
      dir, {"load", "--db", "a.sqlite", "--update-stations", "--stations", "unit.csv", "arch"});
  EXPECT_EQ(unit.status, 1);
  EXPECT_EQ(
      unit.err.rfind("convrt-archive: station 107: wind_speed_unit kn -> m/s: refused even "
                     "with --update-stations, since its 2 stored months hold wind speeds in kn\n",
                     0),
      0u)
      << unit.err;
  EXPECT_TRUE(dump_of(dir.file("a.sqlite")) == updated_dump);
  const e2e::Run plain =
      archive(dir, {"load", "--db", "a.sqlite", "--stations", "unit.csv", "arch"});
  EXPECT_EQ(plain.status, 1);
  EXPECT_EQ(plain.err.find("--update-stations accepts"), std::string::npos) << plain.err;
}

TEST(LoadSafety, StationsFileIsARegularFileOfBoundedSize) {
  e2e::TempDir dir;
  write_file(dir, "arch/S7450001.DAT", month_file(745, 2000, 1));
  write_file(
      dir, "big.csv",
      "station,name,latitude,longitude,elevation_m,wind_speed_unit\n" + std::string(5 << 20, '\n'));
  const struct {
    const char* file;
    const char* reason;
  } cases[] = {
      {"/dev/zero", "cannot read stations file /dev/zero: it is not a regular file"},
      {"big.csv",
       "cannot read stations file big.csv: it is larger than 4 MiB, the limit of a stations file"},
  };
  for (const auto& c : cases) {
    const e2e::Run r = bounded(dir, CONVRT_ARCHIVE_BIN,
                               {"load", "--db", "a.sqlite", "--stations", c.file, "arch"});
    EXPECT_EQ(r.status, 1) << c.file;
    EXPECT_EQ(r.err, std::string("convrt-archive: ") + c.reason + "\n");
    EXPECT_FALSE(dir.exists("a.sqlite"));
  }
}

TEST(LoadSafety, CancelledMonthsAndUnreadableFieldsAreNamedInPathOrder) {
  e2e::TempDir dir;
  std::vector<std::string> unreadable = gen::month_records({745, "48", 2000, 1, 1, {}});
  unreadable[gen::record_index(5, 3)].replace(30, 4, "1X2A");  // the dry bulb
  write_file(dir, "a/S7450001.DAT", gen::join_records(unreadable));
  std::vector<std::string> cancelled = gen::month_records({745, "48", 2000, 2, 1, {}});
  cancelled.erase(cancelled.begin() + 100);
  write_file(dir, "b/S7450002.DAT", gen::join_records(cancelled));
  write_file(dir, "c/S7450003.DAT", month_file(745, 2000, 3));
  const e2e::Run r = archive(dir, {"load", "--db", "a.sqlite", "-j", "3", "c", "b", "a"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(
      r.err,
      "convrt-archive: a/S7450001.DAT: converted: End Of Program With Successful (1 listing "
      "entry)\n"
      "convrt-archive: b/S7450002.DAT: cancelled: 114 PROGRAM CANCELED (0 listing entries)\n");
  db::Database db = open_db(dir.file("a.sqlite"));
  EXPECT_EQ(query_int(db, "SELECT listing_entries FROM month WHERE month = 1"), 1);
}

// `create` without its key-type constraints " CHECK (typeof(c) = 't' ...)".
std::string without_key_checks(std::string create) {
  constexpr std::string_view kCheck = " CHECK (typeof(";
  for (size_t at = create.find(kCheck); at != std::string::npos; at = create.find(kCheck, at)) {
    size_t end = at + 7;  // the "(" after CHECK
    for (int depth = 0; end < create.size(); ++end) {
      depth += create[end] == '(' ? 1 : create[end] == ')' ? -1 : 0;
      if (depth == 0) break;
    }
    create.erase(at, end + 1 - at);
  }
  return create;
}

// Takes the key-type constraints off a database of version 2 and marks it version 1, which is
// what a load before them made.
void make_version_1(const std::string& path) {
  db::Database db;
  std::string error;
  ASSERT_TRUE(db.open(path, db::Database::Mode::kReadWrite, 5000, error)) << error;
  std::vector<std::pair<std::string, std::string>> tables;
  std::string sql = "BEGIN;";
  {
    // The views and triggers of later versions go first: they name the tables rebuilt below.
    db::Statement s =
        db.prepare("SELECT type, name FROM sqlite_master WHERE type IN ('view', 'trigger')", error);
    while (s.step() == db::Statement::Step::kRow)
      sql += "DROP " + s.column_text(0) + " " + s.column_text(1) + ";";
  }
  {
    db::Statement s = db.prepare(
        "SELECT name, sql FROM sqlite_master WHERE type = 'table' AND name NOT IN "
        "('station_change', 'element', 'climate_index', 'normal', 'correction', 'audit', 'qc_run')",
        error);
    while (s.step() == db::Statement::Step::kRow)
      tables.emplace_back(s.column_text(0), s.column_text(1));
  }
  sql +=
      "DROP TABLE station_change; DROP TABLE climate_index; DROP TABLE normal; DROP TABLE "
      "correction; DROP TABLE audit; DROP TABLE qc_run; DROP INDEX diagnostic_month; DROP INDEX "
      "qc_flag_time;";
  for (const auto& [name, create] : tables) {
    const std::string plain = without_key_checks(create);
    ASSERT_NE(plain, create) << name;
    sql += "ALTER TABLE " + name + " RENAME TO old_" + name + ";" + plain + ";INSERT INTO " + name +
           " SELECT * FROM old_" + name + ";DROP TABLE old_" + name + ";";
  }
  // Nor had the station table the station's period.
  sql += "ALTER TABLE station DROP COLUMN opened; ALTER TABLE station DROP COLUMN closed;";
  sql +=
      "CREATE INDEX diagnostic_month ON diagnostic(station, year, month);"
      "CREATE INDEX qc_flag_time ON qc_flag(station, time); PRAGMA user_version = 1; COMMIT;";
  ASSERT_TRUE(db.exec(sql, error)) << error;
}

TEST(LoadSafety, KeyColumnsHoldTheirTypesOnly) {
  e2e::TempDir dir;
  write_file(dir, "arch/S7450001.DAT", month_file(745, 2000, 1));
  ASSERT_EQ(archive(dir, {"load", "--db", "a.sqlite", "arch"}).status, 0);
  const char* month_row =
      "INSERT INTO month VALUES (%s, 2019, 6, 'p', x'70', 1, 1, 'h', 'converted', '', 0, 0, 't')";
  const char* keys[] = {"101.5", "'101x'", "x'313031'"};
  // A new database refuses them.
  for (const char* key : keys) {
    char sql[256];
    std::snprintf(sql, sizeof sql, month_row, key);
    db::Database db;
    std::string error;
    ASSERT_TRUE(db.open(dir.file("a.sqlite"), db::Database::Mode::kReadWrite, 5000, error));
    EXPECT_FALSE(db.exec(sql, error)) << key;
    EXPECT_NE(error.find("CHECK constraint failed"), std::string::npos) << error;
    EXPECT_FALSE(db.exec("INSERT INTO observation(station, time) VALUES (745, x'3230'))", error));
    EXPECT_FALSE(
        db.exec("INSERT INTO soil(station, time, depth_cm) VALUES (745, 'x', '5cm')", error));
  }

  // A database of version 1 with such a row is refused for writing, naming the row.
  fs::copy_file(dir.file("a.sqlite"), dir.file("v1.sqlite"));
  make_version_1(dir.file("v1.sqlite"));
  const std::string v1 = dir.read("v1.sqlite");
  // Read as it is by a reader, which does not upgrade it.
  const e2e::Run info = archive(dir, {"info", "--db", "v1.sqlite"});
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("schema version:       1\n"), std::string::npos) << info.out;
  EXPECT_TRUE(dir.read("v1.sqlite") == v1);
  for (const char* key : keys) {
    dir.write("bad.sqlite", v1);
    char sql[256];
    std::snprintf(sql, sizeof sql, month_row, key);
    exec(dir.file("bad.sqlite"), sql);
    const std::string bytes = dir.read("bad.sqlite");
    const e2e::Run r = archive(dir, {"load", "--db", "bad.sqlite", "arch"});
    EXPECT_EQ(r.status, 1) << key;
    const std::string shown = std::string(key) == "x'313031'" ? "X'313031'" : key;
    EXPECT_NE(
        r.err.find(
            "bad.sqlite holds key values that are not of their type in table month, row (station " +
            shown + ", year 2019, month 6)"),
        std::string::npos)
        << r.err;
    EXPECT_EQ(dir.read("bad.sqlite"), bytes) << key;
  }

  // A sound database of version 1 is upgraded when a load opens it: rows kept, keys checked.
  const std::string rows_before = dump_of(dir.file("v1.sqlite"));
  write_file(dir, "arch/S7450002.DAT", month_file(745, 2000, 2));
  const e2e::Run up = archive(dir, {"load", "--db", "v1.sqlite", "arch"});
  EXPECT_EQ(up.status, 0) << up.err;
  EXPECT_NE(up.out.find("new: 1\nreplaced: 0\nunchanged: 1\n"), std::string::npos) << up.out;
  {
    db::Database db = open_db(dir.file("v1.sqlite"));
    EXPECT_EQ(query_int(db, "PRAGMA user_version"), 2);
    EXPECT_EQ(query_int(db, "SELECT count(*) FROM station_change"), 0);
    EXPECT_GT(query_int(db, "SELECT count(*) FROM element"), 20);
    // The station table made again has the station's period, empty for the stations it had.
    EXPECT_EQ(query_int(db, "SELECT count(*) FROM station WHERE opened IS NULL AND closed IS NULL"),
              query_int(db, "SELECT count(*) FROM station"));
    EXPECT_EQ(query_int(db,
                        "SELECT count(*) FROM pragma_table_info('station') WHERE name IN "
                        "('opened', 'closed')"),
              2);
    EXPECT_EQ(month_dump(db, 745, 2000, 1).empty(), false);
  }
  exec(dir.file("v1.sqlite"), "DELETE FROM month WHERE month = 2");
  exec(dir.file("v1.sqlite"), "DELETE FROM observation WHERE time >= '2000-02'");
  exec(dir.file("v1.sqlite"), "DELETE FROM daily WHERE date >= '2000-02'");
  exec(dir.file("v1.sqlite"), "DELETE FROM soil WHERE time >= '2000-02'");
  // The rows of version 1 beside the columns it lacked.
  exec(dir.file("v1.sqlite"),
       "ALTER TABLE station DROP COLUMN opened; ALTER TABLE station DROP COLUMN closed");
  EXPECT_TRUE(dump_of(dir.file("v1.sqlite")) == rows_before);
  {
    db::Database db;
    std::string error;
    ASSERT_TRUE(db.open(dir.file("v1.sqlite"), db::Database::Mode::kReadWrite, 5000, error));
    char sql[256];
    std::snprintf(sql, sizeof sql, month_row, "'101x'");
    EXPECT_FALSE(db.exec(sql, error));
  }

  // A row with a key of another type that got in anyway is never taken for a station: the
  // load refuses the database, and the real month 745/2000-01 that a prune would have taken for
  // the gone file of '745x' is left alone.
  fs::remove(dir.file("arch/S7450002.DAT"));
  exec(dir.file("a.sqlite"),
       "PRAGMA ignore_check_constraints = ON; INSERT INTO month VALUES ('745x', 2000, 1, '" +
           stored_path(dir, "arch/S7459901.DAT") +
           "', x'00', 1, 1, 'h', 'converted', '', 0, 0, 't')");
  const e2e::Run prune = archive(dir, {"load", "--db", "a.sqlite", "--prune", "arch"});
  EXPECT_EQ(prune.status, 1);
  EXPECT_NE(prune.err.find("in table month, row (station '745x', year 2000, month 1)"),
            std::string::npos)
      << prune.err;
  db::Database db = open_db(dir.file("a.sqlite"));
  EXPECT_EQ(
      query_int(db, "SELECT count(*) FROM month WHERE station = 745 AND year = 2000 AND month = 1"),
      1);
  EXPECT_EQ(query_int(db, "SELECT count(*) FROM observation WHERE station = 745"), 31 * 8);
}

TEST(LoadSafety, InputsThatAreNotRegularFilesAreSkippedNotWaitedFor) {
  e2e::TempDir dir;
  write_file(dir, "in/S7450001.DAT", month_file(745, 2000, 1));
  ASSERT_EQ(::mkfifo(dir.file("in/S7450002.DAT").c_str(), 0644), 0);
  fs::create_symlink("/dev/zero", dir.file("in/S7450003.DAT"));
  fs::create_symlink("nothing-here", dir.file("in/S7450004.DAT"));
  fs::create_symlink("S7450005.DAT", dir.file("in/S7450005.DAT"));
  const std::string reasons[] = {
      "in/S7450002.DAT: skipped: a FIFO, not a regular file; not read\n",
      "in/S7450003.DAT: skipped: a symbolic link to a character device, not a regular file; not "
      "read\n",
      "in/S7450004.DAT: skipped: a symbolic link to nothing (dangling)\n",
      "in/S7450005.DAT: skipped: a loop of symbolic links\n",
  };
  const e2e::Run load = bounded(dir, CONVRT_ARCHIVE_BIN, {"load", "--db", "a.sqlite", "in"});
  EXPECT_EQ(load.status, 1) << "124: the load hung";
  std::string expected;
  for (const std::string& r : reasons) expected += "convrt-archive: " + r;
  EXPECT_EQ(load.err, expected);
  EXPECT_NE(load.out.find("new: 1\n"), std::string::npos) << load.out;
  EXPECT_NE(load.out.find("errors: 4\n"), std::string::npos) << load.out;

  const e2e::Run batch = bounded(dir, CONVRT_BATCH_BIN, {"in", "in/S7450002.DAT"});
  EXPECT_EQ(batch.status, 1) << "124: convrt-batch hung";
  expected.clear();
  for (const std::string& r : reasons) expected += "convrt-batch: " + r;
  EXPECT_EQ(batch.err, expected);
  EXPECT_NE(batch.out.find("converted: 1\n"), std::string::npos) << batch.out;
  EXPECT_NE(batch.out.find("skipped: 4\n"), std::string::npos) << batch.out;
  EXPECT_TRUE(dir.exists("in/S7450001.EXL"));
}

TEST(LoadSafety, TwoLoadsOfANewDatabaseDoTheWorkOnce) {
  e2e::TempDir dir;
  for (int m = 1; m <= 12; ++m) {
    char name[32];
    std::snprintf(name, sizeof name, "in/S745%02d%02d.DAT", 1, m);
    write_file(dir, name, month_file(745, 2001, m));
  }
  const e2e::Run both = e2e::run("/bin/sh", dir, "",
                                 {"-c",
                                  "\"$0\" load -j 1 --db a.sqlite in > 1.out 2> 1.err & \"$0\" "
                                  "load -j 1 --db a.sqlite in > 2.out 2> 2.err; wait $!",
                                  CONVRT_ARCHIVE_BIN});
  ASSERT_EQ(both.status, 0) << dir.read("1.err") << dir.read("2.err");
  const std::string outs[] = {dir.read("1.out"), dir.read("2.out")};
  int did = 0, saw = 0;
  for (const std::string& out : outs) {
    if (out.rfind("new: 12\nreplaced: 0\nunchanged: 0\n", 0) == 0) ++did;
    if (out.rfind("new: 0\nreplaced: 0\nunchanged: 12\n", 0) == 0) ++saw;
  }
  EXPECT_EQ(did, 1) << outs[0] << outs[1];
  EXPECT_EQ(saw, 1) << outs[0] << outs[1];
}

}  // namespace
}  // namespace convrt::loadtest
