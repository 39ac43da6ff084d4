// A small wrapper over libpq for the PostgreSQL archive: a connection from a location, statements
// with bound parameters only, COPY FROM STDIN, transactions, the per station-month load lock, and
// failures as typed values that carry the server's message but never the password.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// libpq's types stay behind this header's pointers.
struct pg_conn;
struct pg_result;

namespace convrt::store::pg {

// What kind of failure a statement or a connection met, so that callers choose their path
// (try again later, ask for a password, give up) without reading message texts.
enum class ErrorKind {
  kUnreachable,     // no server answered at the location (no socket, refused, unknown host)
  kAuthentication,  // the server refused the user: wrong or missing password, no such role
  kLost,            // the connection broke while in use (server stopped, backend terminated)
  kTimeout,         // the statement ran longer than the statement timeout and was cancelled
  kConflict,        // a constraint refused the rows (unique, check, not null, foreign key),
                    //   or the server broke a serialization conflict or a deadlock
  kOther,           // anything else the server refused (syntax, permission, ...)
};

// A failure: its kind, the server's SQLSTATE where the server sent one ("23505"; empty for
// failures of the connection itself), and a message naming the location (without password)
// followed by the server's own message.
struct Error {
  ErrorKind kind = ErrorKind::kOther;
  std::string sqlstate;
  std::string message;
};

// The name of `kind` for messages and tests: "unreachable", "authentication", "lost",
// "timeout", "conflict", "other".
const char* kind_name(ErrorKind kind);

// True when `location` names a PostgreSQL archive: it starts with "postgresql://" or
// "postgres://" (a libpq connection URI) or "postgresql:" (a libpq keyword string follows,
// "postgresql:host=/run/postgresql dbname=archive").
bool is_location(std::string_view location);

// The libpq connection string of `location`: a URI as it is, a keyword string without its
// "postgresql:" prefix. Any other text is returned unchanged (libpq then refuses it).
std::string conninfo(std::string_view location);

// `location` as it may be shown: a URI without the password of its user part
// ("postgresql://clerk:secret@db/archive" gives "postgresql://clerk@db/archive") nor a
// `password` parameter; a keyword string rebuilt without its `password` keyword. A location
// libpq cannot parse is shown as "postgresql:(unreadable location)" since it may hold a password
// anywhere.
std::string printable_location(std::string_view location);

// One parameter of a statement in text form; nullopt is SQL NULL.
using Param = std::optional<std::string>;
Param param(int64_t v);
Param param(double v);  // the shortest text that reads back as the same double
Param param(std::string_view v);
inline Param param(const char* v) { return param(std::string_view(v)); }
inline Param null_param() { return std::nullopt; }

// The rows of a query, all read into memory (the archive's queries return months, not years).
// The number that the whole of `text` reads as ("17.3", "-5", "1e3", "inf"); nullopt when it is
// none ("", "17.3x").
std::optional<double> number_of(std::string_view text);

class Rows {
 public:
  Rows() = default;
  int rows() const;
  int columns() const;
  bool is_null(int row, int column) const;
  // The value's text as the server sends it ("" for NULL).
  std::string text(int row, int column) const;
  // The value as a whole number; nullopt for NULL or text that is not one.
  std::optional<int64_t> integer(int row, int column) const;
  // The value as a number; nullopt for NULL or text that is not wholly one (as number_of).
  std::optional<double> number(int row, int column) const;
  // The number of rows a command changed ("INSERT 0 5" gives 5); 0 when it does not say.
  int64_t affected() const;
  // The command's tag ("INSERT 0 5", "COMMIT", "ROLLBACK"); "" for none.
  std::string command() const;

 private:
  friend class Connection;
  std::shared_ptr<pg_result> result_;
};

// A row of COPY text format, built value by value: tabs between values, \N for NULL, a
// backslash, tab, newline or carriage return inside a text escaped.
class CopyRow {
 public:
  CopyRow& null();
  CopyRow& value(int64_t v);
  CopyRow& value(double v);
  CopyRow& value(std::string_view text);
  CopyRow& value(const char* text) { return value(std::string_view(text)); }
  // The row with its line end; the builder is empty again afterwards.
  std::string take();

 private:
  void separate();
  std::string line_;
  bool first_ = true;
};

// One connection to a PostgreSQL server. Not shared between threads: one per worker.
class Connection {
 public:
  Connection() = default;
  ~Connection();
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Connects to `location` (see is_location; the password comes from the environment or
  // ~/.pgpass as libpq finds it, or from the location itself). nullopt on success; else the
  // failure, kUnreachable when no server answered, kAuthentication when the server refused
  // the user or the password, kOther otherwise (no such database), its message beginning with
  // "cannot connect to LOCATION" (the location printable). The session uses UTF-8, ISO dates
  // and UTC.
  std::optional<Error> open(std::string_view location);
  bool is_open() const { return conn_ != nullptr; }
  // The location as it may be shown (printable_location of the one opened).
  const std::string& where() const { return where_; }

  // Runs one statement with `params` bound to $1, $2, ... (never spliced into the text), and
  // gives its rows (none for a command). A failure gives the Error: the server's SQLSTATE mapped
  // to its kind (57014 kTimeout; class 23, 40001, 40P01 kConflict), kLost when the connection
  // broke. Several statements in one text need exec_script.
  std::optional<Error> exec(std::string_view sql, const std::vector<Param>& params = {},
                            Rows* rows = nullptr);

  // Runs statements without parameters, several in one text (the schema): for trusted text
  // of this program only, never for values.
  std::optional<Error> exec_script(std::string_view sql);

  // COPY FROM STDIN: copy_begin runs `copy_sql` ("COPY observation(station, time, ...) FROM
  // STDIN"), copy_data sends rows in COPY text format (CopyRow; any split of the bytes), and
  // copy_end ends the copy and gives the server's verdict on the rows (a key already there:
  // kConflict). After a failed copy_begin or copy_data, copy_end still ends the copy (sending
  // the failure to the server) and gives the first failure.
  std::optional<Error> copy_begin(std::string_view copy_sql);
  std::optional<Error> copy_data(std::string_view data);
  std::optional<Error> copy_end();

  // The statement timeout of this session, in milliseconds (0: none). Through set_config with
  // a bound value.
  std::optional<Error> set_statement_timeout(int milliseconds);

  // The backend's process id (for the server's pg_stat_activity and pg_terminate_backend).
  int backend_pid() const;

 private:
  Error failure(std::string_view what, const pg_result* result) const;
  pg_conn* conn_ = nullptr;
  std::string where_;
  std::string password_;  // kept out of every message
  std::optional<Error> copy_failure_;
};

// The isolation level of a transaction: read committed for loads (each statement sees what
// committed before it, which the load lock relies on), repeatable read for a consistent
// snapshot of a whole run (check, export, report).
enum class Isolation { kReadCommitted, kRepeatableRead };

// A transaction on `connection`, rolled back when destroyed without commit (also when the
// connection broke). begin() first; commit() gives the failure of the COMMIT (a deferred
// constraint, a lost connection, or a statement of the transaction that failed before, which
// the server answers by rolling back: kOther), after which the transaction is over either way.
class Transaction {
 public:
  explicit Transaction(Connection& connection) : c_(connection) {}
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  std::optional<Error> begin(Isolation isolation = Isolation::kReadCommitted);
  // Begins a repeatable-read transaction that sees the snapshot `snapshot_id` another
  // connection exported (export_snapshot) and keeps open: the workers of one run read what
  // it reads. An id that is not of the server's form (hexadecimal digits and dashes) gives
  // kOther without asking the server; one no longer valid gives the server's refusal.
  std::optional<Error> begin_on_snapshot(const std::string& snapshot_id);
  std::optional<Error> commit();
  // Ends the transaction without its changes; does nothing when none is open.
  void rollback();
  bool open() const { return open_; }

 private:
  Connection& c_;
  bool open_ = false;
};

// Exports the snapshot of the repeatable-read transaction open on `connection`
// (pg_export_snapshot) into `snapshot_id`, for Transaction::begin_on_snapshot of other
// connections; valid while that transaction stays open.
std::optional<Error> export_snapshot(Connection& connection, std::string& snapshot_id);

// The key of the load lock of one station-month: the two keys of pg_advisory_xact_lock(int,
// int), a class number of this program's load locks (kLoadLockClass) and station * 1000000 +
// year * 100 + month. Station 0..999, year 1..9999, month 1..12 give distinct keys below 2^31;
// values outside these ranges give nullopt.
inline constexpr int32_t kLoadLockClass = 0x63765254;  // "cvRT"
std::optional<int32_t> station_month_key(int station, int year, int month);

// Takes the load lock of a station-month for the rest of the current transaction (waits while
// another transaction holds it; released at COMMIT or ROLLBACK). Only inside a Transaction.
// A key out of range gives kOther without asking the server.
std::optional<Error> lock_station_month(Connection& connection, int station, int year, int month);

}  // namespace convrt::store::pg
