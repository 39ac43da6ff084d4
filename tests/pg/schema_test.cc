// Tests of the PostgreSQL schema: created once and re-opened, newer and foreign databases refused
// untouched, the same tables, columns and final values as the SQLite archive, the append-only
// audit.
#include "store/schema.h"

#include <gtest/gtest.h>

#include <charconv>
#include <map>
#include <string>
#include <vector>

#include "common/catalogue.h"
#include "e2e.h"
#include "pg_fixture.h"
#include "store/pg/schema.h"
#include "store/sqlite.h"

namespace convrt::pgtest {
namespace {

namespace pg = convrt::store::pg;

// Prepares schemas through pg::prepare_schema and judges the result by asking the database itself.
// The opening and refusal tests count tables, views and rows before and after a call and expect
// equal numbers. The parity tests build a SQLite archive in a temporary directory beside the
// PostgreSQL one: the shape test compares names and column order, while the view and steward tests
// load kStewardRows into both and compare the results as text made by normal_form. Rows can go in
// only once the schema is there, so preparing it comes first wherever a test loads data.
class PgSchemaTest : public PgTest {
 protected:
  // Reads the first field of the first row as an integer. A failed query is recorded as a test
  // failure here and gives -1, as does a field without an integer, so no real count is mistaken
  // for it and the caller can go on.
  int64_t count(pg::Connection& c, const std::string& sql) {
    pg::Rows rows;
    const std::optional<pg::Error> e = c.exec(sql, {}, &rows);
    EXPECT_FALSE(e) << e->message;
    return e ? -1 : rows.integer(0, 0).value_or(-1);
  }
  // information_schema.tables lists views as well as tables, so this one number also changes when
  // a view is added or lost.
  static constexpr const char* kObjects =
      "SELECT count(*) FROM information_schema.tables WHERE table_schema = current_schema()";
};

TEST(PgSchemaVersion, SameNumberAsTheSqliteSchema) {
  // The PostgreSQL schema mirrors the SQLite one: a new SQLite version needs the same change
  // here, and this number with it.
  EXPECT_EQ(pg::kSchemaVersion, archive::kSchemaVersion);
}

TEST_F(PgSchemaTest, CreatedOnceThenOpened) {
  pg::Connection c = connect();
  PG_OK(pg::prepare_schema(c, pg::Prepare::kCreate));
  const int64_t objects = count(c, kObjects);
  int64_t elements = 0;
  // Adds 1 for each catalogue element outside the kKey scope, since the element table is expected
  // to hold no rows for key columns.
  for (const auto& e : catalogue::elements()) elements += e.scope != catalogue::Scope::kKey;
  EXPECT_EQ(count(c, "SELECT count(*) FROM element"), elements);
  // The version is written out as 2 here and in the refusal cases below (3 as newer, 1 as older,
  // "up to 2" in the messages), so a change of pg::kSchemaVersion needs all of them changed
  // together.
  EXPECT_EQ(count(c, "SELECT version FROM schema_version"), 2);
  // Opened again, either way: nothing made twice.
  PG_OK(pg::prepare_schema(c, pg::Prepare::kCreate));
  PG_OK(pg::prepare_schema(c, pg::Prepare::kExisting));
  EXPECT_EQ(count(c, kObjects), objects);
  EXPECT_EQ(count(c, "SELECT count(*) FROM element"), elements);
  // A second row would mean that reopening recorded the version again instead of only reading it.
  EXPECT_EQ(count(c, "SELECT count(*) FROM schema_version"), 1);
}

TEST_F(PgSchemaTest, RefusalsLeaveTheDatabaseAsItWas) {
  // One refused opening: the state to set up, the way to open, and a part of the message that must
  // come back.
  struct Case {
    const char* name;
    const char* before;  // the database before the opening (after the schema when `archive`)
    // True creates the schema first, so that `before` can change its version row; false runs
    // `before` on a new, empty database.
    bool archive;
    pg::Prepare how;
    const char* says;
  };
  const Case cases[] = {
      {"empty, not to create", "", false, pg::Prepare::kExisting, "(the database is empty)"},
      {"newer", "UPDATE schema_version SET version = 3", true, pg::Prepare::kCreate,
       " has schema version 3; this program knows up to 2"},
      {"older", "UPDATE schema_version SET version = 1", true, pg::Prepare::kExisting,
       " has schema version 1; this program knows up to 2"},
      {"foreign", "CREATE TABLE invoices(id integer)", false, pg::Prepare::kCreate,
       " is not an archive database (it holds other tables)"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::string error;
    // A database for each case, because the changed version or the foreign table of one case would
    // decide the outcome of the next.
    const std::string db = server_->new_database("postgres", error);
    ASSERT_FALSE(db.empty()) << error;
    pg::Connection c;
    PG_OK(c.open(server_->location("postgres", db)));
    if (k.archive) PG_OK(pg::prepare_schema(c, pg::Prepare::kCreate));
    if (*k.before != '\0') PG_OK(c.exec(k.before));
    // Counted after the set-up and just before the opening under test, so a difference later can
    // only come from the refused call.
    const int64_t objects = count(c, kObjects);
    const int64_t elements = k.archive ? count(c, "SELECT count(*) FROM element") : 0;
    const std::optional<pg::Error> e = pg::prepare_schema(c, k.how);
    // Ends the whole test when the opening succeeds, as the next lines read the message of the
    // error.
    ASSERT_TRUE(e);
    EXPECT_NE(e->message.find(k.says), std::string::npos) << e->message;
    // The message must also name the database; that is why most of the expected parts begin with a
    // space, following that name.
    EXPECT_NE(e->message.find(c.where()), std::string::npos) << e->message;
    EXPECT_EQ(count(c, kObjects), objects);
    // Only these cases have the element and schema_version tables; the queries would fail in the
    // empty and the foreign database.
    if (k.archive) {
      EXPECT_EQ(count(c, "SELECT count(*) FROM element"), elements);
      // The version must still be the 3 or 1 set above: a refusal that quietly brought it to the
      // known number would show here.
      EXPECT_NE(count(c, "SELECT version FROM schema_version"), pg::kSchemaVersion);
    }
  }
}

// The tables and views of a database with their columns in order: name -> "col, col, ...".
using Shape = std::map<std::string, std::string>;

Shape sqlite_shape(const std::string& path) {
  Shape shape;
  db::Database db;
  std::string error;
  EXPECT_TRUE(archive::open_archive(path, archive::Access::kCreate, db, error)) << error;
  db::Statement s = db.prepare(
      "SELECT m.name, p.name FROM sqlite_master m, pragma_table_info(m.name) p WHERE m.type IN "
      "('table', 'view') AND m.name NOT LIKE 'sqlite_%' ORDER BY m.name, p.cid",
      error);
  EXPECT_TRUE(s.valid()) << error;
  EXPECT_TRUE(db::for_each_row(db, s, error, [&](const db::Statement& r) {
    // The first column of a table creates its empty entry, so the separator is left out once:
    // columns a and b give "a, b".
    std::string& columns = shape[r.column_text(0)];
    columns += (columns.empty() ? "" : ", ") + r.column_text(1);
  })) << error;
  return shape;
}

// The counterpart of sqlite_shape for the current schema. ordinal_position plays the part of cid,
// so the two strings are equal only when the columns stand in the same order.
Shape pg_shape(pg::Connection& c) {
  Shape shape;
  pg::Rows rows;
  const std::optional<pg::Error> e = c.exec(
      "SELECT table_name, column_name FROM information_schema.columns WHERE table_schema = "
      "current_schema() ORDER BY table_name, ordinal_position",
      {}, &rows);
  EXPECT_FALSE(e) << e->message;
  for (int i = 0; i < rows.rows(); ++i) {
    std::string& columns = shape[rows.text(i, 0)];
    columns += (columns.empty() ? "" : ", ") + rows.text(i, 1);
  }
  return shape;
}

TEST_F(PgSchemaTest, SameTablesColumnsAndViewsAsSqlite) {
  e2e::TempDir dir;
  Shape expected = sqlite_shape(dir.file("archive.db"));
  // Stops early when the SQLite side could not be read, instead of reporting every PostgreSQL
  // table as one too many.
  ASSERT_GT(expected.size(), 15u);
  // SQLite's implicit row number is a column of its own where the tools use it; the version is
  // a table.
  for (const char* table : {"qc_flag", "correction", "normal"}) expected[table] += ", rowid";
  expected["schema_version"] = "version, one";
  pg::Connection c = connect();
  PG_OK(pg::prepare_schema(c, pg::Prepare::kCreate));
  const Shape got = pg_shape(c);
  // This pass finds missing tables and differing columns; the one after it needs to look only for
  // names that SQLite does not have.
  for (const auto& [name, columns] : expected) {
    const auto it = got.find(name);
    ASSERT_NE(it, got.end()) << "missing in PostgreSQL: " << name;
    EXPECT_EQ(it->second, columns) << name;
  }
  for (const auto& [name, columns] : got) {
    EXPECT_TRUE(expected.count(name)) << "only in PostgreSQL: " << name << " (" << columns << ")";
  }
}

// Rows for both engines, in the common subset of their SQL: values, corrections (one cut to a
// whole number, one stale) and flags of every state, on hourly, daily and soil values.
constexpr const char* kStewardRows[] = {
    "INSERT INTO observation(station, time, n, tt, ww) VALUES (7, '2000-01-01T00:00:00Z', 8, "
    "5.0, 3), (7, '2000-01-01T03:00:00Z', NULL, 6.0, 61), (7, '2000-01-01T06:00:00Z', 2, 7.0, "
    "NULL), (8, '2000-01-01T00:00:00Z', 1, -1.5, 2)",
    "INSERT INTO daily(station, date, txtx, rain) VALUES (7, '2000-01-01', 8.0, 0.5), (7, "
    "'2000-01-02', 9.0, 0.0)",
    "INSERT INTO soil(station, time, depth_cm, ts) VALUES (7, '2000-01-01T03:00:00Z', 5, 1.5), "
    "(7, '2000-01-01T03:00:00Z', 10, 2.5)",
    "INSERT INTO correction(station, time, element, depth_cm, value, reason, corrected_by, "
    "corrected_at, original, stale) VALUES (7, '2000-01-01T00:00:00Z', 'tt', 0, 6.5, 'typo', "
    "'anna', '2026-01-01T00:00:00Z', 5.0, 0), (7, '2000-01-01T03:00:00Z', 'ww', 0, 7.9, 'code', "
    "'anna', '2026-01-01T00:00:00Z', 61, 0), (7, '2000-01-01T06:00:00Z', 'tt', 0, 99, 'old', "
    "'anna', '2026-01-01T00:00:00Z', 6.0, 1), (7, '2000-01-01T03:00:00Z', 'ts', 10, 3.5, "
    "'depth', 'anna', '2026-01-01T00:00:00Z', 2.5, 0)",
    "INSERT INTO qc_flag(station, time, element, \"check\", severity, value, detail, status) "
    "VALUES (7, '2000-01-01T00:00:00Z', 'ww', 'step', 'wrong', 3, '', 'rejected'), (7, "
    "'2000-01-01T03:00:00Z', 'tt', 'spike', 'suspect', 6.0, '', 'open'), (7, "
    "'2000-01-01T03:00:00Z', 'n', 'gap', 'wrong', NULL, '', 'open'), (7, '2000-01-01T06:00:00Z', "
    "'tt', 'spike', 'wrong', 6.9, '', 'open'), (7, '2000-01-01T06:00:00Z', 'ww', 'gap', "
    "'suspect', NULL, '', 'accepted'), (7, '2000-01-01', 'rain', 'limit', 'wrong', 0.5, '', "
    "'rejected'), (7, '2000-01-01T03:00:00Z', 'ts', 'limit', 'suspect', 1.5, '', 'open')",
};

// Each query sorts by a full key, as the rows are compared by position and neither engine promises
// an order without it. Sorting correction_state by id works because both engines number the
// corrections in the order of insertion.
constexpr const char* kStewardQueries[] = {
    "SELECT * FROM observation_final ORDER BY station, time",
    "SELECT * FROM observation_qc ORDER BY station, time",
    "SELECT * FROM daily_final ORDER BY station, date",
    "SELECT * FROM daily_qc ORDER BY station, date",
    "SELECT * FROM soil_final ORDER BY station, time, depth_cm",
    "SELECT * FROM soil_qc ORDER BY station, time, depth_cm",
    "SELECT * FROM correction_state ORDER BY id",
};

// A value as text, numbers in their shortest form (SQLite shows 6.0 where PostgreSQL shows 6).
std::string normal_form(const std::string& text, bool null) {
  // Left without quotes, so a null differs from the text 'NULL'.
  if (null) return "NULL";
  double v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // Only a text that is a number to its last character counts as one. "2000-01-01" parses as 2000
  // but stops at the hyphen, so it stays a quoted text; an empty text fails to parse and gives ''.
  if (ec != std::errc() || end != text.data() + text.size()) return "'" + text + "'";
  // The shortest form of a double takes at most 24 characters, so 32 are enough and ec2 needs no
  // check.
  char buffer[32];
  const auto [e2, ec2] = std::to_chars(buffer, buffer + sizeof buffer, v);
  return std::string(buffer, e2);
}

TEST_F(PgSchemaTest, FinalViewsGiveWhatSqliteGives) {
  e2e::TempDir dir;
  db::Database lite;
  std::string error;
  ASSERT_TRUE(archive::open_archive(dir.file("a.db"), archive::Access::kCreate, lite, error))
      << error;
  pg::Connection c = connect();
  PG_OK(pg::prepare_schema(c, pg::Prepare::kCreate));
  // The same statements in the same order, so that generated numbers agree as well as values.
  for (const char* sql : kStewardRows) {
    ASSERT_TRUE(lite.exec(sql, error)) << error;
    PG_OK(c.exec(sql));
  }
  for (const char* sql : kStewardQueries) {
    std::vector<std::string> expected, got;
    db::Statement s = lite.prepare(sql, error);
    ASSERT_TRUE(s.valid()) << error;
    ASSERT_TRUE(db::for_each_row(lite, s, error, [&](const db::Statement& r) {
      std::string line;
      for (int i = 0; i < r.column_count(); ++i) {
        line += normal_form(r.column_text(i), r.is_null(i)) + " ";
      }
      expected.push_back(line);
    })) << error;
    pg::Rows rows;
    PG_OK(c.exec(sql, {}, &rows));
    for (int i = 0; i < rows.rows(); ++i) {
      std::string line;
      for (int k = 0; k < rows.columns(); ++k) {
        line += normal_form(rows.text(i, k), rows.is_null(i, k)) + " ";
      }
      got.push_back(line);
    }
    EXPECT_EQ(got, expected) << sql;
    // Two empty results are equal too and would prove nothing about the view.
    ASSERT_FALSE(expected.empty()) << sql;
  }
  // The cases themselves, so that both engines agreeing on a wrong view shows.
  pg::Rows rows;
  PG_OK(
      c.exec("SELECT o.tt, o.ww, o.n, q.tt_qc, q.ww_qc, q.n_qc FROM observation_final o JOIN "
             "observation_qc q USING (station, time) WHERE station = 7 ORDER BY time",
             {}, &rows));
  ASSERT_EQ(rows.rows(), 3);
  // The rows are 00, 03 and 06 UTC of station 7. An open flag shows its severity and leaves the
  // value, as with tt 6 at 03; the rejected flag on ww 3 at 00 turns the final value into NULL; an
  // accepted flag shows 'accepted'.
  const std::vector<std::vector<std::string>> want = {
      {"6.5", "NULL", "8", "'corrected'", "'wrong'", "''"},       // corrected; rejected flag
      {"6", "7", "NULL", "'suspect'", "'corrected'", "'wrong'"},  // 7.9 cut to 7
      {"7", "NULL", "2", "''", "'accepted'", "''"},  // stale correction, flag on 6.9 not 7.0
  };
  for (int i = 0; i < 3; ++i) {
    for (int k = 0; k < 6; ++k) {
      EXPECT_EQ(normal_form(rows.text(i, k), rows.is_null(i, k)),
                want[static_cast<size_t>(i)][static_cast<size_t>(k)])
          << i << " " << k;
    }
  }
}

// Here each engine runs the statement from its own steward_rows_sql, so the two texts may differ
// while columns and rows must not. Three tables, each with original or final values and with or
// without states, make twelve comparisons.
TEST_F(PgSchemaTest, StewardRowsGiveWhatSqliteGives) {
  e2e::TempDir dir;
  db::Database lite;
  std::string error;
  ASSERT_TRUE(archive::open_archive(dir.file("a.db"), archive::Access::kCreate, lite, error))
      << error;
  pg::Connection c = connect();
  PG_OK(pg::prepare_schema(c, pg::Prepare::kCreate));
  for (const char* sql : kStewardRows) {
    ASSERT_TRUE(lite.exec(sql, error)) << error;
    PG_OK(c.exec(sql));
  }
  for (const char* table : {"observation", "daily", "soil"}) {
    const std::string key = std::string_view(table) == "daily" ? "date" : "time";
    // The sort is appended to the generated statement and relies on its alias `o`. Soil needs the
    // depth as well: station 7 has depths 5 and 10 at the same time, and their order would
    // otherwise be open.
    const std::string order =
        " ORDER BY o.station, o." + key + (std::string_view(table) == "soil" ? ", o.depth_cm" : "");
    for (const auto& [original, states] : {std::pair{false, false}, std::pair{true, false},
                                           std::pair{false, true}, std::pair{true, true}}) {
      SCOPED_TRACE(std::string(table) + (original ? " original" : " final") +
                   (states ? " with states" : ""));
      std::vector<std::string> expected, got;
      db::Statement s =
          lite.prepare(archive::steward_rows_sql(table, original, states) + order, error);
      ASSERT_TRUE(s.valid()) << error;
      ASSERT_TRUE(db::for_each_row(lite, s, error, [&](const db::Statement& r) {
        std::string line;
        for (int i = 0; i < r.column_count(); ++i) {
          line += normal_form(r.column_text(i), r.is_null(i)) + " ";
        }
        expected.push_back(line);
      })) << error;
      pg::Rows rows;
      PG_OK(c.exec(pg::steward_rows_sql(table, original, states) + order, {}, &rows));
      for (int i = 0; i < rows.rows(); ++i) {
        std::string line;
        for (int k = 0; k < rows.columns(); ++k) {
          line += normal_form(rows.text(i, k), rows.is_null(i, k)) + " ";
        }
        got.push_back(line);
      }
      ASSERT_FALSE(expected.empty());
      EXPECT_EQ(got, expected);
    }
  }
}

TEST_F(PgSchemaTest, AuditIsAppendOnly) {
  pg::Connection c = connect();
  PG_OK(pg::prepare_schema(c, pg::Prepare::kCreate));
  // The only row of the test. The cases below rely on its generated id being 1: with another id,
  // their inserts would succeed instead of meeting it.
  PG_OK(c.exec(
      "INSERT INTO audit(at, \"by\", action, station, time, element, \"old\", \"new\", "
      "reason) VALUES ($1, $2, 'correct', 7, '2000-01-01T00:00:00Z', 'tt', $3, $4, "
      "'typo')",
      {pg::param("2026-01-01T00:00:00Z"), pg::param("anna"), pg::param("5"), pg::param("6.5")}));
  struct Case {
    const char* sql;
    const char* says;
  };
  // The ways to alter or replace a row. TRUNCATE has its own case because PostgreSQL fires no row
  // triggers for it, and ON CONFLICT DO UPDATE because it begins as an insert but ends as an
  // update.
  const Case cases[] = {
      {"UPDATE audit SET reason = 'other'", "its rows are never changed"},
      {"DELETE FROM audit", "its rows are never deleted"},
      {"TRUNCATE audit", "its rows are never deleted"},
      {"INSERT INTO audit(id, at, \"by\", action) VALUES (1, 'x', 'y', 'z') ON CONFLICT (id) DO "
       "UPDATE SET action = 'replaced'",
       "its rows are never changed"},
      {"INSERT INTO audit(id, at, \"by\", action) VALUES (1, 'x', 'y', 'z')", "duplicate key"},
  };
  for (const Case& k : cases) {
    // Run without an open transaction: there, the first refusal would abort it and later cases
    // would get that error instead of their own.
    const std::optional<pg::Error> e = c.exec(k.sql);
    ASSERT_TRUE(e) << k.sql;
    EXPECT_EQ(e->kind, pg::ErrorKind::kConflict) << e->message;
    EXPECT_NE(e->message.find(k.says), std::string::npos) << e->message;
  }
  pg::Rows rows;
  // With a single row, min() gives its very text, so one query shows both that no row came or went
  // and that reason and action are unchanged.
  PG_OK(c.exec("SELECT count(*), min(reason), min(action) FROM audit", {}, &rows));
  EXPECT_EQ(rows.integer(0, 0), 1);
  EXPECT_EQ(rows.text(0, 1), "typo");
  EXPECT_EQ(rows.text(0, 2), "correct");
}

}  // namespace
}  // namespace convrt::pgtest
