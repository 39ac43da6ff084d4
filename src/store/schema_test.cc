// The archive database's schema and its checked opening: foreign, newer and empty files.
#include "store/schema.h"

#include <gtest/gtest.h>

#include <fstream>

#include "e2e.h"
#include "support/archive_fixture.h"

namespace convrt::archive {
namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(OpenArchive, CreatesTheSchemaWithItsVersionAndCatalogue) {
  e2e::TempDir dir;
  const std::string path = dir.file("a.sqlite");
  db::Database db;
  std::string error;
  ASSERT_TRUE(open_archive(path, Access::kCreate, db, error)) << error;
  EXPECT_EQ(db.query_int("PRAGMA user_version", error), kSchemaVersion);
  // The columns users query by name.
  db::Statement s = db.prepare(
      "SELECT station, time, vv, n, dd, ff, tt, tw, td, u, e, qfe, qff, ww, w1, w2, cl, cm, ch "
      "FROM observation; SELECT 1",
      error);
  EXPECT_TRUE(s.valid()) << error;
  EXPECT_TRUE(db.prepare("SELECT station, date, txtx, tntn, tgtg, sun, rain, evap, dd_day, "
                         "ff_day FROM daily",
                         error)
                  .valid())
      << error;
  EXPECT_EQ(db.query_int("SELECT count(*) FROM element WHERE code IN ('TT', 'RAIN', 'TS')", error),
            3);
  // Opening again for reading finds the same schema.
  db::Database again;
  EXPECT_TRUE(open_archive(path, Access::kRead, again, error)) << error;
}

// A database made before the station table had the station's period gets its columns when
// opened for writing, keeping its rows; opened for reading it stays as it is.
TEST(OpenArchive, WritingAddsTheStationPeriodColumnsToAnOlderDatabase) {
  e2e::TempDir dir;
  const std::string path = dir.file("a.sqlite");
  std::string error;
  {
    db::Database db;
    ASSERT_TRUE(open_archive(path, Access::kCreate, db, error)) << error;
    ASSERT_TRUE(
        db.exec("INSERT INTO station(station, name) VALUES (745, 'KELDO'); "
                "ALTER TABLE station DROP COLUMN closed; "
                "ALTER TABLE station DROP COLUMN opened;",
                error))
        << error;
  }
  const char* kCount =
      "SELECT count(*) FROM pragma_table_info('station') WHERE name IN ('opened', 'closed')";
  {
    db::Database db;
    ASSERT_TRUE(open_archive(path, Access::kRead, db, error)) << error;
    EXPECT_EQ(db.query_int(kCount, error), 0);
  }
  for (int run = 0; run < 2; ++run) {  // the second opening finds them there
    db::Database db;
    ASSERT_TRUE(open_archive(path, Access::kWrite, db, error)) << error;
    EXPECT_EQ(db.query_int(kCount, error), 2);
    EXPECT_EQ(
        db.query_int("SELECT count(*) FROM station WHERE name = 'KELDO' AND opened IS NULL", error),
        1);
  }
}

TEST(OpenArchive, RefusesAndLeavesUntouched) {
  e2e::TempDir dir;
  const struct {
    const char* name;
    std::string bytes;  // empty: make an SQLite file with the SQL below
    const char* sql;
    Access access;
    const char* error_part;
  } cases[] = {
      {"text.sqlite", "station,name\n745,Keldo\n", "", Access::kCreate,
       "is not an archive database"},
      {"newer.sqlite", "", "CREATE TABLE t(x); PRAGMA user_version = 99;", Access::kCreate,
       "has schema version 99; this program knows up to 2"},
      {"foreign.sqlite", "", "CREATE TABLE t(x);", Access::kCreate, "is not an archive database"},
      {"missing.sqlite", "-", "", Access::kRead, "no archive database at"},
      {"missing2.sqlite", "-", "", Access::kWrite, "no archive database at"},
  };
  for (const auto& c : cases) {
    const std::string path = dir.file(c.name);
    std::string error;
    if (c.bytes == "-") {
      // nothing: the file does not exist
    } else if (!c.bytes.empty()) {
      dir.write(c.name, c.bytes);
    } else {
      db::Database raw;
      ASSERT_TRUE(raw.open(path, db::Database::Mode::kReadWriteCreate, 0, error)) << error;
      ASSERT_TRUE(raw.exec(c.sql, error)) << error;
    }
    const std::string before = read_file(path);
    db::Database db;
    EXPECT_FALSE(open_archive(path, c.access, db, error)) << c.name;
    EXPECT_NE(error.find(c.error_part), std::string::npos) << c.name << ": " << error;
    EXPECT_NE(error.find(path), std::string::npos) << c.name << ": " << error;
    EXPECT_EQ(read_file(path), before) << c.name;
    if (c.bytes == "-") {
      EXPECT_FALSE(dir.exists(c.name)) << c.name;
    }
  }
}

TEST(ArchiveFixture, RowsReadBack) {
  e2e::TempDir dir;
  fixture::ArchiveFixture f(dir.file("f.sqlite"));
  f.station(745, "Keldo", 50.5, 7.25, 120.0, "m/s");
  f.month(745, 2000, 1, "converted", "", 31, 0);
  f.observation(745, "2000-01-31T21:00:00Z", {{"tt", -0.5}, {"ww", 61}, {"td", std::nullopt}});
  std::string error;
  db::Statement s = f.db().prepare(
      "SELECT tt, ww, td IS NULL, vv IS NULL FROM observation WHERE station = ?1", error);
  ASSERT_TRUE(s.valid()) << error;
  s.bind(1, 745);
  ASSERT_EQ(s.step(), db::Statement::Step::kRow);
  EXPECT_EQ(s.column_double(0), -0.5);
  EXPECT_EQ(s.column_int(1), 61);
  EXPECT_EQ(s.column_int(2), 1);
  EXPECT_EQ(s.column_int(3), 1);
}

}  // namespace
}  // namespace convrt::archive
