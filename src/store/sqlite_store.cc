// The SQLite backend of the store: an archive in one database file.
#include "store/sqlite_store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "common/catalogue.h"
#include "common/text.h"
#include "common/value_text.h"
#include "store/checkpointer.h"
#include "store/month_group.h"
#include "store/reading.h"
#include "store/schema.h"
#include "store/series_table.h"
#include "store/sqlite_check.h"
#include "store/sqlite_products.h"
#include "store/sqlite_reading.h"
#include "store/sqlite_series.h"
#include "store/sqlite_snapshot.h"
#include "store/sqlite_steward.h"
#include "store/writer.h"

namespace convrt::store {

namespace {

namespace fs = std::filesystem;
using Kind = Outcome::Kind;

// The length of the write-ahead log at which a checkpoint starts beside the writer.
constexpr int64_t kCheckpointLogBytes = 16 << 20;
// The writer's page cache, in KiB: it holds the pages of a whole group of months, so that none
// is written to the log before the group's commit.
constexpr int kWriterCacheKiB = 16384;

// Rows of the month table whose keys are whole numbers (the schema of version 2 allows no
// other; an older or damaged database may hold texts, reals or blobs, never taken for keys).
constexpr const char* kSoundMonthKeys =
    "typeof(station) = 'integer' AND typeof(year) = 'integer' AND typeof(month) = 'integer'";

// The class of SQLite's extended result `code`, with the system's `system_errno` of a failed
// file operation (0: none).
Kind kind_of(int code, int system_errno) {
  // The low byte of an extended code is its primary code: 517 (SQLITE_BUSY_SNAPSHOT) & 0xFF is 5,
  // SQLITE_BUSY, and 778 (SQLITE_IOERR_WRITE) & 0xFF is 10, SQLITE_IOERR. Without the mask the
  // extended codes would all fall to the default.
  switch (code & 0xFF) {
    case SQLITE_OK:
    // Codes of success come here when a caller reports a failure that the connection did not
    // record as its own, so they say nothing about the cause.
    case SQLITE_DONE:
    case SQLITE_ROW:
      return Kind::kOther;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return Kind::kBusy;
    case SQLITE_FULL:
      return Kind::kFull;
    case SQLITE_NOTADB:
      return Kind::kNotADatabase;
    case SQLITE_IOERR:
      // A plain I/O error counts as a full disk only on the system's word. With system_errno 0 it
      // stays kIo, and outcome_of() may still change that after asking the file system.
      return system_errno == EFBIG || system_errno == ENOSPC ? Kind::kFull : Kind::kIo;
    default:
      return Kind::kOther;
  }
}

// Why a write of the database at `path` failed, where the system can tell: SQLite reports a
// write beyond the file-size limit or onto a full disk as a plain write error.
std::string write_error_cause(const std::string& path) {
  struct rlimit limit {};
  // No limit set means no file can have reached one, so the sizes are compared only under a finite
  // limit.
  if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    // A write that would have crossed the limit leaves the file within a page or two of it.
    constexpr uint64_t kNear = 1 << 20;
    // Any of the three files may be the one that could not grow: the database, its write-ahead log
    // or the shared-memory index of the log.
    for (const std::string& f : {path, path + "-wal", path + "-shm"}) {
      struct stat st {};
      // A file that does not exist is passed over. With a limit of 10485760 bytes, a file of
      // 9437184 bytes or more counts as having reached it, since 9437184 + 1048576 = 10485760;
      // under a limit below 1 MiB any file that exists does.
      if (::stat(f.c_str(), &st) == 0 &&
          static_cast<uint64_t>(st.st_size) + kNear >= limit.rlim_cur) {
        return "the file-size limit of " + std::to_string(limit.rlim_cur) + " bytes is reached";
      }
    }
  }
  struct statvfs vfs {};
  const fs::path folder = fs::path(path).parent_path();
  // A path without a folder, such as "a.db", has an empty parent, so the current directory is
  // asked. Less than 1 MiB open to ordinary users counts as full: 200 blocks of 4096 bytes
  // (819200) do, 256 blocks (1048576) do not.
  if (::statvfs(folder.empty() ? "." : folder.c_str(), &vfs) == 0 &&
      static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize < (uint64_t{1} << 20)) {
    return "the disk is full";
  }
  // An empty text means that no cause was found; outcome_of() relies on this to leave the kind as
  // it is.
  return {};
}

// The outcome of a write failure of the database at `path`.
Outcome outcome_of(const archive::WriteFailure& f, const std::string& path) {
  Outcome o;
  // The busy mark of the failure goes before its code, so a writer kept waiting is reported as
  // busy whatever code came with it.
  o.kind = f.busy ? Kind::kBusy : kind_of(f.code, f.system_errno);
  o.message = f.reason;
  // The file system is asked only for kinds it can explain. For example, SQLITE_IOERR with
  // system_errno 0 gives kIo; if the disk then has under 1 MiB left, the cause becomes "the disk
  // is full" and the kind below becomes kFull.
  if (o.kind == Kind::kFull || o.kind == Kind::kIo) o.cause = write_error_cause(path);
  // SQLite reports a write beyond the file-size limit or onto a full disk as a plain I/O error,
  // often without the system's error number: the file system tells.
  if (o.kind == Kind::kIo && !o.cause.empty()) o.kind = Kind::kFull;
  return o;
}

// The class of a failure of open_archive() on `path`, told again from the file: the schema
// check names its refusals in words only.
Kind open_failure_kind(const std::string& path) {
  struct stat st {};
  // A missing file is no I/O error: it gets kOther, and the opening's own message tells the user.
  // errno must be read here, before another call can change it.
  if (::stat(path.c_str(), &st) != 0) return errno == ENOENT ? Kind::kOther : Kind::kIo;
  db::Database db;
  std::string error;
  if (!db.open(path, db::Database::Mode::kReadOnly, 0, error)) return Kind::kIo;
  // SQLite reads the file's header at the first query, not at the opening, so a file of another
  // format is found out here, as SQLITE_NOTADB.
  const std::optional<int64_t> version = db.query_int("PRAGMA user_version", error);
  if (!version) {
    const Kind k = kind_of(db.last_code(), db.last_system_errno());
    // This is a read, so a kind that speaks of running out of room would mislead; it becomes a
    // plain I/O error.
    return k == Kind::kFull ? Kind::kIo : k;
  }
  if (*version > archive::kSchemaVersion) return Kind::kNewerSchema;
  // SQLite gives user_version 0 for a database in which nobody set it, and for an empty file too,
  // so a valid database that is no archive ends here as well.
  if (*version < 1) return Kind::kNotADatabase;
  return Kind::kOther;
}

// ---- reading --------------------------------------------------------------------------------

// The database column of a catalogue element code.
std::string column(std::string_view code) {
  // The result is joined into the text of a statement as a column name. A code that the catalogue
  // lacks passes unchanged, and the statement then fails to prepare if the table has no such
  // column.
  const std::optional<catalogue::Element> e = catalogue::find(code);
  return e ? std::string(e->name) : std::string(code);
}

// A view of the row on which the statement now stands, holding no data of its own. Column 0 is the
// key and the values follow it, so value(0) reads column 1. It must not be used once the statement
// has stepped on, been reset or been destroyed.
class SqliteValueRow final : public ValueRow {
 public:
  explicit SqliteValueRow(const db::Statement& r) : r_(r) {}
  std::string key() const override { return r_.column_text(0); }
  std::string key_literal() const override { return archive::sql_literal(r_, 0); }
  StoredValue value(size_t i) const override {
    return archive::stored_value(r_, static_cast<int>(i) + 1);
  }
  int64_t integer(size_t i) const override { return r_.column_int(static_cast<int>(i) + 1); }
  std::string text(size_t i) const override { return r_.column_text(static_cast<int>(i) + 1); }

 private:
  const db::Statement& r_;
};

// A cursor over a prepared statement, which it owns, for any interface with next() and row(). Each
// next() makes one step; row() gives the same object throughout, showing whatever row the last
// step reached, so it has meaning only after next() returned true.
template <typename Base>
class SqliteRows : public Base {
 public:
  // row_ is bound to the member stmt_, not to the emptied parameter. The reference would go stale
  // if the object were moved, so cursors are built in place on the heap.
  SqliteRows(db::Database& db, db::Statement stmt) : db_(db), stmt_(std::move(stmt)), row_(stmt_) {}
  bool next(Outcome& outcome) override {
    outcome = {};
    switch (stmt_.step()) {
      case db::Statement::Step::kRow:
        return true;
      case db::Statement::Step::kDone:
        return false;
      case db::Statement::Step::kError:
        // False alone does not tell the end from a failure: the caller must look at the outcome,
        // which is cleared at each call and set only here. The codes are taken before anything
        // else uses the connection.
        outcome = failure(kind_of(db_.last_code(), db_.last_system_errno()), db_.last_error());
        return false;
    }
    return false;
  }
  const ValueRow& row() const override { return row_; }

 protected:
  db::Database& db_;
  db::Statement stmt_;
  // Must stay declared after stmt_, to which it refers: members are built in the order of
  // declaration.
  SqliteValueRow row_;
};

using SqliteRowCursor = SqliteRows<RowCursor>;

// One prepared statement serves many stations: start() for a station, next() until false, then
// stop() or the next start(). The statement is parsed once, with the station as its sole
// parameter.
class SqliteSeriesCursor final : public SqliteRows<SeriesCursor> {
 public:
  using SqliteRows::SqliteRows;
  void start(int station) override {
    // SQLite refuses to bind a value to a statement that is in the middle of its rows, so the
    // reset must come first, even if the last station was not read to its end.
    stmt_.reset();
    stmt_.bind(1, station);
  }
  // A statement left halfway keeps its read of the database open; the reset ends it without
  // waiting for the remaining rows.
  void stop() override { stmt_.reset(); }
};

// "YYYY-MM-01": compared as text, the first day of a month bounds both times and dates.
std::string month_start(const YearMonth& ym) { return time_text(CivilDate{ym.year, ym.month, 1}); }

// Reads all that is held of one station, table by table, through five statements prepared once and
// run again for each station. prepare() must have succeeded before any of the reads is called.
class SqliteStationCursor final : public StationCursor {
 public:
  explicit SqliteStationCursor(db::Database& db) : db_(db) {}

  // Stops at the first statement that fails, with `error` set and the later ones not prepared; the
  // caller then drops the cursor.
  bool prepare(std::span<const std::string_view> hour_codes,
               std::span<const std::string_view> day_codes, std::string& error) {
    std::string hours = "SELECT time";
    // The columns follow the order of the codes, so that value(i) of a row belongs to
    // hour_codes[i]. With no codes the statement reads the times alone.
    for (const std::string_view c : hour_codes) hours += ", " + column(c);
    observations_ =
        db_.prepare(hours + " FROM observation_final WHERE station = ?1 ORDER BY time", error);
    if (!observations_.valid()) return false;
    std::string days = "SELECT date";
    for (const std::string_view c : day_codes) days += ", " + column(c);
    days_ = db_.prepare(days + " FROM daily_final WHERE station = ?1 ORDER BY date", error);
    if (!days_.valid()) return false;
    diagnostics_ = db_.prepare(
        "SELECT year, month, record, first_col, last_col, field FROM diagnostic WHERE station = "
        "?1 ORDER BY year, month, record, first_col, last_col, field",
        error);
    if (!diagnostics_.valid()) return false;
    // "check" is a keyword of SQL and needs its quotes. The long sort order gives flags of the
    // same time and element a stable sequence from one run to the next.
    flags_ = db_.prepare(
        "SELECT time, element, \"check\", severity, value, detail, status FROM qc_flag WHERE "
        "station = ?1 ORDER BY time, element, \"check\", severity, detail, value",
        error);
    if (!flags_.valid()) return false;
    corrections_ = db_.prepare(
        "SELECT time, element, depth_cm, value, original, reason, corrected_by, corrected_at, "
        "stale FROM correction WHERE station = ?1 ORDER BY time, element, depth_cm",
        error);
    return corrections_.valid();
  }

  Outcome hours(int station, const std::function<void(const ValueRow&)>& row) override {
    // The row object lives for one call of `row`; a caller that wants to keep something must copy
    // the values, not the reference.
    return each(observations_, station, [&](const db::Statement& r) { row(SqliteValueRow(r)); });
  }
  Outcome days(int station, const std::function<void(const ValueRow&)>& row) override {
    return each(days_, station, [&](const db::Statement& r) { row(SqliteValueRow(r)); });
  }
  Outcome diagnostics(int station,
                      const std::function<void(const DiagnosticRecord&)>& row) override {
    return each(diagnostics_, station, [&](const db::Statement& r) {
      DiagnosticRecord d;
      d.year = r.column_integer(0);
      d.month = r.column_integer(1);
      d.record = r.column_int(2);
      d.first_col = r.column_int(3);
      d.last_col = r.column_int(4);
      d.field = r.column_text(5);
      row(d);
    });
  }
  Outcome flags(int station, const std::function<void(const FlagRecord&)>& row) override {
    return each(flags_, station, [&](const db::Statement& r) {
      FlagRecord f;
      f.time = r.column_text(0);
      f.element = r.column_text(1);
      f.check = r.column_text(2);
      f.severity = r.column_text(3);
      f.value = r.column_optional_double(4);
      f.detail = r.column_text(5);
      f.status = r.column_text(6);
      row(f);
    });
  }
  Outcome corrections(int station,
                      const std::function<void(const CorrectionRecord&)>& row) override {
    return each(corrections_, station, [&](const db::Statement& r) {
      CorrectionRecord c;
      c.time = r.column_text(0);
      c.element = r.column_text(1);
      c.depth_cm = static_cast<int>(r.column_int(2));
      c.value = r.column_number(3);
      c.original = r.column_number(4);
      c.reason = r.column_text(5);
      c.by = r.column_text(6);
      c.at = r.column_text(7);
      c.stale = r.column_int(8) != 0;
      row(c);
    });
  }

 private:
  template <typename Row>
  Outcome each(db::Statement& s, int station, Row&& row) {
    // The reset makes the statement usable again after an earlier station, including one whose
    // read broke off with an error.
    s.reset();
    s.bind(1, station);
    std::string error;
    if (db::for_each_row(db_, s, error, row)) return {};
    return failure(kind_of(db_.last_code(), db_.last_system_errno()), error);
  }

  // Borrowed from the session, which must outlive the cursor: the statements belong to this
  // connection.
  db::Database& db_;
  db::Statement observations_, days_, diagnostics_, flags_, corrections_;
};

// The reads of a session on its connection, for a read session and a check session alike.
template <typename Base>
class SqliteReading : public Base {
 public:
  explicit SqliteReading(db::Database db) : db_(std::move(db)) {}

  Outcome schema_version(int64_t& out) override {
    std::string error;
    // The version is a number in the file's header, so this reads no table of the archive.
    const std::optional<int64_t> v = db_.query_int("PRAGMA user_version", error);
    if (!v) return fail(error);
    out = *v;
    return {};
  }

  Outcome stations(Order order, LeftOutRows& left_out,
                   const std::function<void(const StationFacts&)>& row) override {
    std::string error;
    db::Statement s = sqlite_station_statement(db_, order_by(order, " ORDER BY station"), error);
    if (!s.valid()) return fail(error);
    if (!db::for_each_row(db_, s, error, [&](const db::Statement& r) {
          std::optional<StationFacts> f = archive::read_station(r, left_out);
          // A row that read_station() does not accept is skipped without ending the read;
          // `left_out` is handed to it for that case.
          if (!f) return;
          // The dates of opening and closing are filled in here, from columns 6 and 7 of the
          // station statement, so the order of its columns must be kept.
          f->opened = r.column_text(6);
          f->closed = r.column_text(7);
          row(*f);
        })) {
      return fail(error);
    }
    return {};
  }

  Outcome months(Order order, const std::function<void(const MonthRecord&)>& row) override {
    std::string error;
    db::Statement s = db_.prepare(
        "SELECT station, year, month, outcome, message, path, days_written, listing_entries "
        "FROM month" +
            order_by(order, " ORDER BY station, year, month"),
        error);
    if (!s.valid()) return fail(error);
    // One record serves all rows, which is why each field is assigned anew for each row. The
    // callback must copy what it wants to keep.
    MonthRecord m;
    if (!db::for_each_row(db_, s, error, [&](const db::Statement& r) {
          const std::optional<archive::MonthKey> key = archive::month_key(r, 0);
          // A month whose key is unsound is still passed on, with station 0 and no year and month;
          // key_text is then what identifies it.
          m.station = key ? key->station : 0;
          m.ym = key ? std::optional<YearMonth>(YearMonth{key->year, key->month}) : std::nullopt;
          m.key_text = archive::month_key_text(r, 0);
          m.outcome = r.column_text(3);
          m.message = r.column_text(4);
          m.path = r.column_text(5);
          m.days_written = r.column_int(6);
          m.listing_entries = r.column_int(7);
          row(m);
        })) {
      return fail(error);
    }
    return {};
  }

  Outcome row_counts(RowCounts& out) override {
    const struct {
      const char* sql;
      int64_t* to;
    } counts[] = {{"SELECT count(*) FROM observation", &out.observations},
                  {"SELECT count(*) FROM daily", &out.days},
                  {"SELECT count(*) FROM diagnostic", &out.diagnostics},
                  {"SELECT count(*) FROM qc_flag", &out.qc_flags}};
    // The counts are taken one after another. On a failure those already read stay in `out`, so
    // its contents are of use only when the outcome is a success.
    for (const auto& c : counts) {
      std::string error;
      const std::optional<int64_t> n = db_.query_int(c.sql, error);
      if (!n) return fail(error);
      *c.to = *n;
    }
    return {};
  }

  std::unique_ptr<RowCursor> series(Series series, int station, YearMonth first, YearMonth end,
                                    Outcome& outcome, SeriesRead read) override {
    std::string error;
    // The months become day texts: a `first` of March 2001 is passed as "2001-03-01", and `end`
    // likewise as the first day of its own month.
    db::Statement s = sqlite_series_statement(db_, series, station, month_start(first),
                                              month_start(end), read, error);
    if (!s.valid()) {
      outcome = fail(error);
      return nullptr;
    }
    outcome = {};
    // The cursor takes the statement over but only refers to the connection, so it must be
    // destroyed before the session.
    return std::make_unique<SqliteRowCursor>(db_, std::move(s));
  }

  // The complement of the months from `first` up to but not including `end`. For February to April
  // 2001 it gives the keys below "2001-02-01" and those from "2001-04-01" on. A time that begins
  // with "2001-02-01" is longer than the bound, sorts after it and so lies inside.
  Outcome keys_outside(Series series, int station, YearMonth first, YearMonth end,
                       const std::function<void(const std::string&)>& key) override {
    const SeriesTable t = series_table(series);
    // Two ranges of the key, each a search of the table's primary key (an OR of them would
    // read every row of the station).
    const std::string from_table =
        std::string("SELECT ") + t.key + " FROM " + t.table + " WHERE station = ?1 AND " + t.key;
    std::string error;
    // The two ranges cannot overlap while `first` is not after `end`, so UNION ALL does without
    // the sorting that UNION needs to remove duplicates. Both halves share the parameter ?1.
    db::Statement s = db_.prepare(from_table + " < ?2 UNION ALL " + from_table + " >= ?3", error);
    if (!s.valid()) return fail(error);
    s.bind(1, station).bind_text(2, month_start(first)).bind_text(3, month_start(end));
    if (!db::for_each_row(db_, s, error, [&](const db::Statement& r) { key(r.column_text(0)); })) {
      return fail(error);
    }
    return {};
  }

  std::unique_ptr<SeriesCursor> station_series(Series series, Outcome& outcome) override {
    const SeriesTable t = series_table(series);
    std::string error;
    // The station is left unbound: SqliteSeriesCursor::start() supplies it, and must be called
    // before the first next().
    db::Statement s = db_.prepare(std::string("SELECT ") + t.key + t.columns + " FROM " + t.table +
                                      " WHERE station = ?1 ORDER BY " + t.order(),
                                  error);
    if (!s.valid()) {
      outcome = fail(error);
      return nullptr;
    }
    outcome = {};
    return std::make_unique<SqliteSeriesCursor>(db_, std::move(s));
  }

  std::unique_ptr<StationCursor> station_cursor(std::span<const std::string_view> hour_codes,
                                                std::span<const std::string_view> day_codes,
                                                Outcome& outcome) override {
    auto cursor = std::make_unique<SqliteStationCursor>(db_);
    std::string error;
    // The cursor is handed out only when all its statements are ready, so its reads need no check
    // for one that is missing.
    if (!cursor->prepare(hour_codes, day_codes, error)) {
      outcome = fail(error);
      return nullptr;
    }
    outcome = {};
    return cursor;
  }

  Outcome annual_indices(int station, const std::function<void(const IndexRecord&)>& row) override {
    std::string error;
    bool exists = false;
    if (!table_exists("climate_index", exists, error)) return fail(error);
    // An archive without the table has no indices to give, which is a success with no rows, not an
    // error.
    if (!exists) return {};
    // The table holds monthly values too; a NULL month marks those of a whole year. "index" is a
    // keyword of SQL, hence the quotes.
    db::Statement s = db_.prepare(
        "SELECT \"index\", year, value FROM climate_index WHERE station = ?1 AND month IS NULL "
        "ORDER BY year",
        error);
    if (!s.valid()) return fail(error);
    s.bind(1, station);
    if (!db::for_each_row(db_, s, error, [&](const db::Statement& r) {
          const std::optional<double> v = r.column_number(2);
          // A value that is not a number is left out, since the record has no way to show a
          // missing one.
          if (!v) return;
          row(IndexRecord{r.column_text(0), static_cast<int>(r.column_int(1)), *v});
        })) {
      return fail(error);
    }
    return {};
  }

  // Works in two steps: finds the greatest period of the station, then reads the rows of that
  // period alone. The caller learns the period through `period`, which stays empty when there is
  // none.
  Outcome latest_normals(int station, std::string& period,
                         const std::function<void(const NormalRecord&)>& row) override {
    period.clear();
    std::string error;
    bool exists = false;
    if (!table_exists("normal", exists, error)) return fail(error);
    if (!exists) return {};
    // max() over no rows still yields one row, holding NULL, so it is the test for an empty period
    // below that ends the read for a station without normals.
    db::Statement p = db_.prepare("SELECT max(period) FROM normal WHERE station = ?1", error);
    if (!p.valid()) return fail(error);
    p.bind(1, station);
    if (!db::for_each_row(db_, p, error,
                          [&](const db::Statement& r) { period = r.column_text(0); })) {
      return fail(error);
    }
    if (period.empty()) return {};
    // The rows come in the order of their rowid, not sorted by name or month; the rowid has to
    // stay meaningful if the table is changed.
    db::Statement s = db_.prepare(
        "SELECT element, statistic, month, value, years FROM normal WHERE station = ?1 AND "
        "period = ?2 ORDER BY rowid",
        error);
    if (!s.valid()) return fail(error);
    s.bind(1, station).bind_text(2, period);
    if (!db::for_each_row(db_, s, error, [&](const db::Statement& r) {
          NormalRecord n;
          n.element = r.column_text(0);
          n.statistic = r.column_text(1);
          // A row without a month is given the number 13, after the twelve real ones.
          n.month = r.is_null(2) ? 13 : r.column_int(2);
          n.number = r.column_number(3);
          // The value is kept either as a number or as text: the text is filled only when the
          // column holds no number.
          if (!n.number) n.text = r.column_text(3);
          n.years = static_cast<int>(r.column_int(4));
          row(n);
        })) {
      return fail(error);
    }
    return {};
  }

  // The day codes come first here, while station_cursor() takes the hour codes first. Both have
  // the same type, so the compiler does not notice a swap.
  std::unique_ptr<ComparisonCursor> comparison_cursor(std::span<const std::string_view> day_codes,
                                                      std::span<const std::string_view> hour_codes,
                                                      Outcome& outcome) override {
    return sqlite_comparison_cursor(db_, day_codes, hour_codes, outcome);
  }

  Outcome checks_not_run(const std::function<void(const CheckNotRunRecord&)>& row) override {
    std::string error;
    bool exists = false;
    if (!table_exists("qc_run", exists, error)) return fail(error);
    if (!exists) return {};
    db::Statement s = db_.prepare(
        "SELECT \"check\", station, reason FROM qc_run WHERE status = ?1 "
        "ORDER BY \"check\", reason, station",
        error);
    if (!s.valid()) return fail(error);
    s.bind_text(1, "not run");
    if (!db::for_each_row(db_, s, error, [&](const db::Statement& r) {
          row(CheckNotRunRecord{r.column_text(0), static_cast<int>(r.column_int(1)),
                                r.column_text(2)});
        })) {
      return fail(error);
    }
    return {};
  }

  Outcome count_quality(int station, YearMonth first, YearMonth end,
                        QualityCounts& counts) override {
    std::string error;
    if (sqlite_count_quality(db_, station, month_start(first), month_start(end), counts, error)) {
      return {};
    }
    return fail(error);
  }

 protected:
  // Takes the class of the failure from the connection's last error, so it must be called before
  // anything else is run on the connection.
  Outcome fail(const std::string& error) {
    return failure(kind_of(db_.last_code(), db_.last_system_errno()), error);
  }
  // Whether the database holds table `name` (one made before it lacks it).
  bool table_exists(const char* name, bool& exists, std::string& error) {
    // The return value tells whether the question could be answered, `exists` what the answer is.
    // count(*) yields one row even for an unknown name, so `exists` is set on every success.
    db::Statement s =
        db_.prepare("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?1", error);
    if (!s.valid()) return false;
    s.bind_text(1, name);
    return db::for_each_row(db_, s, error,
                            [&](const db::Statement& r) { exists = r.column_int(0) > 0; });
  }

  db::Database db_;
};

using SqliteReadSession = SqliteReading<ReadSession>;

// The page cache of a worker's connection, in KiB.
constexpr int kWorkerCacheKiB = 512;

// A read session that also writes flags, within one transaction on its own connection: begin(),
// then deletions, prepare_flags() and add_flag(), then commit(). Its own reads see the changes at
// once; the workers, on connections of their own, see the state before them. A session destroyed
// without commit() leaves the archive as it was.
class SqliteCheckSession final : public SqliteReading<CheckSession> {
 public:
  SqliteCheckSession(std::string path, db::Database db)
      : SqliteReading(std::move(db)), path_(std::move(path)) {}
  ~SqliteCheckSession() override {
    // The statements are let go first, then the transaction ends, and the base class closes the
    // connection last: SQLite does not close a connection cleanly while statements on it remain.
    insert_ = db::Statement();
    writes_.release();
    transaction_.reset();  // rolls back what was not committed
  }

  Outcome begin() override {
    // Called a second time, this first destroys the earlier transaction, which rolls back anything
    // it had not committed.
    transaction_.emplace(db_);
    if (transaction_->begun()) return {};
    const db::Transaction& t = *transaction_;
    return failure(kind_of(t.code(), t.system_errno()), t.error());
  }

  Outcome verify() override {
    std::string error;
    if (archive::quick_check(db_, path_, error)) return {};
    return failure(Kind::kOther, error);
  }

  Outcome delete_flags(const FlagPeriod& period, std::optional<int> station) override {
    // The period is half-open: `lower` belongs to it and `upper` does not, so periods that follow
    // each other neither overlap nor leave a gap.
    const auto [lower, upper] = time_bounds(period);
    std::string error;
    // The station is ?3 in the one form and absent from the other, so the bounds keep the numbers
    // ?1 and ?2 in both.
    db::Statement s = db_.prepare(station ? "DELETE FROM qc_flag WHERE station = ?3 AND time >= "
                                            "?1 AND time < ?2"
                                          : "DELETE FROM qc_flag WHERE time >= ?1 AND time < ?2",
                                  error);
    if (!s.valid()) return fail(error);
    s.bind_text(1, lower).bind_text(2, upper);
    // Bound only when the statement has the parameter; SQLite rejects a number beyond those it
    // knows.
    if (station) s.bind(3, *station);
    if (!s.run()) return fail(db_.last_error());
    return {};
  }

  // Must come before the first add_flag(), which uses this statement for each row and so saves
  // parsing the SQL again.
  Outcome prepare_flags() override {
    std::string error;
    insert_ = db_.prepare(
        "INSERT INTO qc_flag(station, time, element, \"check\", severity, value, detail) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
        error);
    if (!insert_.valid()) return fail(error);
    return {};
  }

  Outcome add_flag(const FlagRow& f) override {
    // A reset keeps the old bindings, so all seven are bound each time; a value left out would be
    // carried over from the flag before.
    insert_.reset();
    insert_.bind(1, f.station)
        .bind_text(2, f.time)
        .bind_text(3, f.element)
        .bind_text(4, f.check)
        .bind_text(5, f.severity)
        .bind(6, f.value)
        .bind_text(7, f.detail);
    if (!insert_.run()) return fail(db_.last_error());
    return {};
  }

  Outcome flags(const FlagPeriod& period, const std::function<void(const FlagRow&)>& row) override {
    const auto [lower, upper] = time_bounds(period);
    std::string error;
    db::Statement s = db_.prepare(
        "SELECT station, time, element, \"check\", severity, value, detail FROM qc_flag "
        "WHERE time >= ?1 AND time < ?2 ORDER BY station, time, element, \"check\", detail",
        error);
    if (!s.valid()) return fail(error);
    s.bind_text(1, lower).bind_text(2, upper);
    // Filled again for each row; the callback must copy it to keep it.
    FlagRow f;
    if (!db::for_each_row(db_, s, error, [&](const db::Statement& r) {
          f.station = static_cast<int>(r.column_int(0));
          f.time = r.column_text(1);
          f.element = r.column_text(2);
          f.check = r.column_text(3);
          f.severity = r.column_text(4);
          f.value = r.column_optional_double(5);
          f.detail = r.column_text(6);
          row(f);
        })) {
      return fail(error);
    }
    return {};
  }

  Outcome commit() override {
    // Guards against a commit without begin(), where there is no transaction to ask for an error.
    if (!transaction_) return failure(Kind::kOther, "no transaction begun");
    if (transaction_->commit()) return {};
    const db::Transaction& t = *transaction_;
    return failure(kind_of(t.code(), t.system_errno()), t.error());
  }

  // With a write-ahead log, other connections read the last committed state while this one
  // holds its write transaction, neither waiting for the other.
  bool shares_snapshot() override {
    std::string error;
    db::Statement s = db_.prepare("PRAGMA journal_mode", error);
    return s.valid() && s.step() == db::Statement::Step::kRow && s.column_text(0) == "wal";
  }

  Outcome keep_reviews(const std::string& by) override { return writes_.keep_reviews(by); }
  Outcome delete_open_flags(const FlagPeriod& period, std::optional<int> station) override {
    return writes_.delete_open_flags(period, station);
  }
  Outcome record_checks(int station, std::span<const CheckRunRow> runs) override {
    return writes_.record_checks(station, runs);
  }

  // Gives a reader with a connection of its own, so that it can work beside this session. Null
  // stands for any failure, without a reason.
  std::unique_ptr<ReadSession> worker() override {
    db::Database db;
    std::string error;
    if (!archive::open_archive(path_, archive::Access::kRead, db, error)) return nullptr;
    // A station's rows are read once, in key order: beyond the inner pages of the tables a
    // cache keeps little that is read again, and every worker has one.
    if (!db.exec("PRAGMA cache_size = -" + std::to_string(kWorkerCacheKiB), error)) {
      return nullptr;
    }
    // The worker's snapshot for the whole run, taken now, while this session's write
    // transaction keeps every other writer out: the state committed when the session began.
    if (!db.exec("BEGIN", error) || !db.query_int("SELECT count(*) FROM sqlite_master", error)) {
      return nullptr;
    }
    return std::make_unique<SqliteReadSession>(std::move(db));
  }

 private:
  std::string path_;
  std::optional<db::Transaction> transaction_;
  db::Statement insert_;
  // Refers to the connection in the base class, which is built before this member and destroyed
  // after it.
  SqliteCheckWrites writes_{db_};
};

// ---- writing --------------------------------------------------------------------------------

// The lock that one load of a database holds for its whole run (flock on the database file,
// beside SQLite's own locks, which it does not touch).
class LoadLock {
 public:
  LoadLock() = default;
  ~LoadLock() {
    // Closing the descriptor gives up the flock, so the lock lasts exactly as long as this object.
    if (fd_ >= 0) ::close(fd_);
  }
  LoadLock(const LoadLock&) = delete;
  LoadLock& operator=(const LoadLock&) = delete;

  bool take(const std::string& path, const std::function<void()>& waiting, std::string& error) {
    // Reading rights are enough for flock. O_CLOEXEC keeps the descriptor from programs started by
    // this process, which would otherwise hold the lock on after it.
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
      error = errno_text(errno);
      return false;
    }
    // The first try does not block, so that `waiting` is called only when another holder is really
    // in the way, and once.
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK) {
      error = errno_text(errno);
      return false;
    }
    if (waiting) waiting();
    // Now waits as long as it takes. A signal may break the wait off with EINTR, which is no
    // failure, so the call is repeated.
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        error = errno_text(errno);
        return false;
      }
    }
    return true;
  }

 private:
  int fd_ = -1;
};

// Writes an archive through one connection. put() hands months to a group that commits several
// together; commit() writes what is left. Changes to stations, paths and deletions go past the
// group. The members refer to one another, so the order in which they are declared and released
// matters.
class SqliteWriteSession final : public WriteSession {
 public:
  // writer_ is given the member db_, not the moved parameter, and so db_ must be declared before
  // it. The constructor cannot report a failure: the caller has to ask ready() before using the
  // session.
  SqliteWriteSession(std::string path, db::Database db, const std::string& loaded_at)
      : path_(std::move(path)), db_(std::move(db)), writer_(db_, loaded_at) {}

  ~SqliteWriteSession() override {
    // The group rolls back what it did not commit, before its checkpointer ends.
    group_.reset();
    checkpointer_.reset();
  }

  bool ready(std::string& error) const { return writer_.ready(error); }
  db::Database& db() { return db_; }

  Outcome take_for_load(const std::function<void()>& waiting) override {
    std::string error;
    if (!lock_.take(path_, waiting, error)) return failure(Kind::kIo, error);
    return {};
  }

  Outcome stations(std::vector<StationHolding>& out) override {
    std::string error;
    // The inner count is made for each station and takes in only months whose station is a whole
    // number, as the outer condition does for the station itself.
    db::Statement s = db_.prepare(
        "SELECT station, latitude, longitude, elevation_m, wind_speed_unit, (SELECT count(*) "
        "FROM month m WHERE m.station = s.station AND typeof(m.station) = 'integer') FROM "
        "station s WHERE typeof(station) = 'integer'",
        error);
    if (!s.valid()) return read_failure(error);
    if (!db::for_each_row(db_, s, error, [&](const db::Statement& r) {
          StationHolding h;
          h.station = static_cast<int>(r.column_int(0));
          h.latitude = r.column_number(1);
          h.longitude = r.column_number(2);
          h.elevation_m = r.column_number(3);
          // Left unset for NULL, so that a unit never recorded can be told from an empty one.
          if (!r.is_null(4)) h.wind_speed_unit = r.column_text(4);
          h.months = r.column_int(5);
          // Holdings are added to what `out` already has; it is not cleared first.
          out.push_back(std::move(h));
        })) {
      return read_failure(error);
    }
    return {};
  }

  Outcome months(std::vector<StoredMonth>& out) override {
    std::string error;
    db::Statement s = db_.prepare(
        std::string(
            "SELECT station, year, month, path_bytes, size, mtime, sha256 FROM month WHERE ") +
            kSoundMonthKeys,
        error);
    if (!s.valid()) return read_failure(error);
    if (!db::for_each_row(db_, s, error, [&](const db::Statement& r) {
          StoredMonth m;
          m.key = {static_cast<int>(r.column_int(0)), static_cast<int>(r.column_int(1)),
                   static_cast<int>(r.column_int(2))};
          // Kept apart from the path itself, because NULL and an empty path would look alike in
          // the text.
          m.has_path = !r.is_null(3);
          m.path = r.column_text(3);
          m.size = r.column_int(4);
          m.mtime_ns = r.column_int(5);
          m.sha256 = r.column_text(6);
          out.push_back(std::move(m));
        })) {
      return read_failure(error);
    }
    return {};
  }

  Outcome put_stations(const std::vector<StationRow>& rows,
                       const std::vector<StationChange>& changes) override {
    archive::WriteFailure f;
    if (!writer_.write_stations(rows, changes, f)) return outcome_of(f, path_);
    return {};
  }

  // All the paths change in one transaction or none does: each early return leaves `t`
  // uncommitted, and its destruction rolls back.
  Outcome set_paths(const std::vector<std::pair<MonthKey, std::string>>& paths) override {
    if (paths.empty()) return {};
    db::Transaction t(db_);
    if (!t.begun()) return outcome_of(archive::transaction_failure(t), path_);
    std::string error;
    db::Statement u = db_.prepare(
        "UPDATE month SET path = ?4, path_bytes = ?5 WHERE station = ?1 AND year = ?2 AND "
        "month = ?3",
        error);
    if (!u.valid()) return outcome_of(archive::write_failure(db_.last_code(), 0, error), path_);
    for (const auto& [key, path] : paths) {
      // One statement serves all the paths; the reset makes it ready for the next binding.
      u.reset();
      u.bind(1, key.station).bind(2, key.year).bind(3, key.month);
      // The path is stored twice: escaped as readable text in `path`, and byte for byte in
      // `path_bytes`, from which months() reads it back. Both must be changed together.
      u.bind_text(4, escape_bytes(path)).bind_blob(5, path);
      if (!u.run()) return last_failure();
    }
    if (!t.commit()) return outcome_of(archive::transaction_failure(t), path_);
    return {};
  }

  void on_committed(std::function<void(const MonthWrite&)> committed) override {
    committed_ = std::move(committed);
  }

  Outcome put(MonthWrite write, size_t& failed_tag) override {
    // The group and its checkpointer are made at the first put(), and again at the first one after
    // a commit(), so a session that writes no months has neither.
    if (!group_) {
      // Made before the group, whose callback after each commit uses it.
      checkpointer_ =
          std::make_unique<archive::BackgroundCheckpointer>(db_, path_, kCheckpointLogBytes);
      group_ = std::make_unique<archive::MonthGroupWriter>(
          db_, writer_, archive::GroupLimits{},
          [this](const MonthWrite& w) {
            // Looked up at the time of the call, so on_committed() also takes effect on a group
            // that already exists.
            if (committed_) committed_(w);
          },
          [this] { checkpointer_->after_commit(); });
    }
    archive::WriteFailure f;
    // Success means that the group took the month, not that it is committed; the callback of
    // on_committed() tells that.
    if (!group_->add(std::move(write), f, failed_tag)) return outcome_of(f, path_);
    return {};
  }

  Outcome commit(size_t& failed_tag) override {
    // With no put() since the last commit there is nothing to write, which is a success.
    if (!group_) return {};
    archive::WriteFailure f;
    const bool ok = group_->flush(f, failed_tag);
    // Both are dropped whether or not the flush succeeded, the group first, since its callback
    // refers to the checkpointer. The result was kept in `ok` for the return below.
    group_.reset();
    checkpointer_.reset();
    if (!ok) return outcome_of(f, path_);
    return {};
  }

  Outcome delete_month(const MonthKey& key) override {
    archive::WriteFailure f;
    if (!writer_.delete_month(key, f)) return outcome_of(f, path_);
    return {};
  }

  std::vector<std::string> take_notes(const MonthKey& key) override {
    return writer_.take_notes(key);
  }

 private:
  // A failed read: classified by the connection's last failure, without the system's reason.
  Outcome read_failure(const std::string& error) {
    // The 0 stands for "no system error known": an I/O error then starts as kIo, and only the look
    // at the file system in outcome_of() can turn it into kFull.
    return outcome_of(archive::write_failure(db_.last_code(), 0, error), path_);
  }
  Outcome last_failure() {
    return outcome_of(
        archive::write_failure(db_.last_code(), db_.last_system_errno(), db_.last_error()), path_);
  }

  // Declared first so that it is released last: closing a descriptor of the file ends the
  // file's POSIX locks held by the process, SQLite's among them.
  LoadLock lock_;
  std::string path_;
  db::Database db_;
  // Works on db_ by reference and so must be declared after it.
  archive::ArchiveWriter writer_;
  std::function<void(const MonthWrite&)> committed_;
  std::unique_ptr<archive::BackgroundCheckpointer> checkpointer_;
  // Declared after the checkpointer it calls, so that even the default order of destruction would
  // end the group first.
  std::unique_ptr<archive::MonthGroupWriter> group_;
};

// Holds just the path. Each session opens a connection of its own, so sessions share no state
// through the store, and errors of opening show when a session is asked for.
class SqliteStore final : public Store {
 public:
  explicit SqliteStore(std::string path) : path_(std::move(path)) {}

  std::unique_ptr<ReadSession> read(Outcome& outcome) override {
    db::Database db;
    std::string error;
    if (!archive::open_snapshot(path_, db, error)) {
      // The opening gives its reason in words only, so the file is looked at once more to find the
      // class. The message stays that of the opening.
      outcome = failure(open_failure_kind(path_), error);
      return nullptr;
    }
    outcome = {};
    return std::make_unique<SqliteReadSession>(std::move(db));
  }

  std::unique_ptr<SharedSnapshot> shared_snapshot(bool with_workers, Outcome& outcome) override {
    return open_sqlite_snapshot(*this, path_, with_workers, outcome);
  }

  std::unique_ptr<CheckSession> check(Outcome& outcome) override {
    // SQLite's accounting of memory takes a lock that every worker's allocations would queue on.
    db::disable_memory_statistics();
    db::Database db;
    std::string error;
    if (!archive::open_archive(path_, archive::Access::kWrite, db, error)) {
      outcome = failure(open_failure_kind(path_), error);
      return nullptr;
    }
    outcome = {};
    return std::make_unique<SqliteCheckSession>(path_, std::move(db));
  }

  std::unique_ptr<ProductsSession> products(Outcome& outcome) override {
    return open_sqlite_products(path_, outcome);
  }

  std::unique_ptr<WriteSession> write(const WriteOptions& options, Outcome& outcome) override {
    // Comes before the opening, because SQLite accepts settings for the whole process only until
    // its library is initialised.
    db::disable_memory_statistics();
    // No result is looked at here: if the archive could not be made, the opening below fails and
    // reports it.
    if (options.create) archive::create_archive(path_);
    db::Database db;
    std::string error;
    if (!archive::open_archive(path_,
                               options.create ? archive::Access::kCreate : archive::Access::kWrite,
                               db, error)) {
      outcome = failure(open_failure_kind(path_), error);
      return nullptr;
    }
    // Set before the first statement of the session, so that every wait for another writer's lock
    // follows the caller's limit.
    db.set_busy_timeout(options.busy_timeout_ms);
    if (!db.exec("PRAGMA cache_size = -" + std::to_string(kWriterCacheKiB), error)) {
      outcome = failure(kind_of(db.last_code(), db.last_system_errno()),
                        escape_bytes(path_) + ": " + escape_bytes(error));
      return nullptr;
    }
    auto session = std::make_unique<SqliteWriteSession>(path_, std::move(db), options.loaded_at);
    // Asked here because the constructor has no way to refuse; a session that is not ready is
    // destroyed and not given out.
    if (!session->ready(error)) {
      outcome = failure(Kind::kOther, escape_bytes(path_) + ": " + error);
      return nullptr;
    }
    outcome = {};
    return session;
  }

  std::unique_ptr<StewardSession> steward(StewardAccess access, Outcome& outcome) override {
    return open_sqlite_steward(path_, access, outcome);
  }
  std::string name() const override { return path_; }
  std::optional<std::string> file() const override { return path_; }

 private:
  std::string path_;
};

}  // namespace

// For the backend's other sources, which cannot reach kind_of(). Must be called before the
// connection is used again, as that would replace the error it reads.
Outcome sqlite_failure(const db::Database& db, std::string message) {
  return failure(kind_of(db.last_code(), db.last_system_errno()), std::move(message));
}

// Opens nothing and so reports success even for a path without a file; the first session finds
// that out.
std::unique_ptr<Store> open_sqlite_store(const std::string& path, Outcome& outcome) {
  outcome = {};
  return std::make_unique<SqliteStore>(path);
}

// Takes the connection over as it stands, so a snapshot already begun on it is the one the session
// reads.
std::unique_ptr<ReadSession> sqlite_read_session(db::Database db) {
  return std::make_unique<SqliteReadSession>(std::move(db));
}

Outcome::Kind sqlite_failure_kind(int code, int system_errno) {
  return kind_of(code, system_errno);
}

Outcome::Kind sqlite_open_failure_kind(const std::string& path) { return open_failure_kind(path); }

}  // namespace convrt::store
