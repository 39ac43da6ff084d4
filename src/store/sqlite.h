// A small RAII wrapper of SQLite's C API: a connection, prepared statements with bound
// parameters, and transactions. Failures are reported as values (false plus an error text),
// never as exceptions; values are only ever bound, never pasted into SQL.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace convrt::db {

class Statement;

// Turns off SQLite's accounting of memory use for the whole process: it takes a global lock on
// every allocation, which costs a bulk writer about a tenth of its time. Takes effect only
// when called before the process opens its first database; returns whether it did.
bool disable_memory_statistics();

// How long one statement may run, from its first step to its reset, before SQLite stops it
// (the step fails with "a query ran longer than N s"). The longest statement of a sound archive,
// a station's whole record streamed while an export writes it or PRAGMA quick_check of a large
// file, takes seconds to a minute or two; a statement that runs for ten minutes is one that a
// hostile or damaged database never lets end (a view with an endless recursive query).
inline constexpr std::chrono::milliseconds kQueryTimeLimit = std::chrono::minutes(10);
// An environment variable that shortens the limit for a run (milliseconds, a whole number above
// 0; a longer or unreadable value is ignored), so that a test of an endless query ends soon.
inline constexpr const char* kQueryTimeLimitVariable = "CONVRT_QUERY_TIME_LIMIT_MS";

// The deadline of the statement being stepped on a connection, which SQLite's progress handler
// compares with the clock. Kept apart from the Database so that its address survives a move.
struct QueryClock {
  std::chrono::milliseconds limit = kQueryTimeLimit;
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  bool expired = false;  // the last statement stopped was stopped by the deadline
};

// One open database connection. Movable, not copyable; closes on destruction.
class Database {
 public:
  enum class Mode { kReadOnly, kReadWrite, kReadWriteCreate };

  Database() = default;
  ~Database();
  Database(Database&& other) noexcept;
  Database& operator=(Database&& other) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Opens `path` in `mode`, waiting up to `busy_timeout_ms` for another connection's lock on
  // every later statement. False with `error` set ("cannot open PATH: reason") when the file
  // cannot be opened (kReadOnly and kReadWrite need an existing file). Opening does not read
  // the file: a file that is not a database is found by the first statement.
  // The file is not trusted: the connection runs with trusted_schema off (the schema's views
  // and triggers cannot call functions with side effects), with SQLite's defensive setting on
  // (no writable_schema, no writes to the pages themselves), and stops every statement that
  // runs longer than kQueryTimeLimit (or the shorter limit of kQueryTimeLimitVariable).
  bool open(const std::string& path, Mode mode, int busy_timeout_ms, std::string& error);

  bool is_open() const { return db_ != nullptr; }

  // Changes how long later statements wait for another connection's lock (0: not at all).
  void set_busy_timeout(int busy_timeout_ms);

  // Runs one or more statements without parameters (schema, PRAGMA, BEGIN/COMMIT). False with
  // `error` set to SQLite's message on failure.
  bool exec(std::string_view sql, std::string& error);

  // Prepares one statement. On failure the statement is not valid and `error` is set.
  Statement prepare(std::string_view sql, std::string& error);

  // The single integer of a query such as "PRAGMA user_version"; nullopt with `error` set on
  // failure or when the query gives no row.
  std::optional<int64_t> query_int(std::string_view sql, std::string& error);

  // SQLite's message for the last failure of this connection.
  std::string last_error() const;
  // SQLite's extended result code of the last failure (SQLITE_BUSY, SQLITE_FULL, ...).
  int last_code() const;
  // The system's error number (errno) of the last failed file operation, 0 when none.
  int last_system_errno() const;

  sqlite3* handle() const { return db_; }

  // The time limit of this connection's statements.
  std::chrono::milliseconds time_limit() const { return clock_ ? clock_->limit : kQueryTimeLimit; }

 private:
  friend class Statement;
  sqlite3* db_ = nullptr;
  std::unique_ptr<QueryClock> clock_;
};

// A prepared statement. Parameters are numbered from 1. Movable, not copyable.
class Statement {
 public:
  Statement() = default;
  ~Statement();
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool valid() const { return stmt_ != nullptr; }

  // Binding; each returns *this so that binds can be chained. A failed bind is kept and
  // reported by the next step().
  Statement& bind(int index, int64_t value);
  Statement& bind(int index, int value) { return bind(index, static_cast<int64_t>(value)); }
  Statement& bind(int index, double value);
  Statement& bind_text(int index, std::string_view text);  // copied by SQLite
  // Not copied: `text` must stay valid and unchanged until the statement has been stepped and
  // reset (or the parameter bound again). Saves a copy per row in bulk inserts.
  Statement& bind_text_static(int index, std::string_view text);
  Statement& bind_blob(int index, std::string_view bytes);  // copied by SQLite
  Statement& bind_null(int index);
  // An optional value: NULL when empty.
  Statement& bind(int index, const std::optional<double>& value);
  Statement& bind(int index, const std::optional<int64_t>& value);

  enum class Step { kRow, kDone, kError };
  // Runs the statement one step. kError leaves the message in the connection (last_error()).
  Step step();
  // Runs a statement that gives no rows to its end; false on failure.
  bool run();
  // Makes the statement ready to run again with new bindings (bindings are cleared).
  void reset();
  // Makes the statement ready to run again keeping its bindings; for a statement whose every
  // parameter is bound again before each run.
  void rewind();

  // Columns of the current row, numbered from 0.
  bool is_null(int col) const;
  int64_t column_int(int col) const;
  double column_double(int col) const;
  std::string column_text(int col) const;  // empty for NULL
  std::optional<double> column_optional_double(int col) const;
  // The stored integer or real; nullopt for NULL, and for text or a blob, which SQLite would
  // read as the number they begin with ('abc' as 0, '12abc' as 12). The value columns of the
  // archive convert every text that is a number on insert, so text found there is no number.
  // Call it before any other column_* call on `col` has converted the value.
  std::optional<double> column_number(int col) const;
  std::optional<int64_t> column_optional_int(int col) const;
  // The stored value when it is an integer; nullopt for NULL, a real (101.5), a text ('101',
  // '101x') and a blob, which the other column_* calls would read as a number. Call it before
  // any other column_* call on `col`.
  std::optional<int64_t> column_integer(int col) const;
  // The storage class of the value of `col` (what SQLite keeps, before any conversion).
  enum class Type { kInteger, kReal, kText, kBlob, kNull };
  Type column_type(int col) const;
  int column_count() const;

 private:
  friend class Database;
  Statement(sqlite3_stmt* stmt, QueryClock* clock) : stmt_(stmt), clock_(clock) {}
  sqlite3_stmt* stmt_ = nullptr;
  QueryClock* clock_ = nullptr;  // of the connection; null for a statement never prepared
  std::chrono::steady_clock::time_point deadline_{};  // set by the first step after a reset
  bool started_ = false;
  int bind_failure_ = 0;  // SQLite result code of the first failed bind since the last reset
};

// Steps `s` (bound and ready to run) to its end, calling `row(s)` with the statement on each
// row; `row` reads the columns and returns nothing (it skips a row by returning early). True
// once the query has no more rows; false with `error` set to the message of `db` (the
// connection `s` was prepared on) when a step fails, rows before it having been passed to
// `row`. An invalid statement fails at its first step.
template <typename Row>
bool for_each_row(Database& db, Statement& s, std::string& error, Row&& row) {
  for (;;) {
    switch (s.step()) {
      case Statement::Step::kRow:
        row(static_cast<const Statement&>(s));
        continue;
      case Statement::Step::kDone:
        return true;
      case Statement::Step::kError:
        error = db.last_error();
        return false;
    }
  }
}

// A transaction: BEGIN IMMEDIATE on construction (so a writer waits for the lock at once, not
// at its first write), ROLLBACK on destruction unless commit() succeeded.
class Transaction {
 public:
  explicit Transaction(Database& db);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  // False when BEGIN failed (`error()` says why); nothing may be written then.
  bool begun() const { return begun_; }
  // Commits; false with error() set when COMMIT fails (the transaction is rolled back then).
  bool commit();
  const std::string& error() const { return error_; }
  // SQLite's extended result code and the system's errno of a failed BEGIN or COMMIT, taken
  // before the rollback.
  int code() const { return code_; }
  int system_errno() const { return system_errno_; }

 private:
  void keep_failure();

  Database& db_;
  bool begun_ = false;
  bool done_ = false;
  std::string error_;
  int code_ = 0;
  int system_errno_ = 0;
};

}  // namespace convrt::db
