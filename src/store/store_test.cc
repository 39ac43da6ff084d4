// The store's seam on each backend (a SQLite file here; a database on the test server when
// built into pg_tests): the backend chosen by the location, months written by a write session
// and read back through a read session and its cursors, one snapshot per read session, and the
// failure classes (busy, full, not a database, newer schema) as values.
#include "store/store.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <vector>

#include "common/catalogue.h"
#include "e2e.h"
#include "store/pg/connection.h"
#include "store/schema.h"
#include "store/sqlite.h"
#include "support/store_backends.h"
#ifdef CONVRT_STORE_TESTS_ON_PG
#include "support/pg_server.h"
#endif

namespace convrt::store {
namespace {

using Kind = Outcome::Kind;

using fixture::hour_index;

// A month of `days` days at station `station` whose 00 UTC temperature on day d is d / 10 and
// whose other values are missing, with one diagnostic entry.
MonthWrite month_write(size_t tag, int station, int month, int days = 3) {
  MonthWrite w;
  w.tag = tag;
  w.key = {station, 2000, month};
  w.file.path = "/data/S" + std::to_string(station) + "00" + std::to_string(month) + ".DAT";
  w.file.size = 1000 + static_cast<int64_t>(tag);
  w.file.sha256 = std::string(64, 'a');
  w.month.outcome = MonthOutcome::kConverted;
  w.month.message = "End Of Program With Successful ";
  w.month.days_written = days;
  w.month.days.resize(static_cast<size_t>(days));
  for (int d = 0; d < days; ++d) {
    w.month.days[static_cast<size_t>(d)].hourly[hour_index("TT")] = (d + 1) / 10.0;
  }
  w.month.listing_entries = 1;
  w.month.diagnostics.push_back({4, 10, 12, "X1"});
  return w;
}

// An archive location of one backend, and what a test does to it from outside the store.
class Backend {
 public:
  virtual ~Backend() = default;
  virtual std::string location() const = 0;
  // Runs `sql` on the archive (statements of both engines' SQL); a failure fails the test.
  virtual void sql(const std::string& text) = 0;
  // Marks the archive as of schema version `version`.
  virtual void set_version(int64_t version) = 0;
  // Fills the location with something that is no archive.
  virtual void put_other_data() = 0;
  // The failure's message of a read of an archive that is not there.
  virtual std::string no_archive_message() const = 0;
  // Holds the archive in another connection's write transaction until release().
  virtual void hold() = 0;
  virtual void release() = 0;
};

class SqliteBackend final : public Backend {
 public:
  std::string location() const override { return path_; }
  void sql(const std::string& text) override {
    db::Database db;
    std::string error;
    ASSERT_TRUE(db.open(path_, db::Database::Mode::kReadWrite, 0, error)) << error;
    ASSERT_TRUE(db.exec(text, error)) << error;
  }
  void set_version(int64_t version) override {
    sql("PRAGMA user_version = " + std::to_string(version));
  }
  void put_other_data() override {
    std::ofstream f(path_, std::ios::binary);
    f << std::string(4096, 'x');
  }
  std::string no_archive_message() const override { return "no archive database at " + path_; }
  void hold() override {
    std::string error;
    ASSERT_TRUE(holder_.open(path_, db::Database::Mode::kReadWrite, 0, error)) << error;
    ASSERT_TRUE(holder_.exec("BEGIN IMMEDIATE", error)) << error;
  }
  void release() override {
    std::string error;
    ASSERT_TRUE(holder_.exec("ROLLBACK", error)) << error;
  }

 private:
  e2e::TempDir dir_;
  std::string path_ = dir_.file("a.sqlite");
  db::Database holder_;
};

#ifdef CONVRT_STORE_TESTS_ON_PG
// A new empty database of its own on the test program's server.
class PgBackend final : public Backend {
 public:
  explicit PgBackend(pgtest::Server& server) : server_(server) {
    std::string error;
    db_ = server_.new_database("postgres", error);
    EXPECT_FALSE(db_.empty()) << error;
  }
  std::string location() const override { return server_.location("postgres", db_); }
  void sql(const std::string& text) override {
    std::string error;
    ASSERT_TRUE(server_.admin(db_, text, error)) << error;
  }
  void set_version(int64_t version) override {
    sql("UPDATE schema_version SET version = " + std::to_string(version));
  }
  void put_other_data() override { sql("CREATE TABLE ledger(entry integer)"); }
  std::string no_archive_message() const override {
    return "no archive at " + pg::printable_location(location()) + " (the database is empty)";
  }
  void hold() override {
    const std::optional<pg::Error> e = holder_.open(location());
    ASSERT_FALSE(e) << e->message;
    ASSERT_FALSE(holder_.exec_script("BEGIN; LOCK TABLE station, month IN EXCLUSIVE MODE"));
  }
  void release() override { ASSERT_FALSE(holder_.exec("ROLLBACK")); }

 private:
  pgtest::Server& server_;
  std::string db_;
  pg::Connection holder_;
};
#endif

struct Archive {
  std::unique_ptr<Backend> backend;

  std::unique_ptr<Store> store() {
    Outcome o;
    std::unique_ptr<Store> s = open_store(backend->location(), o);
    EXPECT_TRUE(s != nullptr) << o.message;
    return s;
  }
  std::unique_ptr<WriteSession> writer(int busy_ms = 1000) {
    WriteOptions options;
    options.create = true;
    options.busy_timeout_ms = busy_ms;
    options.loaded_at = "2024-05-01T12:00:00Z";
    Outcome o;
    std::unique_ptr<WriteSession> w = store()->write(options, o);
    EXPECT_TRUE(w != nullptr) << o.message;
    return w;
  }
  std::unique_ptr<ReadSession> reader() {
    Outcome o;
    std::unique_ptr<ReadSession> r = store()->read(o);
    EXPECT_TRUE(r != nullptr) << o.message;
    return r;
  }
  void put_months(WriteSession& w, std::vector<MonthWrite> writes) {
    size_t failed = 99;
    for (MonthWrite& m : writes) ASSERT_TRUE(w.put(std::move(m), failed).ok());
    ASSERT_TRUE(w.commit(failed).ok());
  }
  int64_t months_read() {
    int64_t n = 0;
    EXPECT_TRUE(reader()->months(Order::kAsStored, [&](const MonthRecord&) { ++n; }).ok());
    return n;
  }
};

// The tests of the seam that hold for every backend, run on each ("sqlite", "postgresql").
class StoreOn : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (GetParam() == "sqlite") {
      a.backend = std::make_unique<SqliteBackend>();
      return;
    }
#ifdef CONVRT_STORE_TESTS_ON_PG
    std::string why;
    bool absent = false;
    pgtest::Server* server = pgtest::Server::get(why, absent);
    if (server == nullptr && absent) GTEST_SKIP() << why;
    ASSERT_NE(server, nullptr) << why;
    a.backend = std::make_unique<PgBackend>(*server);
#endif
  }
  // A second archive of the same backend.
  Archive another() {
    Archive b;
    if (GetParam() == "sqlite") {
      b.backend = std::make_unique<SqliteBackend>();
    } else {
#ifdef CONVRT_STORE_TESTS_ON_PG
      std::string why;
      bool absent = false;
      b.backend = std::make_unique<PgBackend>(*pgtest::Server::get(why, absent));
#endif
    }
    return b;
  }
  Archive a;
};

#ifndef CONVRT_STORE_TESTS_ON_PG
// A server's location opens the PostgreSQL store without connecting yet, named without its
// password and with no file; any other location is a SQLite file.
TEST(OpenStore, TheLocationChoosesTheBackend) {
  const struct {
    const char* location;
    const char* name;
  } servers[] = {
      {"postgresql://clerk:geheim-1@archive.example/climate",
       "postgresql://clerk@archive.example/climate"},
      {"postgres://archive.example/climate", "postgres://archive.example/climate"},
      {"postgresql:dbname=climate password=geheim-1", "postgresql:dbname=climate"},
  };
  for (const auto& c : servers) {
    Outcome o;
    const std::unique_ptr<Store> s = open_store(c.location, o);
    ASSERT_NE(s, nullptr) << c.location;
    EXPECT_TRUE(o.ok()) << o.message;
    EXPECT_EQ(s->name(), c.name);
    EXPECT_EQ(s->file(), std::nullopt);
  }
  Outcome o;
  const std::unique_ptr<Store> s = open_store("archive.sqlite", o);
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(o.ok());
  EXPECT_EQ(s->file(), "archive.sqlite");
  EXPECT_EQ(s->name(), "archive.sqlite");
  EXPECT_EQ(backends().front().name, std::string("postgresql"));
  EXPECT_EQ(backends().back().name, std::string("sqlite"));
}
#endif

TEST_P(StoreOn, StoreSessions_WhatAWriteSessionCommitsAReadSessionReads) {
  {
    std::unique_ptr<WriteSession> w = a.writer();
    ASSERT_TRUE(w);
    StationRow s;
    s.station = 745;
    s.name = "Hill";
    s.latitude = 50.5;
    s.elevation_m = 300;
    s.wind_speed_unit = "m/s";
    ASSERT_TRUE(w->put_stations({s}, {}).ok());
    std::vector<size_t> committed;
    w->on_committed([&](const MonthWrite& m) { committed.push_back(m.tag); });
    a.put_months(*w, {month_write(0, 745, 1), month_write(1, 745, 2), month_write(2, 12, 1)});
    EXPECT_EQ(committed, (std::vector<size_t>{0, 1, 2}));

    // A touch changes the file facts only; a deletion takes the month with its rows.
    MonthWrite touch = month_write(3, 745, 2);
    touch.kind = MonthWrite::Kind::kTouch;
    touch.file.path = "/moved/S7450002.DAT";
    a.put_months(*w, {touch});
    ASSERT_TRUE(w->delete_month({12, 2000, 1}).ok());

    std::vector<StoredMonth> months;
    ASSERT_TRUE(w->months(months).ok());
    ASSERT_EQ(months.size(), 2u);
    EXPECT_EQ(months[1].key, (MonthKey{745, 2000, 2}));
    EXPECT_EQ(months[1].path, "/moved/S7450002.DAT");
    std::vector<StationHolding> held;
    ASSERT_TRUE(w->stations(held).ok());
    ASSERT_EQ(held.size(), 2u);  // 12 keeps its station row
    EXPECT_EQ(held[1].station, 745);
    EXPECT_EQ(held[1].months, 2);
    EXPECT_EQ(held[1].latitude, 50.5);
    EXPECT_EQ(held[1].longitude, std::nullopt);
    EXPECT_EQ(held[1].wind_speed_unit, "m/s");
  }

  std::unique_ptr<ReadSession> r = a.reader();
  ASSERT_TRUE(r);
  int64_t version = 0;
  ASSERT_TRUE(r->schema_version(version).ok());
  EXPECT_EQ(version, archive::kSchemaVersion);
  LeftOutRows left_out;
  std::vector<StationFacts> stations;
  ASSERT_TRUE(r->stations(Order::kByKey, left_out, [&](const StationFacts& f) {
                 stations.push_back(f);
               }).ok());
  ASSERT_EQ(stations.size(), 2u);
  EXPECT_EQ(stations[1].name, "Hill");
  EXPECT_TRUE(stations[1].has_name);
  EXPECT_FALSE(stations[0].has_name);
  EXPECT_EQ(left_out.count(), 0);
  std::vector<MonthRecord> months;
  ASSERT_TRUE(r->months(Order::kByKey, [&](const MonthRecord& m) { months.push_back(m); }).ok());
  ASSERT_EQ(months.size(), 2u);
  EXPECT_EQ(months[0].ym, (YearMonth{2000, 1}));
  EXPECT_EQ(months[0].outcome, "converted");
  EXPECT_EQ(months[1].path, "/moved/S7450002.DAT");
  RowCounts counts;
  ASSERT_TRUE(r->row_counts(counts).ok());
  EXPECT_EQ(counts.observations, 2 * 3 * catalogue::kHourSlots);
  EXPECT_EQ(counts.days, 2 * 3);
  EXPECT_EQ(counts.diagnostics, 2);

  const std::string_view hours[] = {"TT", "TD"};
  const std::string_view days[] = {"TXTX"};
  Outcome o;
  std::unique_ptr<StationCursor> c = r->station_cursor(hours, days, o);
  ASSERT_TRUE(c) << o.message;
  std::vector<std::string> times;
  std::vector<std::optional<double>> tt;
  std::string first_literal;
  ASSERT_TRUE(c->hours(745, [&](const ValueRow& row) {
                 times.push_back(row.key());
                 if (times.size() == 1) first_literal = row.key_literal();
                 tt.push_back(row.value(0).number);
                 EXPECT_EQ(row.value(1).number, std::nullopt);
               }).ok());
  ASSERT_EQ(times.size(), 2u * 3 * catalogue::kHourSlots);
  EXPECT_EQ(times[0], "2000-01-01T00:00:00Z");
  EXPECT_EQ(first_literal, "'2000-01-01T00:00:00Z'");
  EXPECT_EQ(tt[catalogue::kHourSlots], 0.2);  // 00 UTC of the 2nd
  int n_days = 0;
  ASSERT_TRUE(c->days(745, [&](const ValueRow&) { ++n_days; }).ok());
  EXPECT_EQ(n_days, 6);
  std::vector<DiagnosticRecord> diags;
  ASSERT_TRUE(c->diagnostics(745, [&](const DiagnosticRecord& d) { diags.push_back(d); }).ok());
  ASSERT_EQ(diags.size(), 2u);
  EXPECT_EQ(diags[0].month, 1);
  EXPECT_EQ(diags[0].field, "X1");
  int n_flags = 0;
  ASSERT_TRUE(c->flags(745, [&](const FlagRecord&) { ++n_flags; }).ok());
  EXPECT_EQ(n_flags, 0);

  // A series over a period: January only, in time order, every hourly element in catalogue
  // order; the keys outside the period are February's.
  std::unique_ptr<RowCursor> jan = r->series(Series::kHours, 745, {2000, 1}, {2000, 2}, o);
  ASSERT_TRUE(jan) << o.message;
  std::vector<std::string> jan_times;
  while (jan->next(o)) {
    jan_times.push_back(jan->row().key());
    EXPECT_EQ(jan->row().value(hour_index("TT")).number,
              jan_times.size() % catalogue::kHourSlots == 1
                  ? std::optional<double>(
                        static_cast<double>(jan_times.size() / catalogue::kHourSlots + 1) / 10.0)
                  : std::nullopt);
  }
  EXPECT_TRUE(o.ok()) << o.message;
  ASSERT_EQ(jan_times.size(), 3u * catalogue::kHourSlots);
  EXPECT_TRUE(std::is_sorted(jan_times.begin(), jan_times.end()));
  EXPECT_EQ(jan_times.back(), "2000-01-03T21:00:00Z");
  std::vector<std::string> outside;
  ASSERT_TRUE(r->keys_outside(Series::kDays, 745, {2000, 1}, {2000, 2}, [&](const std::string& k) {
                 outside.push_back(k);
               }).ok());
  EXPECT_EQ(outside, (std::vector<std::string>{"2000-02-01", "2000-02-02", "2000-02-03"}));
  std::unique_ptr<RowCursor> soil = r->series(Series::kSoil, 745, {2000, 1}, {2000, 3}, o);
  ASSERT_TRUE(soil) << o.message;
  int soil_rows = 0;
  while (soil->next(o)) {
    EXPECT_GE(soil->row().integer(0), 5);  // the depth
    EXPECT_EQ(soil->row().value(1).number, std::nullopt);
    ++soil_rows;
  }
  EXPECT_EQ(soil_rows, 2 * 3 * 3 * 6);  // two months of three days, three hours, six depths
}

// A read session sees the archive as it was when it began, whatever is committed meanwhile.
TEST_P(StoreOn, StoreSessions_AReadSessionKeepsItsSnapshot) {
  std::unique_ptr<WriteSession> w = a.writer();
  ASSERT_TRUE(w);
  a.put_months(*w, {month_write(0, 745, 1)});
  std::unique_ptr<ReadSession> r = a.reader();
  ASSERT_TRUE(r);
  a.put_months(*w, {month_write(1, 745, 2)});
  int64_t seen = 0;
  ASSERT_TRUE(r->months(Order::kAsStored, [&](const MonthRecord&) { ++seen; }).ok());
  EXPECT_EQ(seen, 1);
  EXPECT_EQ(a.months_read(), 2);  // a new session sees the commit
}

// The checks not run come out in (check, reason, station) order without the checks that ran;
// an archive made before the table gives none and no failure.
TEST_P(StoreOn, StoreSessions_AReadSessionListsTheChecksNotRun) {
  ASSERT_TRUE(a.writer());
  a.backend->sql(
      "INSERT INTO qc_run VALUES ('sun', 745, 'not run', 'no SD', 't'), ('sun', 12, 'not run', "
      "'no SD', 't'), ('sun', 3, 'not run', 'a <b>', 't'), ('range', 745, 'run', '', 't'), "
      "('gap', 745, 'not run', 'x', 't')");
  std::vector<std::string> seen;
  const auto collect = [&](const CheckNotRunRecord& r) {
    seen.push_back(r.check + "/" + std::to_string(r.station) + "/" + r.reason);
  };
  ASSERT_TRUE(a.reader()->checks_not_run(collect).ok());
  EXPECT_EQ(seen, (std::vector<std::string>{"gap/745/x", "sun/3/a <b>", "sun/12/no SD",
                                            "sun/745/no SD"}));
  a.backend->sql("DROP TABLE qc_run");
  seen.clear();
  const Outcome o = a.reader()->checks_not_run(collect);
  EXPECT_TRUE(o.ok()) << o.message;
  EXPECT_TRUE(seen.empty());
}

// A check session replaces flags at once: nothing before its commit, and its workers read the
// state it reads while a second check waits as busy.
TEST_P(StoreOn, StoreSessions_ACheckSessionReplacesFlagsAtOnce) {
  {
    std::unique_ptr<WriteSession> w = a.writer();
    ASSERT_TRUE(w);
    a.put_months(*w, {month_write(0, 745, 1), month_write(1, 745, 2)});
  }
  const auto flag = [](const std::string& time, const std::string& detail) {
    FlagRow f;
    f.station = 745;
    f.time = time;
    f.element = "tt";
    f.check = "gross_limit";
    f.severity = "wrong";
    f.value = 99.5;
    f.detail = detail;
    return f;
  };
  const auto details = [](CheckSession& c, const FlagPeriod& p) {
    std::vector<std::string> out;
    EXPECT_TRUE(c.flags(p, [&](const FlagRow& f) { out.push_back(f.detail); }).ok());
    return out;
  };
  Outcome o;
  std::unique_ptr<CheckSession> first = a.store()->check(o);
  ASSERT_TRUE(first) << o.message;
  ASSERT_TRUE(first->begin().ok());
  ASSERT_TRUE(first->verify().ok());
  ASSERT_TRUE(first->prepare_flags().ok());
  ASSERT_TRUE(first->add_flag(flag("2000-01-01T00:00:00Z", "january")).ok());
  ASSERT_TRUE(first->add_flag(flag("2000-02-01T00:00:00Z", "february")).ok());
  ASSERT_TRUE(first->commit().ok());

  std::unique_ptr<CheckSession> second = a.store()->check(o);
  ASSERT_TRUE(second) << o.message;
  ASSERT_TRUE(second->begin().ok());
  const FlagPeriod february{YearMonth{2000, 2}, YearMonth{2000, 2}};
  ASSERT_TRUE(second->delete_flags(february, 745).ok());
  ASSERT_TRUE(second->prepare_flags().ok());
  ASSERT_TRUE(second->add_flag(flag("2000-02-02T00:00:00Z", "new february")).ok());
  EXPECT_EQ(details(*second, FlagPeriod{}), (std::vector<std::string>{"january", "new february"}));
  EXPECT_EQ(details(*second, february), (std::vector<std::string>{"new february"}));
  // Others see the old flags until the commit, and a worker reads what the session read.
  ASSERT_TRUE(second->shares_snapshot());
  std::unique_ptr<ReadSession> worker = second->worker();
  ASSERT_TRUE(worker);
  int64_t months = 0;
  ASSERT_TRUE(worker->months(Order::kByKey, [&](const MonthRecord&) { ++months; }).ok());
  EXPECT_EQ(months, 2);
  RowCounts counts;
  ASSERT_TRUE(a.reader()->row_counts(counts).ok());
  EXPECT_EQ(counts.qc_flags, 2);
  // No writer gets in while the check holds the archive.
  std::unique_ptr<WriteSession> writer = a.writer(0);
  ASSERT_TRUE(writer);
  EXPECT_EQ(writer->delete_month({745, 2000, 1}).kind, Kind::kBusy);
  ASSERT_TRUE(second->commit().ok());
  std::unique_ptr<ReadSession> after = a.reader();
  const std::string_view hours[] = {"TT"};
  const std::string_view days[] = {"TXTX"};
  std::unique_ptr<StationCursor> c = after->station_cursor(hours, days, o);
  ASSERT_TRUE(c) << o.message;
  std::vector<std::string> times;
  ASSERT_TRUE(c->flags(745, [&](const FlagRecord& f) { times.push_back(f.time); }).ok());
  EXPECT_EQ(times, (std::vector<std::string>{"2000-01-01T00:00:00Z", "2000-02-02T00:00:00Z"}));
}

TEST_P(StoreOn, StoreFailures_ABusyArchiveIsBusy) {
  std::unique_ptr<WriteSession> w = a.writer(0);
  ASSERT_TRUE(w);
  a.backend->hold();
  size_t failed = 99;
  const Outcome o = w->put(month_write(7, 745, 1), failed);
  EXPECT_EQ(o.kind, Kind::kBusy) << o.message;
  EXPECT_EQ(failed, 7u);
  EXPECT_EQ(w->put_stations({StationRow{1, {}, {}, {}, {}, "kn", {}, {}}}, {}).kind, Kind::kBusy);
  a.backend->release();
  EXPECT_EQ(a.months_read(), 0);
}

#ifndef CONVRT_STORE_TESTS_ON_PG
// A write beyond the file-size limit is a full archive, with the system's account of it. The
// limit holds for the whole process, so the write runs in a child, which reports the class of
// the outcome in its exit status (and 100 + n when step n of the setup failed).
TEST(StoreFailures, AWriteBeyondTheFileSizeLimitIsFull) {
  Archive a{std::make_unique<SqliteBackend>()};
  {
    std::unique_ptr<WriteSession> w = a.writer();
    ASSERT_TRUE(w);
    a.put_months(*w, {month_write(0, 745, 1)});
  }
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    std::unique_ptr<WriteSession> w = a.writer();
    if (!w) ::_exit(101);
    struct rlimit limit {};
    limit.rlim_cur = limit.rlim_max = 512 << 10;
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(102);
    size_t failed = 0;
    Outcome o;
    for (int m = 2; m <= 12 && o.ok(); ++m) o = w->put(month_write(0, 745, m, 28), failed);
    if (o.ok()) o = w->commit(failed);
    if (o.ok()) ::_exit(103);
    if (o.cause.find("file-size limit") == std::string::npos) ::_exit(104);
    ::_exit(static_cast<int>(o.kind));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(Kind::kFull));
  // The months before the one that failed are kept, the one that failed and those after not.
  const int64_t kept = a.months_read();
  EXPECT_GE(kept, 1);
  EXPECT_LT(kept, 12);
}
#endif

TEST_P(StoreOn, StoreFailures_AFileOfSomethingElseIsNoDatabaseAndANewerOneIsNewer) {
  a.backend->put_other_data();
  Outcome o;
  EXPECT_EQ(a.store()->read(o), nullptr);
  EXPECT_EQ(o.kind, Kind::kNotADatabase) << o.message;
  EXPECT_EQ(a.store()->write(WriteOptions{}, o), nullptr);
  EXPECT_EQ(o.kind, Kind::kNotADatabase) << o.message;

  Archive newer = another();
  ASSERT_TRUE(newer.writer());
  newer.backend->set_version(archive::kSchemaVersion + 1);
  EXPECT_EQ(newer.store()->read(o), nullptr);
  EXPECT_EQ(o.kind, Kind::kNewerSchema) << o.message;
  EXPECT_NE(o.message.find("has schema version"), std::string::npos) << o.message;

  // A newer archive is left as it is, by a write session too.
  WriteOptions create;
  create.create = true;
  EXPECT_EQ(newer.store()->write(create, o), nullptr);
  EXPECT_EQ(o.kind, Kind::kNewerSchema) << o.message;

  Archive none = another();
  EXPECT_EQ(none.store()->read(o), nullptr);
  EXPECT_EQ(o.kind, Kind::kOther);
  EXPECT_EQ(o.message, none.backend->no_archive_message());
}

CONVRT_INSTANTIATE_ON_BACKEND(StoreOn);

}  // namespace
}  // namespace convrt::store
