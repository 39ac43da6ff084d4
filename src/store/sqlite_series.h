// The SQLite queries of the series a reader takes with final or loaded values and their quality
// states, of the quality state of a station's period, and of the stations with their periods.
#pragma once

#include <string>

#include "store/sqlite.h"
#include "store/store.h"

namespace convrt::store {

// The rows of `series` of `station` whose key lies in [from, to) (texts "YYYY-MM-DD"), in key
// order (soil rows by time, then depth): the key, [the depth,] a column per value as `read`
// says, then with states a state column per value. An invalid statement with `error` when it
// cannot be prepared (final values or states from an archive without the stewardship views).
db::Statement sqlite_series_statement(db::Database& db, Series series, int station,
                                      const std::string& from, const std::string& to,
                                      SeriesRead read, std::string& error);

// Adds the open flags and the corrections of `station` with times in [from, to) to `counts`.
// False with `error` when the database cannot be read.
bool sqlite_count_quality(db::Database& db, int station, const std::string& from,
                          const std::string& to, QualityCounts& counts, std::string& error);

// The stations' rows: the columns of archive::kStationColumns, then the opened and closed
// columns, or NULLs where the table has none; `order` follows (" ORDER BY station" or "").
// An invalid statement with `error` when it cannot be prepared.
db::Statement sqlite_station_statement(db::Database& db, const std::string& order,
                                       std::string& error);

}  // namespace convrt::store
