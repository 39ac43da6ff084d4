// Tests of `convrt-archive copy` on a real server: an SQLite archive with odd values through
// PostgreSQL and back equals the original table by table; refusals leave the destination as it
// was; a failure midway leaves no partial tables.
#include "store/copy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "common/catalogue.h"
#include "e2e.h"
#include "pg_fixture.h"
#include "store/pg/schema.h"
#include "store/schema.h"
#include "store/sqlite.h"

namespace convrt::pgtest {
namespace {

namespace pg = convrt::store::pg;

using Bound = std::variant<std::nullptr_t, int64_t, double, std::string>;

// Runs one statement on `db` with `values` bound to ?1, ?2, ...; a blob where a text begins
// with "blob:".
void run(db::Database& db, const std::string& sql, const std::vector<Bound>& values = {}) {
  std::string error;
  db::Statement s = db.prepare(sql, error);
  ASSERT_TRUE(s.valid()) << sql << ": " << error;
  for (size_t i = 0; i < values.size(); ++i) {
    const int at = static_cast<int>(i) + 1;
    if (std::holds_alternative<int64_t>(values[i])) s.bind(at, std::get<int64_t>(values[i]));
    if (std::holds_alternative<double>(values[i])) s.bind(at, std::get<double>(values[i]));
    if (std::holds_alternative<std::nullptr_t>(values[i])) s.bind_null(at);
    if (std::holds_alternative<std::string>(values[i])) {
      const std::string& t = std::get<std::string>(values[i]);
      if (t.rfind("blob:", 0) == 0) {
        s.bind_blob(at, t.substr(5));
      } else {
        s.bind_text(at, t);
      }
    }
  }
  ASSERT_TRUE(s.run()) << sql << ": " << db.last_error();
}

// Runs the statements `sql` on `db`.
void script(db::Database& db, const std::string& sql) {
  std::string error;
  ASSERT_TRUE(db.exec(sql, error)) << sql << ": " << error;
}

// Opens the SQLite archive `path` for writing and hands it to `change`; a file that does not
// open fails the test.
void edit(const std::string& path, const std::function<void(db::Database&)>& change) {
  db::Database db;
  std::string error;
  ASSERT_TRUE(db.open(path, db::Database::Mode::kReadWrite, 1000, error)) << error;
  change(db);
}

// Every row of every table of the SQLite archive at `path`, each value with its storage class
// and exact bits (a double by its 64 bits), the tables with a number of their own (qc_flag,
// correction, normal) with it; rows sorted, so that only the order of rows without a number
// may differ.
std::map<std::string, std::vector<std::string>> dump(const std::string& path) {
  std::map<std::string, std::vector<std::string>> out;
  db::Database db;
  std::string error;
  EXPECT_TRUE(db.open(path, db::Database::Mode::kReadOnly, 1000, error)) << error;
  std::vector<std::string> tables;
  {
    db::Statement s = db.prepare(
        "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER "
        "BY name",
        error);
    EXPECT_TRUE(db::for_each_row(db, s, error, [&](const db::Statement& r) {
      tables.push_back(r.column_text(0));
    })) << error;
  }
  const std::optional<int64_t> version = db.query_int("PRAGMA user_version", error);
  out["(user_version)"].push_back(std::to_string(version.value_or(-1)));
  for (const std::string& t : tables) {
    const bool numbered = t == "qc_flag" || t == "correction" || t == "normal";
    db::Statement s =
        db.prepare("SELECT " + std::string(numbered ? "rowid, " : "") + "* FROM " + t, error);
    std::vector<std::string>& rows = out[t];
    EXPECT_TRUE(db::for_each_row(db, s, error,
                                 [&](const db::Statement& r) {
                                   std::string row;
                                   for (int c = 0; c < r.column_count(); ++c) {
                                     row += c == 0 ? "" : " | ";
                                     switch (r.column_type(c)) {
                                       case db::Statement::Type::kNull:
                                         row += "null";
                                         break;
                                       case db::Statement::Type::kInteger:
                                         row += "int " + std::to_string(r.column_int(c));
                                         break;
                                       case db::Statement::Type::kReal: {
                                         const double d = r.column_double(c);
                                         uint64_t bits = 0;
                                         std::memcpy(&bits, &d, sizeof bits);
                                         row += "real " + std::to_string(bits);
                                         break;
                                       }
                                       case db::Statement::Type::kText:
                                         row += "text " + r.column_text(c);
                                         break;
                                       case db::Statement::Type::kBlob:
                                         row += "blob " + std::to_string(r.column_text(c).size()) +
                                                ":" + r.column_text(c);
                                         break;
                                     }
                                   }
                                   rows.push_back(row);
                                 }))
        << t << ": " << error;
    std::sort(rows.begin(), rows.end());
  }
  return out;
}

// A long text with every byte a copy has to escape, and UTF-8 beyond Latin-1.
std::string long_text() {
  std::string t;
  for (int i = 0; i < 400; ++i)
    t += "Zeile " + std::to_string(i) + "\t\\N \\ \r\n Ökö – 気温 🌧;";
  return t;
}

// A small archive with something in every table and the values a copy could lose: -0.0 (kept
// where SQLite keeps it, in the columns without a type), 1e-300, the smallest subnormal, the
// largest double, 0.1 + 0.2, texts that look like numbers, bytes that are no UTF-8, numbers of
// flags, corrections, normals and audit entries with gaps.
void make_archive(const std::string& path) {
  db::Database db;
  std::string error;
  ASSERT_TRUE(archive::open_archive(path, archive::Access::kCreate, db, error)) << error;
  const double subnormal = std::numeric_limits<double>::denorm_min();
  const double largest = std::numeric_limits<double>::max();
  run(db,
      "INSERT INTO station VALUES (101, ?1, 48.2, -16.370000000000001, 1e-300, 'm/s', "
      "'2000-01', '2000-02'), (7, 'Nord', NULL, NULL, NULL, NULL, NULL, NULL)",
      {std::string("Sankt Pölten – Станция 気象台")});
  run(db,
      "INSERT INTO station_change VALUES (101, 'latitude', 48.1, 48.2, '2024-01-02T03:04:05Z'), "
      "(101, 'name', 'Alt', ?1, '2024-01-02T03:04:05Z'), (101, 'elevation_m', NULL, 12, "
      "'2024-01-02T03:04:05Z')",
      {std::string("Neu")});
  run(db,
      "INSERT INTO month VALUES (101, 2000, 1, '/data/\\xff/S1010001.DAT', ?1, 12345678901, "
      "1700000000123456789, 'ab12', 'converted', '', 31, 2, '2024-01-02T03:04:05Z'), (101, 2000, "
      "2, '/data/S1010002.DAT', ?2, 0, 0, 'cd34', 'error', ?3, 0, 0, '2024-01-02T03:04:05Z')",
      {std::string("blob:/data/\xff\x00/S1010001.DAT", 26), std::string("blob:"), long_text()});
  run(db,
      "INSERT INTO observation(station, time, tt, td, qff, n, ww) VALUES (101, "
      "'2000-01-01T06:00:00Z', ?1, ?2, ?3, 8, 61), (101, '2000-01-01T12:00:00Z', ?4, NULL, ?5, "
      "NULL, NULL)",
      {-0.0, 0.1 + 0.2, largest, subnormal, -1e-300});
  run(db,
      "INSERT INTO daily(station, date, txtx, tntn, rain, sun) VALUES (101, '2000-01-01', 12.5, "
      "-3.25, 0.1, NULL)");
  run(db,
      "INSERT INTO soil VALUES (101, '2000-01-01T06:00:00Z', 5, ?1), (101, "
      "'2000-01-01T06:00:00Z', 100, -0.05)",
      {1.0 / 3.0});
  run(db,
      "INSERT INTO diagnostic VALUES (101, 2000, 2, 3, 10, 14, ?1), (101, 2000, 2, 3, 10, "
      "14, ?1)",
      {std::string("tt \"9x.5\"\tnot a number")});
  run(db,
      "INSERT INTO qc_flag(rowid, station, time, element, \"check\", severity, value, detail, "
      "status, reviewed_by, reviewed_at, note) VALUES (3, 101, '2000-01-01T06:00:00Z', 'tt', "
      "'gross_limit', 'wrong', ?1, 'tt out of range', 'rejected', 'anna', '2024-01-03T00:00:00Z', "
      "?2), (8, 101, '2000-01-01T12:00:00Z', 'tt', 'step', 'suspect', ?3, 'a step', 'accepted', "
      "'ben', '2024-01-03T00:00:01Z', NULL), (42, 101, '2000-01-01', 'rain', "
      "'rain_without_weather', "
      "'suspect', NULL, 'no weather', 'open', NULL, NULL, NULL)",
      {-0.0, long_text(), subnormal});
  run(db,
      "INSERT INTO qc_run VALUES ('gross_limit', 101, 'run', '', '2024-01-03T00:00:00Z'), "
      "('sun_above_daylength', 101, 'not run', 'latitude unknown', '2024-01-03T00:00:00Z')");
  run(db,
      "INSERT INTO correction(rowid, station, time, element, depth_cm, value, reason, "
      "corrected_by, corrected_at, original, stale) VALUES (5, 101, '2000-01-01T06:00:00Z', 'tt', "
      "0, ?1, ?2, 'anna', '2024-01-03T00:00:00Z', -0.0, 0), (9, 101, '2000-01-01T06:00:00Z', "
      "'ts', 5, NULL, 'sensor broken', 'anna', '2024-01-03T00:00:00Z', ?3, 1)",
      {0.1 + 0.2, std::string("Ablesefehler – 読み取り"), 1.0 / 3.0});
  run(db,
      "INSERT INTO audit(id, at, by, action, station, time, element, old, new, reason) VALUES "
      "(1, '2024-01-03T00:00:00Z', 'anna', 'correct', 101, '2000-01-01T06:00:00Z', 'tt', ?1, ?2, "
      "'Ablesefehler'), (2, '2024-01-03T00:00:01Z', 'ben', 'review', 101, NULL, NULL, 7, ?3, "
      "NULL), (5, '2024-01-03T00:00:02Z', 'anna', 'replace month', 101, '2000-01', NULL, 'ab12', "
      "?4, 'x'), (6, '2024-01-03T00:00:03Z', 'anna', 'note', NULL, NULL, NULL, 5.0, 1e-300, "
      "NULL)",
      {-0.0, 0.1 + 0.2, std::string("12.50"), std::string("0012")});
  run(db,
      "INSERT INTO climate_index VALUES (101, 'TXx', 2000, 1, 12.5), (101, 'TXx', 2000, NULL, "
      "?1)",
      {largest});
  run(db,
      "INSERT INTO normal(rowid, station, period, element, statistic, month, value, years) VALUES "
      "(4, 101, '1991-2020', 'txtx', 'mean', 1, ?1, 30), (11, 101, '1991-2020', 'txtx', "
      "'highest_date', NULL, '1994-07-12', 30), (12, 101, '1991-2020', 'rain', 'days', 1, 9, 29)",
      {1.0 / 3.0});
}

// The rows of the element table: the elements of the catalogue but the key fields.
int64_t elements() {
  int64_t n = 0;
  for (const catalogue::Element& e : catalogue::elements()) n += e.scope != catalogue::Scope::kKey;
  return n;
}

class CopyTest : public PgTest {
 protected:
  e2e::TempDir dir_;

  e2e::Run archive_copy(const std::string& from, const std::string& to) {
    return e2e::run(CONVRT_ARCHIVE_BIN, dir_, "", {"copy", "--from", from, "--to", to});
  }

  // A new empty database on the server, its location.
  std::string new_database() {
    std::string error;
    const std::string db = server_->new_database("postgres", error);
    EXPECT_FALSE(db.empty()) << error;
    return server_->location("postgres", db);
  }

  int64_t count(const std::string& location, const std::string& sql) {
    pg::Connection c;
    const std::optional<pg::Error> e = c.open(location);
    EXPECT_FALSE(e) << e->message;
    pg::Rows rows;
    const std::optional<pg::Error> q = c.exec(sql, {}, &rows);
    EXPECT_FALSE(q) << q->message;
    return q ? -1 : rows.integer(0, 0).value_or(-1);
  }

  std::string text(const std::string& location, const std::string& sql) {
    pg::Connection c;
    const std::optional<pg::Error> e = c.open(location);
    EXPECT_FALSE(e) << e->message;
    pg::Rows rows;
    const std::optional<pg::Error> q = c.exec(sql, {}, &rows);
    EXPECT_FALSE(q) << q->message;
    return q || rows.rows() == 0 ? "(none)" : rows.is_null(0, 0) ? "(null)" : rows.text(0, 0);
  }

  static constexpr const char* kTables =
      "SELECT count(*) FROM information_schema.tables WHERE table_schema = current_schema()";
};

TEST_F(CopyTest, SqliteToServerAndBackEqualsTheOriginal) {
  const std::string original = dir_.file("original.sqlite");
  make_archive(original);
  const std::string server = location();
  const e2e::Run to_server = archive_copy(original, server);
  ASSERT_EQ(to_server.status, 0) << to_server.err;
  // One line per table with its rows, every table of the archive but schema_version.
  EXPECT_EQ(to_server.out.substr(0, to_server.out.find('\n') + 1),
            "element: " + std::to_string(elements()) + " rows\n");
  for (const char* line :
       {"station: 2 rows\n", "station_change: 3 rows\n", "month: 2 rows\n", "observation: 2 rows\n",
        "daily: 1 row\n", "soil: 2 rows\n", "diagnostic: 2 rows\n", "qc_flag: 3 rows\n",
        "qc_run: 2 rows\n", "correction: 2 rows\n", "audit: 4 rows\n", "climate_index: 2 rows\n",
        "normal: 3 rows\n"}) {
    EXPECT_NE(to_server.out.find(line), std::string::npos) << line << to_server.out;
  }
  EXPECT_EQ(to_server.err, "");

  // On the server: the numbers kept, the server's numbering going on after them, the values
  // exact in the columns without a type.
  EXPECT_EQ(text(server, "SELECT string_agg(rowid::text, ',' ORDER BY rowid) FROM qc_flag"),
            "3,8,42");
  EXPECT_EQ(text(server, "SELECT status || ' ' || reviewed_by FROM qc_flag WHERE rowid = 3"),
            "rejected anna");
  EXPECT_EQ(text(server, "SELECT \"old\" FROM audit WHERE id = 1"), "-0.0");
  EXPECT_EQ(text(server, "SELECT \"new\" FROM audit WHERE id = 1"), "0.30000000000000004");
  EXPECT_EQ(text(server, "SELECT \"old\" FROM audit WHERE id = 6"), "5.0");
  EXPECT_EQ(text(server, "SELECT td::text FROM observation WHERE time = '2000-01-01T06:00:00Z'"),
            "0.30000000000000004");
  EXPECT_EQ(text(server, "SELECT encode(path_bytes, 'hex') FROM month WHERE month = 1"),
            "2f646174612fff002f53313031303030312e444154");
  EXPECT_EQ(text(server, "SELECT version::text FROM schema_version"), "2");
  {
    // In a transaction rolled back: the server's numbering moves on, the rows are not kept.
    pg::Connection c = connect();
    pg::Transaction t(c);
    PG_OK(t.begin());
    pg::Rows rows;
    PG_OK(c.exec(
        "INSERT INTO qc_flag(station, time, element, \"check\", severity, detail) VALUES (1, 't', "
        "'tt', 'c', 'wrong', 'd') RETURNING rowid",
        {}, &rows));
    EXPECT_EQ(rows.text(0, 0), "43");
    PG_OK(c.exec("INSERT INTO audit(at, \"by\", action) VALUES ('a', 'b', 'c') RETURNING id", {},
                 &rows));
    EXPECT_EQ(rows.text(0, 0), "7");
    PG_OK(
        c.exec("INSERT INTO correction(station, time, element, reason, corrected_by, "
               "corrected_at) VALUES (1, 't', 'tt', 'r', 'b', 'a') RETURNING rowid",
               {}, &rows));
    EXPECT_EQ(rows.text(0, 0), "10");
    PG_OK(
        c.exec("INSERT INTO normal(station, period, element, statistic, years) VALUES (1, 'p', "
               "'e', 's', 1) RETURNING rowid",
               {}, &rows));
    EXPECT_EQ(rows.text(0, 0), "13");
    t.rollback();
    // The audit's trigger is in force on the copy.
    const std::optional<pg::Error> change = c.exec("UPDATE audit SET reason = 'x' WHERE id = 1");
    ASSERT_TRUE(change);
    EXPECT_EQ(change->sqlstate, "23001") << change->message;
  }

  // The server's archive to another database on the server, and from there into a new SQLite
  // file.
  const std::string second = new_database();
  const e2e::Run between = archive_copy(server, second);
  ASSERT_EQ(between.status, 0) << between.err;
  const std::string back = dir_.file("back.sqlite");
  const e2e::Run to_sqlite = archive_copy(second, back);
  ASSERT_EQ(to_sqlite.status, 0) << to_sqlite.err;
  // The archive is whole in the one file: no log or temporary file beside it.
  std::vector<std::string> beside;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("back.sqlite", 0) == 0) beside.push_back(name);
  }
  EXPECT_EQ(beside, std::vector<std::string>{"back.sqlite"});
  EXPECT_EQ(to_sqlite.out, to_server.out);
  EXPECT_EQ(dump(back), dump(original));
  std::string error;
  db::Database db;
  ASSERT_TRUE(archive::open_archive(back, archive::Access::kWrite, db, error)) << error;
  // The audit of the copy refuses a change as the original does.
  EXPECT_FALSE(db.exec("UPDATE audit SET by = 'x' WHERE id = 1", error));
}

TEST_F(CopyTest, SqliteToSqliteEqualsTheOriginal) {
  const std::string original = dir_.file("original.sqlite");
  make_archive(original);
  // Into an empty file, which gets the schema in the copy's transaction.
  dir_.write("copy.sqlite", "");
  const e2e::Run r = archive_copy(original, dir_.file("copy.sqlite"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(dump(dir_.file("copy.sqlite")), dump(original));
}

TEST_F(CopyTest, AnArchiveMadeBeforeSomeTablesAndColumnsCopiesThemEmpty) {
  // An archive of this version made before the products, the check runs and the station's
  // period: what it lacks is empty (NULL) in the copy.
  const std::string original = dir_.file("original.sqlite");
  make_archive(original);
  ASSERT_NO_FATAL_FAILURE(edit(original, [](db::Database& db) {
    script(db,
           "DROP TABLE normal; DROP TABLE climate_index; DROP TABLE qc_run; ALTER "
           "TABLE station DROP COLUMN closed");
  }));
  const std::string server = location();
  const e2e::Run r = archive_copy(original, server);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\nnormal: 0 rows\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nqc_run: 0 rows\n"), std::string::npos) << r.out;
  EXPECT_EQ(count(server, "SELECT count(*) FROM station WHERE closed IS NULL"), 2);
  EXPECT_EQ(text(server, "SELECT opened FROM station WHERE station = 101"), "2000-01");
}

TEST_F(CopyTest, NonEmptyDestinationsAreRefusedUntouched) {
  const std::string original = dir_.file("original.sqlite");
  make_archive(original);
  const std::string server = location();
  ASSERT_EQ(archive_copy(original, server).status, 0);
  const std::string taken = dir_.file("taken.sqlite");
  ASSERT_EQ(archive_copy(original, taken).status, 0);
  // A destination holding nothing but one station.
  const std::string one = dir_.file("one.sqlite");
  {
    db::Database db;
    std::string error;
    ASSERT_TRUE(archive::open_archive(one, archive::Access::kCreate, db, error)) << error;
    run(db, "INSERT INTO station(station) VALUES (5)");
  }
  const std::string taken_bytes = dir_.read("taken.sqlite");
  const std::string one_bytes = dir_.read("one.sqlite");
  const int64_t audit_rows = count(server, "SELECT count(*) FROM audit");

  const e2e::Run to_server = archive_copy(original, server);
  EXPECT_EQ(to_server.status, 1);
  EXPECT_NE(to_server.err.find(pg::printable_location(server) +
                               " is not empty (table station holds rows)"),
            std::string::npos)
      << to_server.err;
  EXPECT_EQ(to_server.out, "");
  EXPECT_EQ(count(server, "SELECT count(*) FROM audit"), audit_rows);
  EXPECT_EQ(count(server, "SELECT count(*) FROM element"), elements());

  for (const std::string& file : {taken, one}) {
    const e2e::Run r = archive_copy(original, file);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(file + " is not empty (table station holds rows)"), std::string::npos)
        << r.err;
  }
  EXPECT_EQ(dir_.read("taken.sqlite"), taken_bytes);
  EXPECT_EQ(dir_.read("one.sqlite"), one_bytes);

  // A database of something else is no destination either.
  const std::string foreign = new_database();
  {
    pg::Connection c;
    PG_OK(c.open(foreign));
    PG_OK(c.exec("CREATE TABLE invoices(id integer)"));
  }
  const e2e::Run r = archive_copy(original, foreign);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("is not an archive database (it holds other tables)"), std::string::npos)
      << r.err;
  EXPECT_EQ(count(foreign, kTables), 1);
}

TEST_F(CopyTest, SourcesOfAnotherVersionAreRefused) {
  const std::string server = location();
  struct Case {
    const char* name;
    int version;
    const char* says;
  };
  const Case cases[] = {
      {"newer", 3, " has schema version 3; this program knows up to 2"},
      {"older", 1, " has schema version 1; the copy needs version 2: upgrade it first"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string file = dir_.file(std::string(k.name) + ".sqlite");
    make_archive(file);
    ASSERT_NO_FATAL_FAILURE(edit(file, [&](db::Database& db) {
      script(db, "PRAGMA user_version = " + std::to_string(k.version));
    }));
    const e2e::Run r = archive_copy(file, server);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(file + k.says), std::string::npos) << r.err;
    EXPECT_EQ(count(server, kTables), 0);
  }
  // A newer archive on the server.
  const std::string newer = new_database();
  ASSERT_EQ(archive_copy(dir_.file("newer.sqlite"), dir_.file("unused.sqlite")).status, 1);
  {
    pg::Connection c;
    PG_OK(c.open(newer));
    PG_OK(pg::prepare_schema(c, pg::Prepare::kCreate));
    PG_OK(c.exec("UPDATE schema_version SET version = 3"));
  }
  const e2e::Run r = archive_copy(newer, dir_.file("from_newer.sqlite"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(" has schema version 3; this program knows up to 2"), std::string::npos)
      << r.err;
  EXPECT_FALSE(dir_.exists("from_newer.sqlite"));
  EXPECT_FALSE(dir_.exists("unused.sqlite"));
}

TEST_F(CopyTest, UnreachableServerIsNamedWithoutItsPassword) {
  const std::string original = dir_.file("original.sqlite");
  make_archive(original);
  const std::string nowhere =
      "postgresql://clerk:geheim-9Zt@/archive?host=" + dir_.path() + "/no-server&port=5999";
  const std::string shown = "postgresql://clerk@/archive?host=" + dir_.path() + "/no-server";
  for (const bool as_source : {false, true}) {
    SCOPED_TRACE(as_source ? "source" : "destination");
    const e2e::Run r = as_source ? archive_copy(nowhere, dir_.file("never.sqlite"))
                                 : archive_copy(original, nowhere);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot connect to " + shown), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("geheim"), std::string::npos) << r.err;
    EXPECT_FALSE(dir_.exists("never.sqlite"));
  }
}

TEST_F(CopyTest, UsageErrors) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"copy", "--from", "a.sqlite"}, {"copy", "--to", "b.sqlite"}, {"copy", "x", "y"}}) {
    const e2e::Run r = e2e::run(CONVRT_ARCHIVE_BIN, dir_, "", args);
    EXPECT_EQ(r.status, 2) << r.err;
  }
  // One archive as both ends.
  make_archive(dir_.file("same.sqlite"));
  const e2e::Run r = archive_copy(dir_.file("same.sqlite"), dir_.path() + "/./same.sqlite");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("are the same archive"), std::string::npos) << r.err;
}

TEST_F(CopyTest, FailureMidwayLeavesNoPartialTables) {
  // The source holds a value the server's double precision column refuses, in one of the last
  // tables copied: every table before it was sent already.
  const std::string original = dir_.file("original.sqlite");
  make_archive(original);
  ASSERT_NO_FATAL_FAILURE(edit(original, [](db::Database& db) {
    run(db, "INSERT INTO climate_index VALUES (101, 'TNn', 2001, NULL, 'kalt')");
  }));
  const std::string server = location();
  const e2e::Run r = archive_copy(original, server);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("table climate_index"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("kalt"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
  // The schema was made in the same transaction: the database is empty as before.
  EXPECT_EQ(count(server, kTables), 0);

  // Into an archive the server holds already, without rows: it keeps its element table and
  // gets none of the rows.
  const std::string made = new_database();
  {
    pg::Connection c;
    PG_OK(c.open(made));
    PG_OK(pg::prepare_schema(c, pg::Prepare::kCreate));
  }
  const int64_t made_tables = count(made, kTables);
  const e2e::Run m = archive_copy(original, made);
  EXPECT_EQ(m.status, 1);
  EXPECT_NE(m.err.find("table climate_index"), std::string::npos) << m.err;
  EXPECT_EQ(count(made, kTables), made_tables);
  EXPECT_EQ(count(made, "SELECT count(*) FROM element"), elements());
  for (const char* table : {"station", "month", "observation", "qc_flag", "audit"}) {
    EXPECT_EQ(count(made, std::string("SELECT count(*) FROM ") + table), 0) << table;
  }

  // An SQLite archive that refuses a row (a trigger of its own) keeps none of the copy.
  const std::string refusing = dir_.file("refusing.sqlite");
  {
    db::Database db;
    std::string error;
    ASSERT_TRUE(archive::open_archive(refusing, archive::Access::kCreate, db, error)) << error;
    ASSERT_TRUE(
        db.exec("CREATE TRIGGER no_normals BEFORE INSERT ON normal BEGIN SELECT "
                "RAISE(ABORT, 'no normals here'); END",
                error))
        << error;
  }
  const std::string fine = dir_.file("fine.sqlite");
  make_archive(fine);
  const e2e::Run s = archive_copy(fine, refusing);
  EXPECT_EQ(s.status, 1);
  EXPECT_NE(s.err.find("table normal of " + refusing + ": no normals here"), std::string::npos)
      << s.err;
  const auto tables = dump(refusing);
  for (const auto& [table, rows] : tables) {
    if (table == "element" || table == "(user_version)") continue;
    EXPECT_TRUE(rows.empty()) << table;
  }
  EXPECT_EQ(static_cast<int64_t>(tables.at("element").size()), elements());
}

TEST_F(CopyTest, ReadsOneSnapshotOfTheSource) {
  // An audit entry written into the source once the copy has read the stations, before it reads
  // the audit: the copy has the archive as it was when it began.
  const std::string original = dir_.file("original.sqlite");
  make_archive(original);
  const std::string server = location();
  ASSERT_TRUE(store::copy_archive(original, server).ok);
  const auto write_audit = [&](const std::string& source) {
    if (pg::is_location(source)) {
      pg::Connection c;
      PG_OK(c.open(source));
      PG_OK(c.exec("INSERT INTO audit(at, \"by\", action) VALUES ('a', 'meanwhile', 'note')"));
      return;
    }
    edit(source, [](db::Database& db) {
      run(db, "INSERT INTO audit(at, by, action) VALUES ('a', 'meanwhile', 'note')");
    });
  };
  for (const std::string& source : {original, server}) {
    SCOPED_TRACE(source);
    const std::string copy = dir_.file("snapshot-" + std::to_string(source.size()) + ".sqlite");
    const store::CopyResult r =
        store::copy_archive(source, copy, [&](std::string_view table, int64_t) {
          if (table == "station") write_audit(source);
        });
    ASSERT_TRUE(r.ok) << r.error;
    const auto copied = dump(copy);
    EXPECT_EQ(copied.at("audit").size(), 4u);
    for (const std::string& row : copied.at("audit")) {
      EXPECT_EQ(row.find("meanwhile"), std::string::npos) << row;
    }
  }
  EXPECT_EQ(dump(original).at("audit").size(), 5u);
  EXPECT_EQ(count(server, "SELECT count(*) FROM audit WHERE \"by\" = 'meanwhile'"), 1);
}

TEST_F(CopyTest, ManyRowsGoInBatchesAndShowProgress) {
  // More rows than one fetch from the server and one block of COPY data carry.
  const std::string original = dir_.file("original.sqlite");
  make_archive(original);
  ASSERT_NO_FATAL_FAILURE(edit(original, [](db::Database& db) {
    script(db, "BEGIN");
    for (int i = 0; i < 12001; ++i) {
      char time[32];
      std::snprintf(time, sizeof time, "2001-01-%02dT%02d:00:00Z", 1 + i / 24 % 28, i % 24);
      const double x = i / 7.0;
      run(db,
          "INSERT INTO observation(station, time, tt, td, tw, e, qfe, qff) VALUES (?1, ?2, ?3, "
          "?4, ?5, ?6, ?7, ?8)",
          {int64_t{200 + i / 672}, std::string(time), x, -x, x / 3, x * 1e-300, x * 1e300, 1 / x});
    }
    script(db, "COMMIT");
  }));
  const std::string server = location();
  std::vector<int64_t> shown;
  const store::CopyResult there =
      store::copy_archive(original, server, [&](std::string_view table, int64_t rows) {
        if (table == "observation") shown.push_back(rows);
      });
  ASSERT_TRUE(there.ok) << there.error;
  EXPECT_EQ(shown, (std::vector<int64_t>{10000, 12003}));
  const std::string back = dir_.file("back.sqlite");
  const store::CopyResult again = store::copy_archive(server, back);
  ASSERT_TRUE(again.ok) << again.error;
  EXPECT_EQ(dump(back), dump(original));
}

TEST(CopyTables, EveryTableOfTheSchemaWithItsColumnsInOrder) {
  // The copy's table of tables against the SQLite schema itself: a column added to the schema
  // and not to the copy would be lost.
  e2e::TempDir dir;
  db::Database db;
  std::string error;
  ASSERT_TRUE(archive::open_archive(dir.file("a.sqlite"), archive::Access::kCreate, db, error))
      << error;
  std::vector<std::string> schema_tables;
  db::Statement s = db.prepare(
      "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY "
      "name",
      error);
  ASSERT_TRUE(db::for_each_row(
      db, s, error, [&](const db::Statement& r) { schema_tables.push_back(r.column_text(0)); }));
  std::vector<std::string> copied;
  for (const store::CopyTable& t : store::copy_tables()) {
    copied.push_back(t.name);
    std::vector<std::string> columns;
    db::Statement c = db.prepare("SELECT name FROM pragma_table_info(?1)", error);
    c.bind_text(1, t.name);
    ASSERT_TRUE(db::for_each_row(
        db, c, error, [&](const db::Statement& r) { columns.push_back(r.column_text(0)); }));
    std::vector<std::string> listed;
    for (const store::CopyColumn& col : t.columns) {
      if (col.name != "rowid") listed.push_back(col.name);
    }
    EXPECT_EQ(listed, columns) << t.name;
  }
  std::sort(copied.begin(), copied.end());
  EXPECT_EQ(copied, schema_tables);
}

}  // namespace
}  // namespace convrt::pgtest
