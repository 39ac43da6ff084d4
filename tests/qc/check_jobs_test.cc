// The check on one thread and on several: a generated archive with planted faults, copied, and
// checked once with one thread and once with four; the flags (in the order they were written),
// the summary, the messages and the CSV file must be the same, and so must a failure.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e.h"
#include "qc/check.h"
#include "store/sqlite.h"

namespace convrt {
namespace {

// Every flag in the order of its rowid (the order it was written in), one line each.
std::vector<std::string> flag_rows(const std::string& path) {
  db::Database db;
  std::string error;
  EXPECT_TRUE(db.open(path, db::Database::Mode::kReadOnly, 1000, error)) << error;
  db::Statement s = db.prepare(
      "SELECT rowid, station, time, element, \"check\", severity, value, detail FROM qc_flag "
      "ORDER BY rowid",
      error);
  EXPECT_TRUE(s.valid()) << error;
  std::vector<std::string> rows;
  while (s.valid() && s.step() == db::Statement::Step::kRow) {
    char value[40] = "NULL";
    if (!s.is_null(6)) std::snprintf(value, sizeof value, "%a", s.column_double(6));
    std::string row;
    for (int c = 0; c < 6; ++c) row += s.column_text(c) + "|";
    rows.push_back(row + value + "|" + s.column_text(7));
  }
  return rows;
}

void exec(const std::string& path, const std::string& sql) {
  db::Database db;
  std::string error;
  ASSERT_TRUE(db.open(path, db::Database::Mode::kReadWrite, 1000, error)) << error;
  ASSERT_TRUE(db.exec(sql, error)) << error;
}

struct Outcome {
  int status;
  std::string out, err, csv;
  std::vector<std::string> rows;
};

Outcome check(const e2e::TempDir& dir, const std::string& db, unsigned jobs,
              const qc::CheckOptions& base) {
  qc::CheckOptions o = base;
  o.db = dir.file(db);
  o.csv = dir.file(db + ".csv");
  o.jobs = jobs;
  std::ostringstream out, err;
  const int status = qc::run_check(o, out, err);
  // The messages name the database: the same name for either copy.
  std::string err_text = err.str();
  for (size_t at; (at = err_text.find(o.db)) != std::string::npos;) {
    err_text.replace(at, o.db.size(), "DB");
  }
  return {status, out.str(), err_text, dir.read(db + ".csv"), flag_rows(o.db)};
}

TEST(CheckThreads, FourThreadsWriteWhatOneWrites) {
  e2e::TempDir dir;
  const e2e::Run gen =
      e2e::run(MONTHGEN_BIN, dir, "",
               {"--archive", "arc", "--stations", "6", "--years", "2019-2020", "--faults"});
  ASSERT_EQ(gen.status, 0) << gen.err;
  const e2e::Run load =
      e2e::run(CONVRT_ARCHIVE_BIN, dir, "",
               {"load", "--db", "a.sqlite", "--stations", "arc/stations.csv", "arc"});
  ASSERT_EQ(load.status, 1) << load.out << load.err;  // the planted month with a key error
  // Text in a value column of four stations (flagged where it is read) and a time at no
  // synoptic hour (counted on the console), so that flags come from every source.
  exec(dir.file("a.sqlite"),
       "UPDATE observation SET tt = 'x' WHERE time = '2019-12-15T12:00:00Z' AND station IN "
       "(101, 102, 103, 105);"
       "UPDATE observation SET time = '2020-01-20T04:00:00Z' WHERE station = 104 AND time = "
       "'2020-01-20T03:00:00Z'");
  ASSERT_FALSE(dir.exists("a.sqlite-wal"));  // the database is whole in its file

  struct Part {
    const char* name;
    std::vector<int> stations;
    std::optional<archive::YearMonth> from, to;
    size_t flagged_stations;
  };
  const std::vector<Part> parts = {
      {"whole archive", {}, {}, {}, 6},
      {"two stations, half a year", {101, 105}, {{2019, 11}}, {{2020, 4}}, 2},
  };
  for (const Part& part : parts) {
    SCOPED_TRACE(part.name);
    qc::CheckOptions o;
    o.selection = {part.stations, part.from, part.to};
    for (const char* copy : {"one.sqlite", "four.sqlite"}) {
      std::filesystem::copy_file(dir.file("a.sqlite"), dir.file(copy),
                                 std::filesystem::copy_options::overwrite_existing);
    }
    const Outcome one = check(dir, "one.sqlite", 1, o);
    const Outcome four = check(dir, "four.sqlite", 4, o);
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(four.status, one.status);
    EXPECT_EQ(four.out, one.out);
    EXPECT_EQ(four.err, one.err);
    EXPECT_EQ(four.csv, one.csv);
    EXPECT_EQ(four.rows, one.rows);

    // Not a comparison of nothing: flags of several stations, of every source.
    std::set<std::string> flagged;
    for (const std::string& row : one.rows) flagged.insert(row.substr(row.find('|') + 1, 3));
    EXPECT_EQ(flagged.size(), part.flagged_stations);
    EXPECT_NE(one.csv.find("not a number"), std::string::npos);
    EXPECT_NE(one.err.find("1 rows with a time that is not a synoptic hour"), std::string::npos)
        << one.err;
  }

  // A flag that cannot be written fails the check at the first such station, the one the
  // message names, though a later one may be checked first; nothing is written.
  exec(dir.file("a.sqlite"),
       "CREATE TRIGGER refuse_103 BEFORE INSERT ON qc_flag WHEN NEW.station = 103 BEGIN "
       "SELECT RAISE(ABORT, 'no flags of 103'); END;"
       "CREATE TRIGGER refuse_105 BEFORE INSERT ON qc_flag WHEN NEW.station = 105 BEGIN "
       "SELECT RAISE(ABORT, 'no flags of 105'); END;");
  for (const char* copy : {"one.sqlite", "four.sqlite"}) {
    std::filesystem::copy_file(dir.file("a.sqlite"), dir.file(copy),
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::remove(dir.file(std::string(copy) + ".csv"));
  }
  const Outcome one = check(dir, "one.sqlite", 1, {});
  const Outcome four = check(dir, "four.sqlite", 4, {});
  EXPECT_EQ(one.status, 1);
  EXPECT_EQ(one.err, "convrt-archive: cannot write the flags to DB: no flags of 103\n");
  EXPECT_EQ(four.status, one.status);
  EXPECT_EQ(four.out, one.out);
  EXPECT_EQ(four.err, one.err);
  EXPECT_EQ(four.rows, std::vector<std::string>{});
  EXPECT_FALSE(dir.exists("four.sqlite.csv"));
}

}  // namespace
}  // namespace convrt
