// The SQLite wrapper over the C API.
#include "store/sqlite.h"

#include <sqlite3.h>

#include <string>
#include <string_view>
#include <utility>

#include "common/environment.h"

namespace convrt::db {

namespace {

// The limit of kQueryTimeLimitVariable when it is a whole number of milliseconds above 0 and
// below kQueryTimeLimit, else kQueryTimeLimit.
std::chrono::milliseconds time_limit_of_environment() {
  const std::string text = environment_text(kQueryTimeLimitVariable);
  if (text.empty()) return kQueryTimeLimit;
  long long ms = 0;
  for (const char c : text) {
    if (c < '0' || c > '9' || ms > kQueryTimeLimit.count()) return kQueryTimeLimit;
    ms = ms * 10 + (c - '0');
  }
  if (ms <= 0 || ms >= kQueryTimeLimit.count()) return kQueryTimeLimit;
  return std::chrono::milliseconds(ms);
}

// SQLite's progress handler: a non-zero result stops the running statement (SQLITE_INTERRUPT).
int past_deadline(void* data) {
  auto* clock = static_cast<QueryClock*>(data);
  if (std::chrono::steady_clock::now() < clock->deadline) return 0;
  clock->expired = true;
  return 1;
}

// Virtual machine steps between two looks at the clock: often enough to stop within
// milliseconds, rarely enough to cost nothing measurable.
constexpr int kStepsPerLook = 10000;

}  // namespace

bool disable_memory_statistics() { return sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK; }

Database::~Database() {
  if (db_ != nullptr) sqlite3_close_v2(db_);
}

Database::Database(Database&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), clock_(std::move(other.clock_)) {}

Database& Database::operator=(Database&& other) noexcept {
  if (this != &other) {
    if (db_ != nullptr) sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
    clock_ = std::move(other.clock_);
  }
  return *this;
}

bool Database::open(const std::string& path, Mode mode, int busy_timeout_ms, std::string& error) {
  if (db_ != nullptr) {
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
  int flags = SQLITE_OPEN_NOMUTEX;
  switch (mode) {
    case Mode::kReadOnly:
      flags |= SQLITE_OPEN_READONLY;
      break;
    case Mode::kReadWrite:
      flags |= SQLITE_OPEN_READWRITE;
      break;
    case Mode::kReadWriteCreate:
      flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
      break;
  }
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    error =
        "cannot open " + path + ": " + (db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    if (db != nullptr) sqlite3_close_v2(db);
    return false;
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, busy_timeout_ms);
  // The file may come from anyone: its schema is not trusted, and it cannot be made to write
  // its own pages or schema; every statement has a deadline.
  int on = 0;
  if (sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, &on) != SQLITE_OK || on != 1 ||
      sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, &on) != SQLITE_OK || on != 0) {
    error = "cannot open " + path + ": SQLite refuses the defensive settings";
    sqlite3_close_v2(db);
    return false;
  }
  clock_ = std::make_unique<QueryClock>();
  clock_->limit = time_limit_of_environment();
  sqlite3_progress_handler(db, kStepsPerLook, past_deadline, clock_.get());
  db_ = db;
  return true;
}

void Database::set_busy_timeout(int busy_timeout_ms) {
  if (db_ != nullptr) sqlite3_busy_timeout(db_, busy_timeout_ms);
}

bool Database::exec(std::string_view sql, std::string& error) {
  char* message = nullptr;
  const std::string text(sql);
  if (clock_) {
    clock_->expired = false;
    clock_->deadline = std::chrono::steady_clock::now() + clock_->limit;
  }
  const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
  if (rc == SQLITE_INTERRUPT && clock_ && clock_->expired) {
    sqlite3_free(message);
    error = last_error();
    return false;
  }
  if (rc == SQLITE_OK) return true;
  error = message != nullptr ? message : sqlite3_errstr(rc);
  sqlite3_free(message);
  return false;
}

Statement Database::prepare(std::string_view sql, std::string& error) {
  sqlite3_stmt* stmt = nullptr;
  // Preparing may read the schema, which runs statements of SQLite's own.
  if (clock_) {
    clock_->expired = false;
    clock_->deadline = std::chrono::steady_clock::now() + clock_->limit;
  }
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    error = sqlite3_errmsg(db_);
    sqlite3_finalize(stmt);
    return Statement();
  }
  return Statement(stmt, clock_.get());
}

std::optional<int64_t> Database::query_int(std::string_view sql, std::string& error) {
  Statement s = prepare(sql, error);
  if (!s.valid()) return std::nullopt;
  switch (s.step()) {
    case Statement::Step::kRow:
      return s.column_int(0);
    case Statement::Step::kDone:
      error = "no row";
      return std::nullopt;
    case Statement::Step::kError:
      error = last_error();
      return std::nullopt;
  }
  return std::nullopt;
}

std::string Database::last_error() const {
  if (db_ == nullptr) return "no database";
  if (clock_ && clock_->expired && sqlite3_extended_errcode(db_) == SQLITE_INTERRUPT) {
    return "a query ran longer than " + std::to_string(clock_->limit.count()) +
           " ms and was stopped (a view or trigger of the database that does not end?)";
  }
  return sqlite3_errmsg(db_);
}

int Database::last_code() const { return db_ != nullptr ? sqlite3_extended_errcode(db_) : 0; }

int Database::last_system_errno() const { return db_ != nullptr ? sqlite3_system_errno(db_) : 0; }

Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement::Statement(Statement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)),
      clock_(std::exchange(other.clock_, nullptr)),
      deadline_(other.deadline_),
      started_(other.started_),
      bind_failure_(other.bind_failure_) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(stmt_);
    stmt_ = std::exchange(other.stmt_, nullptr);
    clock_ = std::exchange(other.clock_, nullptr);
    deadline_ = other.deadline_;
    started_ = other.started_;
    bind_failure_ = other.bind_failure_;
  }
  return *this;
}

namespace {
void keep_first(int& failure, int rc) {
  if (rc != SQLITE_OK && failure == 0) failure = rc;
}
}  // namespace

Statement& Statement::bind(int index, int64_t value) {
  keep_first(bind_failure_, sqlite3_bind_int64(stmt_, index, value));
  return *this;
}

Statement& Statement::bind(int index, double value) {
  keep_first(bind_failure_, sqlite3_bind_double(stmt_, index, value));
  return *this;
}

Statement& Statement::bind_text(int index, std::string_view text) {
  keep_first(bind_failure_, sqlite3_bind_text64(stmt_, index, text.data(), text.size(),
                                                SQLITE_TRANSIENT, SQLITE_UTF8));
  return *this;
}

Statement& Statement::bind_text_static(int index, std::string_view text) {
  keep_first(bind_failure_, sqlite3_bind_text64(stmt_, index, text.data(), text.size(),
                                                SQLITE_STATIC, SQLITE_UTF8));
  return *this;
}

Statement& Statement::bind_blob(int index, std::string_view bytes) {
  keep_first(bind_failure_,
             sqlite3_bind_blob64(stmt_, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT));
  return *this;
}

Statement& Statement::bind_null(int index) {
  keep_first(bind_failure_, sqlite3_bind_null(stmt_, index));
  return *this;
}

Statement& Statement::bind(int index, const std::optional<double>& value) {
  return value ? bind(index, *value) : bind_null(index);
}

Statement& Statement::bind(int index, const std::optional<int64_t>& value) {
  return value ? bind(index, *value) : bind_null(index);
}

Statement::Step Statement::step() {
  if (bind_failure_ != 0) return Step::kError;
  if (clock_ != nullptr) {
    // The deadline runs from the statement's first step: a query that gives rows for ever is
    // stopped as surely as one that never gives its first.
    if (!started_) {
      started_ = true;
      deadline_ = std::chrono::steady_clock::now() + clock_->limit;
    }
    clock_->expired = false;
    clock_->deadline = deadline_;
  }
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return Step::kRow;
  started_ = false;  // a statement stepped again after its end starts anew
  if (rc == SQLITE_DONE) return Step::kDone;
  return Step::kError;
}

bool Statement::run() {
  for (;;) {
    switch (step()) {
      case Step::kRow:
        continue;
      case Step::kDone:
        return true;
      case Step::kError:
        return false;
    }
  }
}

void Statement::reset() {
  started_ = false;
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  bind_failure_ = 0;
}

void Statement::rewind() {
  started_ = false;
  sqlite3_reset(stmt_);
  bind_failure_ = 0;
}

bool Statement::is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

std::optional<double> Statement::column_number(int col) const {
  const int type = sqlite3_column_type(stmt_, col);
  if (type != SQLITE_INTEGER && type != SQLITE_FLOAT) return std::nullopt;
  return column_double(col);
}

std::optional<int64_t> Statement::column_integer(int col) const {
  if (sqlite3_column_type(stmt_, col) != SQLITE_INTEGER) return std::nullopt;
  return sqlite3_column_int64(stmt_, col);
}

Statement::Type Statement::column_type(int col) const {
  switch (sqlite3_column_type(stmt_, col)) {
    case SQLITE_INTEGER:
      return Type::kInteger;
    case SQLITE_FLOAT:
      return Type::kReal;
    case SQLITE_TEXT:
      return Type::kText;
    case SQLITE_BLOB:
      return Type::kBlob;
    default:
      return Type::kNull;
  }
}

int64_t Statement::column_int(int col) const { return sqlite3_column_int64(stmt_, col); }

double Statement::column_double(int col) const { return sqlite3_column_double(stmt_, col); }

std::string Statement::column_text(int col) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  if (text == nullptr) return {};
  return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)));
}

std::optional<double> Statement::column_optional_double(int col) const {
  if (is_null(col)) return std::nullopt;
  return column_double(col);
}

std::optional<int64_t> Statement::column_optional_int(int col) const {
  if (is_null(col)) return std::nullopt;
  return column_int(col);
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

Transaction::Transaction(Database& db) : db_(db) {
  begun_ = db_.exec("BEGIN IMMEDIATE", error_);
  if (!begun_) keep_failure();
}

void Transaction::keep_failure() {
  code_ = db_.last_code();
  system_errno_ = db_.last_system_errno();
}

Transaction::~Transaction() {
  if (begun_ && !done_) {
    std::string ignored;
    db_.exec("ROLLBACK", ignored);
  }
}

bool Transaction::commit() {
  if (!begun_ || done_) return false;
  if (!db_.exec("COMMIT", error_)) {
    keep_failure();
    std::string ignored;
    db_.exec("ROLLBACK", ignored);
    done_ = true;
    return false;
  }
  done_ = true;
  return true;
}

}  // namespace convrt::db
