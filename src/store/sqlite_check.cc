// A check's own reads and writes on SQLite: see sqlite_check.h.
#include "store/sqlite_check.h"

#include <cstdio>
#include <string>
#include <vector>

#include "common/catalogue.h"

namespace convrt::store {

namespace {

// The database column of a catalogue element code.
std::string column(std::string_view code) {
  const std::optional<catalogue::Element> e = catalogue::find(code);
  return e ? std::string(e->name) : std::string(code);
}

// A column test of SQL: true when the stored value is a number.
std::string is_number(const std::string& col) {
  return "typeof(" + col + ") IN ('real', 'integer')";
}

class SqliteComparisonCursor final : public ComparisonCursor {
 public:
  explicit SqliteComparisonCursor(db::Database& db) : db_(db) {}

  bool prepare(std::span<const std::string_view> day_codes,
               std::span<const std::string_view> hour_codes, std::string& error) {
    if (!day_codes.empty()) {
      std::string select = "SELECT date", any;
      for (const std::string_view c : day_codes) {
        select += ", " + column(c);
        any += (any.empty() ? "" : " OR ") + is_number(column(c));
      }
      days_ = db_.prepare(select + " FROM daily WHERE station = ?1 AND (" + any + ") ORDER BY date",
                          error);
      if (!days_.valid()) return false;
      day_columns_ = day_codes.size();
    }
    for (const std::string_view c : hour_codes) {
      const std::string col = column(c);
      means_.push_back(db_.prepare("SELECT substr(time, 1, 10), avg(" + col +
                                       ") FROM observation WHERE station = ?1 AND " +
                                       is_number(col) + " GROUP BY substr(time, 1, 10) ORDER BY 1",
                                   error));
      if (!means_.back().valid()) return false;
    }
    return true;
  }

  Outcome days(int station,
               const std::function<void(std::string_view, size_t, double)>& number) override {
    if (days_.valid() && !read(days_, station, 0, day_columns_, number)) {
      return sqlite_failure(db_, db_.last_error());
    }
    for (size_t k = 0; k < means_.size(); ++k) {
      if (!read(means_[k], station, day_columns_ + k, 1, number)) {
        return sqlite_failure(db_, db_.last_error());
      }
    }
    return {};
  }

 private:
  // The rows of `s` for `station`: columns 1 to `columns` are elements `first` on. Done with
  // the station, the statement lets go of the database.
  static bool read(db::Statement& s, int station, size_t first, size_t columns,
                   const std::function<void(std::string_view, size_t, double)>& number) {
    s.reset();
    s.bind(1, station);
    for (;;) {
      switch (s.step()) {
        case db::Statement::Step::kRow: {
          const std::string date = s.column_text(0);
          for (size_t c = 0; c < columns; ++c) {
            if (const std::optional<double> v = s.column_number(static_cast<int>(c) + 1)) {
              number(date, first + c, *v);
            }
          }
          continue;
        }
        case db::Statement::Step::kDone:
          s.reset();
          return true;
        case db::Statement::Step::kError:
          s.reset();
          return false;
      }
    }
  }

  db::Database& db_;
  db::Statement days_;
  size_t day_columns_ = 0;
  std::vector<db::Statement> means_;
};

}  // namespace

std::pair<std::string, std::string> time_bounds(const FlagPeriod& p) {
  const auto text = [](const YearMonth& ym) { return year_month_text(ym); };
  std::pair<std::string, std::string> b{"", "~"};
  if (p.from) b.first = text(*p.from);
  if (p.to) {
    b.second = text(p.to->month == 12 ? YearMonth{p.to->year + 1, 1}
                                      : YearMonth{p.to->year, p.to->month + 1});
  }
  return b;
}

std::unique_ptr<ComparisonCursor> sqlite_comparison_cursor(
    db::Database& db, std::span<const std::string_view> day_codes,
    std::span<const std::string_view> hour_codes, Outcome& outcome) {
  auto cursor = std::make_unique<SqliteComparisonCursor>(db);
  std::string error;
  if (!cursor->prepare(day_codes, hour_codes, error)) {
    outcome = sqlite_failure(db, error);
    return nullptr;
  }
  outcome = {};
  return cursor;
}

// The trigger: a flag inserted that meets a reviewed flag stored before keep_reviews() (the
// same station, time, element and check) takes the review of one of the same value, or else
// writes the reopening of one to the audit; then the reviewed flag met goes, one of the same
// value first.
Outcome SqliteCheckWrites::keep_reviews(const std::string& by) {
  const std::string same =
      "o.station = NEW.station AND o.time = NEW.time AND o.element = "
      "NEW.element AND o.\"check\" = NEW.\"check\" AND o.status <> 'open' "
      "AND o.rowid <= (SELECT last_old FROM temp.check_review)";
  const std::string setup =
      "CREATE TEMP TABLE IF NOT EXISTS check_review(by TEXT NOT NULL, last_old INTEGER NOT NULL);"
      "DELETE FROM temp.check_review;"
      "CREATE TEMP TRIGGER IF NOT EXISTS qc_keep_review AFTER INSERT ON main.qc_flag WHEN "
      "EXISTS (SELECT 1 FROM main.qc_flag o WHERE " +
      same +
      ") BEGIN "
      "UPDATE qc_flag SET (status, reviewed_by, reviewed_at, note) = (SELECT o.status, "
      "o.reviewed_by, o.reviewed_at, o.note FROM main.qc_flag o WHERE " +
      same +
      " AND o.value IS NEW.value LIMIT 1) WHERE rowid = NEW.rowid AND EXISTS (SELECT 1 FROM "
      "main.qc_flag o WHERE " +
      same +
      " AND o.value IS NEW.value);"
      "INSERT INTO audit(at, by, action, station, time, element, old, new, reason) SELECT "
      "strftime('%Y-%m-%dT%H:%M:%SZ', 'now'), (SELECT by FROM temp.check_review), 'reopen', "
      "NEW.station, NEW.time, NEW.element, o.value, NEW.value, 'check ' || NEW.\"check\" || "
      "' found another value; the flag ' || o.status || ' by ' || coalesce(o.reviewed_by, '') "
      "|| ' is open again' FROM main.qc_flag o WHERE " +
      same +
      " AND NOT EXISTS (SELECT 1 FROM "
      "main.qc_flag o WHERE " +
      same +
      " AND o.value IS NEW.value) LIMIT 1;"
      "DELETE FROM qc_flag WHERE rowid = (SELECT o.rowid FROM main.qc_flag o WHERE " +
      same + " ORDER BY o.value IS NEW.value DESC LIMIT 1); END;";
  std::string error;
  if (!db_.exec(setup, error)) return sqlite_failure(db_, error);
  db::Statement run = db_.prepare(
      "INSERT INTO temp.check_review(by, last_old) SELECT ?1, coalesce(max(rowid), 0) FROM "
      "main.qc_flag",
      error);
  if (!run.valid()) return sqlite_failure(db_, error);
  run.bind_text(1, by);
  if (!run.run()) return sqlite_failure(db_, db_.last_error());
  return {};
}

Outcome SqliteCheckWrites::delete_open_flags(const FlagPeriod& period, std::optional<int> station) {
  const auto [lower, upper] = time_bounds(period);
  std::string error;
  db::Statement s = db_.prepare(station ? "DELETE FROM qc_flag WHERE station = ?3 AND time >= "
                                          "?1 AND time < ?2 AND status = 'open'"
                                        : "DELETE FROM qc_flag WHERE time >= ?1 AND time < ?2 "
                                          "AND status = 'open'",
                                error);
  if (!s.valid()) return sqlite_failure(db_, error);
  s.bind_text(1, lower).bind_text(2, upper);
  if (station) s.bind(3, *station);
  if (!s.run()) return sqlite_failure(db_, db_.last_error());
  return {};
}

Outcome SqliteCheckWrites::record_checks(int station, std::span<const CheckRunRow> runs) {
  std::string error;
  if (!delete_runs_.valid()) {
    delete_runs_ = db_.prepare("DELETE FROM qc_run WHERE station = ?1", error);
    if (!delete_runs_.valid()) return sqlite_failure(db_, error);
  }
  if (!insert_run_.valid()) {
    insert_run_ = db_.prepare(
        "INSERT INTO qc_run(\"check\", station, status, reason, run_at) VALUES (?1, ?2, ?3, ?4, "
        "strftime('%Y-%m-%dT%H:%M:%SZ', 'now'))",
        error);
    if (!insert_run_.valid()) return sqlite_failure(db_, error);
  }
  delete_runs_.reset();
  delete_runs_.bind(1, station);
  if (!delete_runs_.run()) return sqlite_failure(db_, db_.last_error());
  for (const CheckRunRow& r : runs) {
    insert_run_.reset();
    insert_run_.bind_text(1, r.check)
        .bind(2, station)
        .bind_text(3, r.reason.empty() ? "run" : "not run")
        .bind_text(4, r.reason);
    if (!insert_run_.run()) return sqlite_failure(db_, db_.last_error());
  }
  return {};
}

void SqliteCheckWrites::release() {
  delete_runs_ = db::Statement();
  insert_run_ = db::Statement();
}

}  // namespace convrt::store
