// The climate products on a PostgreSQL server: readers on connections of their own, the first
// one's repeatable-read snapshot exported and joined by the others (the server shares it out
// without holding any writer), the daily series final or as loaded through the stewardship's
// rows, and a station's indices or a period's normals replaced in one transaction each, under
// an advisory lock of the station so that two runs at once do not add up their rows.
#include "store/pg/pg_products.h"

#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "store/pg/connection.h"
#include "store/pg/schema.h"
#include "store/pg/sessions.h"
#include "store/rows.h"

namespace convrt::store {

namespace {

using Kind = Outcome::Kind;

// The classes of the advisory locks (pg_advisory_xact_lock(class, station)) of a station's
// climate_index rows and of its normal rows; apart from the load's class.
constexpr int32_t kIndicesLockClass = 0x63765049;  // "cvPI"
constexpr int32_t kNormalsLockClass = 0x6376504e;  // "cvPN"

// The failures as the other sessions of the server give them.
using pg::outcome_of;

// A stored value as the readers take one: a finite number below the largest the archive
// holds, else none.
std::optional<double> number(const pg::Rows& rows, int r, int c) {
  const std::optional<double> v = rows.number(r, c);
  if (!v || !std::isfinite(*v) || std::fabs(*v) >= kLargestValue) return std::nullopt;
  return v;
}

// "2001-01-01": compared as text, the first day of a year bounds both times and dates (as the
// SQLite archive's readers bound them).
std::string year_start(int year) { return std::to_string(year) + "-01-01"; }

// The rows of `table` of `source` (the stewardship's rows of the final values, or the values
// as loaded) of station $1 from $2 to before $3, with the columns `columns` by name.
std::string source_rows(std::string_view table, std::string_view key, ProductSource source,
                        std::string_view columns) {
  bool original = false;
  switch (source) {
    case ProductSource::kFinal:
      original = false;
      break;
    case ProductSource::kOriginal:
      original = true;
      break;
  }
  // Texts compare byte by byte, as SQLite compares them, whatever the database's collation.
  return "SELECT " + std::string(columns) + " FROM (" +
         pg::steward_rows_sql(table, original, false) + " WHERE o.station = $1 AND o." +
         std::string(key) + " COLLATE \"C\" >= $2 AND o." + std::string(key) +
         " COLLATE \"C\" < $3) s";
}

class PgProductsReader final : public ProductsReader {
 public:
  explicit PgProductsReader(std::unique_ptr<pg::Connection> c) : c_(std::move(c)), tx_(*c_) {}

  // Begins the reader's snapshot, the state committed now, and exports it into `id` for the
  // readers that join it.
  Outcome begin_exported(std::string& id) {
    if (std::optional<pg::Error> e = pg::begin_read_only(tx_, *c_)) return outcome_of(*e);
    if (std::optional<pg::Error> e = pg::export_snapshot(*c_, id)) return outcome_of(*e);
    return {};
  }

  // Joins the snapshot `id` another reader exported.
  Outcome join(const std::string& id) {
    if (std::optional<pg::Error> e = pg::join_read_only(tx_, *c_, id)) return outcome_of(*e);
    return {};
  }

  Outcome months(const std::function<void(const MonthKey&)>& row) override {
    pg::Rows rows;
    if (Outcome o =
            query("SELECT station, year, month FROM month ORDER BY station, year, month", {}, rows);
        !o.ok()) {
      return o;
    }
    for (int i = 0; i < rows.rows(); ++i) {
      const std::optional<int64_t> station = rows.integer(i, 0), year = rows.integer(i, 1),
                                   month = rows.integer(i, 2);
      if (!station || !year || !month || *station < 0 ||
          *station > std::numeric_limits<int>::max() || *year < 1 || *year > 9999 || *month < 1 ||
          *month > 12) {
        continue;
      }
      row(MonthKey{static_cast<int>(*station), static_cast<int>(*year), static_cast<int>(*month)});
    }
    return {};
  }

  Outcome stations(const std::function<void(const ProductStation&)>& row) override {
    pg::Rows rows;
    if (Outcome o = query("SELECT station, latitude, wind_speed_unit FROM station", {}, rows);
        !o.ok()) {
      return o;
    }
    ProductStation p;
    for (int i = 0; i < rows.rows(); ++i) {
      p.station = rows.integer(i, 0).value_or(0);
      p.latitude = rows.number(i, 1);
      if (p.latitude && !std::isfinite(*p.latitude)) p.latitude.reset();
      p.wind_speed_unit = rows.text(i, 2);
      row(p);
    }
    return {};
  }

  Outcome days(int station, ProductSource source, int first_year, int last_year,
               const std::function<void(const ProductDay&)>& row) override {
    if (last_year < first_year) return {};
    pg::Rows rows;
    if (Outcome o = query(source_rows("daily", "date", source, "date, txtx, tntn, rain, sun"),
                          range(station, first_year, last_year), rows);
        !o.ok()) {
      return o;
    }
    ProductDay d;
    for (int i = 0; i < rows.rows(); ++i) {
      d.date = rows.text(i, 0);
      d.tx = number(rows, i, 1);
      d.tn = number(rows, i, 2);
      d.rain = number(rows, i, 3);
      d.sun = number(rows, i, 4);
      row(d);
    }
    return {};
  }

  Outcome hours(int station, ProductSource source, int first_year, int last_year,
                const std::function<void(const ProductHour&)>& row) override {
    if (last_year < first_year) return {};
    pg::Rows rows;
    if (Outcome o = query(source_rows("observation", "time", source, "time, qfe, qff, e, u, ff") +
                              " ORDER BY time COLLATE \"C\"",
                          range(station, first_year, last_year), rows);
        !o.ok()) {
      return o;
    }
    ProductHour h;
    for (int i = 0; i < rows.rows(); ++i) {
      h.time = rows.text(i, 0);
      h.qfe = number(rows, i, 1);
      h.qff = number(rows, i, 2);
      h.e = number(rows, i, 3);
      h.u = number(rows, i, 4);
      h.ff = number(rows, i, 5);
      row(h);
    }
    return {};
  }

 private:
  static std::vector<pg::Param> range(int station, int first_year, int last_year) {
    return {pg::param(int64_t{station}), pg::param(year_start(first_year)),
            pg::param(year_start(last_year + 1))};
  }
  Outcome query(const std::string& sql, const std::vector<pg::Param>& params, pg::Rows& rows) {
    return pg::query(*c_, sql, params, rows);
  }

  std::unique_ptr<pg::Connection> c_;
  pg::Transaction tx_;  // the snapshot, open for the reader's life
};

class PgProductsSession final : public ProductsSession {
 public:
  PgProductsSession(std::string location, std::unique_ptr<pg::Connection> c)
      : location_(std::move(location)), c_(std::move(c)) {}

  std::unique_ptr<ProductsReader> snapshot(Outcome& outcome) override {
    if (taken_) {
      outcome = failure(Kind::kOther, "the snapshot of " + c_->where() + " is taken already");
      return nullptr;
    }
    taken_ = true;
    std::unique_ptr<PgProductsReader> r = connect_reader(outcome);
    if (!r) return nullptr;
    outcome = r->begin_exported(snapshot_id_);
    if (!outcome.ok()) {
      snapshot_id_.clear();
      return nullptr;
    }
    return r;
  }

  std::unique_ptr<ProductsReader> reader(Outcome& outcome) override {
    if (snapshot_id_.empty()) {
      outcome = failure(Kind::kOther,
                        "no snapshot of " + c_->where() + " is being shared out to readers");
      return nullptr;
    }
    std::unique_ptr<PgProductsReader> r = connect_reader(outcome);
    if (!r) return nullptr;
    outcome = r->join(snapshot_id_);
    if (!outcome.ok()) return nullptr;
    return r;
  }

  // The snapshot stays valid while the first reader's transaction is open; only no more
  // readers join it.
  void release() override { snapshot_id_.clear(); }

  Outcome replace_indices(int station, const std::vector<ClimateIndexRow>& rows) override {
    release();
    pg::CopyRow row;
    std::string data;
    for (const ClimateIndexRow& r : rows) {
      if (!std::isfinite(r.value)) {
        return failure(Kind::kOther, "the index " + r.index + " of station " +
                                         std::to_string(station) + " in " + std::to_string(r.year) +
                                         " is no number");
      }
      row.value(int64_t{station}).value(r.index).value(int64_t{r.year});
      if (r.month == 0) {
        row.null();
      } else {
        row.value(int64_t{r.month});
      }
      row.value(r.value);
      data += row.take();
    }
    return replace(kIndicesLockClass, station, "DELETE FROM climate_index WHERE station = $1",
                   {pg::param(int64_t{station})},
                   "COPY climate_index(station, \"index\", year, month, value) FROM STDIN", data);
  }

  Outcome replace_normals(int station, const std::string& period,
                          const std::vector<NormalRecord>& rows) override {
    release();
    pg::CopyRow row;
    std::string data;
    for (const NormalRecord& r : rows) {
      row.value(int64_t{station}).value(period).value(r.element).value(r.statistic);
      if (r.month == 13) {
        row.null();
      } else {
        row.value(r.month);
      }
      // A value that is no number is none, as SQLite stores it.
      if (r.number && !std::isnan(*r.number)) {
        row.value(pg::real_text(*r.number));
      } else if (!r.number && !r.text.empty()) {
        row.value(r.text);
      } else {
        row.null();
      }
      row.value(int64_t{r.years});
      data += row.take();
    }
    // The rows are numbered (rowid) in the order sent, which latest_normals gives back.
    return replace(kNormalsLockClass, station,
                   "DELETE FROM normal WHERE station = $1 AND period = $2",
                   {pg::param(int64_t{station}), pg::param(period)},
                   "COPY normal(station, period, element, statistic, month, value, years) FROM "
                   "STDIN",
                   data);
  }

 private:
  // A connection of a reader; null with `outcome` set when the server cannot be had.
  std::unique_ptr<PgProductsReader> connect_reader(Outcome& outcome) {
    std::unique_ptr<pg::Connection> c = pg::open_connection(location_, outcome);
    if (!c) return nullptr;
    return std::make_unique<PgProductsReader>(std::move(c));
  }

  // One transaction: the station's lock of `lock_class`, `del` with `params`, then `data` by
  // `copy`; nothing of it kept on failure.
  Outcome replace(int32_t lock_class, int station, const char* del,
                  const std::vector<pg::Param>& params, const char* copy, const std::string& data) {
    pg::Transaction t(*c_);
    if (std::optional<pg::Error> e = t.begin()) return outcome_of(*e);
    if (std::optional<pg::Error> e =
            c_->exec("SELECT pg_advisory_xact_lock($1::integer, $2::integer)",
                     {pg::param(int64_t{lock_class}), pg::param(int64_t{station})})) {
      return outcome_of(*e);
    }
    if (std::optional<pg::Error> e = c_->exec(del, params)) return outcome_of(*e);
    if (!data.empty()) {
      if (std::optional<pg::Error> e = pg::copy_in(*c_, copy, data)) return outcome_of(*e);
    }
    if (std::optional<pg::Error> e = t.commit()) return outcome_of(*e);
    return {};
  }

  std::string location_;
  std::unique_ptr<pg::Connection> c_;  // the writes' connection
  std::string snapshot_id_;            // the snapshot being shared out; empty when none is
  bool taken_ = false;
};

}  // namespace

std::unique_ptr<ProductsSession> open_pg_products(const std::string& location, Outcome& outcome) {
  // A replacement waits for another run's of the same station at most as long as a load waits.
  std::unique_ptr<pg::Connection> c =
      pg::connect_waiting(location, pg::Prepare::kExisting, kBusyTimeoutMs, outcome);
  if (!c) return nullptr;
  return std::make_unique<PgProductsSession>(location, std::move(c));
}

}  // namespace convrt::store
