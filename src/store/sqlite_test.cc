// The SQLite wrapper: what a value column gives back as a number, and the guards of a
// connection to a file that may come from anyone.
#include "store/sqlite.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

namespace convrt::db {
namespace {

// A column of REAL affinity, as the archive's value columns are: a text that is a number
// becomes one on insert, any other text or a blob stays what it is and is no number.
TEST(Statement, ColumnNumberGivesOnlyStoredNumbers) {
  Database db;
  std::string error;
  ASSERT_TRUE(db.open(":memory:", Database::Mode::kReadWriteCreate, 0, error)) << error;
  ASSERT_TRUE(db.exec("CREATE TABLE t(k INTEGER PRIMARY KEY, v REAL)", error)) << error;
  struct Case {
    const char* what;
    std::optional<double> expected;
  };
  const Case cases[] = {
      {"NULL", std::nullopt},    {"3", 3.0},           {"-0.5", -0.5},
      {"'12.5'", 12.5},          {"' 7 '", 7.0},       {"'abc'", std::nullopt},
      {"'12abc'", std::nullopt}, {"''", std::nullopt}, {"x'00ff'", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(db.exec("DELETE FROM t", error)) << error;
    ASSERT_TRUE(db.exec(std::string("INSERT INTO t VALUES (1, ") + c.what + ")", error)) << error;
    Statement s = db.prepare("SELECT v FROM t", error);
    ASSERT_TRUE(s.valid()) << error;
    ASSERT_EQ(s.step(), Statement::Step::kRow);
    EXPECT_EQ(s.column_number(0), c.expected);
  }
}

// Every connection runs with the schema untrusted and SQLite's defensive setting: the schema
// cannot be written through writable_schema.
TEST(Database, OpensWithTheDefensiveSettings) {
  Database db;
  std::string error;
  ASSERT_TRUE(db.open(":memory:", Database::Mode::kReadWriteCreate, 0, error)) << error;
  EXPECT_EQ(db.query_int("PRAGMA trusted_schema", error), 0) << error;
  ASSERT_TRUE(db.exec("CREATE TABLE t(a)", error)) << error;
  ASSERT_TRUE(db.exec("PRAGMA writable_schema = ON", error)) << error;
  EXPECT_FALSE(db.exec("UPDATE sqlite_master SET sql = 'CREATE TABLE t(b)'", error));
}

// A statement is stopped once it has run longer than the limit since its first step, whether
// it never gives a row or gives rows for ever; after a reset it has the whole limit again.
TEST(Database, StopsAStatementThatRunsPastTheTimeLimit) {
  ASSERT_EQ(::setenv(kQueryTimeLimitVariable, "200", 1), 0);
  Database db;
  std::string error;
  const bool opened = db.open(":memory:", Database::Mode::kReadWriteCreate, 0, error);
  ::unsetenv(kQueryTimeLimitVariable);
  ASSERT_TRUE(opened) << error;
  EXPECT_EQ(db.time_limit(), std::chrono::milliseconds(200));
  const std::string endless =
      "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r) SELECT ";
  const std::string stopped = "a query ran longer than 200 ms and was stopped";

  Statement count = db.prepare(endless + "count(*) FROM r", error);
  ASSERT_TRUE(count.valid()) << error;
  EXPECT_EQ(count.step(), Statement::Step::kError);
  EXPECT_NE(db.last_error().find(stopped), std::string::npos) << db.last_error();

  Statement rows = db.prepare(endless + "n FROM r", error);
  ASSERT_TRUE(rows.valid()) << error;
  long given = 0;
  while (rows.step() == Statement::Step::kRow) ++given;
  EXPECT_GT(given, 0);
  EXPECT_NE(db.last_error().find(stopped), std::string::npos) << db.last_error();
  rows.reset();
  EXPECT_EQ(rows.step(), Statement::Step::kRow);

  EXPECT_FALSE(db.exec(endless + "count(*) FROM r", error));
  EXPECT_NE(error.find(stopped), std::string::npos) << error;
  // A short statement after a stopped one runs as ever.
  EXPECT_EQ(db.query_int("SELECT 7", error), 7) << error;
}

}  // namespace
}  // namespace convrt::db
