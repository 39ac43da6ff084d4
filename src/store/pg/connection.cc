// The libpq wrapper of the PostgreSQL archive: connections, bound statements, COPY, transactions,
// the load lock, and the mapping of the server's failures to kinds.
#include "store/pg/connection.h"

#include <libpq-fe.h>

#include <charconv>
#include <cstdlib>
#include <cstring>

#include "common/environment.h"

namespace convrt::store::pg {

namespace {

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

bool is_uri(std::string_view location) {
  return starts_with(location, "postgresql://") || starts_with(location, "postgres://");
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// libpq's messages end in a newline and may run over lines with tabs and double spaces
// ("FATAL:  ...\n\tIs the server running..."): one line, single spaces, after our prefix.
std::string tidy(std::string_view message) {
  std::string out;
  for (char c : message) {
    const bool space = c == '\n' || c == '\t' || c == ' ';
    if (space && (out.empty() || out.back() == ' ')) continue;
    out += space ? ' ' : c;
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Removes every occurrence of `secret` from `text` (a server never repeats a password, but a
// message naming a malformed location might).
std::string without(std::string text, const std::string& secret) {
  if (secret.empty()) return text;
  for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at)) {
    text.replace(at, secret.size(), "(password)");
    at += 10;
  }
  return text;
}

// A value of a keyword string: bare when it is plain, else in single quotes with backslashes.
std::string keyword_value(std::string_view v) {
  bool plain = !v.empty();
  for (char c : v) {
    if (c == ' ' || c == '\'' || c == '\\' || c == '\t' || c == '\n') plain = false;
  }
  if (plain) return std::string(v);
  std::string out = "'";
  for (char c : v) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

// The URI without the password of its user part and without a `password` query parameter.
std::string uri_without_password(std::string_view uri) {
  const size_t scheme_end = uri.find("://") + 3;
  const size_t authority_end = uri.find_first_of("/?", scheme_end);
  const std::string_view authority =
      uri.substr(scheme_end, authority_end == std::string_view::npos ? std::string_view::npos
                                                                     : authority_end - scheme_end);
  std::string out(uri.substr(0, scheme_end));
  const size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    const std::string_view user_info = authority.substr(0, at);
    out += user_info.substr(0, user_info.find(':'));
    out += authority.substr(at);
  } else {
    out += authority;
  }
  if (authority_end == std::string_view::npos) return out;
  std::string_view rest = uri.substr(authority_end);
  const size_t q = rest.find('?');
  out += rest.substr(0, q);
  if (q == std::string_view::npos) return out;
  std::string_view query = rest.substr(q + 1);
  std::string kept;
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    if (!starts_with(pair, "password=") && pair != "password") {
      kept += (kept.empty() ? "" : "&") + std::string(pair);
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  if (!kept.empty()) out += "?" + kept;
  return out;
}

// The password a location gives itself (the user part of a URI, a password keyword or
// parameter), "" when none.
std::string password_of(std::string_view location) {
  char* why = nullptr;
  PQconninfoOption* options = PQconninfoParse(conninfo(location).c_str(), &why);
  if (why != nullptr) PQfreemem(why);
  if (options == nullptr) return "";
  std::string password;
  for (PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
    if (std::strcmp(o->keyword, "password") == 0 && o->val != nullptr) password = o->val;
  }
  PQconninfoFree(options);
  return password;
}

ErrorKind kind_of_sqlstate(std::string_view state) {
  if (state == "57014") return ErrorKind::kTimeout;
  if (starts_with(state, "23") || state == "40001" || state == "40P01") {
    return ErrorKind::kConflict;
  }
  if (starts_with(state, "28")) return ErrorKind::kAuthentication;
  if (starts_with(state, "08") || state == "57P01" || state == "57P02" || state == "57P03") {
    return ErrorKind::kLost;
  }
  return ErrorKind::kOther;
}

}  // namespace

const char* kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::kUnreachable:
      return "unreachable";
    case ErrorKind::kAuthentication:
      return "authentication";
    case ErrorKind::kLost:
      return "lost";
    case ErrorKind::kTimeout:
      return "timeout";
    case ErrorKind::kConflict:
      return "conflict";
    case ErrorKind::kOther:
      return "other";
  }
  return "other";
}

bool is_location(std::string_view location) {
  return is_uri(location) || starts_with(location, "postgresql:");
}

std::string conninfo(std::string_view location) {
  if (is_uri(location)) return std::string(location);
  if (starts_with(location, "postgresql:")) {
    return std::string(location.substr(std::strlen("postgresql:")));
  }
  return std::string(location);
}

std::string printable_location(std::string_view location) {
  char* why = nullptr;
  PQconninfoOption* options = PQconninfoParse(conninfo(location).c_str(), &why);
  if (why != nullptr) PQfreemem(why);
  if (options == nullptr) return "postgresql:(unreadable location)";
  if (is_uri(location)) {
    PQconninfoFree(options);
    return uri_without_password(location);
  }
  std::string out = "postgresql:";
  bool first = true;
  for (PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
    if (o->val == nullptr || std::strcmp(o->keyword, "password") == 0) continue;
    out += (first ? "" : " ") + std::string(o->keyword) + "=" + keyword_value(o->val);
    first = false;
  }
  PQconninfoFree(options);
  return out;
}

Param param(int64_t v) { return std::to_string(v); }

Param param(double v) {
  char buffer[32];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
  if (ec != std::errc()) return std::nullopt;
  return std::string(buffer, end);
}

Param param(std::string_view v) { return std::string(v); }

int Rows::rows() const { return result_ ? PQntuples(result_.get()) : 0; }
int Rows::columns() const { return result_ ? PQnfields(result_.get()) : 0; }
bool Rows::is_null(int row, int column) const {
  return !result_ || PQgetisnull(result_.get(), row, column) != 0;
}
std::string Rows::text(int row, int column) const {
  if (is_null(row, column)) return "";
  return std::string(PQgetvalue(result_.get(), row, column),
                     static_cast<size_t>(PQgetlength(result_.get(), row, column)));
}
std::optional<double> number_of(std::string_view text) {
  double v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}
std::optional<int64_t> Rows::integer(int row, int column) const {
  if (is_null(row, column)) return std::nullopt;
  const std::string t = text(row, column);
  int64_t v = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return v;
}
std::optional<double> Rows::number(int row, int column) const {
  if (is_null(row, column)) return std::nullopt;
  return number_of(text(row, column));
}
std::string Rows::command() const {
  if (!result_) return "";
  const char* tag = PQcmdStatus(result_.get());
  return tag != nullptr ? tag : "";
}
int64_t Rows::affected() const {
  if (!result_) return 0;
  const char* n = PQcmdTuples(result_.get());
  return n == nullptr || *n == '\0' ? 0 : std::strtoll(n, nullptr, 10);
}

void CopyRow::separate() {
  if (!first_) line_ += '\t';
  first_ = false;
}
CopyRow& CopyRow::null() {
  separate();
  line_ += "\\N";
  return *this;
}
CopyRow& CopyRow::value(int64_t v) {
  separate();
  line_ += std::to_string(v);
  return *this;
}
CopyRow& CopyRow::value(double v) {
  const Param p = param(v);
  if (!p) return null();
  separate();
  line_ += *p;
  return *this;
}
CopyRow& CopyRow::value(std::string_view text) {
  separate();
  for (char c : text) {
    switch (c) {
      case '\\':
        line_ += "\\\\";
        break;
      case '\t':
        line_ += "\\t";
        break;
      case '\n':
        line_ += "\\n";
        break;
      case '\r':
        line_ += "\\r";
        break;
      default:
        line_ += c;
    }
  }
  return *this;
}
std::string CopyRow::take() {
  std::string out = std::move(line_);
  out += '\n';
  line_.clear();
  first_ = true;
  return out;
}

Connection::~Connection() {
  if (conn_ != nullptr) PQfinish(conn_);
}

Connection::Connection(Connection&& other) noexcept
    : conn_(other.conn_),
      where_(std::move(other.where_)),
      password_(std::move(other.password_)),
      copy_failure_(std::move(other.copy_failure_)) {
  other.conn_ = nullptr;
}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this == &other) return *this;
  if (conn_ != nullptr) PQfinish(conn_);
  conn_ = other.conn_;
  other.conn_ = nullptr;
  where_ = std::move(other.where_);
  password_ = std::move(other.password_);
  copy_failure_ = std::move(other.copy_failure_);
  return *this;
}

std::optional<Error> Connection::open(std::string_view location) {
  if (conn_ != nullptr) {
    PQfinish(conn_);
    conn_ = nullptr;
  }
  where_ = printable_location(location);
  password_ = password_of(location);
  // Both from the environment (PGPASSWORD) and from the location: neither may be shown.
  if (password_.empty() && !environment_text("PGPASSWORD").empty()) {
    password_ = environment_text("PGPASSWORD");
  }
  // The client encoding of our own comes after the user's keywords, and so wins.
  const std::string info = conninfo(location);
  const char* keys[] = {"dbname", "client_encoding", nullptr};
  const char* values[] = {info.c_str(), "UTF8", nullptr};
  pg_conn* c = PQconnectdbParams(keys, values, /*expand_dbname=*/1);
  if (c == nullptr) {
    return Error{ErrorKind::kOther, "", "cannot connect to " + where_ + ": out of memory"};
  }
  if (PQstatus(c) != CONNECTION_OK) {
    const std::string said = tidy(PQerrorMessage(c));
    ErrorKind kind = ErrorKind::kOther;
    // A server that asked for a password nobody gave, or refused the one given or the role.
    if (PQconnectionNeedsPassword(c) != 0 || contains(said, "authentication failed") ||
        contains(said, "role \"")) {
      kind = ErrorKind::kAuthentication;
    } else if (contains(said, "could not connect") || contains(said, "Connection refused") ||
               contains(said, "could not translate host name") ||
               contains(said, "No such file or directory") || contains(said, "timeout expired") ||
               contains(said, "server closed the connection")) {
      kind = ErrorKind::kUnreachable;
    }
    PQfinish(c);
    return Error{kind, "", without("cannot connect to " + where_ + ": " + said, password_)};
  }
  conn_ = c;
  if (std::optional<Error> e = exec_script("SET DateStyle = ISO; SET TimeZone = 'UTC'")) {
    PQfinish(conn_);
    conn_ = nullptr;
    return e;
  }
  return std::nullopt;
}

Error Connection::failure(std::string_view what, const pg_result* result) const {
  Error e;
  const char* state = result != nullptr ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  if (state != nullptr) e.sqlstate = state;
  const std::string said =
      tidy(result != nullptr && *PQresultErrorMessage(result) != '\0' ? PQresultErrorMessage(result)
                                                                      : PQerrorMessage(conn_));
  if (PQstatus(conn_) == CONNECTION_BAD) {
    e.kind = ErrorKind::kLost;
  } else {
    e.kind = kind_of_sqlstate(e.sqlstate);
  }
  const std::string lost = e.kind == ErrorKind::kLost ? "the connection was lost: " : "";
  e.message = without(std::string(what) + " at " + where_ + " failed: " + lost + said, password_);
  return e;
}

std::optional<Error> Connection::exec(std::string_view sql, const std::vector<Param>& params,
                                      Rows* rows) {
  if (conn_ == nullptr) return Error{ErrorKind::kLost, "", "no connection to the archive"};
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const Param& p : params) values.push_back(p ? p->c_str() : nullptr);
  const std::string text(sql);
  pg_result* r = PQexecParams(conn_, text.c_str(), static_cast<int>(params.size()), nullptr,
                              values.data(), nullptr, nullptr, /*resultFormat=*/0);
  std::shared_ptr<pg_result> result(r, [](pg_result* p) { PQclear(p); });
  const ExecStatusType status = r != nullptr ? PQresultStatus(r) : PGRES_FATAL_ERROR;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) return failure("a statement", r);
  if (rows != nullptr) rows->result_ = std::move(result);
  return std::nullopt;
}

std::optional<Error> Connection::exec_script(std::string_view sql) {
  if (conn_ == nullptr) return Error{ErrorKind::kLost, "", "no connection to the archive"};
  const std::string text(sql);
  std::optional<Error> first;
  // PQexec returns the last result of the script; a failing statement ends it there.
  pg_result* r = PQexec(conn_, text.c_str());
  const ExecStatusType status = r != nullptr ? PQresultStatus(r) : PGRES_FATAL_ERROR;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) first = failure("a script", r);
  PQclear(r);
  return first;
}

std::optional<Error> Connection::copy_begin(std::string_view copy_sql) {
  copy_failure_.reset();
  if (conn_ == nullptr) return Error{ErrorKind::kLost, "", "no connection to the archive"};
  const std::string text(copy_sql);
  pg_result* r = PQexecParams(conn_, text.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0);
  std::optional<Error> e;
  if (r == nullptr || PQresultStatus(r) != PGRES_COPY_IN) e = failure("a copy", r);
  PQclear(r);
  copy_failure_ = e;
  return e;
}

std::optional<Error> Connection::copy_data(std::string_view data) {
  if (copy_failure_) return copy_failure_;
  if (PQputCopyData(conn_, data.data(), static_cast<int>(data.size())) != 1) {
    copy_failure_ = failure("a copy", nullptr);
  }
  return copy_failure_;
}

std::optional<Error> Connection::copy_end() {
  if (conn_ == nullptr) return Error{ErrorKind::kLost, "", "no connection to the archive"};
  std::optional<Error> e = copy_failure_;
  const bool in_copy = !e || PQstatus(conn_) == CONNECTION_OK;
  if (in_copy && PQputCopyEnd(conn_, e ? "the rows could not be sent" : nullptr) != 1 && !e) {
    e = failure("a copy", nullptr);
  }
  // The copy's own result, then the end of the results.
  for (pg_result* r = PQgetResult(conn_); r != nullptr; r = PQgetResult(conn_)) {
    if (PQresultStatus(r) != PGRES_COMMAND_OK && !e) e = failure("a copy", r);
    PQclear(r);
    if (PQstatus(conn_) == CONNECTION_BAD) break;
  }
  if (!e && PQstatus(conn_) == CONNECTION_BAD) e = failure("a copy", nullptr);
  copy_failure_.reset();
  return e;
}

std::optional<Error> Connection::set_statement_timeout(int milliseconds) {
  return exec("SELECT set_config('statement_timeout', $1, false)",
              {param(static_cast<int64_t>(milliseconds))});
}

int Connection::backend_pid() const { return conn_ != nullptr ? PQbackendPID(conn_) : 0; }

Transaction::~Transaction() { rollback(); }

std::optional<Error> Transaction::begin(Isolation isolation) {
  const char* begin = nullptr;
  switch (isolation) {
    case Isolation::kReadCommitted:
      begin = "BEGIN ISOLATION LEVEL READ COMMITTED";
      break;
    case Isolation::kRepeatableRead:
      begin = "BEGIN ISOLATION LEVEL REPEATABLE READ";
      break;
  }
  if (begin == nullptr) return Error{ErrorKind::kOther, "", "unknown isolation level"};
  std::optional<Error> e = c_.exec(begin);
  open_ = !e;
  return e;
}

std::optional<Error> Transaction::begin_on_snapshot(const std::string& snapshot_id) {
  // SET TRANSACTION SNAPSHOT takes no parameter: the id goes into the text, and so only in the
  // form the server gives it ("00000003-0000001B-1").
  const bool sound = !snapshot_id.empty() && snapshot_id.size() <= 64 &&
                     snapshot_id.find_first_not_of("0123456789ABCDEFabcdef-") == std::string::npos;
  if (!sound) return Error{ErrorKind::kOther, "", "not a snapshot id: " + snapshot_id};
  if (std::optional<Error> e = c_.exec("BEGIN ISOLATION LEVEL REPEATABLE READ")) return e;
  open_ = true;
  if (std::optional<Error> e = c_.exec("SET TRANSACTION SNAPSHOT '" + snapshot_id + "'")) {
    rollback();
    return e;
  }
  return std::nullopt;
}

std::optional<Error> Transaction::commit() {
  if (!open_) return Error{ErrorKind::kOther, "", "no transaction to commit"};
  open_ = false;
  Rows rows;
  std::optional<Error> e = c_.exec("COMMIT", {}, &rows);
  if (e) return e;
  // A transaction in which a statement failed ends with COMMIT answered by ROLLBACK.
  if (rows.command() == "ROLLBACK") {
    return Error{ErrorKind::kOther, "",
                 "a transaction at " + c_.where() +
                     " was rolled back: a statement in it failed before the commit"};
  }
  return std::nullopt;
}

void Transaction::rollback() {
  if (!open_) return;
  open_ = false;
  if (c_.is_open()) (void)c_.exec("ROLLBACK");
}

std::optional<Error> export_snapshot(Connection& connection, std::string& snapshot_id) {
  Rows rows;
  if (std::optional<Error> e = connection.exec("SELECT pg_export_snapshot()", {}, &rows)) {
    return e;
  }
  snapshot_id = rows.text(0, 0);
  return std::nullopt;
}

std::optional<int32_t> station_month_key(int station, int year, int month) {
  if (station < 0 || station > 999 || year < 1 || year > 9999 || month < 1 || month > 12) {
    return std::nullopt;
  }
  return static_cast<int32_t>(station * 1000000 + year * 100 + month);
}

std::optional<Error> lock_station_month(Connection& connection, int station, int year, int month) {
  const std::optional<int32_t> key = station_month_key(station, year, month);
  if (!key) {
    return Error{ErrorKind::kOther, "",
                 "no load lock for station " + std::to_string(station) + ", " +
                     std::to_string(year) + "-" + std::to_string(month) + ": out of range"};
  }
  return connection.exec("SELECT pg_advisory_xact_lock($1::integer, $2::integer)",
                         {param(static_cast<int64_t>(kLoadLockClass)), param(int64_t{*key})});
}

}  // namespace convrt::store::pg
