// The writer of a load: one transaction per station-month over statements prepared once.
#include "store/writer.h"

#include <sqlite3.h>

#include <array>
#include <cmath>
#include <cstdio>

#include "common/catalogue.h"
#include "common/text.h"
#include "common/value_text.h"
#include "store/who.h"

namespace convrt::archive {

namespace cat = convrt::catalogue;

namespace {

// Bulk inserts run inside the month's transaction and say OR ROLLBACK: a failed row ends the
// whole transaction anyway, and so SQLite keeps no statement journal to undo a part of one
// statement (which costs about a twentieth of the writer's time).
//
// "INSERT OR ROLLBACK INTO table(station, key, a, b, ...) VALUES (?1, ?2, ...), (?1, ...)":
// `rows` rows over catalogue columns, sharing the station (?1); row r has its key in parameter
// 2 + r * (1 + elements) and its values after it.
std::string insert_sql(std::string_view table, std::string_view key,
                       std::span<const cat::Element> elements, int rows) {
  std::string sql =
      "INSERT OR ROLLBACK INTO " + std::string(table) + "(station, " + std::string(key);
  for (const cat::Element& e : elements) sql += ", " + std::string(e.name);
  sql += ") VALUES ";
  int n = 1;
  for (int r = 0; r < rows; ++r) {
    sql += r == 0 ? "(?1" : ", (?1";
    for (size_t k = 0; k <= elements.size(); ++k) sql += ", ?" + std::to_string(++n);
    sql += ")";
  }
  return sql;
}

// The soil rows of `days` days: for each day and soil hour its time and the six depths,
// "INSERT OR ROLLBACK INTO soil(...) VALUES (?1, ?2, 5, ?3), (?1, ?2, 10, ?4), ...,
// (?1, ?9, 5, ?10), ...".
std::string soil_sql(int days) {
  std::string sql = "INSERT OR ROLLBACK INTO soil(station, time, depth_cm, " +
                    std::string(cat::soil().name) + ") VALUES ";
  int n = 1;
  for (int q = 0; q < days * static_cast<int>(cat::kSoilHours.size()); ++q) {
    const int time = ++n;
    for (const int depth : cat::kSoilDepthsCm) {
      sql += n == 2 ? "" : ", ";
      sql += "(?1, ?" + std::to_string(time) + ", " + std::to_string(depth) + ", ?" +
             std::to_string(++n) + ")";
    }
  }
  return sql;
}

// The first day of the month after `year`-`month`, as "YYYY-MM": the exclusive end of the
// month's times and dates, which all start with "YYYY-MM-".
std::string month_prefix(int year, int month) { return year_month_text({year, month}); }

void bind_value(db::Statement& s, int index, const cat::Element& e,
                const std::optional<double>& v) {
  if (!v) {
    s.bind_null(index);
    return;
  }
  switch (e.type) {
    case cat::Type::kReal:
      s.bind(index, *v);
      return;
    case cat::Type::kInteger:
    case cat::Type::kCode:
      s.bind(index, static_cast<int64_t>(std::llround(*v)));
      return;
    case cat::Type::kText:
      s.bind_null(index);
      return;
  }
}

}  // namespace

ArchiveWriter::ArchiveWriter(db::Database& db, std::string loaded_at)
    : db_(db), loaded_at_(std::move(loaded_at)) {
  auto prepare = [&](db::Statement& s, const std::string& sql) {
    if (!prepare_error_.empty()) return;
    std::string error;
    s = db_.prepare(sql, error);
    if (!s.valid()) prepare_error_ = error + " (" + sql + ")";
  };
  prepare(station_, "INSERT OR IGNORE INTO station(station) VALUES (?1)");
  prepare(station_upsert_,
          "INSERT INTO station(station, name, latitude, longitude, elevation_m, wind_speed_unit, "
          "opened, closed) "
          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) ON CONFLICT(station) DO UPDATE SET name = "
          "excluded.name, latitude = excluded.latitude, longitude = excluded.longitude, "
          "elevation_m = excluded.elevation_m, wind_speed_unit = excluded.wind_speed_unit, "
          "opened = excluded.opened, closed = excluded.closed");
  prepare(station_change_,
          "INSERT INTO station_change(station, field, \"old\", \"new\", changed_at) VALUES "
          "(?1, ?2, ?3, ?4, ?5)");
  prepare(month_,
          "INSERT OR REPLACE INTO month(station, year, month, path, path_bytes, size, mtime, "
          "sha256, outcome, message, days_written, listing_entries, loaded_at) VALUES (?1, ?2, "
          "?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)");
  prepare(touch_,
          "UPDATE month SET path = ?4, path_bytes = ?5, size = ?6, mtime = ?7 WHERE station = ?1 "
          "AND year = ?2 AND month = ?3");
  prepare(delete_month_, "DELETE FROM month WHERE station = ?1 AND year = ?2 AND month = ?3");
  // Times and dates of a month lie from "YYYY-MM" (before "YYYY-MM-01") to the next month's
  // "YYYY-MM", which covers observation times and dates alike.
  prepare(delete_observations_,
          "DELETE FROM observation WHERE station = ?1 AND time >= ?2 AND time < ?3");
  prepare(delete_daily_, "DELETE FROM daily WHERE station = ?1 AND date >= ?2 AND date < ?3");
  prepare(delete_soil_, "DELETE FROM soil WHERE station = ?1 AND time >= ?2 AND time < ?3");
  // Reviewed flags stay: the next check hands their review on to the flags it finds again.
  prepare(delete_flags_,
          "DELETE FROM qc_flag WHERE station = ?1 AND time >= ?2 AND time < ?3 AND status = "
          "'open'");
  prepare(old_sha_, "SELECT sha256 FROM month WHERE station = ?1 AND year = ?2 AND month = ?3");
  prepare(audit_,
          "INSERT INTO audit(at, by, action, station, time, element, old, new, reason) VALUES "
          "(?1, ?2, 'replace month', ?3, ?4, NULL, ?5, ?6, ?7)");
  prepare(stale_select_,
          "SELECT id, time, element, original, value, current FROM correction_state WHERE "
          "station = ?1 AND time >= ?2 AND time < ?3 AND stale = 0 AND original IS NOT current "
          "ORDER BY time, element, depth_cm");
  prepare(stale_update_, "UPDATE correction SET stale = 1 WHERE rowid = ?1");
  // A stale correction applies again when a later file brings back the value it was made on.
  prepare(fresh_select_,
          "SELECT id, time, element, original, value FROM correction_state WHERE station = ?1 "
          "AND time >= ?2 AND time < ?3 AND stale = 1 AND original IS current ORDER BY time, "
          "element, depth_cm");
  prepare(fresh_update_, "UPDATE correction SET stale = 0 WHERE rowid = ?1");
  prepare(delete_diagnostics_,
          "DELETE FROM diagnostic WHERE station = ?1 AND year = ?2 AND month = ?3");
  prepare(observation_, insert_sql("observation", "time", cat::hourly(), cat::kHourSlots));
  prepare(daily_, insert_sql("daily", "date", cat::daily(), 1));
  prepare(soil_, soil_sql(1));
  prepare(diagnostic_,
          "INSERT INTO diagnostic(station, year, month, record, first_col, last_col, field) "
          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
}

bool ArchiveWriter::ready(std::string& error) const {
  if (prepare_error_.empty()) return true;
  error = "cannot prepare the statements of the load: " + prepare_error_;
  return false;
}

WriteFailure write_failure(int code, int system_errno, const std::string& reason) {
  WriteFailure failure;
  failure.busy = (code & 0xFF) == SQLITE_BUSY || (code & 0xFF) == SQLITE_LOCKED;
  failure.code = code;
  failure.system_errno = system_errno;
  failure.reason = reason;
  if (system_errno != 0 && !failure.busy) {
    failure.reason += " (" + errno_text(system_errno) + ")";
  }
  return failure;
}

WriteFailure transaction_failure(const db::Transaction& t) {
  return write_failure(t.code(), t.system_errno(), t.error());
}

bool ArchiveWriter::fail(WriteFailure& failure, int code, int system_errno,
                         const std::string& reason) {
  failure = write_failure(code, system_errno, reason);
  return false;
}

bool ArchiveWriter::fail(WriteFailure& failure) {
  return fail(failure, db_.last_code(), db_.last_system_errno(), db_.last_error());
}

bool ArchiveWriter::fail(WriteFailure& failure, const db::Transaction& t) {
  return fail(failure, t.code(), t.system_errno(), t.error());
}

bool ArchiveWriter::write_stations(const std::vector<StationRow>& rows,
                                   const std::vector<StationChange>& changes,
                                   WriteFailure& failure) {
  db::Transaction t(db_);
  if (!t.begun()) return fail(failure, t);
  for (const StationChange& c : changes) {
    station_change_.reset();
    station_change_.bind(1, c.station).bind_text(2, c.field).bind_text(5, loaded_at_);
    if (c.old_text) {
      station_change_.bind_text(3, *c.old_text);
    } else {
      station_change_.bind(3, c.old_number);
    }
    if (c.new_text) {
      station_change_.bind_text(4, *c.new_text);
    } else {
      station_change_.bind(4, c.new_number);
    }
    if (!station_change_.run()) return fail(failure);
  }
  for (const StationRow& r : rows) {
    station_upsert_.reset();
    station_upsert_.bind(1, r.station);
    if (r.name) {
      station_upsert_.bind_text(2, *r.name);
    } else {
      station_upsert_.bind_null(2);
    }
    station_upsert_.bind(3, r.latitude).bind(4, r.longitude).bind(5, r.elevation_m);
    station_upsert_.bind_text(6, r.wind_speed_unit);
    for (const auto& [index, end] : {std::pair{7, &r.opened}, std::pair{8, &r.closed}}) {
      if (*end) {
        station_upsert_.bind_text(index, **end);
      } else {
        station_upsert_.bind_null(index);
      }
    }
    if (!station_upsert_.run()) return fail(failure);
  }
  if (!t.commit()) return fail(failure, t);
  return true;
}

bool ArchiveWriter::delete_rows(const store::MonthKey& key) {
  const std::string from = month_prefix(key.year, key.month);
  const std::string to =
      key.month == 12 ? month_prefix(key.year + 1, 1) : month_prefix(key.year, key.month + 1);
  for (db::Statement* s : {&delete_observations_, &delete_daily_, &delete_soil_, &delete_flags_}) {
    s->reset();
    s->bind(1, key.station).bind_text(2, from).bind_text(3, to);
    if (!s->run()) return false;
  }
  delete_diagnostics_.reset();
  delete_diagnostics_.bind(1, key.station).bind(2, key.year).bind(3, key.month);
  return delete_diagnostics_.run();
}

bool ArchiveWriter::write_month(const store::MonthKey& key, const FileFacts& file,
                                const ConvertedMonth& month, WriteFailure& failure) {
  db::Transaction t(db_);
  if (!t.begun()) return fail(failure, t);
  const int64_t before = rows_;
  if (!put_month(key, file, month, failure)) {
    rows_ = before;
    return false;
  }
  if (!t.commit()) {
    rows_ = before;
    return fail(failure, t);
  }
  return true;
}

bool ArchiveWriter::put_month(const store::MonthKey& key, const FileFacts& file,
                              const ConvertedMonth& month, WriteFailure& failure) {
  station_.reset();
  station_.bind(1, key.station);
  if (!station_.run()) return fail(failure);
  std::optional<std::string> old_sha256;
  old_sha_.reset();
  old_sha_.bind(1, key.station).bind(2, key.year).bind(3, key.month);
  switch (old_sha_.step()) {
    case db::Statement::Step::kRow:
      old_sha256 = old_sha_.column_text(0);
      break;
    case db::Statement::Step::kDone:
      break;
    case db::Statement::Step::kError:
      return fail(failure);
  }
  old_sha_.reset();
  if (!delete_rows(key)) return fail(failure);

  month_.reset();
  month_.bind(1, key.station).bind(2, key.year).bind(3, key.month);
  month_.bind_text(4, escape_bytes(file.path)).bind_blob(5, file.path);
  month_.bind(6, file.size).bind(7, file.mtime_ns).bind_text(8, file.sha256);
  month_.bind_text(9, outcome_name(month.outcome)).bind_text(10, month.message);
  month_.bind(11, month.days_written).bind(12, month.listing_entries);
  month_.bind_text(13, loaded_at_);
  if (!month_.run()) return fail(failure);

  // One statement a day for the eight observations, one for the daily values and one for
  // the soil rows, in key order. The time texts are bound without a copy, so they stay in
  // `times` and `date` until the day's rows are in.
  const std::span<const cat::Element> hourly = cat::hourly();
  const std::span<const cat::Element> daily = cat::daily();
  const int per_hour = static_cast<int>(hourly.size()) + 1;
  // The texts of the 1st, whose day digits (characters 9 and 10) are then set for each day.
  const CivilDate first{key.year, key.month, 1};
  std::array<std::string, cat::kHourSlots> times;
  for (int slot = 0; slot < cat::kHourSlots; ++slot) {
    times[static_cast<size_t>(slot)] = time_text(first, 3 * slot);
  }
  std::string date = time_text(first);
  auto set_day = [](std::string& text, int day) {
    text[8] = static_cast<char>('0' + day / 10);
    text[9] = static_cast<char>('0' + day % 10);
  };
  for (size_t d = 0; d < month.days.size(); ++d) {
    const DayValues& v = month.days[d];
    const int day = static_cast<int>(d) + 1;
    for (std::string& t : times) set_day(t, day);
    set_day(date, day);

    observation_.rewind();
    observation_.bind(1, key.station);
    for (int slot = 0; slot < cat::kHourSlots; ++slot) {
      const int base = 2 + slot * per_hour;
      observation_.bind_text_static(base, times[static_cast<size_t>(slot)]);
      for (size_t e = 0; e < hourly.size(); ++e) {
        bind_value(observation_, base + 1 + static_cast<int>(e), hourly[e],
                   v.hourly[static_cast<size_t>(slot) * DayValues::kHourElements + e]);
      }
    }
    daily_.rewind();
    daily_.bind(1, key.station).bind_text_static(2, date);
    for (size_t e = 0; e < daily.size(); ++e) {
      bind_value(daily_, static_cast<int>(e) + 3, daily[e], v.daily[e]);
    }
    soil_.rewind();
    soil_.bind(1, key.station);
    int n = 1;
    for (size_t b = 0; b < cat::kSoilHours.size(); ++b) {
      soil_.bind_text_static(++n, times[static_cast<size_t>(cat::kSoilHours[b] / 3)]);
      for (size_t k = 0; k < cat::kSoilDepthsCm.size(); ++k) {
        bind_value(soil_, ++n, cat::soil(), v.soil[b * cat::kSoilDepthsCm.size() + k]);
      }
    }
    if (!observation_.run() || !daily_.run() || !soil_.run()) return fail(failure);
  }
  int64_t rows = static_cast<int64_t>(month.days.size()) *
                 (cat::kHourSlots + 1 +
                  static_cast<int64_t>(cat::kSoilHours.size() * cat::kSoilDepthsCm.size()));
  for (const Diagnostic& d : month.diagnostics) {
    diagnostic_.reset();
    diagnostic_.bind(1, key.station).bind(2, key.year).bind(3, key.month);
    diagnostic_.bind(4, d.record).bind(5, d.first_col).bind(6, d.last_col);
    diagnostic_.bind_text(7, d.field);
    if (!diagnostic_.run()) return fail(failure);
    ++rows;
  }
  if (old_sha256 && !steward_month(key, file, *old_sha256)) return fail(failure);
  rows_ += rows;
  return true;
}

bool ArchiveWriter::steward_month(const store::MonthKey& key, const FileFacts& file,
                                  const std::string& old_sha256) {
  const std::string from = month_prefix(key.year, key.month);
  audit_.reset();
  audit_.bind_text(1, loaded_at_).bind_text(2, login_name()).bind(3, key.station);
  audit_.bind_text(4, from).bind_text(5, old_sha256).bind_text(6, file.sha256);
  audit_.bind_text(7, "loaded again from " + escape_bytes(file.path));
  if (!audit_.run()) return false;
  const std::string to =
      key.month == 12 ? month_prefix(key.year + 1, 1) : month_prefix(key.year, key.month + 1);
  stale_select_.reset();
  stale_select_.bind(1, key.station).bind_text(2, from).bind_text(3, to);
  std::vector<int64_t> stale;
  std::vector<std::string> notes;
  for (;;) {
    const db::Statement::Step step = stale_select_.step();
    if (step == db::Statement::Step::kError) return false;
    if (step == db::Statement::Step::kDone) break;
    stale.push_back(stale_select_.column_int(0));
    const std::string element = stale_select_.column_text(2);
    char station[16];  // an int: at most 11 characters
    (void)std::snprintf(station, sizeof station, "%03d", key.station);
    notes.push_back(
        std::string("station ") + station + " " + stale_select_.column_text(1) + " " + element +
        ": corrected " + element_value_text(element, stale_select_.column_number(3)) + " -> " +
        element_value_text(element, stale_select_.column_number(4)) + ", the new file holds " +
        element_value_text(element, stale_select_.column_number(5)) + ": review it");
  }
  stale_select_.reset();
  fresh_select_.reset();
  fresh_select_.bind(1, key.station).bind_text(2, from).bind_text(3, to);
  std::vector<int64_t> fresh;
  for (;;) {
    const db::Statement::Step step = fresh_select_.step();
    if (step == db::Statement::Step::kError) return false;
    if (step == db::Statement::Step::kDone) break;
    fresh.push_back(fresh_select_.column_int(0));
    const std::string element = fresh_select_.column_text(2);
    char station[16];  // an int: at most 11 characters
    (void)std::snprintf(station, sizeof station, "%03d", key.station);
    notes.push_back(std::string("station ") + station + " " + fresh_select_.column_text(1) + " " +
                    element + ": the new file holds " +
                    element_value_text(element, fresh_select_.column_number(3)) +
                    " again: the correction to " +
                    element_value_text(element, fresh_select_.column_number(4)) + " applies again");
  }
  fresh_select_.reset();
  for (const int64_t id : stale) {
    stale_update_.reset();
    stale_update_.bind(1, id);
    if (!stale_update_.run()) return false;
  }
  for (const int64_t id : fresh) {
    fresh_update_.reset();
    fresh_update_.bind(1, id);
    if (!fresh_update_.run()) return false;
  }
  notes_[key] = std::move(notes);
  return true;
}

std::vector<std::string> ArchiveWriter::take_notes(const store::MonthKey& key) {
  const auto it = notes_.find(key);
  if (it == notes_.end()) return {};
  std::vector<std::string> notes = std::move(it->second);
  notes_.erase(it);
  return notes;
}

bool ArchiveWriter::touch_month(const store::MonthKey& key, const FileFacts& file,
                                WriteFailure& failure) {
  db::Transaction t(db_);
  if (!t.begun()) return fail(failure, t);
  if (!put_touch(key, file, failure)) return false;
  if (!t.commit()) return fail(failure, t);
  return true;
}

bool ArchiveWriter::put_touch(const store::MonthKey& key, const FileFacts& file,
                              WriteFailure& failure) {
  touch_.reset();
  touch_.bind(1, key.station).bind(2, key.year).bind(3, key.month);
  touch_.bind_text(4, escape_bytes(file.path)).bind_blob(5, file.path);
  touch_.bind(6, file.size).bind(7, file.mtime_ns);
  if (!touch_.run()) return fail(failure);
  return true;
}

bool ArchiveWriter::delete_month(const store::MonthKey& key, WriteFailure& failure) {
  db::Transaction t(db_);
  if (!t.begun()) return fail(failure, t);
  delete_month_.reset();
  delete_month_.bind(1, key.station).bind(2, key.year).bind(3, key.month);
  if (!delete_rows(key) || !delete_month_.run()) return fail(failure);
  if (!t.commit()) return fail(failure, t);
  return true;
}

}  // namespace convrt::archive
