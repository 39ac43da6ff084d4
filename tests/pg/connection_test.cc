// Tests of the libpq wrapper against the throwaway server: locations shown without passwords,
// COPY, the failure kinds, and the load lock of a station-month under two concurrent loads.
#include "store/pg/connection.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <latch>
#include <thread>

#include "pg_fixture.h"
#include "store/pg/schema.h"

namespace convrt::pgtest {
namespace {

namespace pg = convrt::store::pg;

TEST(PgLocation, ShownWithoutPassword) {
  struct Case {
    const char* location;
    const char* shown;
  };
  const Case cases[] = {
      {"postgresql://clerk:geheim-1@db.example:5433/archive",
       "postgresql://clerk@db.example:5433/archive"},
      {"postgres://clerk:geheim-1@db/archive?sslmode=require&password=geheim-2&connect_timeout=5",
       "postgres://clerk@db/archive?sslmode=require&connect_timeout=5"},
      {"postgresql://u:p%40geheim-1@[::1]/archive", "postgresql://u@[::1]/archive"},
      {"postgresql://db.example/archive", "postgresql://db.example/archive"},
      {"postgresql:///archive?host=/run/postgresql&password=geheim-1",
       "postgresql:///archive?host=/run/postgresql"},
      // A keyword string is rebuilt in libpq's order of keywords.
      {"postgresql:host=db password=geheim-1 user=clerk dbname=archive",
       "postgresql:user=clerk dbname=archive host=db"},
      {"postgresql:host='/run/my sockets' password='geheim 1' dbname=archive",
       "postgresql:dbname=archive host='/run/my sockets'"},
      // A location libpq cannot read may hold the password anywhere.
      {"postgresql:host=db password='geheim-1", "postgresql:(unreadable location)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pg::printable_location(c.location), c.shown) << c.location;
  }
}

TEST(PgLocation, RecognisedAndPassedToLibpq) {
  EXPECT_TRUE(pg::is_location("postgresql://db/archive"));
  EXPECT_TRUE(pg::is_location("postgres://db/archive"));
  EXPECT_TRUE(pg::is_location("postgresql:host=db dbname=archive"));
  EXPECT_FALSE(pg::is_location("archive.db"));
  EXPECT_FALSE(pg::is_location("/data/postgresql/archive.db"));
  EXPECT_EQ(pg::conninfo("postgresql:host=db dbname=archive"), "host=db dbname=archive");
  EXPECT_EQ(pg::conninfo("postgresql://db/archive"), "postgresql://db/archive");
}

TEST(PgCopyRow, EscapesTextAndMarksNull) {
  pg::CopyRow row;
  row.value("a\tb\\c\nd\re").null().value(int64_t{-7}).value(2.5).value(0.1);
  EXPECT_EQ(row.take(), "a\\tb\\\\c\\nd\\re\t\\N\t-7\t2.5\t0.1\n");
  EXPECT_EQ(row.value("x").take(), "x\n");  // empty again after take
}

TEST(PgLoadLock, KeysDistinctAndInRange) {
  EXPECT_EQ(pg::station_month_key(0, 1, 1), 101);
  EXPECT_EQ(pg::station_month_key(999, 9999, 12), 999999912);
  EXPECT_NE(pg::station_month_key(1, 2000, 1), pg::station_month_key(0, 2000, 1));
  EXPECT_NE(pg::station_month_key(7, 2000, 12), pg::station_month_key(7, 2001, 12));
  for (auto [s, y, m] :
       {std::array{-1, 2000, 1}, std::array{1000, 2000, 1}, std::array{7, 0, 1},
        std::array{7, 10000, 1}, std::array{7, 2000, 0}, std::array{7, 2000, 13}}) {
    EXPECT_FALSE(pg::station_month_key(s, y, m)) << s << " " << y << " " << m;
  }
}

class PgConnectionTest : public PgTest {};

TEST_F(PgConnectionTest, ServerListensOnItsSocketOnly) {
  pg::Connection c = connect();
  pg::Rows rows;
  PG_OK(
      c.exec("SELECT current_setting('listen_addresses'), "
             "current_setting('unix_socket_directories'), current_setting('TimeZone'), "
             "current_setting('DateStyle')",
             {}, &rows));
  EXPECT_EQ(rows.text(0, 0), "");
  EXPECT_EQ(rows.text(0, 1), server_->socket_dir());
  EXPECT_EQ(rows.text(0, 2), "UTC");
  EXPECT_EQ(rows.text(0, 3).substr(0, 3), "ISO");
}

TEST_F(PgConnectionTest, ParametersAreBoundNotSpliced) {
  pg::Connection c = connect();
  pg::Rows rows;
  const std::string tricky = "O'Brien; DROP TABLE x; --\\";
  PG_OK(c.exec("SELECT $1::text, $2::integer + 1, $3::double precision, $4::text IS NULL",
               {pg::param(tricky), pg::param(int64_t{41}), pg::param(0.1), pg::null_param()},
               &rows));
  ASSERT_EQ(rows.rows(), 1);
  EXPECT_EQ(rows.text(0, 0), tricky);
  EXPECT_EQ(rows.integer(0, 1), 42);
  EXPECT_EQ(rows.text(0, 2), "0.1");
  EXPECT_EQ(rows.text(0, 3), "t");
}

TEST_F(PgConnectionTest, CopyRowsReadBack) {
  pg::Connection c = connect();
  PG_OK(pg::prepare_schema(c, pg::Prepare::kCreate));
  pg::Transaction t(c);
  PG_OK(t.begin());
  PG_OK(c.copy_begin("COPY observation(station, time, tt, ww, qff) FROM STDIN"));
  pg::CopyRow row;
  std::string batch;
  for (int day = 1; day <= 31; ++day) {
    for (int hour = 0; hour < 24; hour += 3) {
      char time[32];
      std::snprintf(time, sizeof time, "2000-01-%02dT%02d:00:00Z", day, hour);
      row.value(int64_t{7}).value(time).value(-0.1 * day);
      if (hour == 21) {
        row.null().null();  // no weather, no pressure at 21 UTC
      } else {
        row.value(int64_t{hour}).value(1013.25);
      }
      batch += row.take();
    }
    // Rows split anywhere between the calls.
    PG_OK(c.copy_data(batch.substr(0, 5)));
    PG_OK(c.copy_data(batch.substr(5)));
    batch.clear();
  }
  PG_OK(c.copy_end());
  PG_OK(t.commit());

  pg::Rows rows;
  PG_OK(
      c.exec("SELECT count(*), count(ww), count(qff), min(tt), max(tt) FROM observation WHERE "
             "station = $1",
             {pg::param(int64_t{7})}, &rows));
  EXPECT_EQ(rows.integer(0, 0), 31 * 8);
  EXPECT_EQ(rows.integer(0, 1), 31 * 7);
  EXPECT_EQ(rows.integer(0, 2), 31 * 7);
  EXPECT_EQ(rows.text(0, 3), "-3.1");
  EXPECT_EQ(rows.text(0, 4), "-0.1");
  PG_OK(c.exec("SELECT tt, ww, qff FROM observation WHERE station = $1 AND time = $2",
               {pg::param(int64_t{7}), pg::param("2000-01-05T21:00:00Z")}, &rows));
  ASSERT_EQ(rows.rows(), 1);
  EXPECT_EQ(rows.text(0, 0), "-0.5");
  EXPECT_TRUE(rows.is_null(0, 1));
  EXPECT_TRUE(rows.is_null(0, 2));

  // A text with every character COPY escapes, through COPY and back.
  const std::string name = "Mühl\tbach\\Nord\nneu";
  PG_OK(c.copy_begin("COPY station(station, name) FROM STDIN"));
  PG_OK(c.copy_data(row.value(int64_t{7}).value(name).take()));
  PG_OK(c.copy_end());
  PG_OK(c.exec("SELECT name FROM station WHERE station = 7", {}, &rows));
  EXPECT_EQ(rows.text(0, 0), name);
}

TEST_F(PgConnectionTest, CopyOfKeyAlreadyThereIsConflictAndLeavesNothing) {
  pg::Connection c = connect();
  PG_OK(pg::prepare_schema(c, pg::Prepare::kCreate));
  PG_OK(c.exec("INSERT INTO observation(station, time) VALUES (7, '2000-01-01T03:00:00Z')"));
  {
    pg::Transaction t(c);
    PG_OK(t.begin());
    PG_OK(c.copy_begin("COPY observation(station, time) FROM STDIN"));
    pg::CopyRow row;
    PG_OK(c.copy_data(row.value(int64_t{7}).value("2000-01-01T00:00:00Z").take()));
    PG_OK(c.copy_data(row.value(int64_t{7}).value("2000-01-01T03:00:00Z").take()));
    const std::optional<pg::Error> e = c.copy_end();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind, pg::ErrorKind::kConflict) << e->message;
    EXPECT_EQ(e->sqlstate, "23505");
    EXPECT_NE(e->message.find("duplicate key"), std::string::npos) << e->message;
    EXPECT_NE(e->message.find(c.where()), std::string::npos) << e->message;
  }  // rolled back
  pg::Rows rows;
  PG_OK(c.exec("SELECT count(*) FROM observation", {}, &rows));
  EXPECT_EQ(rows.integer(0, 0), 1);
  // A check constraint is a conflict too.
  const std::optional<pg::Error> e =
      c.exec("INSERT INTO observation(station, time) VALUES ($1, $2)",
             {pg::param(int64_t{1000}), pg::param("2000-01-01T00:00:00Z")});
  ASSERT_TRUE(e);
  EXPECT_EQ(e->kind, pg::ErrorKind::kConflict) << e->message;
  EXPECT_EQ(e->sqlstate, "23514");
}

TEST_F(PgConnectionTest, ConnectionFailuresAreTypedWithoutPassword) {
  const std::string secret = "falsch-Kennwort-93";
  struct Case {
    std::string location;
    pg::ErrorKind kind;
    const char* says;  // part of the message
  };
  const Case cases[] = {
      // No socket: no server at that port.
      {"postgresql://" + std::string(kPasswordRole) + ":" + secret + "@/" + db_ +
           "?host=" + server_->socket_dir() + "&port=1",
       pg::ErrorKind::kUnreachable, "No such file or directory"},
      {"postgresql:host=/nonexistent/folder dbname=x password=" + secret,
       pg::ErrorKind::kUnreachable, "No such file or directory"},
      {server_->uri(kPasswordRole, secret, db_), pg::ErrorKind::kAuthentication,
       "password authentication failed"},
      {server_->location(kPasswordRole, db_) + " password=" + secret,
       pg::ErrorKind::kAuthentication, "password authentication failed"},
      {server_->uri(kPasswordRole, "", db_), pg::ErrorKind::kAuthentication, "no password"},
      {server_->location("no_such_role", db_), pg::ErrorKind::kAuthentication,
       "role \"no_such_role\" does not exist"},
      {server_->location("postgres", "no_such_database"), pg::ErrorKind::kOther,
       "database \"no_such_database\" does not exist"},
  };
  for (const Case& c : cases) {
    pg::Connection conn;
    const std::optional<pg::Error> e = conn.open(c.location);
    ASSERT_TRUE(e) << c.location;
    EXPECT_EQ(pg::kind_name(e->kind), std::string(pg::kind_name(c.kind))) << e->message;
    EXPECT_NE(e->message.find(c.says), std::string::npos) << e->message;
    EXPECT_EQ(e->message.find(secret), std::string::npos) << e->message;
    EXPECT_EQ(e->message.rfind("cannot connect to " + pg::printable_location(c.location), 0), 0u)
        << e->message;
    EXPECT_FALSE(conn.is_open());
  }
  // The password from the environment, wrong, then right.
  ::setenv("PGPASSWORD", secret.c_str(), 1);
  pg::Connection conn;
  std::optional<pg::Error> e = conn.open(server_->location(kPasswordRole, db_));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->kind, pg::ErrorKind::kAuthentication) << e->message;
  EXPECT_EQ(e->message.find(secret), std::string::npos) << e->message;
  ::setenv("PGPASSWORD", kPassword, 1);
  e = conn.open(server_->location(kPasswordRole, db_));
  ::unsetenv("PGPASSWORD");
  EXPECT_FALSE(e) << e->message;
  e = conn.open(server_->uri(kPasswordRole, kPassword, db_));
  EXPECT_FALSE(e) << e->message;
  EXPECT_EQ(conn.where().find(kPassword), std::string::npos) << conn.where();
}

TEST_F(PgConnectionTest, StatementTimeoutIsItsOwnKind) {
  pg::Connection c = connect();
  PG_OK(c.set_statement_timeout(100));
  const std::optional<pg::Error> e = c.exec("SELECT pg_sleep($1)", {pg::param(10.0)});
  ASSERT_TRUE(e);
  EXPECT_EQ(e->kind, pg::ErrorKind::kTimeout) << e->message;
  EXPECT_EQ(e->sqlstate, "57014");
  EXPECT_NE(e->message.find("statement timeout"), std::string::npos) << e->message;
  // The connection goes on.
  PG_OK(c.set_statement_timeout(0));
  PG_OK(c.exec("SELECT pg_sleep(0.2)"));
}

TEST_F(PgConnectionTest, TransactionCommitsOrLeavesNothing) {
  pg::Connection c = connect();
  PG_OK(c.exec("CREATE TABLE t(x integer PRIMARY KEY)"));
  {
    pg::Transaction t(c);
    PG_OK(t.begin(pg::Isolation::kRepeatableRead));
    PG_OK(c.exec("INSERT INTO t VALUES (1)"));
    PG_OK(t.commit());
    EXPECT_FALSE(t.open());
  }
  {
    pg::Transaction t(c);  // destroyed without commit
    PG_OK(t.begin());
    PG_OK(c.exec("INSERT INTO t VALUES (2)"));
  }
  {
    // A failed statement: the server rolls the whole transaction back at COMMIT.
    pg::Transaction t(c);
    PG_OK(t.begin());
    PG_OK(c.exec("INSERT INTO t VALUES (3)"));
    ASSERT_TRUE(c.exec("INSERT INTO t VALUES (1)"));
    const std::optional<pg::Error> e = t.commit();
    ASSERT_TRUE(e);
    EXPECT_NE(e->message.find("was rolled back"), std::string::npos) << e->message;
  }
  pg::Rows rows;
  PG_OK(c.exec("SELECT string_agg(x::text, ',' ORDER BY x) FROM t", {}, &rows));
  EXPECT_EQ(rows.text(0, 0), "1");
}

TEST_F(PgConnectionTest, TerminatedBackendIsLostConnection) {
  pg::Connection victim = connect();
  pg::Connection other = connect();
  pg::Transaction t(victim);
  PG_OK(t.begin());
  PG_OK(other.exec("SELECT pg_terminate_backend($1)", {pg::param(int64_t{victim.backend_pid()})}));
  const std::optional<pg::Error> e = victim.exec("SELECT 1");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->kind, pg::ErrorKind::kLost) << e->message;
  EXPECT_NE(e->message.find("the connection was lost"), std::string::npos) << e->message;
  EXPECT_TRUE(t.commit());  // nothing to commit on a lost connection
}

// One load of station 7, January 2000, as `load` will make it: the month's lock, then the rows
// unless the month is there. "loaded", "present", or the failure's message.
std::string load_month(const std::string& location, std::latch& start) {
  pg::Connection c;
  if (std::optional<pg::Error> e = c.open(location)) return e->message;
  start.arrive_and_wait();
  pg::Transaction t(c);
  if (std::optional<pg::Error> e = t.begin()) return e->message;
  if (std::optional<pg::Error> e = pg::lock_station_month(c, 7, 2000, 1)) return e->message;
  pg::Rows rows;
  if (std::optional<pg::Error> e =
          c.exec("SELECT count(*) FROM month WHERE station = $1 AND year = $2 AND month = $3",
                 {pg::param(int64_t{7}), pg::param(int64_t{2000}), pg::param(int64_t{1})}, &rows)) {
    return e->message;
  }
  if (rows.integer(0, 0) != 0) return "present";
  if (std::optional<pg::Error> e = c.copy_begin("COPY observation(station, time, tt) FROM STDIN"))
    return e->message;
  pg::CopyRow row;
  for (int day = 1; day <= 31; ++day) {
    for (int hour = 0; hour < 24; hour += 3) {
      char time[32];
      std::snprintf(time, sizeof time, "2000-01-%02dT%02d:00:00Z", day, hour);
      if (std::optional<pg::Error> e =
              c.copy_data(row.value(int64_t{7}).value(time).value(1.5).take())) {
        (void)c.copy_end();
        return e->message;
      }
    }
  }
  if (std::optional<pg::Error> e = c.copy_end()) return e->message;
  // Time for the other load to reach the lock while this one holds it.
  if (std::optional<pg::Error> e = c.exec("SELECT pg_sleep(0.3)")) return e->message;
  if (std::optional<pg::Error> e =
          c.exec("INSERT INTO month VALUES (7, 2000, 1, '/in/S7000001.DAT', '\\x00'::bytea, 1, 1, "
                 "'abc', 'converted', '', 31, 0, '2026-01-01T00:00:00Z')")) {
    return e->message;
  }
  if (std::optional<pg::Error> e = t.commit()) return e->message;
  return "loaded";
}

TEST_F(PgConnectionTest, LoadLockLoadsStationMonthOnce) {
  {
    pg::Connection c = connect();
    PG_OK(pg::prepare_schema(c, pg::Prepare::kCreate));
  }
  std::latch start(2);
  std::string first, second;
  std::thread a([&] { first = load_month(location(), start); });
  std::thread b([&] { second = load_month(location(), start); });
  a.join();
  b.join();
  EXPECT_TRUE((first == "loaded" && second == "present") ||
              (first == "present" && second == "loaded"))
      << first << " / " << second;
  pg::Connection c = connect();
  pg::Rows rows;
  PG_OK(
      c.exec("SELECT (SELECT count(*) FROM observation), (SELECT count(*) FROM month)", {}, &rows));
  EXPECT_EQ(rows.integer(0, 0), 31 * 8);
  EXPECT_EQ(rows.integer(0, 1), 1);
}

TEST_F(PgConnectionTest, LostInTheMiddleOfACopyCommitsNothingAndARunAgainCompletes) {
  {
    pg::Connection c = connect();
    PG_OK(pg::prepare_schema(c, pg::Prepare::kCreate));
  }
  pg::Connection killer = connect();
  {
    pg::Connection c = connect();
    pg::Transaction t(c);
    PG_OK(t.begin());
    PG_OK(pg::lock_station_month(c, 7, 2000, 1));
    PG_OK(c.copy_begin("COPY observation(station, time, tt) FROM STDIN"));
    PG_OK(c.copy_data("7\t2000-01-01T00:00:00Z\t1.5\n"));
    PG_OK(killer.exec("SELECT pg_terminate_backend($1)", {pg::param(int64_t{c.backend_pid()})}));
    std::optional<pg::Error> e;
    for (int i = 0; i < 1000 && !e; ++i) e = c.copy_data("7\t2000-01-01T03:00:00Z\t1.5\n");
    const std::optional<pg::Error> end = c.copy_end();
    ASSERT_TRUE(end);
    EXPECT_EQ(end->kind, pg::ErrorKind::kLost) << end->message;
    EXPECT_TRUE(t.commit());
  }
  pg::Rows rows;
  PG_OK(killer.exec("SELECT count(*) FROM observation", {}, &rows));
  EXPECT_EQ(rows.integer(0, 0), 0);
  // The lock went with the connection: a new load takes it and completes.
  std::latch start(1);
  EXPECT_EQ(load_month(location(), start), "loaded");
  PG_OK(killer.exec("SELECT count(*) FROM observation", {}, &rows));
  EXPECT_EQ(rows.integer(0, 0), 31 * 8);
}

TEST_F(PgConnectionTest, WorkersReadTheSnapshotOfTheRun) {
  pg::Connection run = connect();
  PG_OK(run.exec("CREATE TABLE t(x integer)"));
  PG_OK(run.exec("INSERT INTO t VALUES (1)"));
  pg::Transaction snapshot(run);
  PG_OK(snapshot.begin(pg::Isolation::kRepeatableRead));
  std::string id;
  PG_OK(pg::export_snapshot(run, id));
  pg::Connection load = connect();
  PG_OK(load.exec("INSERT INTO t VALUES (2)"));  // committed while the run reads
  pg::Connection worker = connect();
  pg::Transaction t(worker);
  PG_OK(t.begin_on_snapshot(id));
  pg::Rows rows;
  PG_OK(worker.exec("SELECT count(*) FROM t", {}, &rows));
  EXPECT_EQ(rows.integer(0, 0), 1);
  PG_OK(t.commit());
  PG_OK(worker.exec("SELECT count(*) FROM t", {}, &rows));
  EXPECT_EQ(rows.integer(0, 0), 2);
  // Ids not of the server's form never reach it; an unknown one is the server's refusal.
  for (const char* bad : {"", "1'; DROP TABLE t; --", "00000003 0000001B"}) {
    const std::optional<pg::Error> e = t.begin_on_snapshot(bad);
    ASSERT_TRUE(e) << bad;
    EXPECT_NE(e->message.find("not a snapshot id"), std::string::npos) << e->message;
    EXPECT_FALSE(t.open());
  }
  const std::optional<pg::Error> e = t.begin_on_snapshot("00000009-000000FF-1");
  ASSERT_TRUE(e);
  EXPECT_NE(e->message.find("snapshot"), std::string::npos) << e->message;
  EXPECT_FALSE(t.open());
  PG_OK(worker.exec("SELECT count(*) FROM t", {}, &rows));  // the connection goes on
}

TEST_F(PgConnectionTest, LoadLockOutOfRangeRefusedWithoutServer) {
  pg::Connection c;  // not connected: the server is never asked
  const std::optional<pg::Error> e = pg::lock_station_month(c, 1000, 2000, 1);
  ASSERT_TRUE(e);
  EXPECT_NE(e->message.find("out of range"), std::string::npos) << e->message;
}

}  // namespace
}  // namespace convrt::pgtest
