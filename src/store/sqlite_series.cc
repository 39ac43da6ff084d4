// The series with final or loaded values and their states, the quality state of a period and
// the stations with their periods, as SQLite reads them.
#include "store/sqlite_series.h"

#include <optional>

#include "store/reading.h"
#include "store/schema.h"
#include "store/series_table.h"

namespace convrt::store {

// The statement comes back bound but not yet stepped, so a failure while reading shows only when
// the caller steps it.
db::Statement sqlite_series_statement(db::Database& db, Series series, int station,
                                      const std::string& from, const std::string& to,
                                      SeriesRead read, std::string& error) {
  const SeriesTable t = series_table(series);
  // "o" is the alias that the SQL of steward_rows_sql must give the series' table; the condition
  // and the order below both rely on it.
  const std::string key = std::string("o.") + t.key;
  db::Statement s =
      db.prepare(archive::steward_rows_sql(t.table, read.values == Values::kOriginal, read.states) +
                     " WHERE o.station = ?1 AND " + key + " >= ?2 AND " + key + " < ?3 ORDER BY " +
                     t.order("o."),
                 error);
  if (s.valid()) s.bind(1, station).bind_text(2, from).bind_text(3, to);
  return s;
}

// Both counts come from one statement, so they describe the same state of the archive.
bool sqlite_count_quality(db::Database& db, int station, const std::string& from,
                          const std::string& to, QualityCounts& counts, std::string& error) {
  db::Statement s = db.prepare(
      "SELECT (SELECT count(*) FROM qc_flag WHERE station = ?1 AND status = 'open' AND time >= ?2 "
      "AND time < ?3), (SELECT count(*) FROM correction WHERE station = ?1 AND time >= ?2 AND "
      "time < ?3)",
      error);
  if (!s.valid()) return false;
  s.bind(1, station).bind_text(2, from).bind_text(3, to);
  // A SELECT of two scalar subqueries gives one row even when both counts are 0, so no row means a
  // failure.
  if (s.step() != db::Statement::Step::kRow) {
    error = db.last_error();
    return false;
  }
  // Added, not assigned: the caller starts from zero or sums over several calls. On failure
  // `counts` is unchanged.
  counts.open_flags += s.column_int(0);
  counts.corrections += s.column_int(1);
  return true;
}

db::Statement sqlite_station_statement(db::Database& db, const std::string& order,
                                       std::string& error) {
  // The station's own period: in databases whose station table has it.
  const std::optional<int64_t> has_period = db.query_int(
      "SELECT count(*) FROM pragma_table_info('station') WHERE name IN ('opened', 'closed')",
      error);
  if (!has_period) return db::Statement();
  // Both columns must be there: a count of 0 or 1 selects two NULLs, which keeps the column
  // positions the same for the reader. `order` is joined in as SQL, so it must be fixed text and
  // not input.
  return db.prepare(std::string("SELECT ") + archive::kStationColumns +
                        (*has_period == 2 ? ", opened, closed" : ", NULL, NULL") + " FROM station" +
                        order,
                    error);
}

}  // namespace convrt::store
