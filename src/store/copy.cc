// The copy of a whole archive between SQLite files and PostgreSQL databases: one table of the
// tables and their columns drives a reader of either engine and a writer of either engine.
#include "store/copy.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>

#include "common/catalogue.h"
#include "common/text.h"
#include "store/pg/connection.h"
#include "store/pg/schema.h"
#include "store/schema.h"
#include "store/sqlite.h"

namespace convrt::store {

namespace {

namespace cat = convrt::catalogue;

CopyKind kind_of(const cat::Element& e) {
  switch (e.type) {
    case cat::Type::kReal:
      return CopyKind::kReal;
    case cat::Type::kInteger:
    case cat::Type::kCode:
      return CopyKind::kInteger;
    case cat::Type::kText:
      return CopyKind::kText;
  }
  return CopyKind::kText;
}

std::vector<CopyTable> make_tables() {
  constexpr CopyKind I = CopyKind::kInteger, R = CopyKind::kReal, T = CopyKind::kText,
                     B = CopyKind::kBlob, A = CopyKind::kAny;
  const auto with_elements = [](std::vector<CopyColumn> keys, std::span<const cat::Element> es) {
    for (const cat::Element& e : es) keys.push_back({std::string(e.name), kind_of(e)});
    return keys;
  };
  const std::span<const cat::Element> soil{&cat::soil(), 1};
  return {
      {"element",
       {{"code", T},
        {"name", T},
        {"scope", T},
        {"type", T},
        {"unit", T},
        {"decimals", I},
        {"code_table", T},
        {"meaning", T},
        {"cf_standard_name", T}},
       "code"},
      {"station",
       {{"station", I},
        {"name", T},
        {"latitude", R},
        {"longitude", R},
        {"elevation_m", R},
        {"wind_speed_unit", T},
        {"opened", T},
        {"closed", T}},
       "station"},
      {"station_change",
       {{"station", I}, {"field", T}, {"old", A}, {"new", A}, {"changed_at", T}},
       ""},
      {"month",
       {{"station", I},
        {"year", I},
        {"month", I},
        {"path", T},
        {"path_bytes", B},
        {"size", I},
        {"mtime", I},
        {"sha256", T},
        {"outcome", T},
        {"message", T},
        {"days_written", I},
        {"listing_entries", I},
        {"loaded_at", T}},
       "station, year, month"},
      {"observation", with_elements({{"station", I}, {"time", T}}, cat::hourly()), "station, time"},
      {"daily", with_elements({{"station", I}, {"date", T}}, cat::daily()), "station, date"},
      {"soil", with_elements({{"station", I}, {"time", T}, {"depth_cm", I}}, soil),
       "station, time, depth_cm"},
      {"diagnostic",
       {{"station", I},
        {"year", I},
        {"month", I},
        {"record", I},
        {"first_col", I},
        {"last_col", I},
        {"field", T}},
       ""},
      {"qc_flag",
       {{"station", I},
        {"time", T},
        {"element", T},
        {"check", T},
        {"severity", T},
        {"value", R},
        {"detail", T},
        {"status", T},
        {"reviewed_by", T},
        {"reviewed_at", T},
        {"note", T},
        {"rowid", I}},
       "rowid"},
      {"qc_run",
       {{"check", T}, {"station", I}, {"status", T}, {"reason", T}, {"run_at", T}},
       "station, \"check\""},
      {"correction",
       {{"station", I},
        {"time", T},
        {"element", T},
        {"depth_cm", I},
        {"value", R},
        {"reason", T},
        {"corrected_by", T},
        {"corrected_at", T},
        {"original", R},
        {"stale", I},
        {"rowid", I}},
       "rowid"},
      {"audit",
       {{"id", I},
        {"at", T},
        {"by", T},
        {"action", T},
        {"station", I},
        {"time", T},
        {"element", T},
        {"old", A},
        {"new", A},
        {"reason", T}},
       "id"},
      {"climate_index",
       {{"station", I}, {"index", T}, {"year", I}, {"month", I}, {"value", R}},
       ""},
      {"normal",
       {{"station", I},
        {"period", T},
        {"element", T},
        {"statistic", T},
        {"month", I},
        {"value", A},
        {"years", I},
        {"rowid", I}},
       "rowid"},
  };
}

// A column's name in SQL: quoted (several are reserved words: check, index, by, old, new), but
// for the row number, which SQLite knows only by its bare name.
std::string sql_name(const std::string& column) {
  return column == "rowid" ? column : "\"" + column + "\"";
}

std::string column_list(const CopyTable& t) {
  std::string out;
  for (const CopyColumn& c : t.columns) out += (out.empty() ? "" : ", ") + sql_name(c.name);
  return out;
}

// The column the server numbers in `t` ("rowid", or audit's "id"); "" for none.
std::string numbered_column(const CopyTable& t) {
  for (const CopyColumn& c : t.columns) {
    if (c.name == "rowid") return c.name;
  }
  return t.name == "audit" ? "id" : "";
}

// ---- values ---------------------------------------------------------------------------------

struct Value {
  enum class Type { kNull, kInteger, kReal, kText, kBlob };
  Type type = Type::kNull;
  int64_t integer = 0;
  double real = 0;
  std::string bytes;  // of a text or a blob
};
using Row = std::vector<Value>;

// The shortest text that reads back as the same double ("-0", "1e-300", "inf").
std::string real_text(double v) {
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
  if (ec != std::errc()) return "nan";
  return std::string(buffer, end);
}

// A double in a column without a type, so that it does not read back as a whole number: 5.0
// is "5.0", not "5".
std::string any_real_text(double v) {
  std::string t = real_text(v);
  if (t.find_first_of(".en") == std::string::npos) t += ".0";
  return t;
}

std::optional<int64_t> parse_integer(std::string_view t) {
  int64_t v = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return v;
}

std::optional<double> parse_real(std::string_view t) {
  // The server's words for the values that are no numbers.
  if (t == "Infinity") return std::numeric_limits<double>::infinity();
  if (t == "-Infinity") return -std::numeric_limits<double>::infinity();
  if (t == "NaN") return std::numeric_limits<double>::quiet_NaN();
  double v = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return v;
}

// A value of a column without a type read from the server's text: a whole number or a double
// where the text is exactly the form the copy writes them in, else the text.
Value any_from_text(std::string text) {
  Value v;
  if (const std::optional<int64_t> i = parse_integer(text); i && std::to_string(*i) == text) {
    v.type = Value::Type::kInteger;
    v.integer = *i;
    return v;
  }
  if (const std::optional<double> d = parse_real(text); d && any_real_text(*d) == text) {
    v.type = Value::Type::kReal;
    v.real = *d;
    return v;
  }
  v.type = Value::Type::kText;
  v.bytes = std::move(text);
  return v;
}

constexpr char kHex[] = "0123456789abcdef";

// bytea's hex form, "\x0a1b".
std::string hex_bytea(std::string_view bytes) {
  std::string out = "\\x";
  out.reserve(2 + bytes.size() * 2);
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> unhex_bytea(std::string_view text) {
  if (text.size() < 2 || text[0] != '\\' || text[1] != 'x' || text.size() % 2 != 0) {
    return std::nullopt;
  }
  std::string out;
  out.reserve(text.size() / 2 - 1);
  for (size_t i = 2; i < text.size(); i += 2) {
    const int hi = hex_digit(text[i]), lo = hex_digit(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
  }
  return out;
}

// ---- sources --------------------------------------------------------------------------------

// Calls `row` for each row of a table in order; `row` returns false to stop the reading.
using RowSink = std::function<bool(const Row&)>;

class Source {
 public:
  virtual ~Source() = default;
  // Reads every row of `t`; false with `error` when reading failed (not when `row` stopped it).
  virtual bool read(const CopyTable& t, const RowSink& row, std::string& error) = 0;
};

// An SQLite archive read in one read transaction.
class SqliteSource : public Source {
 public:
  bool open(const std::string& path, std::string& error) {
    path_ = path;
    if (!archive::open_archive(path, archive::Access::kRead, db_, error)) return false;
    std::string why;
    const std::optional<int64_t> version = db_.query_int("PRAGMA user_version", why);
    if (!version) {
      error = "cannot read " + path + ": " + why;
      return false;
    }
    if (*version < archive::kSchemaVersion) {
      error = path + " has schema version " + std::to_string(*version) +
              "; the copy needs version " + std::to_string(archive::kSchemaVersion) +
              ": upgrade it first (a convrt-archive check or load of it does)";
      return false;
    }
    // The snapshot starts with the first read and holds until the end of the transaction.
    if (!db_.exec("BEGIN", why) || !db_.query_int("SELECT count(*) FROM sqlite_master", why)) {
      error = "cannot read " + path + ": " + why;
      return false;
    }
    return true;
  }

  bool read(const CopyTable& t, const RowSink& row, std::string& error) override {
    std::string why;
    // A table or column an archive made before it lacks reads as empty, as NULL.
    db::Statement info = db_.prepare("SELECT name FROM pragma_table_info(?1)", why);
    if (!info.valid()) return fail(t, why, error);
    info.bind_text(1, t.name);
    std::vector<std::string> present;
    if (!db::for_each_row(db_, info, why,
                          [&](const db::Statement& r) { present.push_back(r.column_text(0)); })) {
      return fail(t, why, error);
    }
    info = db::Statement();
    if (present.empty()) return true;
    std::string select;
    for (const CopyColumn& c : t.columns) {
      const bool there =
          c.name == "rowid" || std::find(present.begin(), present.end(), c.name) != present.end();
      select += std::string(select.empty() ? "" : ", ") + (there ? sql_name(c.name) : "NULL");
    }
    db::Statement s = db_.prepare("SELECT " + select + " FROM " + t.name + " ORDER BY " +
                                      (t.order.empty() ? std::string("rowid") : t.order),
                                  why);
    if (!s.valid()) return fail(t, why, error);
    Row values(t.columns.size());
    for (;;) {
      switch (s.step()) {
        case db::Statement::Step::kDone:
          return true;
        case db::Statement::Step::kError:
          return fail(t, db_.last_error(), error);
        case db::Statement::Step::kRow:
          break;
      }
      for (size_t i = 0; i < values.size(); ++i) {
        const int col = static_cast<int>(i);
        Value& v = values[i];
        switch (s.column_type(col)) {
          case db::Statement::Type::kNull:
            v.type = Value::Type::kNull;
            break;
          case db::Statement::Type::kInteger:
            v.type = Value::Type::kInteger;
            v.integer = s.column_int(col);
            break;
          case db::Statement::Type::kReal:
            v.type = Value::Type::kReal;
            v.real = s.column_double(col);
            break;
          case db::Statement::Type::kText:
            v.type = Value::Type::kText;
            v.bytes = s.column_text(col);
            break;
          case db::Statement::Type::kBlob:
            v.type = Value::Type::kBlob;
            v.bytes = s.column_text(col);  // the bytes as they are
            break;
        }
      }
      if (!row(values)) return true;
    }
  }

 private:
  bool fail(const CopyTable& t, const std::string& why, std::string& error) const {
    error = "cannot read table " + t.name + " of " + path_ + ": " + why;
    return false;
  }
  std::string path_;
  db::Database db_;
};

// Rows fetched from the server at a time.
constexpr int kFetchRows = 5000;

// A PostgreSQL archive read in one read-only repeatable-read transaction.
class PgSource : public Source {
 public:
  PgSource() : tx_(c_) {}

  bool open(const std::string& location, std::string& error) {
    if (std::optional<pg::Error> e = c_.open(location)) return fail(*e, error);
    if (std::optional<pg::Error> e = pg::prepare_schema(c_, pg::Prepare::kExisting)) {
      return fail(*e, error);
    }
    // Doubles in their shortest exact form, bytea in hex.
    if (std::optional<pg::Error> e =
            c_.exec_script("SET extra_float_digits = 1; SET bytea_output = 'hex'")) {
      return fail(*e, error);
    }
    if (std::optional<pg::Error> e = tx_.begin(pg::Isolation::kRepeatableRead)) {
      return fail(*e, error);
    }
    if (std::optional<pg::Error> e = c_.exec("SET TRANSACTION READ ONLY")) return fail(*e, error);
    return true;
  }

  bool read(const CopyTable& t, const RowSink& row, std::string& error) override {
    std::string order = t.order;
    if (order.empty()) {
      for (const CopyColumn& c : t.columns) order += (order.empty() ? "" : ", ") + sql_name(c.name);
    }
    if (std::optional<pg::Error> e =
            c_.exec("DECLARE copy_rows NO SCROLL CURSOR FOR SELECT " + column_list(t) + " FROM " +
                    t.name + " ORDER BY " + order)) {
      return fail(*e, error);
    }
    Row values(t.columns.size());
    bool more = true;
    while (more) {
      pg::Rows rows;
      if (std::optional<pg::Error> e = c_.exec(
              "FETCH FORWARD " + std::to_string(kFetchRows) + " FROM copy_rows", {}, &rows)) {
        return fail(*e, error);
      }
      more = rows.rows() == kFetchRows;
      for (int r = 0; r < rows.rows(); ++r) {
        for (size_t i = 0; i < values.size(); ++i) {
          const int col = static_cast<int>(i);
          if (!value_of(rows, r, col, t.columns[i].kind, values[i])) {
            error = "cannot read table " + t.name + " of " + c_.where() + ": column " +
                    t.columns[i].name + " holds " + rows.text(r, col) +
                    ", which is not of its type";
            return false;
          }
        }
        if (!row(values)) return true;
      }
    }
    if (std::optional<pg::Error> e = c_.exec("CLOSE copy_rows")) return fail(*e, error);
    return true;
  }

 private:
  static bool value_of(const pg::Rows& rows, int r, int col, CopyKind kind, Value& v) {
    if (rows.is_null(r, col)) {
      v.type = Value::Type::kNull;
      return true;
    }
    std::string text = rows.text(r, col);
    switch (kind) {
      case CopyKind::kInteger: {
        const std::optional<int64_t> i = parse_integer(text);
        if (!i) return false;
        v.type = Value::Type::kInteger;
        v.integer = *i;
        return true;
      }
      case CopyKind::kReal: {
        const std::optional<double> d = parse_real(text);
        if (!d) return false;
        v.type = Value::Type::kReal;
        v.real = *d;
        return true;
      }
      case CopyKind::kText:
        v.type = Value::Type::kText;
        v.bytes = std::move(text);
        return true;
      case CopyKind::kBlob: {
        std::optional<std::string> bytes = unhex_bytea(text);
        if (!bytes) return false;
        v.type = Value::Type::kBlob;
        v.bytes = std::move(*bytes);
        return true;
      }
      case CopyKind::kAny:
        v = any_from_text(std::move(text));
        return true;
    }
    return false;
  }

  static bool fail(const pg::Error& e, std::string& error) {
    error = e.message;
    return false;
  }

  pg::Connection c_;
  pg::Transaction tx_;
};

// ---- destinations ---------------------------------------------------------------------------

class Destination {
 public:
  virtual ~Destination() = default;
  virtual bool begin_table(const CopyTable& t, std::string& error) = 0;
  virtual bool add(const Row& row, std::string& error) = 0;
  virtual bool end_table(const CopyTable& t, std::string& error) = 0;
  // Makes the copy the destination's, whole; false leaves the destination as it was.
  virtual bool commit(std::string& error) = 0;
};

bool file_exists(const std::string& path, long long& size) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  size = st.st_size;
  return true;
}

std::string refusal_not_empty(const std::string& where, const std::string& table) {
  return where + " is not empty (table " + table +
         " holds rows): the copy goes into a new or empty archive only; nothing was changed";
}

// An SQLite destination: a new file made under a temporary name and linked into place at the
// end, or an existing empty archive written in one transaction.
class SqliteDestination : public Destination {
 public:
  ~SqliteDestination() override {
    tx_.reset();
    db_ = db::Database();
    remove_temporary();
  }

  bool open(const std::string& path, std::string& error) {
    path_ = path;
    long long size = 0;
    std::string why;
    if (!file_exists(path, size)) {
      temporary_ = path + ".copy-" + std::to_string(::getpid());
      remove_temporary();  // left by a crashed run with the same process number
      if (!archive::open_archive(temporary_, archive::Access::kCreate, db_, why)) {
        error = "cannot create " + path + ": " + why;
        return false;
      }
    } else {
      if (size > 0) {
        // Looked at read-only first, so that a refused archive is not touched at all.
        db::Database look;
        if (!archive::open_archive(path, archive::Access::kRead, look, error)) return false;
        if (!refuse_rows(look, error)) return false;
      }
      if (!archive::open_archive(path, archive::Access::kCreate, db_, error)) return false;
    }
    tx_ = std::make_unique<db::Transaction>(db_);
    if (!tx_->begun()) {
      error = "cannot write " + path + ": " + tx_->error();
      return false;
    }
    // Looked at again inside the transaction: a load may have come first.
    if (!refuse_rows(db_, error)) return false;
    if (!db_.exec("DELETE FROM element", why)) {
      error = "cannot write " + path + ": " + why;
      return false;
    }
    return true;
  }

  bool begin_table(const CopyTable& t, std::string& error) override {
    std::string params;
    for (size_t i = 1; i <= t.columns.size(); ++i) {
      params += (i == 1 ? "?" : ", ?") + std::to_string(i);
    }
    std::string why;
    insert_ = db_.prepare(
        "INSERT INTO " + t.name + "(" + column_list(t) + ") VALUES (" + params + ")", why);
    table_ = t.name;
    if (!insert_.valid()) return fail(why, error);
    return true;
  }

  bool add(const Row& row, std::string& error) override {
    insert_.reset();
    for (size_t i = 0; i < row.size(); ++i) {
      const int at = static_cast<int>(i) + 1;
      const Value& v = row[i];
      switch (v.type) {
        case Value::Type::kNull:
          insert_.bind_null(at);
          break;
        case Value::Type::kInteger:
          insert_.bind(at, v.integer);
          break;
        case Value::Type::kReal:
          insert_.bind(at, v.real);
          break;
        case Value::Type::kText:
          insert_.bind_text(at, v.bytes);
          break;
        case Value::Type::kBlob:
          insert_.bind_blob(at, v.bytes);
          break;
      }
    }
    if (!insert_.run()) return fail(db_.last_error(), error);
    return true;
  }

  bool end_table(const CopyTable&, std::string&) override {
    insert_ = db::Statement();
    return true;
  }

  bool commit(std::string& error) override {
    if (!tx_->commit()) {
      error = "cannot write " + path_ + ": " + tx_->error();
      return false;
    }
    if (temporary_.empty()) return true;
    // Everything into the file itself, so that the one file linked is the whole archive.
    std::string why;
    const std::optional<int64_t> busy = db_.query_int("PRAGMA wal_checkpoint(TRUNCATE)", why);
    if (!busy || *busy != 0) {
      error = "cannot write " + path_ + ": " + (busy ? "the log could not be written back" : why);
      return false;
    }
    tx_.reset();
    db_ = db::Database();
    // A link, unlike a rename, never replaces an archive another process made meanwhile.
    if (::link(temporary_.c_str(), path_.c_str()) != 0) {
      const int err = errno;
      error = "cannot create " + path_ + ": " +
              (err == EEXIST ? std::string("it was made by another process meanwhile")
                             : errno_text(err));
      return false;
    }
    remove_temporary();
    return true;
  }

 private:
  // False with the refusal when a table of the archive (but element) holds rows.
  bool refuse_rows(db::Database& db, std::string& error) const {
    for (const CopyTable& t : copy_tables()) {
      if (t.name == "element") continue;
      std::string why;
      db::Statement exists =
          db.prepare("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?1", why);
      if (exists.valid()) exists.bind_text(1, t.name);
      if (!exists.valid() || exists.step() != db::Statement::Step::kRow) {
        error = "cannot read " + path_ + ": " + (why.empty() ? db.last_error() : why);
        return false;
      }
      if (exists.column_int(0) == 0) continue;
      const std::optional<int64_t> rows =
          db.query_int("SELECT EXISTS (SELECT 1 FROM main." + t.name + ")", why);
      if (!rows) {
        error = "cannot read " + path_ + ": " + why;
        return false;
      }
      if (*rows != 0) {
        error = refusal_not_empty(path_, t.name);
        return false;
      }
    }
    return true;
  }

  bool fail(const std::string& why, std::string& error) const {
    error = "cannot write table " + table_ + " of " + path_ + ": " + why;
    return false;
  }

  void remove_temporary() const {
    if (temporary_.empty()) return;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
      ::unlink((temporary_ + suffix).c_str());
    }
  }

  std::string path_, temporary_, table_;
  db::Database db_;
  std::unique_ptr<db::Transaction> tx_;
  db::Statement insert_;
};

// The COPY data sent to the server at a time, in bytes.
constexpr size_t kCopyChunk = 1 << 20;

// A PostgreSQL destination: an empty database (the schema made in the copy's transaction) or
// an archive without rows, written by COPY in one transaction.
class PgDestination : public Destination {
 public:
  PgDestination() : tx_(c_) {}

  bool open(const std::string& location, std::string& error) {
    if (std::optional<pg::Error> e = c_.open(location)) return fail(*e, error);
    bool create = false;
    if (!look(create, true, error)) return false;
    if (std::optional<pg::Error> e = tx_.begin()) return fail(*e, error);
    // The lock the schema is made under: a load starting on the empty database waits for it.
    if (std::optional<pg::Error> e = c_.exec("SELECT pg_advisory_xact_lock($1::integer, 0)",
                                             {pg::param(int64_t{pg::kLoadLockClass})})) {
      return fail(*e, error);
    }
    bool create_now = false;
    if (!look(create_now, false, error)) return false;
    if (create_now != create) {
      error = c_.where() + " was changed by another program meanwhile; nothing was copied";
      return false;
    }
    if (create) {
      if (std::optional<pg::Error> e = c_.exec_script(pg::schema_sql())) return fail(*e, error);
      if (std::optional<pg::Error> e = c_.exec("INSERT INTO schema_version(version) VALUES ($1)",
                                               {pg::param(int64_t{pg::kSchemaVersion})})) {
        return fail(*e, error);
      }
    } else if (std::optional<pg::Error> e = c_.exec("DELETE FROM element")) {
      return fail(*e, error);
    }
    return true;
  }

  bool begin_table(const CopyTable& t, std::string& error) override {
    table_ = &t;
    data_.clear();
    if (std::optional<pg::Error> e =
            c_.copy_begin("COPY " + t.name + "(" + column_list(t) + ") FROM STDIN")) {
      (void)c_.copy_end();
      return fail(*e, error);
    }
    return true;
  }

  bool add(const Row& row, std::string& error) override {
    for (size_t i = 0; i < row.size(); ++i) {
      const Value& v = row[i];
      const CopyKind kind = table_->columns[i].kind;
      switch (v.type) {
        case Value::Type::kNull:
          line_.null();
          break;
        case Value::Type::kInteger:
          line_.value(v.integer);
          break;
        case Value::Type::kReal:
          line_.value(kind == CopyKind::kAny ? any_real_text(v.real) : real_text(v.real));
          break;
        case Value::Type::kText:
        case Value::Type::kBlob:
          line_.value(kind == CopyKind::kBlob ? hex_bytea(v.bytes) : v.bytes);
          break;
      }
    }
    data_ += line_.take();
    if (data_.size() < kCopyChunk) return true;
    return send(error);
  }

  bool end_table(const CopyTable& t, std::string& error) override {
    const bool sent = send(error);
    const std::optional<pg::Error> e = c_.copy_end();
    if (!sent) return false;
    if (e) return fail(*e, error);
    // The server numbers the next flag, correction, normal or audit entry after the copied ones.
    const std::string numbered = numbered_column(t);
    if (numbered.empty()) {
      table_ = nullptr;
      return true;
    }
    if (std::optional<pg::Error> s =
            c_.exec("SELECT setval(pg_get_serial_sequence($1, $2), (SELECT coalesce(max(" +
                        numbered + "), 0) + 1 FROM " + t.name + "), false)",
                    {pg::param(t.name), pg::param(numbered)})) {
      return fail(*s, error);
    }
    table_ = nullptr;
    return true;
  }

  bool commit(std::string& error) override {
    if (std::optional<pg::Error> e = tx_.commit()) return fail(*e, error);
    return true;
  }

 private:
  // Whether the database is empty (`create`) or an archive without rows, of this version when
  // `check_version` (prepare_schema's own transaction: not inside the copy's); false with the
  // refusal otherwise.
  bool look(bool& create, bool check_version, std::string& error) {
    pg::Rows found;
    if (std::optional<pg::Error> e =
            c_.exec("SELECT count(*) FROM information_schema.tables WHERE table_schema = "
                    "current_schema()",
                    {}, &found)) {
      return fail(*e, error);
    }
    create = found.integer(0, 0).value_or(0) == 0;
    if (create) return true;
    // A foreign database or another version is refused here, untouched.
    if (check_version) {
      if (std::optional<pg::Error> e = pg::prepare_schema(c_, pg::Prepare::kExisting)) {
        return fail(*e, error);
      }
    }
    for (const CopyTable& t : copy_tables()) {
      if (t.name == "element") continue;
      pg::Rows rows;
      if (std::optional<pg::Error> e =
              c_.exec("SELECT EXISTS (SELECT 1 FROM " + t.name + ")", {}, &rows)) {
        return fail(*e, error);
      }
      if (rows.text(0, 0) == "t") {
        error = refusal_not_empty(c_.where(), t.name);
        return false;
      }
    }
    return true;
  }

  bool send(std::string& error) {
    if (data_.empty()) return true;
    const std::optional<pg::Error> e = c_.copy_data(data_);
    data_.clear();
    if (e) return fail(*e, error);
    return true;
  }

  bool fail(const pg::Error& e, std::string& error) const {
    error = table_ != nullptr ? "table " + table_->name + ": " + e.message : e.message;
    return false;
  }

  pg::Connection c_;
  pg::Transaction tx_;
  const CopyTable* table_ = nullptr;
  pg::CopyRow line_;
  std::string data_;
};

// Two SQLite paths of one file.
bool same_file(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::string shown(const std::string& location) {
  return pg::is_location(location) ? pg::printable_location(location) : location;
}

// Rows copied between two calls of the progress.
constexpr int64_t kProgressRows = 10000;

}  // namespace

std::span<const CopyTable> copy_tables() {
  static const std::vector<CopyTable> tables = make_tables();
  return tables;
}

CopyResult copy_archive(const std::string& from, const std::string& to,
                        const CopyProgress& progress) {
  CopyResult result;
  if (from == to || (!pg::is_location(from) && !pg::is_location(to) && same_file(from, to))) {
    result.error = shown(from) + " and " + shown(to) + " are the same archive";
    return result;
  }
  std::unique_ptr<Source> source;
  if (pg::is_location(from)) {
    auto s = std::make_unique<PgSource>();
    if (!s->open(from, result.error)) return result;
    source = std::move(s);
  } else {
    auto s = std::make_unique<SqliteSource>();
    if (!s->open(from, result.error)) return result;
    source = std::move(s);
  }
  std::unique_ptr<Destination> destination;
  if (pg::is_location(to)) {
    auto d = std::make_unique<PgDestination>();
    if (!d->open(to, result.error)) return result;
    destination = std::move(d);
  } else {
    auto d = std::make_unique<SqliteDestination>();
    if (!d->open(to, result.error)) return result;
    destination = std::move(d);
  }
  std::vector<CopiedTable> counts;
  for (const CopyTable& t : copy_tables()) {
    if (!destination->begin_table(t, result.error)) return result;
    int64_t rows = 0;
    std::string write_error;
    const bool read = source->read(
        t,
        [&](const Row& row) {
          if (!destination->add(row, write_error)) return false;
          ++rows;
          if (progress && rows % kProgressRows == 0) progress(t.name, rows);
          return true;
        },
        result.error);
    std::string end_error;
    const bool ended = destination->end_table(t, end_error);
    if (!write_error.empty()) {
      result.error = write_error;
      return result;
    }
    if (!read) return result;
    if (!ended) {
      result.error = end_error;
      return result;
    }
    if (progress) progress(t.name, rows);
    counts.push_back({t.name, rows});
  }
  if (!destination->commit(result.error)) return result;
  result.ok = true;
  result.tables = std::move(counts);
  return result;
}

}  // namespace convrt::store
