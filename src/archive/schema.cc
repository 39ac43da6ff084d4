// Schema creation and the checked opening of the archive database.
#include "archive/schema.h"

#include <sys/stat.h>
#include <unistd.h>

#include "common/catalogue.h"

namespace convrt::archive {

namespace {

namespace cat = convrt::catalogue;

std::string sql_type(const cat::Element& e) {
  switch (e.type) {
    case cat::Type::kReal:
      return "REAL";
    case cat::Type::kInteger:
    case cat::Type::kCode:
      return "INTEGER";
    case cat::Type::kText:
      return "TEXT";
  }
  return "TEXT";
}

std::string element_columns(std::span<const cat::Element> elements) {
  std::string out;
  for (const cat::Element& e : elements) {
    out += ", ";
    out += e.name;
    out += ' ';
    out += sql_type(e);
  }
  return out;
}

const char* scope_name(cat::Scope s) {
  switch (s) {
    case cat::Scope::kKey:
      return "key";
    case cat::Scope::kHour:
      return "hour";
    case cat::Scope::kDaily:
      return "daily";
    case cat::Scope::kSoil:
      return "soil";
  }
  return "";
}

const char* type_name(cat::Type t) {
  switch (t) {
    case cat::Type::kReal:
      return "real";
    case cat::Type::kInteger:
      return "integer";
    case cat::Type::kCode:
      return "code";
    case cat::Type::kText:
      return "text";
  }
  return "";
}

bool fill_element_table(db::Database& db, std::string& error) {
  db::Statement s = db.prepare(
      "INSERT INTO element(code, name, scope, type, unit, decimals, code_table, meaning, "
      "cf_standard_name) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
      error);
  if (!s.valid()) return false;
  for (const cat::Element& e : cat::elements()) {
    if (e.scope == cat::Scope::kKey) continue;
    s.reset();
    s.bind_text(1, e.code)
        .bind_text(2, e.name)
        .bind_text(3, scope_name(e.scope))
        .bind_text(4, type_name(e.type))
        .bind_text(5, e.unit)
        .bind(6, e.decimals)
        .bind_text(7, e.code_table)
        .bind_text(8, e.meaning)
        .bind_text(9, e.cf_standard_name);
    if (!s.run()) {
      error = db.last_error();
      return false;
    }
  }
  return true;
}

bool file_exists(const std::string& path, long long& size) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  size = st.st_size;
  return true;
}

}  // namespace

std::string schema_sql() {
  std::string s;
  s += "CREATE TABLE station(station INTEGER PRIMARY KEY, name TEXT, latitude REAL, "
       "longitude REAL, elevation_m REAL, wind_speed_unit TEXT, opened TEXT, closed TEXT);\n";
  s += "CREATE TABLE month(station INTEGER NOT NULL, year INTEGER NOT NULL, month INTEGER NOT "
       "NULL, path TEXT NOT NULL, path_bytes BLOB NOT NULL, size INTEGER NOT NULL, mtime INTEGER "
       "NOT NULL, sha256 TEXT NOT NULL, outcome TEXT NOT NULL CHECK (outcome IN ('converted', "
       "'empty', 'cancelled', 'error')), message TEXT NOT NULL, days_written INTEGER NOT NULL, "
       "listing_entries INTEGER NOT NULL, loaded_at TEXT NOT NULL, PRIMARY KEY(station, year, "
       "month)) WITHOUT ROWID;\n";
  s += "CREATE TABLE observation(station INTEGER NOT NULL, time TEXT NOT NULL" +
       element_columns(cat::hourly()) + ", PRIMARY KEY(station, time)) WITHOUT ROWID;\n";
  s += "CREATE TABLE daily(station INTEGER NOT NULL, date TEXT NOT NULL" +
       element_columns(cat::daily()) + ", PRIMARY KEY(station, date)) WITHOUT ROWID;\n";
  s += "CREATE TABLE soil(station INTEGER NOT NULL, time TEXT NOT NULL, depth_cm INTEGER NOT "
       "NULL, " +
       std::string(cat::soil().name) + " " + sql_type(cat::soil()) +
       ", PRIMARY KEY(station, time, depth_cm)) WITHOUT ROWID;\n";
  s += "CREATE TABLE diagnostic(station INTEGER NOT NULL, year INTEGER NOT NULL, month INTEGER "
       "NOT NULL, record INTEGER NOT NULL, first_col INTEGER NOT NULL, last_col INTEGER NOT NULL, "
       "field TEXT NOT NULL);\n";
  s += "CREATE INDEX diagnostic_month ON diagnostic(station, year, month);\n";
  s += "CREATE TABLE qc_flag(station INTEGER NOT NULL, time TEXT NOT NULL, element TEXT NOT "
       "NULL, \"check\" TEXT NOT NULL, severity TEXT NOT NULL CHECK (severity IN ('suspect', "
       "'wrong')), value REAL, detail TEXT NOT NULL);\n";
  s += "CREATE INDEX qc_flag_time ON qc_flag(station, time);\n";
  s += "CREATE TABLE element(code TEXT PRIMARY KEY, name TEXT NOT NULL, scope TEXT NOT NULL, "
       "type TEXT NOT NULL, unit TEXT NOT NULL, decimals INTEGER NOT NULL, code_table TEXT NOT "
       "NULL, meaning TEXT NOT NULL, cf_standard_name TEXT NOT NULL);\n";
  s += "PRAGMA user_version = " + std::to_string(kSchemaVersion) + ";\n";
  return s;
}

bool ensure_station_period(db::Database& db, std::string& error) {
  const std::optional<int64_t> have = db.query_int(
      "SELECT count(*) FROM pragma_table_info('station') WHERE name IN ('opened', 'closed')",
      error);
  if (!have) return false;
  if (*have == 2) return true;
  return db.exec(*have == 0 ? "ALTER TABLE station ADD COLUMN opened TEXT; "
                              "ALTER TABLE station ADD COLUMN closed TEXT;"
                            : "ALTER TABLE station ADD COLUMN closed TEXT;",
                 error);
}

bool open_archive(const std::string& path, Access access, db::Database& out, std::string& error) {
  long long size = 0;
  const bool exists = file_exists(path, size);
  if (!exists && access != Access::kCreate) {
    error = "no archive database at " + path;
    return false;
  }
  db::Database db;
  const db::Database::Mode mode = access == Access::kRead    ? db::Database::Mode::kReadOnly
                                  : access == Access::kWrite ? db::Database::Mode::kReadWrite
                                                             : db::Database::Mode::kReadWriteCreate;
  if (!db.open(path, mode, kBusyTimeoutMs, error)) return false;

  // Reading the header page tells an SQLite file from anything else before anything is written.
  std::string why;
  const auto refusal = [&](const std::string& reason) {
    // SQLITE_NOTADB: the file is something else; any other code is a failure to read it.
    constexpr int kNotADatabase = 26;
    if ((db.last_code() & 0xFF) == kNotADatabase) {
      return path + " is not an archive database (" + reason + ")";
    }
    return "cannot read " + path + ": " + reason;
  };
  const std::optional<int64_t> version = db.query_int("PRAGMA user_version", why);
  if (!version) {
    error = refusal(why);
    return false;
  }
  const std::optional<int64_t> tables = db.query_int("SELECT count(*) FROM sqlite_master", why);
  if (!tables) {
    error = refusal(why);
    return false;
  }
  if (*version > kSchemaVersion) {
    error = path + " has schema version " + std::to_string(*version) +
            "; this program knows up to " + std::to_string(kSchemaVersion);
    return false;
  }
  const bool empty = *version == 0 && *tables == 0;
  if (*version != kSchemaVersion && !(empty && access == Access::kCreate)) {
    error = path + " is not an archive database" +
            (empty ? std::string(" (it is empty)")
                   : " (schema version " + std::to_string(*version) + ")");
    return false;
  }

  // The page size can only be chosen before the first table, and before the log is used.
  if (empty && !db.exec("PRAGMA page_size = " + std::to_string(kPageSize), why)) {
    error = "cannot set up " + path + ": " + why;
    return false;
  }
  if (access != Access::kRead) {
    if (!db.exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; "
                 "PRAGMA foreign_keys = OFF;",
                 why)) {
      error = "cannot set up " + path + ": " + why;
      return false;
    }
  }
  if (empty) {
    db::Transaction t(db);
    if (!t.begun()) {
      error = "cannot create the schema in " + path + ": " + t.error();
      return false;
    }
    if (!db.exec(schema_sql(), why) || !fill_element_table(db, why)) {
      error = "cannot create the schema in " + path + ": " + why;
      return false;
    }
    if (!t.commit()) {
      error = "cannot create the schema in " + path + ": " + t.error();
      return false;
    }
  }
  if (access != Access::kRead && !ensure_station_period(db, why)) {
    error = "cannot add the station period columns to " + path + ": " + why;
    return false;
  }
  out = std::move(db);
  return true;
}

void create_archive(const std::string& path) {
  long long size = 0;
  if (file_exists(path, size)) return;
  const std::string temporary = path + ".new-" + std::to_string(::getpid());
  const auto remove_temporary = [&] {
    for (const char* suffix : {"", "-wal", "-shm"}) ::unlink((temporary + suffix).c_str());
  };
  remove_temporary();  // left by a crashed run with the same process number
  {
    db::Database db;
    std::string error;
    if (!open_archive(temporary, Access::kCreate, db, error)) {
      remove_temporary();
      return;
    }
    // Everything into the file itself, so that the one file linked is the whole database.
    const std::optional<int64_t> busy = db.query_int("PRAGMA wal_checkpoint(TRUNCATE)", error);
    if (!busy || *busy != 0) {
      db = db::Database();
      remove_temporary();
      return;
    }
  }
  // EEXIST: another process made the database meanwhile; open_archive checks it.
  (void)::link(temporary.c_str(), path.c_str());
  remove_temporary();
}

}  // namespace convrt::archive
