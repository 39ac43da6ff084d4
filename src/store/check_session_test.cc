// A check session's writes beside its flags on each backend (a real SQLite file here; a database
// on the test server when built into pg_tests): the reviews of the flags found again kept or
// reopened, the open flags no longer found removed, the checks run recorded per station, a
// failed commit keeping nothing; and the numbers by day the neighbour checks compare, read from
// hand-edited rows.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include "e2e.h"
#include "store/pg/connection.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "support/store_backends.h"
#ifdef CONVRT_STORE_TESTS_ON_PG
#include "support/pg_server.h"
#endif

namespace convrt::store {
namespace {

using Kind = Outcome::Kind;

// An archive of one backend, made empty, and what a test does to it from outside the store.
struct Archive {
  virtual ~Archive() = default;
  std::string path;  // the location

  void make() {
    WriteOptions options;
    options.create = true;
    Outcome o;
    std::unique_ptr<Store> s = open_store(path, o);
    EXPECT_TRUE(s && s->write(options, o)) << o.message;
  }
  std::unique_ptr<CheckSession> begun() {
    Outcome o;
    std::unique_ptr<Store> s = open_store(path, o);
    std::unique_ptr<CheckSession> c = s ? s->check(o) : nullptr;
    EXPECT_TRUE(c) << o.message;
    if (c) {
      EXPECT_TRUE(c->begin().ok());
    }
    return c;
  }
  // Runs `sql` on a connection of its own (the hand edits of the tests).
  virtual void exec(const std::string& sql) = 0;
  // Makes the commit of the check session open in this process fail; false when it cannot.
  virtual bool break_commit() = 0;
  // The rows of `sql`, each its columns joined by '|' (NULL as "NULL"); the columns numbered
  // in `reals` hold doubles, shown as SQLite shows a real ("5.0").
  virtual std::vector<std::string> rows(const std::string& sql,
                                        std::initializer_list<int> reals = {}) = 0;
};

struct SqliteArchive final : Archive {
  e2e::TempDir dir;

  SqliteArchive() {
    path = dir.file("a.sqlite");
    make();
  }
  void exec(const std::string& sql) override {
    db::Database db;
    std::string error;
    ASSERT_TRUE(db.open(path, db::Database::Mode::kReadWrite, 1000, error)) << error;
    ASSERT_TRUE(db.exec(sql, error)) << error;
  }
  // The commit writes the session's pages to the log, from its start: far beyond a limit of
  // the file size.
  bool break_commit() override {
    struct rlimit limit {};
    limit.rlim_cur = limit.rlim_max = 64 << 10;
    return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  std::vector<std::string> rows(const std::string& sql, std::initializer_list<int>) override {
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
        line += (c > 0 ? "|" : "") + (r.is_null(c) ? std::string("NULL") : r.column_text(c));
      }
      out.push_back(line);
    })) << error;
    return out;
  }
};

#ifdef CONVRT_STORE_TESTS_ON_PG
// A new empty database of its own on the test program's server.
struct PgArchive final : Archive {
  pgtest::Server& server;
  std::string db;

  explicit PgArchive(pgtest::Server& s) : server(s) {
    std::string error;
    db = server.new_database("postgres", error);
    EXPECT_FALSE(db.empty()) << error;
    path = server.location("postgres", db);
    make();
  }
  void exec(const std::string& sql) override {
    std::string error;
    ASSERT_TRUE(server.admin(db, sql, error)) << error;
  }
  // The server ends the session's connection, before its flags are all sent.
  bool break_commit() override {
    std::string error;
    return server.admin(db,
                        "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = "
                        "current_database() AND pid <> pg_backend_pid()",
                        error);
  }
  std::vector<std::string> rows(const std::string& sql, std::initializer_list<int> reals) override {
    std::vector<std::string> out;
    pg::Connection c;
    const std::optional<pg::Error> e = c.open(path);
    EXPECT_FALSE(e) << e->message;
    pg::Rows r;
    const std::optional<pg::Error> q = c.exec(sql, {}, &r);
    EXPECT_FALSE(q) << sql << ": " << q->message;
    for (int i = 0; i < r.rows(); ++i) {
      std::string line;
      for (int k = 0; k < r.columns(); ++k) {
        std::string t = r.is_null(i, k) ? std::string("NULL") : r.text(i, k);
        if (!r.is_null(i, k) && std::find(reals.begin(), reals.end(), k) != reals.end() &&
            t.find_first_of(".en") == std::string::npos) {
          t += ".0";
        }
        line += (k > 0 ? "|" : "") + t;
      }
      out.push_back(line);
    }
    return out;
  }
};
#endif

// The tests of a check session, run on each backend ("sqlite", "postgresql").
class CheckSessionOn : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (GetParam() == "sqlite") {
      archive = std::make_unique<SqliteArchive>();
      return;
    }
#ifdef CONVRT_STORE_TESTS_ON_PG
    std::string why;
    bool absent = false;
    pgtest::Server* server = pgtest::Server::get(why, absent);
    if (server == nullptr && absent) GTEST_SKIP() << why;
    ASSERT_NE(server, nullptr) << why;
    archive = std::make_unique<PgArchive>(*server);
#endif
  }
  bool on_sqlite() const { return GetParam() == "sqlite"; }
  std::unique_ptr<Archive> archive;
};

FlagRow flag(int station, const std::string& time, std::optional<double> value) {
  FlagRow f;
  f.station = station;
  f.time = time;
  f.element = "tt";
  f.check = "gross_limit";
  f.severity = "wrong";
  f.value = value;
  f.detail = "tt out of range";
  return f;
}

// A flag stored before the check (its status, reviewer "ana" unless open), whether the check
// finds it again and with which value, and what the archive holds at its key afterwards.
struct ReviewCase {
  const char* what;
  int station;
  const char* time;
  const char* status;
  std::optional<double> stored;
  bool found;
  std::optional<double> found_value;
  std::vector<std::string> after;  // status|reviewed_by|note|value at the key
};

TEST_P(CheckSessionOn, ReviewsOfFlagsFoundAgainAreKeptOrReopenedAndOpenOnesNotFoundGo) {
  const std::string kept = "accepted|ana|seen on the chart|";
  const std::vector<ReviewCase> cases = {
      {"same value: the review is handed on",
       745,
       "2000-01-01T00:00:00Z",
       "accepted",
       5.0,
       true,
       5.0,
       {kept + "5.0"}},
      {"another value: open again",
       745,
       "2000-01-02T00:00:00Z",
       "rejected",
       5.0,
       true,
       7.0,
       {"open|NULL|NULL|7.0"}},
      {"no value either time: kept",
       745,
       "2000-01-03T00:00:00Z",
       "accepted",
       std::nullopt,
       true,
       std::nullopt,
       {kept + "NULL"}},
      {"a value where there was none: open again",
       745,
       "2000-01-04T00:00:00Z",
       "accepted",
       std::nullopt,
       true,
       3.0,
       {"open|NULL|NULL|3.0"}},
      {"reviewed, not found again: stays",
       745,
       "2000-01-05T00:00:00Z",
       "accepted",
       5.0,
       false,
       std::nullopt,
       {kept + "5.0"}},
      {"open, not found again: goes",
       745,
       "2000-02-06T00:00:00Z",
       "open",
       5.0,
       false,
       std::nullopt,
       {}},
      {"open, found again: one open flag",
       745,
       "2000-02-07T00:00:00Z",
       "open",
       5.0,
       true,
       5.0,
       {"open|NULL|NULL|5.0"}},
      {"open, after the period: stays",
       745,
       "2000-03-01T00:00:00Z",
       "open",
       5.0,
       false,
       std::nullopt,
       {"open|NULL|NULL|5.0"}},
      {"open, of another station: stays",
       12,
       "2000-01-01T00:00:00Z",
       "open",
       5.0,
       false,
       std::nullopt,
       {"open|NULL|NULL|5.0"}},
  };
  Archive& a = *archive;
  std::string sql;
  for (const ReviewCase& c : cases) {
    const bool open = std::string(c.status) == "open";
    sql +=
        "INSERT INTO qc_flag(station, time, element, \"check\", severity, value, detail, "
        "status, reviewed_by, reviewed_at, note) VALUES (" +
        std::to_string(c.station) + ", '" + c.time + "', 'tt', 'gross_limit', 'wrong', " +
        (c.stored ? std::to_string(*c.stored) : "NULL") + ", 'tt out of range', '" + c.status +
        "', " + (open ? "NULL, NULL, NULL" : "'ana', '2024-05-02T08:00:00Z', 'seen on the chart'") +
        ");";
  }
  a.exec(sql);
  const size_t audit_before = a.rows("SELECT id FROM audit").size();

  std::unique_ptr<CheckSession> s = a.begun();
  ASSERT_TRUE(s);
  ASSERT_TRUE(s->keep_reviews("clerk").ok());
  ASSERT_TRUE(s->delete_open_flags(FlagPeriod{YearMonth{2000, 1}, YearMonth{2000, 2}}, 745).ok());
  ASSERT_TRUE(s->prepare_flags().ok());
  for (const ReviewCase& c : cases) {
    if (c.found) {
      ASSERT_TRUE(s->add_flag(flag(c.station, c.time, c.found_value)).ok()) << c.what;
    }
  }
  ASSERT_TRUE(s->commit().ok());

  for (const ReviewCase& c : cases) {
    EXPECT_EQ(a.rows("SELECT status, reviewed_by, note, value FROM qc_flag WHERE station = " +
                         std::to_string(c.station) + " AND time = '" + c.time + "'",
                     {3}),
              c.after)
        << c.what;
  }
  // A reopening is audited with both values, by the one who checked; nothing else is.
  std::vector<std::string> audit = a.rows(
      "SELECT \"by\", action, station, time, element, old, new, reason FROM audit ORDER BY id");
  audit.erase(audit.begin(), audit.begin() + static_cast<std::ptrdiff_t>(audit_before));
  EXPECT_EQ(audit, (std::vector<std::string>{
                       "clerk|reopen|745|2000-01-02T00:00:00Z|tt|5.0|7.0|check gross_limit found "
                       "another value; the flag rejected by ana is open again",
                       "clerk|reopen|745|2000-01-04T00:00:00Z|tt|NULL|3.0|check gross_limit found "
                       "another value; the flag accepted by ana is open again"}));

  // A second check starts over from the flags stored then: the flag reopened is open and goes
  // when it is not found again, the one whose review was handed on keeps it.
  std::unique_ptr<CheckSession> again = a.begun();
  ASSERT_TRUE(again);
  ASSERT_TRUE(again->keep_reviews("clerk").ok());
  ASSERT_TRUE(again->delete_open_flags(FlagPeriod{}, std::nullopt).ok());
  ASSERT_TRUE(again->prepare_flags().ok());
  ASSERT_TRUE(again->add_flag(flag(745, "2000-01-01T00:00:00Z", 5.0)).ok());
  ASSERT_TRUE(again->commit().ok());
  EXPECT_EQ(
      a.rows("SELECT time, status FROM qc_flag ORDER BY station, time"),
      (std::vector<std::string>{"2000-01-01T00:00:00Z|accepted", "2000-01-03T00:00:00Z|accepted",
                                "2000-01-05T00:00:00Z|accepted"}));
}

TEST_P(CheckSessionOn, TheChecksRunAreRecordedPerStation) {
  Archive& a = *archive;
  const auto not_run = [&] {
    std::vector<std::string> out;
    Outcome o;
    std::unique_ptr<ReadSession> r = open_store(a.path, o)->read(o);
    EXPECT_TRUE(r) << o.message;
    if (!r) return out;
    EXPECT_TRUE(r->checks_not_run([&](const CheckNotRunRecord& n) {
                   out.push_back(n.check + "|" + std::to_string(n.station) + "|" + n.reason);
                 }).ok());
    return out;
  };
  {
    std::unique_ptr<CheckSession> s = a.begun();
    ASSERT_TRUE(s);
    const CheckRunRow hill[] = {{"spike", ""}, {"gross_limit", "too few days"}};
    const CheckRunRow coast[] = {{"spike", "coordinates unknown"}};
    ASSERT_TRUE(s->record_checks(745, hill).ok());
    ASSERT_TRUE(s->record_checks(12, coast).ok());
    ASSERT_TRUE(s->commit().ok());
  }
  EXPECT_EQ(not_run(), (std::vector<std::string>{"gross_limit|745|too few days",
                                                 "spike|12|coordinates unknown"}));
  const std::vector<std::string> stamps = a.rows("SELECT run_at FROM qc_run");
  ASSERT_EQ(stamps.size(), 3u);
  for (const std::string& at : stamps) {
    EXPECT_EQ(at.size(), 20u) << at;  // 2024-05-01T12:00:00Z
    EXPECT_EQ(at.back(), 'Z') << at;
  }
  // A later check of one station replaces its record whole and leaves the others'.
  {
    std::unique_ptr<CheckSession> s = a.begun();
    ASSERT_TRUE(s);
    const CheckRunRow hill[] = {{"gross_limit", ""}};
    ASSERT_TRUE(s->record_checks(745, hill).ok());
    ASSERT_TRUE(s->commit().ok());
  }
  EXPECT_EQ(not_run(), (std::vector<std::string>{"spike|12|coordinates unknown"}));
  EXPECT_EQ(a.rows("SELECT \"check\", status FROM qc_run WHERE station = 745"),
            (std::vector<std::string>{"gross_limit|run"}));
  // A reason is kept as it is given, whatever it holds.
  const std::string odd = "a \"quoted\" {braced, listed} back\\slash 'x'";
  {
    std::unique_ptr<CheckSession> s = a.begun();
    ASSERT_TRUE(s);
    const CheckRunRow runs[] = {{"tt_step", odd}, {"spike", ""}};
    ASSERT_TRUE(s->record_checks(99, runs).ok());
    ASSERT_TRUE(s->commit().ok());
  }
  EXPECT_EQ(not_run(),
            (std::vector<std::string>{"spike|12|coordinates unknown", "tt_step|99|" + odd}));
}

// The commit fails (on a file-size limit reached, on a lost connection to a server); the flags
// deleted, the reviews handed on or reopened, the audit and the record of the checks run stay
// as they were. The limit holds for the whole process, so the session runs in a child, which
// reports the class of the commit's outcome in its exit status (100 + n when step n before the
// commit failed).
TEST_P(CheckSessionOn, AFailedCommitKeepsNothing) {
  Archive& a = *archive;
  a.exec(
      "INSERT INTO qc_flag(station, time, element, \"check\", severity, value, detail, status, "
      "reviewed_by) VALUES (745, '2000-01-01T00:00:00Z', 'tt', 'gross_limit', 'wrong', 5, 'x', "
      "'accepted', 'ana'), (745, '2000-01-02T00:00:00Z', 'tt', 'gross_limit', 'wrong', 5, 'y', "
      "'open', NULL);"
      "INSERT INTO qc_run(\"check\", station, status, reason, run_at) VALUES ('spike', 745, "
      "'not run', 'too few days', '2024-05-01T12:00:00Z');");
  const std::string flags_sql = "SELECT * FROM qc_flag ORDER BY rowid";
  const std::string audit_sql = "SELECT * FROM audit ORDER BY id";
  const std::string runs_sql = "SELECT * FROM qc_run ORDER BY station, \"check\"";
  const std::vector<std::string> flags = a.rows(flags_sql), audit = a.rows(audit_sql),
                                 runs = a.rows(runs_sql);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    Outcome o;
    std::unique_ptr<CheckSession> s = open_store(a.path, o)->check(o);
    if (!s || !s->begin().ok()) ::_exit(101);
    if (!s->keep_reviews("clerk").ok() || !s->delete_open_flags(FlagPeriod{}, 745).ok() ||
        !s->prepare_flags().ok()) {
      ::_exit(102);
    }
    // A reopening (audited), then far more flags than the limit leaves room for.
    if (!s->add_flag(flag(745, "2000-01-01T00:00:00Z", 7.0)).ok()) ::_exit(103);
    FlagRow big = flag(745, "2000-01-03T00:00:00Z", 1.0);
    big.detail = std::string(400, 'd');
    for (int k = 0; k < 1000; ++k) {
      if (!s->add_flag(big).ok()) ::_exit(104);
    }
    const CheckRunRow runs_now[] = {{"spike", ""}};
    if (!s->record_checks(745, runs_now).ok()) ::_exit(105);
    if (!a.break_commit()) ::_exit(106);
    o = s->commit();
    if (o.ok()) ::_exit(107);
    ::_exit(static_cast<int>(o.kind));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  const int kind = WEXITSTATUS(status);
  EXPECT_TRUE(kind == static_cast<int>(Kind::kFull) || kind == static_cast<int>(Kind::kIo)) << kind;
  EXPECT_EQ(a.rows(flags_sql), flags);
  EXPECT_EQ(a.rows(audit_sql), audit);
  EXPECT_EQ(a.rows(runs_sql), runs);
}

// One hand-edited row of the daily or observation table, and the numbers read from it.
struct ComparisonCase {
  const char* what;
  const char* row;  // the VALUES of the insert
  bool daily;       // into daily(station, date, txtx, tntn), else observation(station, time, qff)
  // The row on a server, whose typed columns hold no text in a number's place: NULL there
  // (nullptr: the row as it is).
  const char* typed = nullptr;
};

TEST_P(CheckSessionOn, TheNumbersByDayAreThoseStoredAndTheDaysMeanPressure) {
  const std::vector<ComparisonCase> rows = {
      {"both extremes", "(745, '2000-01-01', 10.5, 2)", true},
      {"no number at all", "(745, '2000-01-02', 'n/a', NULL)", true,
       "(745, '2000-01-02', NULL, NULL)"},
      {"a number of any size", "(745, '2000-01-03', NULL, 1e12)", true},
      {"a key that is no date", "(745, 'bad', 4, 'x')", true, "(745, 'bad', 4, NULL)"},
      {"another station", "(12, '2000-01-01', 30, 20)", true},
      {"pressure at 00", "(745, '2000-01-01T00:00:00Z', 1010)", false},
      {"pressure at 03", "(745, '2000-01-01T03:00:00Z', 1013)", false},
      {"pressure that is text", "(745, '2000-01-01T06:00:00Z', 'x')", false,
       "(745, '2000-01-01T06:00:00Z', NULL)"},
      {"no pressure", "(745, '2000-01-02T00:00:00Z', NULL)", false},
      {"pressure of another day", "(745, '2000-01-03T21:00:00Z', 990)", false},
  };
  Archive& a = *archive;
  std::string sql;
  for (const ComparisonCase& c : rows) {
    sql += std::string("INSERT INTO ") +
           (c.daily ? "daily(station, date, txtx, tntn)" : "observation(station, time, qff)") +
           " VALUES " + (on_sqlite() || c.typed == nullptr ? c.row : c.typed) + ";";
  }
  a.exec(sql);
  // Read through a worker of a check session, as the check reads its stations.
  std::unique_ptr<CheckSession> s = a.begun();
  ASSERT_TRUE(s);
  std::unique_ptr<ReadSession> worker = s->worker();
  ASSERT_TRUE(worker);
  const std::string_view days[] = {"TXTX", "TNTN"};
  const std::string_view hours[] = {"QFF"};
  Outcome o;
  std::unique_ptr<ComparisonCursor> c = worker->comparison_cursor(days, hours, o);
  ASSERT_TRUE(c) << o.message;
  std::vector<std::string> seen;
  ASSERT_TRUE(c->days(745, [&](std::string_view date, size_t element, double value) {
                 char v[32];
                 std::snprintf(v, sizeof v, "%g", value);
                 seen.push_back(std::string(date) + " " + std::to_string(element) + " " + v);
               }).ok());
  EXPECT_EQ(seen,
            (std::vector<std::string>{"2000-01-01 0 10.5", "2000-01-01 1 2", "2000-01-03 1 1e+12",
                                      "bad 0 4", "2000-01-01 2 1011.5", "2000-01-03 2 990"}));
  // The cursor is made once and serves every station.
  seen.clear();
  ASSERT_TRUE(c->days(12, [&](std::string_view date, size_t element, double) {
                 seen.push_back(std::string(date) + " " + std::to_string(element));
               }).ok());
  EXPECT_EQ(seen, (std::vector<std::string>{"2000-01-01 0", "2000-01-01 1"}));

  // An element the archive has no column of: no cursor, the reason naming it.
  const std::string_view unknown[] = {"NOSUCH"};
  EXPECT_EQ(worker->comparison_cursor(days, unknown, o), nullptr);
  EXPECT_NE(o.message.find("NOSUCH"), std::string::npos) << o.message;
}

CONVRT_INSTANTIATE_ON_BACKEND(CheckSessionOn);

}  // namespace
}  // namespace convrt::store
