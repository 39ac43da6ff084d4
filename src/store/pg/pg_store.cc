// The PostgreSQL backend of the store: read sessions in one repeatable-read snapshot, check
// sessions whose workers join that snapshot, and a writer that puts each station-month in a
// transaction of its own under the month's advisory lock, its rows sent by COPY.
#include "store/pg/pg_store.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "common/catalogue.h"
#include "common/text.h"
#include "common/value_text.h"
#include "store/pg/connection.h"
#include "store/pg/pg_check.h"
#include "store/pg/pg_products.h"
#include "store/pg/pg_snapshot.h"
#include "store/pg/pg_steward.h"
#include "store/pg/schema.h"
#include "store/pg/sessions.h"
#include "store/series_table.h"
#include "store/who.h"

namespace convrt::store {

namespace {

namespace cat = convrt::catalogue;
using Kind = Outcome::Kind;

// The failures, the checked connection, the lock wait and the check's lock are the backend's
// sessions' shared ones.
using pg::connect;
using pg::connect_waiting;
using pg::outcome_of;

// ---- values -------------------------------------------------------------------------------

std::string quoted(const std::string& text) {
  // Apostrophes are doubled after the bytes are escaped, so the doubling applies to the text as it
  // is sent: O'Neil becomes 'O''Neil', quotes included. Empty text still gives a pair of quotes,
  // which keeps it apart from the bare NULL of key_literal().
  std::string t = "'";
  for (const char c : escape_bytes(text)) {
    if (c == '\'') t += '\'';
    t += c;
  }
  return t + "'";
}

// Fifteen significant digits give back a decimal as a person wrote it: 0.1 prints as 0.1, where
// seventeen digits would print 0.10000000000000001. The text is for messages, since fifteen digits
// don't restore each double exactly.
std::string number_text(double v) {
  char buf[40];  // %.15g takes at most 22 characters
  (void)std::snprintf(buf, sizeof buf, "%.15g", v);
  return buf;
}

// The bytes of a hexadecimal text (encode(..., 'hex')).
std::string from_hex(const std::string& hex) {
  // In ASCII the digits sort before the letters, so one comparison tells them apart. The bit 0x20
  // folds upper case into lower: 'F' (0x46) becomes 'f' (0x66), and 'f' - 'a' + 10 is 15. Nothing
  // rejects other characters, so the input must be hexadecimal.
  const auto digit = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  std::string out;
  out.reserve(hex.size() / 2);
  // Digits are taken in pairs, "4a" giving 4 * 16 + 10 = 74, the byte 'J'. Comparing i + 1 with
  // the size, rather than i with size - 1, keeps empty text from wrapping around, and a last digit
  // without a partner is left out.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(digit(hex[i]) * 16 + digit(hex[i + 1]));
  }
  return out;
}

// `bytes` as a bytea parameter in the server's hex input form.
std::string bytea(const std::string& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\\x";
  for (const char c : bytes) {
    // Where char is signed, a byte such as 0xe9 is negative and its shift would index before the
    // table. As unsigned char it gives 0xe9 >> 4 = 14 and 0xe9 & 15 = 9, the digits "e9".
    const auto b = static_cast<unsigned char>(c);
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// A view of one row of a query result, which it points at and does not own. Column 0 holds the
// key, so value `i` of the interface is column i + 1 of the SELECT; a query read through this
// class must list its columns that way. at() has to be called before the other methods, and the
// result must stay where it is in memory while the view is in use.
class PgValueRow final : public ValueRow {
 public:
  void at(const pg::Rows* rows, int row) {
    rows_ = rows;
    row_ = row;
  }
  std::string key() const override { return rows_->text(row_, 0); }
  // A null key gives the bare word NULL, which a quoted text 'NULL' can't be confused with.
  std::string key_literal() const override {
    return rows_->is_null(row_, 0) ? "NULL" : quoted(rows_->text(row_, 0));
  }
  // Three answers are told apart: a null column gives an empty value, a finite number smaller in
  // size than kLargestValue gives the number, and whatever else is stored (text that is no number,
  // NaN, an infinity, a number too large) gives no number with the mark set. A reader can so tell
  // a missing value from an unusable one.
  StoredValue value(size_t i) const override {
    const int c = static_cast<int>(i) + 1;
    if (rows_->is_null(row_, c)) return {};
    const std::optional<double> v = pg::number_of(rows_->text(row_, c));
    if (v && std::isfinite(*v) && std::fabs(*v) < kLargestValue) return {v, false};
    return {std::nullopt, true};
  }
  // Null reads as 0. strtoll takes the leading digits and stops at the first other character, so
  // "12.7" would give 12, and text that starts with no number gives 0 without an error.
  int64_t integer(size_t i) const override {
    const int c = static_cast<int>(i) + 1;
    if (rows_->is_null(row_, c)) return 0;
    const std::string t = rows_->text(row_, c);
    return std::strtoll(t.c_str(), nullptr, 10);
  }
  std::string text(size_t i) const override { return rows_->text(row_, static_cast<int>(i) + 1); }

 private:
  const pg::Rows* rows_ = nullptr;
  int row_ = 0;
};

// A cursor over a result held completely in memory. row_ points at the rows_ of this same object,
// and next() aims it again at each step, so the object must not be copied or moved between next()
// and the use of row(). A derived cursor may put another result into rows_ and leave a failure in
// pending_ for the following next().
template <typename Base>
class PgRows : public Base {
 public:
  PgRows() = default;
  explicit PgRows(pg::Rows rows) : rows_(std::move(rows)) {}
  bool next(Outcome& outcome) override {
    // A failure kept in pending_ is handed over once and then cleared. The return value alone
    // doesn't tell the end of the rows from an error: the caller has to look at `outcome` after
    // false.
    outcome = pending_;
    pending_ = {};
    if (!outcome.ok() || next_ >= rows_.rows()) return false;
    row_.at(&rows_, next_++);
    return true;
  }
  const ValueRow& row() const override { return row_; }

 protected:
  pg::Rows rows_;
  int next_ = 0;
  Outcome pending_;
  PgValueRow row_;
};

// Texts sort byte by byte, as SQLite sorts them, whatever the database's collation.
constexpr std::string_view kByteOrder = " COLLATE \"C\"";

// Serves as a bound on both sides of a half-open range: the start of the first month is included,
// the start of the month after the last is excluded. No days of a month need counting for it, so
// February and leap years need no case of their own.
std::string month_start(const YearMonth& ym) { return time_text(CivilDate{ym.year, ym.month, 1}); }

// "YYYY-MM" of `year`-`month`: times and dates of the month start with it and sort before the
// next month's.
std::string month_prefix(int year, int month) { return year_month_text({year, month}); }
// As an excluded upper bound this covers a whole month: for December 2023 the range runs from
// "2023-12" up to but not including "2024-01".
std::string next_month_prefix(int year, int month) {
  return year_month_text(next_month({year, month}));
}

// One cursor serves many stations: start() runs the prepared text of the query with the station as
// $1 and replaces the rows of the station before. It borrows the connection of the session that
// made it, so the session must outlive it.
class PgSeriesCursor final : public PgRows<SeriesCursor> {
 public:
  PgSeriesCursor(pg::Connection& c, std::string sql) : c_(c), sql_(std::move(sql)) {}
  void start(int station) override {
    // The rows and the position of the former station go first, before the query that may fail, so
    // that its rows can't be taken for those of the new one.
    next_ = 0;
    rows_ = pg::Rows();
    // start() returns nothing, so a failed query is kept in pending_, and the following next()
    // reports it.
    if (std::optional<pg::Error> e = c_.exec(sql_, {pg::param(int64_t{station})}, &rows_)) {
      pending_ = outcome_of(*e);
    }
  }
  void stop() override {
    // Gives up the station's result as soon as it has been read, so that a walk over many stations
    // holds one station's rows at a time. A next() after it finds no rows.
    rows_ = pg::Rows();
    next_ = 0;
  }

 private:
  pg::Connection& c_;
  std::string sql_;
};

// A code the catalogue doesn't know goes into the query as it stands, so it must itself be a
// column's name. If no such column exists, prepare() gets the error from the server before a
// station is read.
std::string column(std::string_view code) {
  const std::optional<cat::Element> e = cat::find(code);
  return e ? std::string(e->name) : std::string(code);
}

// Reads the tables of one station after another on the session's connection. The queries for hours
// and days depend on the elements asked for and are put together once, in the constructor; the
// others are fixed texts. Every reading method fetches its whole result through each() and then
// calls back once per row. The connection is borrowed, so the cursor must not outlive its session.
class PgStationCursor final : public StationCursor {
 public:
  PgStationCursor(pg::Connection& c, std::span<const std::string_view> hour_codes,
                  std::span<const std::string_view> day_codes)
      : c_(c) {
    // The time comes first and the elements follow in the caller's order, which is what PgValueRow
    // expects: the element at hour_codes[2] is column 3 and is read as value(2). The same holds
    // for the days below, with the date as the key.
    hours_ = "SELECT time";
    for (const std::string_view code : hour_codes) hours_ += ", " + column(code);
    hours_ += " FROM observation_final WHERE station = $1 ORDER BY time COLLATE \"C\"";
    days_ = "SELECT date";
    for (const std::string_view code : day_codes) days_ += ", " + column(code);
    days_ += " FROM daily_final WHERE station = $1 ORDER BY date COLLATE \"C\"";
  }

  // Asks the server whether the queries can be made (a column missing).
  Outcome prepare() {
    // LIMIT 0 makes the server parse the query and resolve its columns without returning a row.
    // Station 0 is there because $1 needs some value; no row of it is looked for.
    for (const std::string* sql : {&hours_, &days_}) {
      pg::Rows rows;
      if (std::optional<pg::Error> e = c_.exec(*sql + " LIMIT 0", {pg::param(int64_t{0})}, &rows)) {
        return outcome_of(*e);
      }
    }
    return {};
  }

  // The ValueRow handed to the callback is a view that moves on to the following row, so the
  // callback has to copy whatever it keeps.
  Outcome hours(int station, const std::function<void(const ValueRow&)>& row) override {
    return values(hours_, station, row);
  }
  Outcome days(int station, const std::function<void(const ValueRow&)>& row) override {
    return values(days_, station, row);
  }
  Outcome diagnostics(int station,
                      const std::function<void(const DiagnosticRecord&)>& row) override {
    return each(
        "SELECT year, month, record, first_col, last_col, field FROM diagnostic WHERE station = "
        "$1 ORDER BY year, month, record, first_col, last_col, field COLLATE \"C\"",
        station, [&](const pg::Rows& r, int i) {
          DiagnosticRecord d;
          // Year and month are passed on as optional, so a diagnostic that belongs to no month
          // stays recognisable. The record and column numbers have no such state and read as 0
          // when null.
          d.year = r.integer(i, 0);
          d.month = r.integer(i, 1);
          d.record = r.integer(i, 2).value_or(0);
          d.first_col = r.integer(i, 3).value_or(0);
          d.last_col = r.integer(i, 4).value_or(0);
          d.field = r.text(i, 5);
          row(d);
        });
  }
  Outcome flags(int station, const std::function<void(const FlagRecord&)>& row) override {
    // Time, element and check can be the same for several flags, so severity, detail and value
    // also take part in the order. Two archives with the same flags then give them in the same
    // sequence, whatever order the rows were stored in.
    return each(
        "SELECT time, element, \"check\", severity, value, detail, status FROM qc_flag WHERE "
        "station = $1 ORDER BY time COLLATE \"C\", element COLLATE \"C\", \"check\" COLLATE "
        "\"C\", severity COLLATE \"C\", detail COLLATE \"C\", value",
        station, [&](const pg::Rows& r, int i) {
          FlagRecord f;
          f.time = r.text(i, 0);
          f.element = r.text(i, 1);
          f.check = r.text(i, 2);
          f.severity = r.text(i, 3);
          f.value = r.number(i, 4);
          f.detail = r.text(i, 5);
          f.status = r.text(i, 6);
          row(f);
        });
  }
  Outcome corrections(int station,
                      const std::function<void(const CorrectionRecord&)>& row) override {
    return each(
        "SELECT time, element, depth_cm, value, original, reason, corrected_by, corrected_at, "
        "stale FROM correction WHERE station = $1 ORDER BY time COLLATE \"C\", element COLLATE "
        "\"C\", depth_cm",
        station, [&](const pg::Rows& r, int i) {
          CorrectionRecord c;
          c.time = r.text(i, 0);
          c.element = r.text(i, 1);
          // A null depth reads as 0. The value and the original below stay optional, so a
          // correction from or to a missing value is passed on as such.
          c.depth_cm = static_cast<int>(r.integer(i, 2).value_or(0));
          c.value = r.number(i, 3);
          c.original = r.number(i, 4);
          c.reason = r.text(i, 5);
          c.by = r.text(i, 6);
          c.at = r.text(i, 7);
          c.stale = r.integer(i, 8).value_or(0) != 0;
          row(c);
        });
  }

 private:
  template <typename Row>
  Outcome each(const std::string& sql, int station, Row&& row) {
    // The result is complete before the first callback: a query that fails makes no call at all,
    // and the caller never sees part of a station followed by an error.
    pg::Rows rows;
    if (std::optional<pg::Error> e = c_.exec(sql, {pg::param(int64_t{station})}, &rows)) {
      return outcome_of(*e);
    }
    for (int i = 0; i < rows.rows(); ++i) row(rows, i);
    return {};
  }
  Outcome values(const std::string& sql, int station,
                 const std::function<void(const ValueRow&)>& row) {
    // One view is aimed at row after row, which saves making an object per row and is why the
    // callback must not keep a reference to it.
    PgValueRow v;
    return each(sql, station, [&](const pg::Rows& r, int i) {
      v.at(&r, i);
      row(v);
    });
  }

  pg::Connection& c_;
  std::string hours_, days_;
};

// The coordinate of column `c` when it lies within [lo, hi]; a problem text otherwise.
std::optional<double> coordinate(const pg::Rows& r, int i, int c, std::string_view what, double lo,
                                 double hi, std::string& problems) {
  // Null is a coordinate not given, which is no problem; both limits count as inside. A latitude
  // of 95 adds "latitude 95 is not a number from -90 to 90" to `problems`, after a comma when an
  // earlier column has left text there. Text that is no number is shown in quotes instead.
  if (r.is_null(i, c)) return std::nullopt;
  const std::optional<double> v = r.number(i, c);
  if (v && std::isfinite(*v) && *v >= lo && *v <= hi) return v;
  if (!problems.empty()) problems += ", ";
  problems += std::string(what) + " " + (v ? number_text(*v) : quoted(r.text(i, c))) +
              " is not a number from " + number_text(lo) + " to " + number_text(hi);
  return std::nullopt;
}

// The station row `i` of `r` (station, name, latitude, longitude, elevation_m,
// wind_speed_unit), read by the readers' one rule.
StationFacts read_station(const pg::Rows& r, int i) {
  // Works through the columns in order and gathers what is wrong in one text, so a station with
  // several faults is reported once. A latitude of 95 and the unit mph on station 7 give "station
  // 7: latitude 95 is not a number from -90 to 90, wind_speed_unit 'mph' is neither m/s nor kn".
  // The station is still returned, without the values in doubt.
  StationFacts f;
  f.station = static_cast<int>(r.integer(i, 0).value_or(0));
  // has_name keeps a null name apart from one stored as empty text.
  if (!r.is_null(i, 1)) {
    f.name = r.text(i, 1);
    f.has_name = true;
  }
  std::string problems;
  f.latitude = coordinate(r, i, 2, "latitude", -90, 90, problems);
  f.longitude = coordinate(r, i, 3, "longitude", -180, 180, problems);
  f.elevation_m = coordinate(r, i, 4, "elevation", kLowestElevationM, kHighestElevationM, problems);
  if (!problems.empty()) {
    // One impossible coordinate makes the others doubtful: the station has none.
    f.latitude.reset();
    f.longitude.reset();
    f.elevation_m.reset();
  }
  // Comes after the coordinates have been judged, because both write into `problems`: a wrong unit
  // tested earlier would clear three good coordinates. An unknown unit is reported and not stored
  // in the facts, and a null unit is no problem.
  if (!r.is_null(i, 5)) {
    const std::string unit = r.text(i, 5);
    if (unit == "m/s" || unit == "kn") {
      f.wind_speed_unit = unit;
    } else {
      if (!problems.empty()) problems += ", ";
      problems += "wind_speed_unit " + quoted(unit) + " is neither m/s nor kn";
    }
  }
  if (!problems.empty()) f.problem = "station " + std::to_string(f.station) + ": " + problems;
  return f;
}

// ---- reading ------------------------------------------------------------------------------

// The reads of a session on its connection, for a read session and a check session alike.
template <typename Base>
class PgReading : public Base {
 public:
  explicit PgReading(std::unique_ptr<pg::Connection> c) : c_(std::move(c)), tx_(*c_) {}

  // Begins the snapshot of the session: a repeatable-read transaction, read only, whose first
  // query fixes what it sees.
  Outcome begin_snapshot() {
    // The read-only transaction stays open for the life of the session, so the reads that follow
    // agree with each other even while loads commit. BEGIN alone takes no snapshot in PostgreSQL;
    // without the small query below, the session would see the archive as of its first real read,
    // at some later moment.
    if (std::optional<pg::Error> e = pg::begin_read_only(tx_, *c_)) return outcome_of(*e);
    pg::Rows rows;
    return query("SELECT 1", {}, rows);
  }
  // Joins the snapshot `id` another session exported.
  Outcome join_snapshot(const std::string& id) {
    // No query follows here, unlike in begin_snapshot(): the snapshot is the one imported.
    // PostgreSQL accepts the import only before the transaction's first query and only while the
    // transaction that exported `id` is still open.
    if (std::optional<pg::Error> e = pg::join_read_only(tx_, *c_, id)) return outcome_of(*e);
    return {};
  }

  Outcome schema_version(int64_t& out) override {
    pg::Rows rows;
    if (Outcome o = query("SELECT version FROM schema_version", {}, rows); !o.ok()) return o;
    // Exactly one row is expected. A table with no row or several, or a null version, gives 0 with
    // a good outcome, so the caller has to treat 0 as no usable version.
    out = rows.rows() == 1 ? rows.integer(0, 0).value_or(0) : 0;
    return {};
  }

  Outcome stations(Order order, LeftOutRows&,
                   const std::function<void(const StationFacts&)>& row) override {
    pg::Rows rows;
    // The columns' types and checks leave no row that names no station.
    Outcome o = query(
        "SELECT station, name, latitude, longitude, elevation_m, wind_speed_unit, opened, "
        "closed FROM station" +
            order_by(order, " ORDER BY station"),
        {}, rows);
    if (!o.ok()) return o;
    for (int i = 0; i < rows.rows(); ++i) {
      // read_station() takes the first six columns, so the order of the SELECT is part of its
      // contract; opened and closed follow as columns 6 and 7. A station with a problem is handed
      // on as well, with the problem in its facts.
      StationFacts f = read_station(rows, i);
      f.opened = rows.text(i, 6);
      f.closed = rows.text(i, 7);
      row(f);
    }
    return {};
  }

  Outcome months(Order order, const std::function<void(const MonthRecord&)>& row) override {
    pg::Rows rows;
    Outcome o = query(
        "SELECT station, year, month, outcome, message, path, days_written, listing_entries "
        "FROM month" +
            order_by(order, " ORDER BY station, year, month"),
        {}, rows);
    if (!o.ok()) return o;
    // One record is filled anew for each row, so the callback must copy what it keeps. key_text is
    // made from the texts of the columns and not from the converted numbers, so it shows the key
    // as the server wrote it.
    MonthRecord m;
    for (int i = 0; i < rows.rows(); ++i) {
      m.station = static_cast<int>(rows.integer(i, 0).value_or(0));
      m.ym = YearMonth{static_cast<int>(rows.integer(i, 1).value_or(0)),
                       static_cast<int>(rows.integer(i, 2).value_or(0))};
      m.key_text =
          "station " + rows.text(i, 0) + ", year " + rows.text(i, 1) + ", month " + rows.text(i, 2);
      m.outcome = rows.text(i, 3);
      m.message = rows.text(i, 4);
      m.path = rows.text(i, 5);
      m.days_written = rows.integer(i, 6).value_or(0);
      m.listing_entries = rows.integer(i, 7).value_or(0);
      row(m);
    }
    return {};
  }

  Outcome row_counts(RowCounts& out) override {
    pg::Rows rows;
    Outcome o = query(
        "SELECT (SELECT count(*) FROM observation), (SELECT count(*) FROM daily), (SELECT "
        "count(*) FROM diagnostic), (SELECT count(*) FROM qc_flag)",
        {}, rows);
    if (!o.ok()) return o;
    out.observations = rows.integer(0, 0).value_or(0);
    out.days = rows.integer(0, 1).value_or(0);
    out.diagnostics = rows.integer(0, 2).value_or(0);
    out.qc_flags = rows.integer(0, 3).value_or(0);
    return {};
  }

  // The size is that of the whole database, with its indexes and whatever else is stored in it
  // besides the archive. No value means that the size is unknown; the reason is not passed on.
  std::optional<int64_t> server_bytes() override {
    pg::Rows rows;
    if (!query("SELECT pg_database_size(current_database())", {}, rows).ok()) return std::nullopt;
    return rows.integer(0, 0);
  }

  std::unique_ptr<RowCursor> series(Series series, int station, YearMonth first, YearMonth end,
                                    Outcome& outcome, SeriesRead read) override {
    const SeriesTable t = series_table(series);
    // The loaded values straight from the table; final values and states through the same
    // views of the stewardship as SQLite's (the columns of `o` ordered as the table's).
    const bool plain = read.values == Values::kOriginal && !read.states;
    // The stewardship query gives the series table the alias `o` and brings in further relations,
    // so a bare column name could be ambiguous there. The plain query has no alias, hence the two
    // spellings of the key, the order and the station condition.
    const std::string key = plain ? std::string(t.key) : std::string("o.") + t.key;
    const std::string order = t.order(plain ? "" : "o.", kByteOrder);
    const std::string select =
        plain ? std::string("SELECT ") + t.key + t.columns + " FROM " + t.table
              : pg::steward_rows_sql(t.table, read.values == Values::kOriginal, read.states);
    const std::string where = plain ? " WHERE station = $1 AND " : " WHERE o.station = $1 AND ";
    pg::Rows rows;
    // Both forms of the query take the same three parameters. With `first` January 2020 and `end`
    // April 2020 the keys run from the start of January to the last one before the start of April,
    // three months; `end` itself is not read.
    outcome = query(
        select + where + key + " >= $2 AND " + key + " < $3 ORDER BY " + order,
        {pg::param(int64_t{station}), pg::param(month_start(first)), pg::param(month_start(end))},
        rows);
    if (!outcome.ok()) return nullptr;
    // The cursor takes over the finished result and runs no further query, unlike the cursor of
    // station_series(), which goes back to the connection for each station.
    return std::make_unique<PgRows<RowCursor>>(std::move(rows));
  }

  Outcome count_quality(int station, YearMonth first, YearMonth end,
                        QualityCounts& counts) override {
    pg::Rows rows;
    Outcome o = query(
        "SELECT (SELECT count(*) FROM qc_flag WHERE station = $1 AND status = 'open' AND time >= "
        "$2 AND time < $3), (SELECT count(*) FROM correction WHERE station = $1 AND time >= $2 "
        "AND time < $3)",
        {pg::param(int64_t{station}), pg::param(month_start(first)), pg::param(month_start(end))},
        rows);
    if (!o.ok()) return o;
    // The counts are added to what `counts` holds, so a caller can sum several stations or periods
    // and has to start from zero itself. Flags count while their status is open; corrections count
    // whether stale or not.
    counts.open_flags += rows.integer(0, 0).value_or(0);
    counts.corrections += rows.integer(0, 1).value_or(0);
    return {};
  }

  Outcome keys_outside(Series series, int station, YearMonth first, YearMonth end,
                       const std::function<void(const std::string&)>& key) override {
    const SeriesTable t = series_table(series);
    // The text ends with the key's name, so that the two halves differ just in the comparison put
    // after it. With `first` not later than `end` the halves share no row, which lets UNION ALL do
    // without looking for duplicates. A key that several rows share is passed on once per row, and
    // the keys come in no set order.
    const std::string from_table =
        std::string("SELECT ") + t.key + " FROM " + t.table + " WHERE station = $1 AND " + t.key;
    pg::Rows rows;
    Outcome o = query(
        from_table + " < $2 UNION ALL " + from_table + " >= $3",
        {pg::param(int64_t{station}), pg::param(month_start(first)), pg::param(month_start(end))},
        rows);
    if (!o.ok()) return o;
    for (int i = 0; i < rows.rows(); ++i) key(rows.text(i, 0));
    return {};
  }

  std::unique_ptr<SeriesCursor> station_series(Series series, Outcome& outcome) override {
    const SeriesTable t = series_table(series);
    const std::string sql = std::string("SELECT ") + t.key + t.columns + " FROM " + t.table +
                            " WHERE station = $1 ORDER BY " + t.order("", kByteOrder);
    pg::Rows rows;
    // Finds a missing table or column now, while there is an outcome to report it through. The
    // query kept for the cursor is the same text without the limit.
    outcome = query(sql + " LIMIT 0", {pg::param(int64_t{0})}, rows);
    if (!outcome.ok()) return nullptr;
    return std::make_unique<PgSeriesCursor>(*c_, sql);
  }

  std::unique_ptr<StationCursor> station_cursor(std::span<const std::string_view> hour_codes,
                                                std::span<const std::string_view> day_codes,
                                                Outcome& outcome) override {
    // The cursor borrows the session's connection and must be dropped before the session. If
    // prepare() fails, the caller gets null and the server's error in `outcome`.
    auto cursor = std::make_unique<PgStationCursor>(*c_, hour_codes, day_codes);
    outcome = cursor->prepare();
    if (!outcome.ok()) return nullptr;
    return cursor;
  }

  std::unique_ptr<ComparisonCursor> comparison_cursor(std::span<const std::string_view> day_codes,
                                                      std::span<const std::string_view> hour_codes,
                                                      Outcome& outcome) override {
    return pg::comparison_cursor(*c_, day_codes, hour_codes, outcome);
  }

  Outcome annual_indices(int station, const std::function<void(const IndexRecord&)>& row) override {
    pg::Rows rows;
    Outcome o = query(
        "SELECT \"index\", year, value FROM climate_index WHERE station = $1 AND month IS NULL "
        "ORDER BY year",
        {pg::param(int64_t{station})}, rows);
    if (!o.ok()) return o;
    for (int i = 0; i < rows.rows(); ++i) {
      const std::optional<double> v = rows.number(i, 2);
      // An index without a numeric value is left out instead of being passed on as 0, so a gap in
      // the years means that there was nothing to report.
      if (!v) continue;
      row(IndexRecord{rows.text(i, 0), static_cast<int>(rows.integer(i, 1).value_or(0)), *v});
    }
    return {};
  }

  Outcome latest_normals(int station, std::string& period,
                         const std::function<void(const NormalRecord&)>& row) override {
    // The latest period is the greatest in byte order, "1991-2020" after "1981-2010". max()
    // returns one row even when nothing matches, so row 0 can be read for a station without
    // normals; `period` is then left empty, the outcome is good and no record is passed on.
    period.clear();
    pg::Rows p;
    Outcome o = query("SELECT max(period COLLATE \"C\") FROM normal WHERE station = $1",
                      {pg::param(int64_t{station})}, p);
    if (!o.ok()) return o;
    period = p.text(0, 0);
    if (period.empty()) return {};
    pg::Rows rows;
    // rowid is an ordinary column of this table, since PostgreSQL has no built-in one as SQLite
    // does. Without ordering by it the server would be free to return the normals in another
    // sequence each time.
    o = query(
        "SELECT element, statistic, month, value, years FROM normal WHERE station = $1 AND "
        "period = $2 ORDER BY rowid",
        {pg::param(int64_t{station}), pg::param(period)}, rows);
    if (!o.ok()) return o;
    for (int i = 0; i < rows.rows(); ++i) {
      NormalRecord n;
      n.element = rows.text(i, 0);
      n.statistic = rows.text(i, 1);
      // A null month is given as 13, one past December, so that it can't be taken for a calendar
      // month and sorts after them.
      n.month = rows.is_null(i, 2) ? 13 : rows.integer(i, 2).value_or(13);
      n.number = rows.number(i, 3);
      // A value that is no number is kept as its text, so of the two fields the number is the one
      // to look at first.
      if (!n.number) n.text = rows.text(i, 3);
      n.years = static_cast<int>(rows.integer(i, 4).value_or(0));
      row(n);
    }
    return {};
  }

  Outcome checks_not_run(const std::function<void(const CheckNotRunRecord&)>& row) override {
    pg::Rows exists;
    // to_regclass gives null for a table that doesn't exist, where a SELECT from it would be an
    // error. In PostgreSQL an error aborts the transaction, and later reads of this snapshot would
    // be refused too. An archive without the table gives no records and a good outcome.
    Outcome o = query("SELECT to_regclass('qc_run') IS NOT NULL", {}, exists);
    if (!o.ok()) return o;
    if (exists.text(0, 0) != "t") return {};
    pg::Rows rows;
    o = query(
        "SELECT \"check\", station, reason FROM qc_run WHERE status = $1 ORDER BY \"check\" "
        "COLLATE \"C\", reason COLLATE \"C\", station",
        {pg::param("not run")}, rows);
    if (!o.ok()) return o;
    for (int i = 0; i < rows.rows(); ++i) {
      row(CheckNotRunRecord{rows.text(i, 0), static_cast<int>(rows.integer(i, 1).value_or(0)),
                            rows.text(i, 2)});
    }
    return {};
  }

 protected:
  Outcome query(const std::string& sql, const std::vector<pg::Param>& params, pg::Rows& rows) {
    return pg::query(*c_, sql, params, rows);
  }

  // The connection is declared before the transaction that refers to it. Members are destroyed in
  // reverse order, so the transaction ends while its connection still exists; swapping the two
  // lines would break that.
  std::unique_ptr<pg::Connection> c_;
  pg::Transaction tx_;
};

using PgReadSession = PgReading<ReadSession>;

// ---- checking -----------------------------------------------------------------------------

class PgCheckSession final : public PgReading<CheckSession> {
 public:
  // The location is kept besides the connection because worker() opens further connections to the
  // same server.
  PgCheckSession(std::string location, std::unique_ptr<pg::Connection> c)
      : PgReading(std::move(c)), location_(std::move(location)) {}

  // The archive is held from here to the commit (or to the end of the connection): the
  // months a load has in flight commit first, and a load's next months wait for the check's
  // commit, so nothing commits meanwhile that the check would not see. The lock is the
  // session's, taken before the transaction, whose first query then fixes the snapshot.
  Outcome begin() override {
    if (std::optional<pg::Error> e = pg::hold_check_lock(*c_)) return outcome_of(*e);
    // The transaction is not read only, as that of begin_snapshot() is, because the flags are
    // written in it. Its snapshot is repeatable-read all the same, so the check reads one state
    // from its first query to its commit, together with its own changes.
    if (std::optional<pg::Error> e = tx_.begin(pg::Isolation::kRepeatableRead)) {
      return outcome_of(*e);
    }
    pg::Rows rows;
    return query("SELECT 1", {}, rows);
  }

  // The server keeps its tables whole itself: nothing to verify from outside.
  Outcome verify() override { return {}; }

  Outcome delete_flags(const FlagPeriod& period, std::optional<int> station) override {
    return writes_.delete_flags(period, station);
  }
  Outcome keep_reviews(const std::string& by) override { return writes_.keep_reviews(by); }
  Outcome delete_open_flags(const FlagPeriod& period, std::optional<int> station) override {
    return writes_.delete_open_flags(period, station);
  }
  Outcome record_checks(int station, std::span<const CheckRunRow> runs) override {
    return writes_.record_checks(station, runs);
  }

  // Asks for the seven columns that flags() reads, without fetching a row, so that a table lacking
  // one of them is reported before the check has done its work.
  Outcome prepare_flags() override {
    pg::Rows rows;
    return query(
        "SELECT station, time, element, \"check\", severity, value, detail FROM qc_flag LIMIT 0",
        {}, rows);
  }

  // Flags are sent by COPY, a batch at a time.
  Outcome add_flag(const FlagRow& f) override { return writes_.add_flag(f); }

  Outcome flags(const FlagPeriod& period, const std::function<void(const FlagRow&)>& row) override {
    // Flags handed to add_flag() may still wait in the batch, outside the table. Without sending
    // them first, the query would miss the latest ones.
    if (Outcome o = writes_.flush(); !o.ok()) return o;
    // Without `from`, lower() gives the least of all texts, so the first condition holds for each
    // time and needs no variant. There is no greatest text, so the upper condition is added just
    // when the period has an end: one ending in March 2021 asks for times before "2021-04", which
    // takes in all of March.
    std::vector<pg::Param> params{pg::param(lower(period))};
    std::string sql =
        "SELECT station, time, element, \"check\", severity, value, detail FROM qc_flag WHERE "
        "time >= $1";
    if (period.to) {
      params.push_back(pg::param(upper(period)));
      sql += " AND time < $2";
    }
    sql +=
        " ORDER BY station, time COLLATE \"C\", element COLLATE \"C\", \"check\" COLLATE \"C\", "
        "detail COLLATE \"C\"";
    pg::Rows rows;
    if (Outcome o = query(sql, params, rows); !o.ok()) return o;
    FlagRow f;
    for (int i = 0; i < rows.rows(); ++i) {
      f.station = static_cast<int>(rows.integer(i, 0).value_or(0));
      f.time = rows.text(i, 1);
      f.element = rows.text(i, 2);
      f.check = rows.text(i, 3);
      f.severity = rows.text(i, 4);
      f.value = rows.number(i, 5);
      f.detail = rows.text(i, 6);
      row(f);
    }
    return {};
  }

  Outcome commit() override {
    // Without begin() there is neither a lock nor a transaction, and a commit would report success
    // for work that was not protected by either.
    if (!tx_.open()) return failure(Kind::kOther, "no transaction begun");
    if (Outcome o = writes_.flush(); !o.ok()) return o;
    // The order matters: the batch goes out inside the transaction, then comes the commit, and the
    // lock is given up last. Released earlier, it would let a load commit a month between the
    // check's reading and its flags. The result of the release is dropped because the commit
    // already stands.
    if (std::optional<pg::Error> e = tx_.commit()) return outcome_of(*e);
    (void)pg::release_check_lock(*c_);
    return {};
  }

  // True from begin() until the transaction ends, the time in which an exported snapshot can be
  // joined.
  bool shares_snapshot() override { return tx_.open(); }

  // The snapshot is exported at the first call and its id used again for later workers, each on a
  // connection of its own. Workers see the archive as the check's snapshot has it, without the
  // flags the check has written and not committed. Null means that no worker could be made; the
  // reason is not passed on, so the caller has to manage with this session alone.
  std::unique_ptr<ReadSession> worker() override {
    if (!tx_.open()) return nullptr;
    if (snapshot_.empty() && pg::export_snapshot(*c_, snapshot_)) return nullptr;
    Outcome joined;
    return pg_joined_reader(location_, snapshot_, joined);
  }

 private:
  static std::string lower(const FlagPeriod& p) {
    return p.from ? month_prefix(p.from->year, p.from->month) : std::string();
  }
  static std::string upper(const FlagPeriod& p) {
    return p.to ? next_month_prefix(p.to->year, p.to->month) : std::string();
  }

  std::string location_;
  std::string snapshot_;
  // The connection belongs to the base class, which is built first and destroyed last, so this
  // member can hold a reference to it.
  pg::CheckWrites writes_{*c_};
};

// ---- writing ------------------------------------------------------------------------------

// A month as this session last knew it stored.
struct Held {
  std::string sha256;
};

// A month goes through put() in these steps: its lock, write_one(), which compares it with what is
// stored, put_month(), which replaces the old rows by SQL and leaves the new ones in rows_, and
// flush(), which sends rows_ by COPY and commits. Any failure in the group leads to replay(),
// which writes the months again one by one. group_, pending_, pending_held_ and rows_ describe the
// same open group and must be emptied together.
class PgWriteSession final : public WriteSession {
 public:
  PgWriteSession(std::unique_ptr<pg::Connection> c, std::string loaded_at)
      : c_(std::move(c)), loaded_at_(std::move(loaded_at)) {}

  // Loads at once do not wait for each other: each month is written under its own lock.
  Outcome take_for_load(const std::function<void()>&) override { return {}; }

  Outcome stations(std::vector<StationHolding>& out) override {
    pg::Rows rows;
    if (Outcome o = query(
            "SELECT station, latitude, longitude, elevation_m, wind_speed_unit, (SELECT count(*) "
            "FROM month m WHERE m.station = s.station) FROM station s ORDER BY station",
            {}, rows);
        !o.ok()) {
      return o;
    }
    for (int i = 0; i < rows.rows(); ++i) {
      StationHolding h;
      h.station = static_cast<int>(rows.integer(i, 0).value_or(0));
      h.latitude = rows.number(i, 1);
      h.longitude = rows.number(i, 2);
      h.elevation_m = rows.number(i, 3);
      // A null unit stays unset in the holding, so the caller can tell a station without a unit
      // from one with it. The coordinates here are the numbers as stored, without the range test
      // that read_station() makes.
      if (!rows.is_null(i, 4)) h.wind_speed_unit = rows.text(i, 4);
      h.months = rows.integer(i, 5).value_or(0);
      out.push_back(std::move(h));
    }
    return {};
  }

  Outcome months(std::vector<StoredMonth>& out) override {
    pg::Rows rows;
    if (Outcome o = query(
            "SELECT station, year, month, encode(path_bytes, 'hex'), size, mtime, sha256 FROM "
            "month ORDER BY station, year, month",
            {}, rows);
        !o.ok()) {
      return o;
    }
    // held_ is rebuilt from the server's answer. It is the state against which meanwhile() later
    // decides whether another load has changed a month.
    held_.clear();
    for (int i = 0; i < rows.rows(); ++i) {
      StoredMonth m;
      m.key = {static_cast<int>(rows.integer(i, 0).value_or(0)),
               static_cast<int>(rows.integer(i, 1).value_or(0)),
               static_cast<int>(rows.integer(i, 2).value_or(0))};
      m.has_path = true;
      // The exact path is restored from path_bytes. The text column `path` holds an escaped form,
      // which need not equal the file's name byte for byte.
      m.path = from_hex(rows.text(i, 3));
      m.size = rows.integer(i, 4).value_or(0);
      m.mtime_ns = rows.integer(i, 5).value_or(0);
      m.sha256 = rows.text(i, 6);
      // The checksum has to be copied here, before `m` is moved into the result below.
      held_[m.key] = Held{m.sha256};
      out.push_back(std::move(m));
    }
    // Set after the whole list has been read. Until then meanwhile() has nothing to compare with
    // and lets each write through as planned.
    knows_months_ = true;
    return {};
  }

  Outcome put_stations(const std::vector<StationRow>& rows,
                       const std::vector<StationChange>& changes) override {
    size_t tag = 0;
    // The open group is a transaction on this same connection, and PostgreSQL does not nest
    // transactions, so the group has to be finished before another one begins.
    if (Outcome o = flush(tag); !o.ok()) return o;
    pg::Transaction t(*c_);
    if (std::optional<pg::Error> e = t.begin()) return outcome_of(*e);
    const auto number_or_text = [](const std::optional<double>& n,
                                   const std::optional<std::string>& text) -> pg::Param {
      // Text wins when both are given, and with neither the column becomes null. A change can so
      // record a number, a text such as a name, or the absence of a value.
      if (text) return pg::param(*text);
      return n ? pg::param(*n) : pg::null_param();
    };
    const auto optional_text = [](const std::optional<std::string>& text) -> pg::Param {
      return text ? pg::param(*text) : pg::null_param();
    };
    const auto optional_number = [](const std::optional<double>& n) -> pg::Param {
      return n ? pg::param(*n) : pg::null_param();
    };
    // The changes and the station rows share one transaction: the history can't name a change that
    // the station table lacks, nor the other way round. An early return leaves `t` uncommitted,
    // and it is rolled back.
    for (const StationChange& c : changes) {
      if (std::optional<pg::Error> e = c_->exec(
              "INSERT INTO station_change(station, field, \"old\", \"new\", changed_at) VALUES "
              "($1, $2, $3, $4, $5)",
              {pg::param(int64_t{c.station}), pg::param(c.field),
               number_or_text(c.old_number, c.old_text), number_or_text(c.new_number, c.new_text),
               pg::param(loaded_at_)})) {
        return outcome_of(*e);
      }
    }
    // An existing station is overwritten column by column, so a fact missing from the new row
    // becomes null and does not keep its old value. The caller has to pass the full facts, not
    // just those that differ.
    for (const StationRow& r : rows) {
      if (std::optional<pg::Error> e = c_->exec(
              "INSERT INTO station(station, name, latitude, longitude, elevation_m, "
              "wind_speed_unit, opened, closed) VALUES ($1, $2, $3, $4, $5, $6, $7, $8) ON "
              "CONFLICT(station) DO UPDATE SET name = excluded.name, latitude = "
              "excluded.latitude, longitude = excluded.longitude, elevation_m = "
              "excluded.elevation_m, wind_speed_unit = excluded.wind_speed_unit, opened = "
              "excluded.opened, closed = excluded.closed",
              {pg::param(int64_t{r.station}), optional_text(r.name), optional_number(r.latitude),
               optional_number(r.longitude), optional_number(r.elevation_m),
               pg::param(r.wind_speed_unit), optional_text(r.opened), optional_text(r.closed)})) {
        return outcome_of(*e);
      }
    }
    if (std::optional<pg::Error> e = t.commit()) return outcome_of(*e);
    return {};
  }

  Outcome set_paths(const std::vector<std::pair<MonthKey, std::string>>& paths) override {
    size_t tag = 0;
    // The group is committed before the test for an empty list, so even a call with no paths ends
    // the open group.
    if (Outcome o = flush(tag); !o.ok()) return o;
    if (paths.empty()) return {};
    pg::Transaction t(*c_);
    if (std::optional<pg::Error> e = t.begin()) return outcome_of(*e);
    for (const auto& [key, path] : paths) {
      // The path is stored twice, escaped as readable text and as its exact bytes, and both
      // columns have to change together because months() reads the bytes. A key with no month row
      // updates nothing and is no error.
      if (std::optional<pg::Error> e = c_->exec(
              "UPDATE month SET path = $4, path_bytes = $5 WHERE station = $1 AND year = $2 AND "
              "month = $3",
              {pg::param(int64_t{key.station}), pg::param(int64_t{key.year}),
               pg::param(int64_t{key.month}), pg::param(escape_bytes(path)),
               pg::param(bytea(path))})) {
        return outcome_of(*e);
      }
    }
    if (std::optional<pg::Error> e = t.commit()) return outcome_of(*e);
    return {};
  }

  // The callback runs after the transaction with the write has been committed, in the order of the
  // writes. It is called while flush() walks through pending_, so it must not call back into put()
  // or commit() of this session.
  void on_committed(std::function<void(const MonthWrite&)> committed) override {
    committed_ = std::move(committed);
  }

  // Several months share a transaction, as with SQLite, so that the server writes its log to
  // the disk once for them: the first group of a session holds one write, each next one twice
  // as many up to kGroupWrites, and a group open for kGroupAge is committed with its next
  // write. A month's lock is only waited for with no month of this session held (the group
  // is committed first), so that two loads never wait for each other's months in a circle.
  Outcome put(MonthWrite write, size_t& failed_tag) override {
    // The tag of this write is set first, so that a plain return names it. flush() and replay()
    // may put the tag of an earlier write of the group in its place.
    failed_tag = write.tag;
    const MonthKey key = write.key;
    if (!group_.open()) {
      if (std::optional<pg::Error> e = begin_months(group_)) return outcome_of(*e);
      opened_at_ = std::chrono::steady_clock::now();
    }
    const std::optional<int32_t> lock = pg::station_month_key(key.station, key.year, key.month);
    pg::Rows got;
    // The try form answers at once instead of waiting, so no wait happens while the group holds
    // other months. The lock belongs to the transaction and ends with its commit or rollback;
    // there is no separate unlock.
    if (Outcome o = query(
            "SELECT pg_try_advisory_xact_lock($1::integer, $2::integer)",
            {pg::param(int64_t{pg::kLoadLockClass}), pg::param(int64_t{lock.value_or(0)})}, got);
        !o.ok()) {
      // After an error the server refuses further work in the transaction, so the earlier writes
      // of the group are lost along with this one. replay() starts them all again from the copies
      // in pending_.
      return replay(&write, failed_tag);
    }
    if (got.text(0, 0) != "t") {
      // Another load writes the month: this session's months first, then wait for it.
      if (Outcome o = flush(failed_tag); !o.ok()) return o;
      // A flush that went through replay() and succeeded leaves the tag of the last month
      // replayed, so this write's own tag is set again.
      failed_tag = write.tag;
      if (std::optional<pg::Error> e = begin_months(group_)) return outcome_of(*e);
      opened_at_ = std::chrono::steady_clock::now();
      if (std::optional<pg::Error> e =
              pg::lock_station_month(*c_, key.station, key.year, key.month)) {
        // The flush above emptied pending_, so the rollback loses no month. It closes the group,
        // and the next put() begins a new one.
        group_.rollback();
        return outcome_of(*e);
      }
    }
    std::optional<std::string> now;
    // This write is not in pending_ yet, so it is passed to replay() as the extra one. Once it is
    // added below, pending_ and pending_held_ have one entry each for it at the same index.
    if (!write_one(write, now).ok()) return replay(&write, failed_tag);
    pending_.push_back(std::move(write));
    pending_held_.push_back(std::move(now));
    // Groups grow as 1, 2, 4 and so on up to 64. Of 100 quick writes the first 63 go in six groups
    // (1 + 2 + 4 + 8 + 16 + 32) and the other 37 wait in the seventh until commit(). The age is
    // looked at here and by no timer, so a caller that stops writing has to call commit(), or the
    // last group is rolled back with the session.
    if (pending_.size() >= group_size_ ||
        std::chrono::steady_clock::now() - opened_at_ >= kGroupAge) {
      return flush(failed_tag);
    }
    return {};
  }

  Outcome commit(size_t& failed_tag) override { return flush(failed_tag); }

  Outcome delete_month(const MonthKey& key) override {
    size_t tag = 0;
    if (Outcome o = flush(tag); !o.ok()) return o;
    pg::Transaction t(*c_);
    if (std::optional<pg::Error> e = begin_months(t)) return outcome_of(*e);
    // The month's lock keeps another load from writing the month between the deletion of its rows
    // and that of its month row. The rows go first, the month row after them, in one transaction.
    if (std::optional<pg::Error> e =
            pg::lock_station_month(*c_, key.station, key.year, key.month)) {
      return outcome_of(*e);
    }
    if (Outcome o = delete_rows(key); !o.ok()) return o;
    pg::Rows rows;
    if (Outcome o = query("DELETE FROM month WHERE station = $1 AND year = $2 AND month = $3",
                          month_params(key), rows);
        !o.ok()) {
      return o;
    }
    if (std::optional<pg::Error> e = t.commit()) return outcome_of(*e);
    // Forgotten after the commit and not before, so that a failed deletion leaves held_ agreeing
    // with the server.
    held_.erase(key);
    return {};
  }

  // Hands the notes over and forgets them, so a second call for the month gives none. The time to
  // take them is after the month is committed: until then a failure in the group makes replay()
  // drop them and write the month, with its notes, again.
  std::vector<std::string> take_notes(const MonthKey& key) override {
    const auto it = notes_.find(key);
    if (it == notes_.end()) return {};
    std::vector<std::string> notes = std::move(it->second);
    notes_.erase(it);
    return notes;
  }

 private:
  static constexpr size_t kGroupWrites = 64;

  // Begins `t` as a writer of months, which a check running holds off (kCheckLockKey).
  std::optional<pg::Error> begin_months(pg::Transaction& t) {
    // If the checks can't be held off, the transaction is rolled back here. Otherwise `t` would
    // stay open, and put() would take a group without that protection for a usable one.
    if (std::optional<pg::Error> e = t.begin()) return e;
    std::optional<pg::Error> e = pg::hold_off_checks(*c_);
    if (e) t.rollback();
    return e;
  }
  // Limits how long the locks of a group are kept when the writes come slowly, since another load
  // may be waiting for one of its months.
  static constexpr std::chrono::milliseconds kGroupAge{50};

  // Writes `write` into the open transaction, its month's lock held; `now` is the checksum
  // of the month stored afterwards (nullopt: none).
  Outcome write_one(const MonthWrite& write, std::optional<std::string>& now) {
    // The month's row is read under its lock, so no other load can change it between this
    // comparison and the commit. A missing row leaves stored_sha empty, which further on means a
    // month loaded for the first time.
    const MonthKey& key = write.key;
    std::optional<std::string> stored_sha;
    std::string stored_path;
    {
      pg::Rows rows;
      if (Outcome o = query(
              "SELECT sha256, encode(path_bytes, 'hex') FROM month WHERE station = $1 AND year = "
              "$2 AND month = $3",
              month_params(key), rows);
          !o.ok()) {
        return o;
      }
      if (rows.rows() == 1) {
        stored_sha = rows.text(0, 0);
        stored_path = from_hex(rows.text(0, 1));
      }
    }
    // Holds for the paths that leave the stored bytes alone; a full write replaces it below with
    // the checksum of the new file.
    now = stored_sha;
    // The answer has three states, and testing the optional itself differs from testing its value.
    // meanwhile() also records the note for a month that is left to another load, so it has to be
    // called once per write.
    const std::optional<bool> write_it = meanwhile(key, stored_sha, stored_path, write);
    switch (write.kind) {
      // The comparison with false is true just for a definite no. An empty answer, meaning that
      // the same bytes are stored, doesn't equal false and goes on to touch(), as a yes does.
      case MonthWrite::Kind::kTouch:
        // New file facts of the bytes stored, unless another load stored other bytes meanwhile.
        if (write_it == false) return {};
        return touch(key, write.file);
      case MonthWrite::Kind::kMonth:
        break;
    }
    // `!write_it` asks whether the answer is empty: the other load stored the same bytes, and the
    // file facts are enough. `!*write_it` then asks for a no, and the month is left as it is.
    if (!write_it) return touch(key, write.file);
    if (!*write_it) return {};
    now = write.file.sha256;
    return put_month(key, write, stored_sha);
  }

  // Commits the open group, if any; when the commit fails, its writes again one transaction
  // each.
  Outcome flush(size_t& failed_tag) {
    if (!group_.open()) return {};
    // The buffered rows have to go out before the commit, or month rows would be committed without
    // their observations. A failure of either step ends in replay(), with no extra write because
    // the whole group is in pending_.
    if (!send_rows().ok() || group_.commit()) return replay(nullptr, failed_tag);
    for (size_t i = 0; i < pending_.size(); ++i) committed(pending_[i], pending_held_[i]);
    pending_.clear();
    pending_held_.clear();
    // The size doubles after a group that went through as a whole, even if commit() ended it
    // early. replay() sets it back to 1, so after trouble the session feels its way up again.
    group_size_ = std::min(group_size_ * 2, kGroupWrites);
    return {};
  }

  void committed(const MonthWrite& w, const std::optional<std::string>& now) {
    // Records this session's own write as the known state. Without it, a second write of the month
    // in the same session would look like another load's change and be refused by meanwhile().
    if (now) held_[w.key] = Held{*now};
    if (committed_) committed_(w);
  }

  // After a failure in the open group: the group rolled back, then its writes and `extra`
  // (when given) one transaction each until one fails, which `failed_tag` then names.
  Outcome replay(const MonthWrite* extra, size_t& failed_tag) {
    // With A, B and C in the group and B at fault, A is written again and committed, B fails and
    // is named by `failed_tag`, and C is not tried. Without the single transactions the caller
    // could not tell which month was to blame, and A would be lost with B.
    group_.rollback();
    // These rows belong to months that were just rolled back. Left in the buffers they would be
    // sent a second time next to those the replay makes.
    for (std::string& r : rows_) r.clear();
    std::vector<MonthWrite> writes = std::move(pending_);
    pending_.clear();
    pending_held_.clear();
    if (extra != nullptr) writes.push_back(*extra);
    // write_one() makes the notes of a month anew, so the ones from the first attempt would appear
    // twice.
    for (const MonthWrite& w : writes) notes_.erase(w.key);
    group_size_ = 1;
    for (const MonthWrite& w : writes) {
      failed_tag = w.tag;
      pg::Transaction t(*c_);
      // Each month gets its own lock and transaction, so at most one month is held while waiting
      // for another load, the same rule that put() follows.
      if (std::optional<pg::Error> e = begin_months(t)) return outcome_of(*e);
      if (std::optional<pg::Error> e =
              pg::lock_station_month(*c_, w.key.station, w.key.year, w.key.month)) {
        return outcome_of(*e);
      }
      std::optional<std::string> now;
      // write_one() may leave rows in the buffers, and they have to be sent before this month's
      // commit instead of waiting for a group.
      Outcome o = write_one(w, now);
      if (o.ok()) o = send_rows();
      if (!o.ok()) {
        for (std::string& r : rows_) r.clear();
        notes_.erase(w.key);
        return o;
      }
      if (std::optional<pg::Error> e = t.commit()) {
        notes_.erase(w.key);
        return outcome_of(*e);
      }
      committed(w, now);
    }
    return {};
  }

  // Gives $1, $2 and $3 in the order station, year, month. Statements that add parameters to
  // these, as in touch() and put_month(), count on from $4.
  static std::vector<pg::Param> month_params(const MonthKey& key) {
    return {pg::param(int64_t{key.station}), pg::param(int64_t{key.year}),
            pg::param(int64_t{key.month})};
  }

  Outcome query(const std::string& sql, const std::vector<pg::Param>& params, pg::Rows& rows) {
    return pg::query(*c_, sql, params, rows);
  }

  // What to do with `write` when another load changed its month since this session read the
  // months: true to write it as planned, false to leave the other load's month (from other
  // bytes: the first load of a month wins, as when the loads had run one after the other),
  // nullopt to record the file facts only (the other load stored the same bytes).
  std::optional<bool> meanwhile(const MonthKey& key, const std::optional<std::string>& stored_sha,
                                const std::string& stored_path, const MonthWrite& write) {
    // Suppose this session read checksum A for the month. If A is still stored, or the month is
    // gone, the write goes ahead. If B is stored and the file holds B, the answer is empty; if B
    // is stored and the file holds C, the answer is no and a note tells the user. A month that was
    // absent when read and is stored now counts as changed as well.
    if (!knows_months_) return true;
    const auto it = held_.find(key);
    const std::optional<std::string> seen =
        it == held_.end() ? std::nullopt : std::optional<std::string>(it->second.sha256);
    if (seen == stored_sha || !stored_sha) return true;
    if (*stored_sha == write.file.sha256) return std::nullopt;
    char name[64];  // three ints of at most 11 characters each and 12 more
    (void)std::snprintf(name, sizeof name, "station %03d, %04d-%02d", key.station, key.year,
                        key.month);
    notes_[key].push_back(std::string(name) + " was stored meanwhile by another load from " +
                          escape_bytes(stored_path) + " with other bytes; it is kept");
    return false;
  }

  Outcome touch(const MonthKey& key, const FileFacts& file) {
    // The file's facts follow the key as $4 to $7. The checksum, the outcome and loaded_at are
    // left alone, because the bytes stored are still the ones loaded then. If the month has no
    // row, nothing is updated and no error results.
    std::vector<pg::Param> params = month_params(key);
    params.push_back(pg::param(escape_bytes(file.path)));
    params.push_back(pg::param(bytea(file.path)));
    params.push_back(pg::param(file.size));
    params.push_back(pg::param(file.mtime_ns));
    pg::Rows rows;
    return query(
        "UPDATE month SET path = $4, path_bytes = $5, size = $6, mtime = $7 WHERE station = $1 "
        "AND year = $2 AND month = $3",
        params, rows);
  }

  Outcome delete_rows(const MonthKey& key) {
    // PostgreSQL carries out each DELETE in the WITH part even though the closing SELECT reads
    // none of them, so five tables are cleared in one round trip. Times and dates are matched by
    // text, from "2024-02" up to but not including "2024-03" for February 2024; diagnostics are
    // matched by year and month.
    pg::Rows rows;
    // Reviewed flags stay: the next check hands their review on to the flags it finds again.
    return query(
        "WITH o AS (DELETE FROM observation WHERE station = $1 AND time >= $2 AND time < $3), "
        "d AS (DELETE FROM daily WHERE station = $1 AND date >= $2 AND date < $3), "
        "s AS (DELETE FROM soil WHERE station = $1 AND time >= $2 AND time < $3), "
        "f AS (DELETE FROM qc_flag WHERE station = $1 AND time >= $2 AND time < $3 AND status = "
        "'open'), g AS (DELETE FROM diagnostic WHERE station = $1 AND year = $4 AND month = $5) "
        "SELECT 1",
        {pg::param(int64_t{key.station}), pg::param(month_prefix(key.year, key.month)),
         pg::param(next_month_prefix(key.year, key.month)), pg::param(int64_t{key.year}),
         pg::param(int64_t{key.month})},
        rows);
  }

  Outcome copy(const std::string& sql, const std::string& data) {
    // With no rows waiting there is nothing to send, and the exchange with the server is saved.
    if (data.empty()) return {};
    if (std::optional<pg::Error> e = pg::copy_in(*c_, sql, data)) return outcome_of(*e);
    return {};
  }

  static void add_value(pg::CopyRow& row, const cat::Element& e, const std::optional<double>& v) {
    // Each path through this function adds exactly one field. A path that added none would shift
    // the rest of the row into the wrong columns.
    if (!v) {
      row.null();
      return;
    }
    switch (e.type) {
      case cat::Type::kReal:
        row.value(*v);
        return;
      case cat::Type::kInteger:
      case cat::Type::kCode:
        // Rounded to the nearest whole number, halves away from zero: 2.5 gives 3 and -2.5 gives
        // -3. A plain cast would cut the fraction off, turning a 6.9999999 from arithmetic into 6.
        row.value(static_cast<int64_t>(std::llround(*v)));
        return;
      case cat::Type::kText:
        // A double can't carry a text, so a text element is stored as null, which still fills its
        // place in the row.
        row.null();
        return;
    }
  }

  Outcome put_month(const MonthKey& key, const MonthWrite& write,
                    const std::optional<std::string>& old_sha256) {
    pg::Rows rows;
    const FileFacts& file = write.file;
    const ConvertedMonth& month = write.month;
    // The list goes on from the key: $4 to $8 describe the file (path, its bytes, size, mtime,
    // checksum), $9 to $12 the conversion (outcome, message, days, listing entries), $13 is the
    // time of loading, and $14 and $15 bound the month's times. The statement below uses these
    // numbers, so an entry put in between means renumbering it.
    std::vector<pg::Param> params = month_params(key);
    for (pg::Param p :
         {pg::param(escape_bytes(file.path)), pg::param(bytea(file.path)), pg::param(file.size),
          pg::param(file.mtime_ns), pg::param(file.sha256), pg::param(outcome_name(month.outcome)),
          pg::param(month.message), pg::param(int64_t{month.days_written}),
          pg::param(int64_t{month.listing_entries}), pg::param(loaded_at_),
          pg::param(month_prefix(key.year, key.month)),
          pg::param(next_month_prefix(key.year, key.month))}) {
      params.push_back(std::move(p));
    }
    // One statement: the station row (a row another load made and has not committed yet holds
    // this one up until it commits; loads take their months in the order of the file names,
    // and so the stations in ascending order, which keeps them from waiting for each other in
    // a circle), the month's earlier rows deleted (reviewed flags stay: the next check hands
    // their review on to the flags it finds again) and its month row.
    if (Outcome o = query(
            "WITH st AS (INSERT INTO station(station) VALUES ($1) ON CONFLICT DO NOTHING), "
            "o AS (DELETE FROM observation WHERE station = $1 AND time >= $14 AND time < $15), "
            "d AS (DELETE FROM daily WHERE station = $1 AND date >= $14 AND date < $15), "
            "s AS (DELETE FROM soil WHERE station = $1 AND time >= $14 AND time < $15), "
            "f AS (DELETE FROM qc_flag WHERE station = $1 AND time >= $14 AND time < $15 AND "
            "status = 'open'), g AS (DELETE FROM diagnostic WHERE station = $1 AND year = $2 AND "
            "month = $3) "
            "INSERT INTO month(station, year, month, path, path_bytes, size, mtime, sha256, "
            "outcome, message, days_written, listing_entries, loaded_at) VALUES ($1, $2, $3, $4, "
            "$5, $6, $7, $8, $9, $10, $11, $12, $13) ON CONFLICT(station, year, month) DO UPDATE "
            "SET path = excluded.path, path_bytes = excluded.path_bytes, size = excluded.size, "
            "mtime = excluded.mtime, sha256 = excluded.sha256, outcome = excluded.outcome, "
            "message = excluded.message, days_written = excluded.days_written, listing_entries = "
            "excluded.listing_entries, loaded_at = excluded.loaded_at",
            params, rows);
        !o.ok()) {
      return o;
    }

    const std::span<const cat::Element> hourly = cat::hourly();
    const std::span<const cat::Element> daily = cat::daily();
    // The rows wait in the session's buffers and go in by COPY with those of the other months
    // of the group.
    std::string& observations = rows_[0];
    // The index in rows_ decides the table: send_rows() pairs it with the COPY text at the same
    // index, so both lists have to keep one order.
    std::string& days = rows_[1];
    std::string& soil = rows_[2];
    std::string& diagnostics = rows_[3];
    pg::CopyRow row;
    // Index `d` is day d + 1 of the month. A month converted without days skips this loop and
    // leaves just its month row and its diagnostics.
    for (size_t d = 0; d < month.days.size(); ++d) {
      const DayValues& v = month.days[d];
      const CivilDate date{key.year, key.month, static_cast<int>(d) + 1};
      // Slots are three hours apart, so slot 5 is hour 15. The day's values lie in one array, slot
      // after slot, and element `e` of the slot is at slot * kHourElements + e. A row is written
      // for each slot even if none of its values is known, which gives missing hours a row of
      // nulls.
      for (int slot = 0; slot < cat::kHourSlots; ++slot) {
        row.value(int64_t{key.station}).value(time_text(date, 3 * slot));
        for (size_t e = 0; e < hourly.size(); ++e) {
          add_value(row, hourly[e],
                    v.hourly[static_cast<size_t>(slot) * DayValues::kHourElements + e]);
        }
        observations += row.take();
      }
      row.value(int64_t{key.station}).value(time_text(date));
      // The elements go in the catalogue's order, the same from which send_rows() builds the
      // column list. COPY matches fields to columns by position alone.
      for (size_t e = 0; e < daily.size(); ++e) add_value(row, daily[e], v.daily[e]);
      days += row.take();
      for (size_t b = 0; b < cat::kSoilHours.size(); ++b) {
        const std::string time = time_text(date, cat::kSoilHours[b]);
        // The soil values are laid out hour by hour with the depths together, so hour `b` and
        // depth `k` are at b * number of depths + k. Each pair of hour and depth makes a row of
        // its own, with or without a value.
        for (size_t k = 0; k < cat::kSoilDepthsCm.size(); ++k) {
          row.value(int64_t{key.station}).value(time).value(int64_t{cat::kSoilDepthsCm[k]});
          add_value(row, cat::soil(), v.soil[b * cat::kSoilDepthsCm.size() + k]);
          soil += row.take();
        }
      }
    }
    for (const Diagnostic& d : month.diagnostics) {
      row.value(int64_t{key.station}).value(int64_t{key.year}).value(int64_t{key.month});
      row.value(int64_t{d.record}).value(int64_t{d.first_col}).value(int64_t{d.last_col});
      row.value(d.field);
      diagnostics += row.take();
    }
    // A month stored for the first time has nothing to compare with, and its rows can wait for the
    // group. For a replaced month the rows are sent at once, because steward_month() compares the
    // corrections with the values in the tables; rows still in the buffers would look like missing
    // values.
    if (!old_sha256) return {};
    // The corrections of a replaced month are weighed against its new values.
    if (Outcome o = send_rows(); !o.ok()) return o;
    return steward_month(key, file, *old_sha256);
  }

  // Sends the rows waiting in the buffers, a COPY per table.
  Outcome send_rows() {
    // The column lists follow the catalogue in the order in which put_month() writes the fields,
    // so a new element reaches both places by itself.
    std::string hours, days;
    for (const cat::Element& e : cat::hourly()) hours += ", " + std::string(e.name);
    for (const cat::Element& e : cat::daily()) days += ", " + std::string(e.name);
    const std::string copies[] = {
        "COPY observation(station, time" + hours + ") FROM STDIN",
        "COPY daily(station, date" + days + ") FROM STDIN",
        "COPY soil(station, time, depth_cm, " + std::string(cat::soil().name) + ") FROM STDIN",
        "COPY diagnostic(station, year, month, record, first_col, last_col, field) FROM STDIN"};
    Outcome o;
    for (size_t i = 0; i < rows_.size(); ++i) {
      // After the first failure the other tables are not sent, but their buffers are emptied all
      // the same. Nothing is lost by that: the transaction has failed, and the rows are made again
      // from the MonthWrite if the month is replayed.
      if (o.ok()) o = copy(copies[i], rows_[i]);
      rows_[i].clear();
    }
    return o;
  }

  // A replaced month: its audit row, and its corrections checked against the new values.
  Outcome steward_month(const MonthKey& key, const FileFacts& file, const std::string& old_sha256) {
    // The month is named by its prefix in the audit row's time and bounded by the two prefixes in
    // the queries. The audit row, the marks on the corrections and the new values share one
    // transaction, so a replacement can't be stored without its trace.
    const std::string from = month_prefix(key.year, key.month);
    const std::string to = next_month_prefix(key.year, key.month);
    pg::Rows none;
    if (Outcome o = query(
            "INSERT INTO audit(at, \"by\", action, station, time, element, \"old\", \"new\", "
            "reason) VALUES ($1, $2, 'replace month', $3, $4, NULL, $5, $6, $7)",
            {pg::param(loaded_at_), pg::param(archive::login_name()),
             pg::param(int64_t{key.station}), pg::param(from), pg::param(old_sha256),
             pg::param(file.sha256), pg::param("loaded again from " + escape_bytes(file.path))},
            none);
        !o.ok()) {
      return o;
    }
    char station[16];  // an int takes at most 11 characters
    (void)std::snprintf(station, sizeof station, "%03d", key.station);
    const std::vector<pg::Param> range{pg::param(int64_t{key.station}), pg::param(from),
                                       pg::param(to)};
    pg::Rows stale;
    // Finds corrections in force whose original no longer matches the new file. Say 12.5 was
    // corrected to 15.2 and the new file holds 12.9: the correction was made for a value that is
    // gone, so it is marked stale and the user is told. IS DISTINCT FROM treats two nulls as
    // equal, so a value missing before and after is no change.
    if (Outcome o = query(
            "SELECT id, time, element, original, value, current FROM correction_state WHERE "
            "station = $1 AND time >= $2 AND time < $3 AND stale = 0 AND original IS DISTINCT "
            "FROM current ORDER BY time COLLATE \"C\", element COLLATE \"C\", depth_cm",
            range, stale);
        !o.ok()) {
      return o;
    }
    std::vector<std::string> notes;
    for (int i = 0; i < stale.rows(); ++i) {
      const std::string element = stale.text(i, 2);
      notes.push_back(std::string("station ") + station + " " + stale.text(i, 1) + " " + element +
                      ": corrected " + archive::element_value_text(element, stale.number(i, 3)) +
                      " -> " + archive::element_value_text(element, stale.number(i, 4)) +
                      ", the new file holds " +
                      archive::element_value_text(element, stale.number(i, 5)) + ": review it");
    }
    pg::Rows fresh;
    // The reverse case: a correction marked stale earlier whose original is back. If a later file
    // holds 12.5 again, the correction to 15.2 takes effect once more. Both lists are read before
    // any mark is changed, so a correction marked stale in this call can't turn up in the second
    // list.
    if (Outcome o = query(
            "SELECT id, time, element, original, value FROM correction_state WHERE station = $1 "
            "AND time >= $2 AND time < $3 AND stale = 1 AND original IS NOT DISTINCT FROM "
            "current ORDER BY time COLLATE \"C\", element COLLATE \"C\", depth_cm",
            range, fresh);
        !o.ok()) {
      return o;
    }
    for (int i = 0; i < fresh.rows(); ++i) {
      const std::string element = fresh.text(i, 2);
      notes.push_back(std::string("station ") + station + " " + fresh.text(i, 1) + " " + element +
                      ": the new file holds " +
                      archive::element_value_text(element, fresh.number(i, 3)) +
                      " again: the correction to " +
                      archive::element_value_text(element, fresh.number(i, 4)) + " applies again");
    }
    // The rows of `stale` get the mark 1 and those of `fresh` the mark 0. The pairs hold pointers,
    // so the results are not copied. The id read from the view is the rowid of the correction
    // table.
    for (const auto& [rows, mark] : {std::pair{&stale, 1}, std::pair{&fresh, 0}}) {
      for (int i = 0; i < rows->rows(); ++i) {
        if (Outcome o =
                query("UPDATE correction SET stale = $2 WHERE rowid = $1",
                      {pg::param(rows->integer(i, 0).value_or(0)), pg::param(int64_t{mark})}, none);
            !o.ok()) {
          return o;
        }
      }
    }
    // Added after the last update has succeeded, and appended, because a note on the month may
    // already be waiting to be taken.
    std::vector<std::string>& kept = notes_[key];
    kept.insert(kept.end(), notes.begin(), notes.end());
    return {};
  }

  std::unique_ptr<pg::Connection> c_;
  std::string loaded_at_;
  std::function<void(const MonthWrite&)> committed_;
  // Declared after the connection it refers to, so it is destroyed, and an open group rolled back,
  // while the connection still exists.
  pg::Transaction group_{*c_};  // the open group, rolled back when the session ends in it
  std::chrono::steady_clock::time_point opened_at_{};
  std::vector<MonthWrite> pending_;                       // written into the open group, in order
  std::vector<std::optional<std::string>> pending_held_;  // their months' checksums after it
  size_t group_size_ = 1;
  // The observation, daily, soil and diagnostic rows of the group's months not sent yet.
  std::array<std::string, 4> rows_;
  std::map<MonthKey, Held> held_;  // the months as months() read them, with this session's writes
  bool knows_months_ = false;
  std::map<MonthKey, std::vector<std::string>> notes_;
};

// Holds no more than the location. The sessions opened here each get a connection of their own, so
// they can be used side by side and a failure in one doesn't disturb another's transaction.
class PgStore final : public Store {
 public:
  explicit PgStore(std::string location) : location_(std::move(location)) {}

  // The null pointer says that the snapshot's id isn't wanted, so nothing is exported.
  std::unique_ptr<ReadSession> read(Outcome& outcome) override {
    return pg_snapshot_reader(location_, nullptr, outcome);
  }

  std::unique_ptr<SharedSnapshot> shared_snapshot(bool with_workers, Outcome& outcome) override {
    return open_pg_snapshot(location_, with_workers, outcome);
  }

  std::unique_ptr<CheckSession> check(Outcome& outcome) override {
    // Takes an existing archive and does not create one. The session returned has no transaction
    // yet: the caller starts it with begin(), which also takes the lock that holds off loads.
    std::unique_ptr<pg::Connection> c =
        connect_waiting(location_, pg::Prepare::kExisting, kBusyTimeoutMs, outcome);
    if (!c) return nullptr;
    return std::make_unique<PgCheckSession>(location_, std::move(c));
  }

  std::unique_ptr<WriteSession> write(const WriteOptions& options, Outcome& outcome) override {
    // The one kind of session here that may create the archive, and that just when the options ask
    // for it. The caller also chooses how long to wait for locks, where a check uses the fixed
    // kBusyTimeoutMs.
    std::unique_ptr<pg::Connection> c =
        connect_waiting(location_, options.create ? pg::Prepare::kCreate : pg::Prepare::kExisting,
                        options.busy_timeout_ms, outcome);
    if (!c) return nullptr;
    return std::make_unique<PgWriteSession>(std::move(c), options.loaded_at);
  }

  std::unique_ptr<ProductsSession> products(Outcome& outcome) override {
    return open_pg_products(location_, outcome);
  }

  std::unique_ptr<StewardSession> steward(StewardAccess access, Outcome& outcome) override {
    return open_pg_steward(location_, access, outcome);
  }

  std::string name() const override { return pg::printable_location(location_); }

 private:
  std::string location_;
};

}  // namespace

std::unique_ptr<ReadSession> pg_snapshot_reader(const std::string& location,
                                                std::string* snapshot_id, Outcome& outcome) {
  std::unique_ptr<pg::Connection> c = connect(location, pg::Prepare::kExisting, outcome);
  if (!c) return nullptr;
  // The reference is taken before `c` is moved into the session, after which `c` is null. The
  // connection object itself stays where it is, owned by the session, so the reference remains
  // good for the export below.
  pg::Connection& connection = *c;
  auto session = std::make_unique<PgReadSession>(std::move(c));
  outcome = session->begin_snapshot();
  if (!outcome.ok()) return nullptr;
  // Exported after begin_snapshot(), so that the id stands for the state this session reads.
  // Others can join it while the session returned here is alive, because its transaction has to
  // stay open for that.
  if (snapshot_id) {
    if (std::optional<pg::Error> e = pg::export_snapshot(connection, *snapshot_id)) {
      outcome = outcome_of(*e);
      return nullptr;
    }
  }
  return session;
}

std::unique_ptr<ReadSession> pg_joined_reader(const std::string& location,
                                              const std::string& snapshot_id, Outcome& outcome) {
  std::unique_ptr<pg::Connection> c = pg::open_connection(location, outcome);
  if (!c) return nullptr;
  auto session = std::make_unique<PgReadSession>(std::move(c));
  // Fails when the transaction that exported the snapshot has ended. The caller then gets null and
  // the reason in `outcome`, not a session that reads some newer state.
  outcome = session->join_snapshot(snapshot_id);
  if (!outcome.ok()) return nullptr;
  return session;
}

std::unique_ptr<Store> open_pg_store(const std::string& location, Outcome& outcome) {
  // Opening a store does not contact the server, so the outcome is good even for a location that
  // can't be reached. The error appears when the first session is opened.
  outcome = {};
  return std::make_unique<PgStore>(location);
}

}  // namespace convrt::store
