// The SQLite wrapper: what a value column gives back as a number.
#include "archive/sqlite.h"

#include <gtest/gtest.h>

#include <cmath>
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

}  // namespace
}  // namespace convrt::db
