// The row-by-row archive database of the tests.
#include "support/archive_fixture.h"

#include <gtest/gtest.h>

namespace convrt::fixture {

ArchiveFixture::ArchiveFixture(const std::string& path) {
  std::string error;
  if (!archive::open_archive(path, archive::Access::kCreate, db_, error)) {
    ADD_FAILURE() << "fixture database: " << error;
  }
  // The fixture plants rows that the key constraints keep out of a sound database (a damaged
  // or hand-edited one holds them anyway), so that readers can be tested against them.
  exec("PRAGMA ignore_check_constraints = ON");
}

void ArchiveFixture::exec(std::string_view sql) {
  std::string error;
  if (!db_.exec(sql, error)) ADD_FAILURE() << "fixture SQL failed: " << error << "\n" << sql;
}

void ArchiveFixture::station(int station, std::optional<std::string> name,
                             std::optional<double> latitude, std::optional<double> longitude,
                             std::optional<double> elevation_m,
                             std::optional<std::string> wind_speed_unit) {
  std::string error;
  db::Statement s = db_.prepare(
      "INSERT OR REPLACE INTO station(station, name, latitude, longitude, elevation_m, "
      "wind_speed_unit) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
      error);
  ASSERT_TRUE(s.valid()) << error;
  s.bind(1, station);
  if (name)
    s.bind_text(2, *name);
  else
    s.bind_null(2);
  s.bind(3, latitude).bind(4, longitude).bind(5, elevation_m);
  if (wind_speed_unit)
    s.bind_text(6, *wind_speed_unit);
  else
    s.bind_null(6);
  EXPECT_TRUE(s.run()) << db_.last_error();
}

void ArchiveFixture::month(int station, int year, int month, std::string_view outcome,
                           std::string_view message, int days_written, int listing_entries,
                           std::string_view path) {
  std::string error;
  db::Statement s = db_.prepare(
      "INSERT OR REPLACE INTO month(station, year, month, path, path_bytes, size, mtime, sha256, "
      "outcome, message, days_written, listing_entries, loaded_at) VALUES (?1, ?2, ?3, ?4, ?5, "
      "0, 0, '', ?6, ?7, ?8, ?9, '2026-01-01T00:00:00Z')",
      error);
  ASSERT_TRUE(s.valid()) << error;
  s.bind(1, station).bind(2, year).bind(3, month).bind_text(4, path).bind_blob(5, path);
  s.bind_text(6, outcome).bind_text(7, message).bind(8, days_written).bind(9, listing_entries);
  EXPECT_TRUE(s.run()) << db_.last_error();
}

void ArchiveFixture::insert_values(std::string_view table, std::string_view key_column, int station,
                                   std::string_view key, std::initializer_list<Value> values) {
  std::string sql =
      "INSERT OR REPLACE INTO " + std::string(table) + "(station, " + std::string(key_column);
  std::string params = "?1, ?2";
  int n = 2;
  for (const Value& v : values) {
    sql += ", " + std::string(v.column);  // column names come from the test's own literals
    params += ", ?" + std::to_string(++n);
  }
  sql += ") VALUES (" + params + ")";
  std::string error;
  db::Statement s = db_.prepare(sql, error);
  ASSERT_TRUE(s.valid()) << error << "\n" << sql;
  s.bind(1, station).bind_text(2, key);
  n = 2;
  for (const Value& v : values) s.bind(++n, v.value);
  EXPECT_TRUE(s.run()) << db_.last_error();
}

void ArchiveFixture::observation(int station, std::string_view time,
                                 std::initializer_list<Value> values) {
  insert_values("observation", "time", station, time, values);
}

void ArchiveFixture::daily(int station, std::string_view date,
                           std::initializer_list<Value> values) {
  insert_values("daily", "date", station, date, values);
}

void ArchiveFixture::soil(int station, std::string_view time, int depth_cm,
                          std::optional<double> ts) {
  std::string error;
  db::Statement s = db_.prepare(
      "INSERT OR REPLACE INTO soil(station, time, depth_cm, ts) VALUES (?1, ?2, ?3, ?4)", error);
  ASSERT_TRUE(s.valid()) << error;
  s.bind(1, station).bind_text(2, time).bind(3, depth_cm).bind(4, ts);
  EXPECT_TRUE(s.run()) << db_.last_error();
}

void ArchiveFixture::diagnostic(int station, int year, int month, int record, int first_col,
                                int last_col, std::string_view field) {
  std::string error;
  db::Statement s = db_.prepare(
      "INSERT INTO diagnostic(station, year, month, record, first_col, last_col, field) VALUES "
      "(?1, ?2, ?3, ?4, ?5, ?6, ?7)",
      error);
  ASSERT_TRUE(s.valid()) << error;
  s.bind(1, station).bind(2, year).bind(3, month).bind(4, record).bind(5, first_col);
  s.bind(6, last_col).bind_text(7, field);
  EXPECT_TRUE(s.run()) << db_.last_error();
}

std::unique_ptr<store::ReadSession> read_session(const std::string& path) {
  store::Outcome o;
  const std::unique_ptr<store::Store> s = store::open_store(path, o);
  std::unique_ptr<store::ReadSession> r = s ? s->read(o) : nullptr;
  EXPECT_TRUE(r != nullptr) << o.message;
  return r;
}

}  // namespace convrt::fixture
