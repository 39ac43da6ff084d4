// The climate products on SQLite: a connection for writing that holds the archive while the
// readers, each on a connection of its own, take one snapshot, and a station's rows replaced
// in one transaction each.
#include "store/sqlite_products.h"

#include <cmath>
#include <limits>
#include <optional>

#include "store/reading.h"
#include "store/schema.h"
#include "store/sqlite.h"
#include "store/sqlite_store.h"

namespace convrt::store {

namespace {

// The class comes from the connection's last result code, so call this straight after the failing
// call, before other work on `db` can change that code.
Outcome fail(const db::Database& db, const std::string& error) {
  return failure(sqlite_failure_kind(db.last_code(), db.last_system_errno()), error);
}

// A failed begin or commit carries its own code and system errno, so the class is read from the
// transaction and not from the connection.
Outcome transaction_failure(const db::Transaction& t) {
  return failure(sqlite_failure_kind(t.code(), t.system_errno()), t.error());
}

// The number in a stored value, nullopt when stored_value finds none there. The measured columns
// of days() and hours() are read through this, so a missing value reaches the caller as nullopt
// and not as 0.
std::optional<double> number(const db::Statement& r, int col) {
  return archive::stored_value(r, col).number;
}

// "2001-01-01": compared as text, the first day of a year bounds both times and dates.
std::string year_start(int year) { return std::to_string(year) + "-01-01"; }

// The end of the table name that days() and hours() build: "daily" becomes "daily_final" for final
// values and stays "daily" for the values as loaded.
const char* source_suffix(ProductSource source) {
  switch (source) {
    case ProductSource::kFinal:
      return "_final";
    case ProductSource::kOriginal:
      return "";
  }
  return "_final";
}

// The slot in days_ and hours_. A statement's table is fixed when it is prepared, so each source
// needs a slot of its own; sharing one would return the other source's rows.
size_t source_slot(ProductSource source) { return source == ProductSource::kFinal ? 0 : 1; }

// Reads through a connection that SqliteProductsSession::reader() hands over inside an open read
// transaction. No method here ends that transaction, so successive calls see the same state of the
// archive.
class SqliteProductsReader final : public ProductsReader {
 public:
  explicit SqliteProductsReader(db::Database db) : db_(std::move(db)) {}

  Outcome months(const std::function<void(const MonthKey&)>& row) override {
    std::string error;
    // A SQLite column can hold a value of another type than declared, so keys that are not stored
    // as integers are left out here, before column_int would convert them.
    db::Statement s = db_.prepare(
        "SELECT station, year, month FROM month WHERE typeof(station) = 'integer' AND "
        "typeof(year) = 'integer' AND typeof(month) = 'integer' ORDER BY station, year, month",
        error);
    if (!s.valid()) return fail(db_, error);
    if (!db::for_each_row(db_, s, error, [&](const db::Statement& r) {
          // Read as 64 bits and checked before the cast to int, which could otherwise change the
          // value. A row out of range, such as month 13 or year 0, is skipped and the reading goes
          // on.
          const int64_t station = r.column_int(0), year = r.column_int(1), month = r.column_int(2);
          if (station < 0 || station > std::numeric_limits<int>::max() || year < 1 || year > 9999 ||
              month < 1 || month > 12) {
            return;
          }
          row(MonthKey{static_cast<int>(station), static_cast<int>(year), static_cast<int>(month)});
        })) {
      return fail(db_, error);
    }
    return {};
  }

  Outcome stations(const std::function<void(const ProductStation&)>& row) override {
    std::string error;
    db::Statement s = db_.prepare("SELECT station, latitude, wind_speed_unit FROM station", error);
    if (!s.valid()) return fail(db_, error);
    // One record serves all rows and is overwritten by the next, so a callback must copy what it
    // wants to keep. The same holds in days() and hours().
    ProductStation p;
    if (!db::for_each_row(db_, s, error, [&](const db::Statement& r) {
          p.station = r.column_int(0);
          p.latitude = r.column_number(1);
          // SQLite can store an infinite real; such a latitude is passed on as missing.
          if (p.latitude && !std::isfinite(*p.latitude)) p.latitude.reset();
          p.wind_speed_unit = r.column_text(2);
          row(p);
        })) {
      return fail(db_, error);
    }
    return {};
  }

  // Both years are included. The query has no ORDER BY, so a caller must not count on the order of
  // the days, unlike that of the hours.
  Outcome days(int station, ProductSource source, int first_year, int last_year,
               const std::function<void(const ProductDay&)>& row) override {
    db::Statement& s = days_[source_slot(source)];
    std::string error;
    if (!s.valid()) {
      // A table name cannot be a bound parameter, so it is joined into the text, while station and
      // years are bound afresh at each call.
      s = db_.prepare(std::string("SELECT date, txtx, tntn, rain, sun FROM daily") +
                          source_suffix(source) +
                          " WHERE station = ?1 AND date >= ?2 AND date < ?3",
                      error);
      if (!s.valid()) return fail(db_, error);
    }
    // SQLite refuses new bindings on a statement that is still in the middle of a read.
    s.reset();
    // The upper bound is the first day after the period: 1991 to 2020 binds "1991-01-01" and
    // "2021-01-01", so "2020-12-31" is the last day read. Comparing as text needs years of four
    // digits.
    s.bind(1, station).bind_text(2, year_start(first_year)).bind_text(3, year_start(last_year + 1));
    ProductDay d;
    const bool read = db::for_each_row(db_, s, error, [&](const db::Statement& r) {
      d.date = r.column_text(0);
      d.tx = number(r, 1);
      d.tn = number(r, 2);
      d.rain = number(r, 3);
      d.sun = number(r, 4);
      row(d);
    });
    // Done before the result is looked at, so that a failed read does not leave the kept statement
    // active either.
    s.reset();
    if (!read) return fail(db_, error);
    return {};
  }

  // Works as days() does, but in time order. A time on 1 January of the year after the last begins
  // with the upper bound, so it does not sort below it and is left out.
  Outcome hours(int station, ProductSource source, int first_year, int last_year,
                const std::function<void(const ProductHour&)>& row) override {
    db::Statement& s = hours_[source_slot(source)];
    std::string error;
    if (!s.valid()) {
      s = db_.prepare(std::string("SELECT time, qfe, qff, e, u, ff FROM observation") +
                          source_suffix(source) +
                          " WHERE station = ?1 AND time >= ?2 AND time < ?3 ORDER BY time",
                      error);
      if (!s.valid()) return fail(db_, error);
    }
    s.reset();
    s.bind(1, station).bind_text(2, year_start(first_year)).bind_text(3, year_start(last_year + 1));
    ProductHour h;
    const bool read = db::for_each_row(db_, s, error, [&](const db::Statement& r) {
      h.time = r.column_text(0);
      h.qfe = number(r, 1);
      h.qff = number(r, 2);
      h.e = number(r, 3);
      h.u = number(r, 4);
      h.ff = number(r, 5);
      row(h);
    });
    s.reset();
    if (!read) return fail(db_, error);
    return {};
  }

 private:
  db::Database db_;
  // Made at their first use, one per source (final, as loaded); declared after the connection
  // so that they are finalized before it closes.
  db::Statement days_[2], hours_[2];
};

// The calls have an order: snapshot() once, reader() for further readers while the hold lasts,
// then release(), which the replace methods also call themselves. The session's own connection
// holds the lock and writes; reading goes through the readers' connections.
class SqliteProductsSession final : public ProductsSession {
 public:
  SqliteProductsSession(std::string path, db::Database db)
      : path_(std::move(path)), db_(std::move(db)) {}
  // The hold works on db_, so it ends before the connection closes. Nothing is written under it,
  // so there is nothing to commit.
  ~SqliteProductsSession() override { hold_.reset(); }

  std::unique_ptr<ProductsReader> snapshot(Outcome& outcome) override {
    if (taken_) {
      outcome = failure(Outcome::Kind::kOther, "the snapshot of " + path_ + " is taken already");
      return nullptr;
    }
    // Set before the lock is tried, so a session makes one attempt only, whether or not it
    // succeeds.
    taken_ = true;
    // BEGIN IMMEDIATE: no other connection commits while the readers take their snapshots.
    hold_.emplace(db_);
    // A hold that did not begin is dropped after its error is read, since reader() takes a filled
    // hold_ as proof that writers are kept out.
    if (!hold_->begun()) {
      outcome = transaction_failure(*hold_);
      hold_.reset();
      return nullptr;
    }
    return reader(outcome);
  }

  std::unique_ptr<ProductsReader> reader(Outcome& outcome) override {
    // Without the hold another connection could commit between the first reads of two readers, and
    // they would then see different states.
    if (!hold_) {
      outcome = failure(Outcome::Kind::kOther,
                        "no snapshot of " + path_ + " is being shared out to readers");
      return nullptr;
    }
    db::Database db;
    std::string error;
    if (!archive::open_archive(path_, archive::Access::kRead, db, error)) {
      outcome = failure(sqlite_open_failure_kind(path_), error);
      return nullptr;
    }
    // BEGIN takes no snapshot by itself: the first read does, now, while the session holds
    // every other writer out.
    if (!db.exec("BEGIN", error) || !db.query_int("SELECT count(*) FROM sqlite_master", error)) {
      outcome = fail(db, error);
      return nullptr;
    }
    outcome = {};
    // The open read transaction moves along with the connection and keeps the snapshot for the
    // reader's life.
    return std::make_unique<SqliteProductsReader>(std::move(db));
  }

  // May be called repeatedly. Readers made earlier have their own transactions and keep their
  // snapshots, but reader() gives no more.
  void release() override { hold_.reset(); }

  Outcome replace_indices(int station, const std::vector<ClimateIndexRow>& rows) override {
    // SQLite does not nest transactions, so the hold on this connection must end before the one
    // below can begin.
    release();
    for (const ClimateIndexRow& r : rows) {
      // Checked before the transaction, so one bad value refuses the whole set with the old rows
      // untouched. SQLite would store a NaN as NULL.
      if (!std::isfinite(r.value)) {
        return failure(Outcome::Kind::kOther, "the index " + r.index + " of station " +
                                                  std::to_string(station) + " in " +
                                                  std::to_string(r.year) + " is no number");
      }
    }
    db::Transaction t(db_);
    if (!t.begun()) return transaction_failure(t);
    std::string error;
    db::Statement del = db_.prepare("DELETE FROM climate_index WHERE station = ?1", error);
    if (!del.valid()) return fail(db_, error);
    // "index" is a keyword of SQL and must stay quoted.
    db::Statement ins = db_.prepare(
        "INSERT INTO climate_index(station, \"index\", year, month, value) VALUES (?1, ?2, ?3, "
        "?4, ?5)",
        error);
    if (!ins.valid()) return fail(db_, error);
    // The old rows go even when `rows` is empty, which leaves the station without indices once
    // committed.
    del.bind(1, station);
    if (!del.run()) return fail(db_, db_.last_error());
    for (const ClimateIndexRow& r : rows) {
      ins.reset();
      ins.bind(1, station).bind_text(2, r.index).bind(3, r.year).bind(5, r.value);
      // Month 0 is stored as NULL, months 1 to 12 as they are. The NULL is bound explicitly
      // because SQLite keeps earlier bindings across a reset, which would give this row the month
      // of the one before.
      if (r.month == 0) {
        ins.bind_null(4);
      } else {
        ins.bind(4, r.month);
      }
      if (!ins.run()) return fail(db_, db_.last_error());
    }
    if (!t.commit()) return transaction_failure(t);
    return {};
  }

  // Replaces only the rows of this station and this period; its normals of other periods stay.
  Outcome replace_normals(int station, const std::string& period,
                          const std::vector<NormalRecord>& rows) override {
    release();
    db::Transaction t(db_);
    if (!t.begun()) return transaction_failure(t);
    std::string error;
    db::Statement del = db_.prepare("DELETE FROM normal WHERE station = ?1 AND period = ?2", error);
    if (!del.valid()) return fail(db_, error);
    db::Statement ins = db_.prepare(
        "INSERT INTO normal(station, period, element, statistic, month, value, years) VALUES "
        "(?1, ?2, ?3, ?4, ?5, ?6, ?7)",
        error);
    if (!ins.valid()) return fail(db_, error);
    del.bind(1, station).bind_text(2, period);
    if (!del.run()) return fail(db_, db_.last_error());
    for (const NormalRecord& r : rows) {
      ins.reset();
      ins.bind(1, station).bind_text(2, period).bind_text(3, r.element).bind_text(4, r.statistic);
      // Here 13, not 0 as in the indices, is the month stored as NULL.
      if (r.month == 13) {
        ins.bind_null(5);
      } else {
        ins.bind(5, r.month);
      }
      // The value column takes a number or a text. The number wins when both are set, and with
      // neither the row is still written, with NULL.
      if (r.number) {
        ins.bind(6, *r.number);
      } else if (!r.text.empty()) {
        ins.bind_text(6, r.text);
      } else {
        ins.bind_null(6);
      }
      ins.bind(7, r.years);
      if (!ins.run()) return fail(db_, db_.last_error());
    }
    if (!t.commit()) return transaction_failure(t);
    return {};
  }

 private:
  // Kept because every reader opens the same file again.
  std::string path_;
  db::Database db_;
  // The transaction that holds other writers out while the readers take the snapshot.
  std::optional<db::Transaction> hold_;
  // Stays true after release(): a later snapshot could show another state than the first.
  bool taken_ = false;
};

}  // namespace

std::unique_ptr<ProductsSession> open_sqlite_products(const std::string& path, Outcome& outcome) {
  db::Database db;
  std::string error;
  // Write access is needed even to share a snapshot, as the hold takes the write lock. No
  // transaction begins until snapshot() or a replace method is called.
  if (!archive::open_archive(path, archive::Access::kWrite, db, error)) {
    outcome = failure(sqlite_open_failure_kind(path), error);
    return nullptr;
  }
  outcome = {};
  return std::make_unique<SqliteProductsSession>(path, std::move(db));
}

}  // namespace convrt::store
