// End-to-end tests of convrt-archive check against the test server: the same generated tree
// loaded into a SQLite file and into the server gives the same flags (numbered alike), CSV
// file, summary and record of the checks run; a re-run after reviews keeps the reviews of the
// flags found again with their values and reopens, audited, those found with another; a check
// while a load runs gives the output of the check of the state before the load or after it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e.h"
#include "pg_fixture.h"
#include "store/sqlite.h"

namespace convrt::pgtest {
namespace {

namespace pg = convrt::store::pg;

std::string file_text(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// A number as both engines' rows are compared: the double it reads as, all its digits.
std::string number_text(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

// The rows compared, a line each, "|" between values, NULL as "NULL".
const char* const kFlagsSql =
    "SELECT rowid, station, time, element, \"check\", severity, value, detail, status, "
    "reviewed_by, note FROM qc_flag ORDER BY rowid";
const char* const kRunsSql =
    "SELECT \"check\", station, status, reason FROM qc_run ORDER BY station, \"check\"";
const char* const kAuditSql =
    "SELECT \"by\", action, station, time, element, \"old\", \"new\", reason FROM audit WHERE "
    "action = 'reopen' ORDER BY id";
// The columns of kFlagsSql and kAuditSql that hold numbers.
bool is_number_column(const std::string& sql, int column) {
  return sql == kFlagsSql ? column == 6 : sql == kAuditSql && (column == 5 || column == 6);
}

std::vector<std::string> sqlite_rows(const std::string& path, const std::string& sql) {
  db::Database db;
  std::string error;
  std::vector<std::string> out;
  EXPECT_TRUE(db.open(path, db::Database::Mode::kReadOnly, 1000, error)) << error;
  db::Statement s = db.prepare(sql, error);
  EXPECT_TRUE(s.valid()) << error;
  if (!s.valid()) return out;
  EXPECT_TRUE(db::for_each_row(db, s, error, [&](const db::Statement& r) {
    std::string line;
    for (int c = 0; c < r.column_count(); ++c) {
      if (c > 0) line += "|";
      if (r.is_null(c)) {
        line += "NULL";
      } else if (is_number_column(sql, c)) {
        line += number_text(r.column_number(c).value_or(-1));
      } else {
        line += r.column_text(c);
      }
    }
    out.push_back(line);
  })) << error;
  return out;
}

// Without the first value of each row (the flag's number).
std::vector<std::string> unnumbered(std::vector<std::string> rows) {
  for (std::string& r : rows) r.erase(0, r.find('|') + 1);
  return rows;
}

class PgCheckTest : public PgTest {
 protected:
  std::vector<std::string> server_rows(const std::string& sql, const std::string& dbname = "") {
    const pg::Rows r = query(sql, dbname);
    std::vector<std::string> out;
    for (int i = 0; i < r.rows(); ++i) {
      std::string line;
      for (int k = 0; k < r.columns(); ++k) {
        if (k > 0) line += "|";
        if (r.is_null(i, k)) {
          line += "NULL";
        } else if (is_number_column(sql, k)) {
          line += number_text(std::strtod(r.text(i, k).c_str(), nullptr));
        } else {
          line += r.text(i, k);
        }
      }
      out.push_back(line);
    }
    return out;
  }
  void server_sql(const std::string& sql, const std::string& dbname = "") {
    std::string error;
    ASSERT_TRUE(server_->admin(dbname.empty() ? db_ : dbname, sql, error)) << error;
  }

  // A tree of 8 stations over two years with planted faults, in dir_/arc, loaded into `db`
  // (the faulted tree holds a month that ends in an input conversion error: exit 1).
  void generate() {
    const e2e::Run gen =
        e2e::run(MONTHGEN_BIN, dir_, "",
                 {"--archive", "arc", "--stations", "8", "--years", "2019-2020", "--faults"});
    ASSERT_EQ(gen.status, 0) << gen.err;
  }
  void load(const std::string& db, const std::string& what = "arc") {
    const e2e::Run r = archive(dir_, {"load", "--db", db, "--stations", "arc/stations.csv", what});
    ASSERT_TRUE(r.status == 0 || r.status == 1) << r.err;
    ASSERT_NE(r.out.find("errors: "), std::string::npos) << r.out << r.err;
  }
  // A check of `db` with its flags file `csv`; the radius takes every station for a
  // neighbour, so that the checks comparing neighbours run.
  e2e::Run check(const std::string& db, const std::string& csv) {
    return archive(dir_, {"check", "--db", db, "--csv", csv, "--radius", "5000"});
  }

  e2e::TempDir dir_;
};

TEST_F(PgCheckTest, CheckGivesOnTheServerWhatItGivesOnSqlite) {
  generate();
  const std::string file = dir_.file("a.sqlite");
  load(file);
  load(location());
  const e2e::Run on_file = check(file, "file.csv");
  const e2e::Run on_server = check(location(), "server.csv");
  ASSERT_EQ(on_file.status, 0) << on_file.err;
  ASSERT_EQ(on_server.status, 0) << on_server.err;
  EXPECT_EQ(on_server.out, on_file.out);
  EXPECT_EQ(on_server.err, on_file.err);
  EXPECT_EQ(file_text(dir_.file("server.csv")), file_text(dir_.file("file.csv")));

  // The same flags, numbered alike: a first check numbers them from 1 in the order written.
  const std::vector<std::string> flags = sqlite_rows(file, kFlagsSql);
  EXPECT_EQ(server_rows(kFlagsSql), flags);
  EXPECT_GT(flags.size(), 40u);
  EXPECT_EQ(flags.front().substr(0, 2), "1|");
  // The dew point planted above the temperature at 101 on 2020-02-12 at 00 UTC is flagged.
  EXPECT_EQ(server_rows("SELECT count(*) FROM qc_flag WHERE station = 101 AND time = "
                        "'2020-02-12T00:00:00Z' AND element = 'td' AND \"check\" = 'td_above_tt'"),
            std::vector<std::string>{"1"});
  EXPECT_NE(file_text(dir_.file("server.csv")).find("\n101,2020-02-12T00:00:00Z,td,td_above_tt,"),
            std::string::npos);
  EXPECT_EQ(server_rows(kRunsSql), sqlite_rows(file, kRunsSql));
  // The neighbours were compared (the comparison of the days read) and flagged.
  EXPECT_EQ(server_rows("SELECT count(*) FROM qc_run WHERE \"check\" = 'neighbour_anomaly' AND "
                        "status = 'run'"),
            std::vector<std::string>{"8"});
  EXPECT_NE(on_server.out.find("neighbour_anomaly"), std::string::npos);
  EXPECT_GT(server_rows("SELECT 1 FROM qc_flag WHERE \"check\" = 'neighbour_anomaly'").size(), 0u);

  // A check of one station's months of a period replaces only their open flags, alike.
  for (const std::string& db : {file, location()}) {
    const e2e::Run r = archive(dir_, {"check", "--db", db, "--station", "101", "--from", "2019-06",
                                      "--to", "2020-03", "--radius", "5000"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("station-months checked: 10\n"), std::string::npos) << r.out;
  }
  EXPECT_EQ(unnumbered(server_rows(kFlagsSql)), unnumbered(sqlite_rows(file, kFlagsSql)));
  EXPECT_EQ(server_rows(kRunsSql), sqlite_rows(file, kRunsSql));
}

// Two reviews on each backend, then the check again: the flag found again with its value
// keeps its review; the one whose stored value differs from what the check finds is open
// again, the audit naming both values. The flags come out the same on both, and the server
// gives the new flags new numbers, in the order written, as SQLite does.
TEST_F(PgCheckTest, ARerunAfterReviewsKeepsTheReviewOfAFlagFoundAgain) {
  generate();
  const std::string file = dir_.file("a.sqlite");
  load(file);
  load(location());
  ASSERT_EQ(check(file, "file.csv").status, 0);
  ASSERT_EQ(check(location(), "server.csv").status, 0);
  // The reviews, by hand: the first flag accepted; the second rejected, its stored value
  // changed so that the check finds another one.
  const std::string review =
      "UPDATE qc_flag SET status = 'accepted', reviewed_by = 'ana', reviewed_at = "
      "'2024-05-02T08:00:00Z', note = 'seen on the chart' WHERE rowid = 1;"
      "UPDATE qc_flag SET status = 'rejected', reviewed_by = 'ben', reviewed_at = "
      "'2024-05-02T09:00:00Z', note = 'no', value = -999.5 WHERE rowid = 2;";
  {
    db::Database db;
    std::string error;
    ASSERT_TRUE(db.open(file, db::Database::Mode::kReadWrite, 1000, error)) << error;
    ASSERT_TRUE(db.exec(review, error)) << error;
  }
  server_sql(review);
  const std::vector<std::string> first = server_rows(kFlagsSql);
  ASSERT_GE(first.size(), 2u);

  const e2e::Run on_file = check(file, "file.csv");
  const e2e::Run on_server = check(location(), "server.csv");
  ASSERT_EQ(on_file.status, 0) << on_file.err;
  ASSERT_EQ(on_server.status, 0) << on_server.err;
  EXPECT_EQ(on_server.out, on_file.out);
  EXPECT_EQ(file_text(dir_.file("server.csv")), file_text(dir_.file("file.csv")));

  const std::vector<std::string> again = server_rows(kFlagsSql);
  EXPECT_EQ(unnumbered(again), unnumbered(sqlite_rows(file, kFlagsSql)));
  ASSERT_EQ(again.size(), first.size());
  // The first flag keeps its review; the second is open again, without reviewer.
  // (`first` was read after the reviews.)
  const std::string kept = unnumbered({first[0]})[0];
  ASSERT_NE(kept.find("|accepted|ana|seen on the chart"), std::string::npos) << kept;
  const std::vector<std::string> rows = unnumbered(again);
  const auto found_kept = std::count(rows.begin(), rows.end(), kept);
  EXPECT_EQ(found_kept, 1) << kept;
  EXPECT_EQ(server_rows("SELECT count(*) FROM qc_flag WHERE status <> 'open'"),
            std::vector<std::string>{"1"});
  const std::vector<std::string> audit = server_rows(kAuditSql);
  EXPECT_EQ(audit, sqlite_rows(file, kAuditSql));
  ASSERT_EQ(audit.size(), 1u);
  EXPECT_NE(audit[0].find("|reopen|"), std::string::npos) << audit[0];
  EXPECT_NE(audit[0].find("|-999.5|"), std::string::npos) << audit[0];
  EXPECT_NE(audit[0].find("the flag rejected by ben is open again"), std::string::npos) << audit[0];
  // Numbers are never given twice on the server: the new flags follow the old ones, in the
  // order SQLite numbers them.
  const auto number = [](const std::string& r) { return std::stoll(r.substr(0, r.find('|'))); };
  EXPECT_GT(number(again.front()), number(first.back()));
  for (size_t i = 1; i < again.size(); ++i) EXPECT_LT(number(again[i - 1]), number(again[i]));
}

// A check started while a load of one more month runs: its output, flags file and flags are
// those of the check of the archive before the load or those of the archive after it, whichever
// the check's snapshot saw; several tries with the load started a little later each time.
TEST_F(PgCheckTest, ACheckDuringALoadGivesTheStateBeforeOrAfter) {
  generate();
  // One month more, of a station of its own: a month is loaded in one transaction.
  const e2e::Run more =
      e2e::run(MONTHGEN_BIN, dir_, "",
               {"--station", "140", "--year", "2019", "--month", "7", dir_.file("S1401907.DAT")});
  ASSERT_EQ(more.status, 0) << more.err;
  const std::string before = dir_.file("before.sqlite"), after = dir_.file("after.sqlite");
  load(before);
  load(after);
  const e2e::Run more_loaded = archive(dir_, {"load", "--db", after, dir_.file("S1401907.DAT")});
  ASSERT_EQ(more_loaded.status, 0) << more_loaded.err;
  const e2e::Run on_before = check(before, "before.csv");
  const e2e::Run on_after = check(after, "after.csv");
  ASSERT_EQ(on_before.status, 0) << on_before.err;
  ASSERT_EQ(on_after.status, 0) << on_after.err;
  ASSERT_NE(on_before.out, on_after.out);
  const std::vector<std::string> flags_before = unnumbered(sqlite_rows(before, kFlagsSql));
  const std::vector<std::string> flags_after = unnumbered(sqlite_rows(after, kFlagsSql));

  int saw_before = 0, saw_after = 0;
  for (int attempt = 0; attempt < 4; ++attempt) {
    std::string error;
    const std::string db = server_->new_database("postgres", error);
    ASSERT_FALSE(db.empty()) << error;
    const std::string where = server_->location("postgres", db);
    load(where);
    e2e::TempDir load_dir;
    e2e::Run loaded;
    std::thread loader([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(40 * attempt));
      loaded = archive(load_dir, {"load", "--db", where, dir_.file("S1401907.DAT")});
    });
    const e2e::Run checked = check(where, "server.csv");
    loader.join();
    ASSERT_EQ(loaded.status, 0) << loaded.err;
    ASSERT_EQ(checked.status, 0) << checked.err;
    const bool was_before = checked.out == on_before.out;
    EXPECT_TRUE(was_before || checked.out == on_after.out) << checked.out;
    const std::string csv = file_text(dir_.file("server.csv"));
    EXPECT_EQ(csv, file_text(dir_.file(was_before ? "before.csv" : "after.csv")));
    EXPECT_EQ(unnumbered(server_rows(kFlagsSql, db)), was_before ? flags_before : flags_after);
    ++(was_before ? saw_before : saw_after);
  }
  EXPECT_EQ(saw_before + saw_after, 4);
  std::printf("checks during a load: %d saw the state before, %d after\n", saw_before, saw_after);
}

}  // namespace
}  // namespace convrt::pgtest
