// The store: the archive as its commands see it, in the archive's own words (stations,
// station-months, their values, diagnostic entries, quality flags), behind one seam whatever
// engine keeps it. open_store() picks the backend from the location; a backend is one row of
// backends(). Failures come out as Outcome values of a few classes, so that no caller decodes
// an engine's error codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/check_rows.h"
#include "store/pause.h"
#include "store/rows.h"

namespace convrt::store {

class ProductsSession;  // store/products_session.h

// How long a connection waits for another one's lock before it gives up as busy, in
// milliseconds.
inline constexpr int kBusyTimeoutMs = 10000;

// ---- outcomes -------------------------------------------------------------------------------

struct Outcome {
  enum class Kind {
    kOk,
    kBusy,          // another connection held the lock past the wait
    kFull,          // the disk, a file-size limit or the database's own size limit is reached
    kNotADatabase,  // the location holds something else than an archive
    kNewerSchema,   // an archive of a schema newer than this program's
    kIo,            // the system failed to read or write
    kNotSupported,  // a location this build has no backend for
    kOther,         // any other failure (a query stopped by the time limit, a damaged file)
  };
  Kind kind = Kind::kOk;
  // For a failure, the reason as the user reads it ("no archive database at PATH", the
  // engine's message with the system's reason); empty for kOk.
  std::string message;
  // For kFull and kIo, why the system refused the write where it can tell ("the disk is
  // full", "the file-size limit of N bytes is reached"); empty otherwise.
  std::string cause;

  bool ok() const { return kind == Kind::kOk; }
};

// An outcome of `kind` with `message`.
Outcome failure(Outcome::Kind kind, std::string message);

// "ok", "busy", "full", "not a database", "newer schema", "I/O", "not supported", "other".
const char* kind_name(Outcome::Kind kind);

// ---- reading --------------------------------------------------------------------------------

// Rows in the order the store keeps them, or in the order of their key.
enum class Order { kAsStored, kByKey };

// A month row as a reader finds it.
struct MonthRecord {
  // The station-month; nullopt when the row names none (see store/reading.h).
  std::optional<store::YearMonth> ym;
  int station = 0;
  // The key as stored, for naming the row: "station 101.5, year 2019, month 6".
  std::string key_text;
  std::string outcome, message;
  std::string path;  // the stored path text (escaped)
  int64_t days_written = 0, listing_entries = 0;
};

// The rows of the value tables, counted.
struct RowCounts {
  int64_t observations = 0, days = 0, diagnostics = 0, qc_flags = 0;
};

// One row of a station's values as a cursor passes it: valid only during the call.
class ValueRow {
 public:
  virtual ~ValueRow() = default;
  // The time ("2000-01-31T21:00:00Z") or date ("2000-01-31") as text; empty for none.
  virtual std::string key() const = 0;
  // The stored key as SQL writes it ('2000/01/31', NULL), for naming a row.
  virtual std::string key_literal() const = 0;
  // The value of the i-th element asked for (see store/reading.h).
  virtual StoredValue value(size_t i) const = 0;
  // The i-th value read as a whole number, as SQLite reads one (a text '5x' as 5, NULL as 0).
  virtual int64_t integer(size_t i) const = 0;
  // The i-th value as text, for naming a value that is no number ("n/a"); empty for NULL.
  virtual std::string text(size_t i) const = 0;
};

// The tables of a station's values over time.
enum class Series {
  kHours,  // observations: the time, then the hourly elements in catalogue order
  kDays,   // daily rows: the date, then the daily elements in catalogue order
  kSoil,   // soil rows: the time, then the depth in cm and the soil temperature
};

// Which values a series gives: the values as loaded, or the final ones (corrections applied,
// values not to be used missing, as the archive's final views give them); with `states`, after
// the values a quality state per value ("", "suspect", "wrong", "corrected", "accepted"), read
// with ValueRow::text() at the index of its value plus the count of values.
enum class Values { kOriginal, kFinal };
struct SeriesRead {
  Values values = Values::kOriginal;
  bool states = false;
};

// The open quality flags and the corrections of a station's period.
struct QualityCounts {
  int64_t open_flags = 0;
  int64_t corrections = 0;
};

// The rows of one query, taken one at a time.
class RowCursor {
 public:
  virtual ~RowCursor() = default;
  // Moves to the next row: true when there is one (row() gives it); false after the last row,
  // or on a failure, which `outcome` then says (it is ok at the end).
  virtual bool next(Outcome& outcome) = 0;
  // The row next() moved to; valid until the next call of next().
  virtual const ValueRow& row() const = 0;
};

struct DiagnosticRecord {
  std::optional<int64_t> year, month;  // nullopt when the stored value is no integer
  int64_t record = 0, first_col = 0, last_col = 0;
  std::string field;
};

struct FlagRecord {
  std::string time, element, check, severity;
  std::optional<double> value;
  std::string detail;
  std::string status;  // open, accepted or rejected
};

// A correction as the archive holds it: the value replacing an original one (nullopt: made
// missing), depth_cm 0 but for a soil value, stale when a later load changed the original.
struct CorrectionRecord {
  std::string time, element;
  int depth_cm = 0;
  std::optional<double> value, original;
  std::string reason, by, at;
  bool stale = false;
};

// An annual climate index of a station.
struct IndexRecord {
  std::string index;
  int year = 0;
  double value = 0;
};

// A cell of a station's normals: month 1..12, or 13 for the year; the value as a number where
// it is one, else as its text (a date).
struct NormalRecord {
  std::string element, statistic;
  int64_t month = 13;
  std::optional<double> number;
  std::string text;
  int years = 0;
};

// A check that did not run at a station, with the reason the check gave.
struct CheckNotRunRecord {
  std::string check;
  int station = 0;
  std::string reason;
};

// The rows of one series of a station at a time, through one query made once.
class SeriesCursor : public RowCursor {
 public:
  // Starts over with the rows of `station`, all of them in key order.
  virtual void start(int station) = 0;
  // Lets go of the rows (and of what the store holds for reading them) until the next start().
  virtual void stop() = 0;
};

// One station's rows at a time, through queries made once (the station a parameter).
class StationCursor {
 public:
  virtual ~StationCursor() = default;
  // The observations of `station` in time order, their values those of the hourly elements
  // named by the codes given to ReadSession::station_cursor(), as the archive's final values
  // give them (corrections applied, values not to be used missing).
  virtual Outcome hours(int station, const std::function<void(const ValueRow&)>& row) = 0;
  // The daily rows in date order, with the daily elements asked for.
  virtual Outcome days(int station, const std::function<void(const ValueRow&)>& row) = 0;
  // The diagnostic entries in (year, month, record, first column, last column, field) order.
  virtual Outcome diagnostics(int station,
                              const std::function<void(const DiagnosticRecord&)>& row) = 0;
  // The quality flags in (time, element, check, severity, detail, value) order.
  virtual Outcome flags(int station, const std::function<void(const FlagRecord&)>& row) = 0;
  // The corrections in (time, element, depth) order.
  virtual Outcome corrections(int station,
                              const std::function<void(const CorrectionRecord&)>& row) = 0;
};

// One snapshot of the archive for a whole run: every read sees what was committed before the
// session began, whatever a load commits meanwhile. A failed read gives an Outcome whose
// message is the engine's reason.
class ReadSession {
 public:
  virtual ~ReadSession() = default;
  // The archive's schema version.
  virtual Outcome schema_version(int64_t& out) = 0;
  // The stations, read by the readers' one rule (store/reading.h); rows that name no
  // station are noted in `left_out` and not passed to `row`.
  virtual Outcome stations(Order order, LeftOutRows& left_out,
                           const std::function<void(const StationFacts&)>& row) = 0;
  // The month rows, those that name no station-month among them (MonthRecord::ym empty).
  virtual Outcome months(Order order, const std::function<void(const MonthRecord&)>& row) = 0;
  // The rows of the value tables, counted.
  virtual Outcome row_counts(RowCounts& out) = 0;
  // A cursor over stations' rows, whose hour and day rows carry the elements of
  // `hour_codes` and `day_codes` (catalogue codes: "TT", "TXTX"), in that order. Null with the
  // outcome set when its queries cannot be made (an archive whose tables lack a column).
  // The rows of `series` of `station` whose time (or date) lies from the first day of `first`
  // to before the first day of `end`, in key order (soil rows by time, then depth), their
  // values as `read` says (the loaded values without states unless told). Null with the outcome
  // set when the query cannot be made (final values or states from an archive without the
  // stewardship views).
  virtual std::unique_ptr<RowCursor> series(Series series, int station, YearMonth first,
                                            YearMonth end, Outcome& outcome,
                                            SeriesRead read = {}) = 0;
  // The keys of `series` of `station` that sort before the first day of `first` or from the
  // first day of `end` on, as text, passed to `key` (for finding keys that hold no date at all,
  // which sort anywhere).
  virtual Outcome keys_outside(Series series, int station, YearMonth first, YearMonth end,
                               const std::function<void(const std::string&)>& key) = 0;
  // A cursor over whole stations' rows of `series`; null with the outcome set when its query
  // cannot be made.
  virtual std::unique_ptr<SeriesCursor> station_series(Series series, Outcome& outcome) = 0;
  virtual std::unique_ptr<StationCursor> station_cursor(
      std::span<const std::string_view> hour_codes, std::span<const std::string_view> day_codes,
      Outcome& outcome) = 0;
  // The annual climate indices of `station` (those without a month) in year order; none from
  // an archive made before the products.
  virtual Outcome annual_indices(int station,
                                 const std::function<void(const IndexRecord&)>& row) = 0;
  // The normals of `station`'s latest period (set in `period`, empty when it has none) in the
  // order they were stored; none from an archive made before the products.
  virtual Outcome latest_normals(int station, std::string& period,
                                 const std::function<void(const NormalRecord&)>& row) = 0;
  // The checks that did not run at a station as the last check recorded it (qc_run rows of
  // status 'not run'), in (check, reason, station) order; rows of status 'run' are not passed.
  // None from an archive made before the table.
  virtual Outcome checks_not_run(const std::function<void(const CheckNotRunRecord&)>& row) = 0;
  // A cursor over stations' numbers by day (store/check_rows.h), with the daily elements of
  // `day_codes` and the daily means of the hourly elements of `hour_codes` (catalogue codes).
  // Null with the outcome set when its queries cannot be made; kNotSupported from a backend
  // without it.
  virtual std::unique_ptr<ComparisonCursor> comparison_cursor(
      std::span<const std::string_view> day_codes, std::span<const std::string_view> hour_codes,
      Outcome& outcome);
  // Adds to `counts` the open quality flags and the corrections of `station` whose time lies
  // from the first day of `first` to before the first day of `end`.
  virtual Outcome count_quality(int /*station*/, YearMonth /*first*/, YearMonth /*end*/,
                                QualityCounts& /*counts*/) {
    return failure(Outcome::Kind::kNotSupported, "this store cannot count the quality state");
  }
};

// ---- checking -------------------------------------------------------------------------------

// A quality flag as a check writes it and the flags file lists it.
struct FlagRow {
  int station = 0;
  std::string time, element, check, severity;
  std::optional<double> value;
  std::string detail;
};

// The flags of the months from `from` to `to` (each end open when not given), of one station or
// of all.
struct FlagPeriod {
  std::optional<YearMonth> from, to;
};

// A check of the archive: reads of one consistent state (the archive is held for writing from
// begin() on, so nothing else commits meanwhile), and its flags replaced at once or not at all
// by commit().
class CheckSession : public ReadSession {
 public:
  // Takes the archive for writing; the message of a failure is the engine's reason.
  virtual Outcome begin() = 0;
  // Checks the archive for damage; the message names the archive and the problem.
  virtual Outcome verify() = 0;
  // Deletes the flags of `period` (of `station` only, when given).
  virtual Outcome delete_flags(const FlagPeriod& period, std::optional<int> station) = 0;
  // Makes ready the writing of flags (before the first add_flag(), so that an archive that
  // cannot take them fails before anything is checked).
  virtual Outcome prepare_flags() = 0;
  virtual Outcome add_flag(const FlagRow& flag) = 0;
  // The flags of `period` in (station, time, element, check, detail) order.
  virtual Outcome flags(const FlagPeriod& period,
                        const std::function<void(const FlagRow&)>& row) = 0;
  // Commits the flags; on failure nothing of the session is kept.
  virtual Outcome commit() = 0;
  // Whether worker() can give readers that see what this session reads (while it holds the
  // archive for writing).
  virtual bool shares_snapshot() = 0;
  // A reader of its own (for a worker thread) over the state this session reads; null when
  // none can be had.
  virtual std::unique_ptr<ReadSession> worker() = 0;

  // Makes the flags added from here on keep the reviews of the flags they find again: a flag
  // added with the station, time, element and check of a reviewed flag (not open) stored
  // before this call takes that flag's review (status, reviewer, time of the review, note) when
  // its value is the same, and stays open when the value changed, the audit recording the
  // reopening by `by` with both values; either way the reviewed flag goes. Reviewed flags not
  // found again stay. A second call starts over from the flags stored then. kNotSupported from
  // a backend without it.
  virtual Outcome keep_reviews(const std::string& by);
  // Deletes the open flags of `period` (of `station` only, when given); reviewed flags stay.
  virtual Outcome delete_open_flags(const FlagPeriod& period, std::optional<int> station);
  // Records which checks ran at `station`, replacing what an earlier check recorded of it: each
  // of `runs` as run (empty reason) or not run with its reason, stamped with the time of the
  // call. The record of other stations stays.
  virtual Outcome record_checks(int station, std::span<const CheckRunRow> runs);
};

// ---- writing --------------------------------------------------------------------------------

// A station as a load compares it with a stations file.
struct StationHolding {
  int station = 0;
  std::optional<double> latitude, longitude, elevation_m;  // nullopt: none, or no number
  std::optional<std::string> wind_speed_unit;              // nullopt: none
  int64_t months = 0;                                      // months stored of it
};

// A month as a load finds it stored (rows whose keys are whole numbers only).
struct StoredMonth {
  MonthKey key;
  bool has_path = false;  // false when no path is stored
  std::string path;       // exact bytes
  int64_t size = 0;
  int64_t mtime_ns = 0;
  std::string sha256;
};

struct WriteOptions {
  bool create = false;  // make the archive when nothing is at the location yet
  // How long a write waits for another connection's lock, in milliseconds.
  int busy_timeout_ms = kBusyTimeoutMs;
  std::string loaded_at;  // the time stamp of the months written ("2024-05-01T12:00:00Z")
};

// A writer of the archive. Station-months written by put_month() and touch() are whole in the
// archive when commit() returns: several may share a transaction, and after a failure the
// writes before the failed one are committed each on its own and the failed one is not.
class WriteSession {
 public:
  virtual ~WriteSession() = default;

  // Takes the archive for this session alone among loads: a second load waits here for the
  // first to end (`waiting` is called once before it waits). Other readers and writers are not
  // held up. A failure's message is the system's reason.
  virtual Outcome take_for_load(const std::function<void()>& waiting) = 0;

  // The stations stored, with the count of their months.
  virtual Outcome stations(std::vector<StationHolding>& out) = 0;
  // The months stored.
  virtual Outcome months(std::vector<StoredMonth>& out) = 0;

  // Inserts or updates the stations and records `changes`, in one transaction.
  virtual Outcome put_stations(const std::vector<StationRow>& rows,
                               const std::vector<StationChange>& changes) = 0;
  // Sets the stored path of each month given, in one transaction.
  virtual Outcome set_paths(const std::vector<std::pair<MonthKey, std::string>>& paths) = 0;

  // Called once per month write when it is committed, in the order of the writes.
  virtual void on_committed(std::function<void(const MonthWrite&)> committed) = 0;
  // Adds a month write (a converted month replacing the station-month, or new file facts of
  // a month whose bytes are unchanged). On failure `failed_tag` names the write that failed;
  // the writes before it are committed.
  virtual Outcome put(MonthWrite write, size_t& failed_tag) = 0;
  // Commits the writes added; on failure as for put().
  virtual Outcome commit(size_t& failed_tag) = 0;

  // Deletes station-month `key` with all its rows, in one transaction.
  virtual Outcome delete_month(const MonthKey& key) = 0;

  // The corrections of `key` that its last committed write made stale (their original value
  // is no longer the file's), one message each ("station 103 1996-10-13 tntn: corrected 17.3
  // -> 7.3, the new file holds 7.7: review it"); taken once, empty for a month without any.
  virtual std::vector<std::string> take_notes(const MonthKey& key) = 0;
};

// ---- stores and their backends --------------------------------------------------------------

class StewardSession;            // store/steward_session.h
enum class StewardAccess : int;  // store/steward_session.h
class SharedSnapshot;            // store/shared_snapshot.h

class Store {
 public:
  virtual ~Store() = default;
  // One snapshot for a run read by several threads (store/shared_snapshot.h), ready to give
  // workers their readers when `with_workers`. Null with the outcome set as for read().
  // The default: kNotSupported.
  virtual std::unique_ptr<SharedSnapshot> shared_snapshot(bool with_workers, Outcome& outcome);
  // A read session over one snapshot, the archive checked first for damage. Null with the
  // outcome set when the archive cannot be opened, is not one, is newer or is damaged.
  virtual std::unique_ptr<ReadSession> read(Outcome& outcome) = 0;
  // A write session. Null with the outcome set when the archive cannot be opened (or made,
  // with options.create), is not one or is newer.
  virtual std::unique_ptr<WriteSession> write(const WriteOptions& options, Outcome& outcome) = 0;
  // A check session of an existing archive (not begun yet). Null with the outcome set when the
  // archive cannot be opened for writing, is not one or is newer.
  virtual std::unique_ptr<CheckSession> check(Outcome& outcome) = 0;
  // A stewardship session (store/steward_session.h) for reading, or also for reviews and
  // corrections. Null with the outcome set when the archive cannot be opened, is not one or is
  // newer; kNotSupported from a backend without one (the default, in store.cc).
  virtual std::unique_ptr<StewardSession> steward(StewardAccess access, Outcome& outcome);
  // A session of the climate products (store/products_session.h) on an existing archive, opened
  // for writing (an archive made before the products' tables gets them). Null with the outcome
  // set when the archive cannot be opened for writing, is not one or is newer; kNotSupported
  // from a backend without one (the default, in store.cc).
  virtual std::unique_ptr<ProductsSession> products(Outcome& outcome);
};

// One backend: the locations it takes and how it opens them.
struct Backend {
  const char* name;
  bool (*takes)(std::string_view location);
  std::unique_ptr<Store> (*open)(const std::string& location, Outcome& outcome);
};

// The backends, tried in order: the first that takes a location opens it.
std::span<const Backend> backends();

// The store at `location`: a `postgresql://` or `postgresql:` location names a PostgreSQL
// database (not supported by this build: kNotSupported), any other a file path (SQLite). Opening
// reads nothing yet: the sessions do. Null with the outcome set when no backend opens it.
std::unique_ptr<Store> open_store(const std::string& location, Outcome& outcome);

}  // namespace convrt::store
