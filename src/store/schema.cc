// Schema creation and the checked opening of the archive database.
#include "store/schema.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "common/catalogue.h"
#include "common/text.h"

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

// The value column of `e` read from a correction's REAL value: whole numbers for integers and
// codes, as the tables hold them.
std::string correction_value(const cat::Element& e) {
  switch (e.type) {
    case cat::Type::kReal:
    case cat::Type::kText:
      return "c.value";
    case cat::Type::kInteger:
    case cat::Type::kCode:
      return "CAST(c.value AS INTEGER)";
  }
  return "c.value";
}

// Where a correction stands for element `e` of row `o` (time column `key`), and where a flag
// stands on its value (`f` the flag). A flag stands for the value it holds: a flag raised on a
// value that a later load replaced leaves the new value alone (and so a soil value is matched
// to its flag among the depths); a flag of a text that is no number holds none. A soil value is
// matched to its correction by depth.
std::string corrected_at(const cat::Element& e, std::string_view key, bool soil) {
  return "c.station = o.station AND c.time = o." + std::string(key) + " AND c.element = '" +
         std::string(e.name) + "' AND c.depth_cm = " + (soil ? "o.depth_cm" : "0") +
         " AND c.stale = 0";
}
std::string flagged_at(const cat::Element& e, std::string_view key) {
  const std::string name(e.name);
  return "f.station = o.station AND f.time = o." + std::string(key) + " AND f.element = '" + name +
         "' AND (f.value = o." + name + " OR (f.value IS NULL AND typeof(o." + name +
         ") NOT IN ('integer', 'real')))";
}

// The flags that keep a value out of the final values: rejected ones (the value is wrong), and
// open ones of severity `wrong`.
constexpr const char* kUnused =
    "(f.status = 'rejected' OR (f.severity = 'wrong' AND f.status = "
    "'open'))";

// The final value of element `e` of row `o`: the correction where one stands (not stale), NULL
// where an unused flag stands on it without one, else the original. `m` is the row's mark:
// NULL when neither a correction nor such a flag is at the row's station and time, the usual
// case, which then costs no further lookup.
std::string final_column(const cat::Element& e, std::string_view key, bool soil) {
  const std::string name(e.name);
  const std::string at = corrected_at(e, key, soil);
  return ", CASE WHEN m.station IS NULL THEN o." + name +
         " WHEN EXISTS (SELECT 1 FROM correction c WHERE " + at + ") THEN (SELECT " +
         correction_value(e) + " FROM correction c WHERE " + at +
         ") WHEN EXISTS (SELECT 1 FROM qc_flag f WHERE " + flagged_at(e, key) + " AND " + kUnused +
         ") THEN NULL ELSE o." + name + " END AS " + name;
}

// The quality state of element `e` of row `o`: 'corrected', 'wrong' (unused), 'suspect' (an open
// flag of that severity), 'accepted' (every flag on it accepted), or '' (no flag).
std::string state_column(const cat::Element& e, std::string_view key, bool soil) {
  const std::string flagged = "SELECT 1 FROM qc_flag f WHERE " + flagged_at(e, key);
  return ", CASE WHEN m.station IS NULL THEN '' WHEN EXISTS (SELECT 1 FROM correction c WHERE " +
         corrected_at(e, key, soil) + ") THEN 'corrected' WHEN EXISTS (" + flagged + " AND " +
         kUnused + ") THEN 'wrong' WHEN EXISTS (" + flagged +
         " AND f.status = 'open') THEN 'suspect' WHEN EXISTS (" + flagged +
         ") THEN 'accepted' ELSE '' END AS " + std::string(e.name) + "_qc";
}

// The mark of a row: its station and time where a correction stands, or a flag (only the
// flags that keep a value out, `unused_only`).
std::string mark_join(std::string_view key, bool unused_only) {
  return " LEFT JOIN (SELECT station, time FROM correction WHERE stale = 0 UNION SELECT "
         "station, time FROM qc_flag f" +
         (unused_only ? std::string(" WHERE ") + kUnused : std::string()) +
         ") m ON m.station = o.station AND m.time = o." + std::string(key);
}

// The view `name` over `table` (time column `key`): the final values, or the quality states.
std::string steward_view(std::string_view name, std::string_view table, std::string_view key,
                         std::span<const cat::Element> elements, bool soil, bool states) {
  std::string sql = "CREATE VIEW IF NOT EXISTS " + std::string(name) + " AS SELECT o.station, o." +
                    std::string(key) + (soil ? ", o.depth_cm" : "");
  for (const cat::Element& e : elements) {
    sql += states ? state_column(e, key, soil) : final_column(e, key, soil);
  }
  return sql + " FROM " + std::string(table) + " o" + mark_join(key, !states) + ";\n";
}

// The original value a correction stands on, as the tables hold it now: a correction whose
// `original` differs from it was made on a value a later load replaced.
std::string current_original() {
  std::string sql = "CASE c.element";
  for (const cat::Element& e : cat::hourly()) {
    sql += " WHEN '" + std::string(e.name) + "' THEN (SELECT " + std::string(e.name) +
           " FROM observation WHERE station = c.station AND time = c.time)";
  }
  for (const cat::Element& e : cat::daily()) {
    sql += " WHEN '" + std::string(e.name) + "' THEN (SELECT " + std::string(e.name) +
           " FROM daily WHERE station = c.station AND date = c.time)";
  }
  sql += " WHEN '" + std::string(cat::soil().name) + "' THEN (SELECT " +
         std::string(cat::soil().name) +
         " FROM soil WHERE station = c.station AND time = c.time AND depth_cm = c.depth_cm)";
  return sql + " END";
}

// The stewardship tables, triggers and views, each made only where missing.
std::string stewardship_sql() {
  std::string s;
  s += "CREATE TABLE IF NOT EXISTS correction(station INTEGER NOT NULL, time TEXT NOT NULL, "
       "element TEXT NOT NULL, depth_cm INTEGER NOT NULL DEFAULT 0, value REAL, reason TEXT NOT "
       "NULL, corrected_by TEXT NOT NULL, corrected_at TEXT NOT NULL, original REAL, stale "
       "INTEGER NOT NULL DEFAULT 0, UNIQUE(station, time, element, depth_cm));\n";
  s += "CREATE TABLE IF NOT EXISTS audit(id INTEGER PRIMARY KEY, at TEXT NOT NULL, by TEXT NOT "
       "NULL, action TEXT NOT NULL, station INTEGER, time TEXT, element TEXT, old, new, reason "
       "TEXT);\n";
  s += "CREATE TRIGGER IF NOT EXISTS audit_no_update BEFORE UPDATE ON audit BEGIN SELECT "
       "RAISE(ABORT, 'the audit is append-only: its rows are never changed'); END;\n";
  s += "CREATE TRIGGER IF NOT EXISTS audit_no_delete BEFORE DELETE ON audit BEGIN SELECT "
       "RAISE(ABORT, 'the audit is append-only: its rows are never deleted'); END;\n";
  // INSERT OR REPLACE would delete a row without the delete trigger: an entry's id is never
  // given again.
  s += "CREATE TRIGGER IF NOT EXISTS audit_no_replace BEFORE INSERT ON audit WHEN EXISTS "
       "(SELECT 1 FROM audit WHERE id = NEW.id) BEGIN SELECT RAISE(ABORT, 'the audit is "
       "append-only: its rows are never replaced'); END;\n";
  s += "CREATE VIEW IF NOT EXISTS correction_state AS SELECT c.rowid AS id, c.*, " +
       current_original() + " AS current FROM correction c;\n";
  const std::span<const cat::Element> soil{&cat::soil(), 1};
  s += steward_view("observation_final", "observation", "time", cat::hourly(), false, false);
  s += steward_view("daily_final", "daily", "date", cat::daily(), false, false);
  s += steward_view("soil_final", "soil", "time", soil, true, false);
  s += steward_view("observation_qc", "observation", "time", cat::hourly(), false, true);
  s += steward_view("daily_qc", "daily", "date", cat::daily(), false, true);
  s += steward_view("soil_qc", "soil", "time", soil, true, true);
  return s;
}

// The review columns of qc_flag, as a column definition each.
constexpr const char* kReviewColumns[][2] = {
    {"status",
     "status TEXT NOT NULL DEFAULT 'open' CHECK (status IN ('open', 'accepted', 'rejected'))"},
    {"reviewed_by", "reviewed_by TEXT"},
    {"reviewed_at", "reviewed_at TEXT"},
    {"note", "note TEXT"},
};

bool file_exists(const std::string& path, long long& size) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  size = st.st_size;
  return true;
}

// The key columns of each table and the values they may hold: a whole number within a range,
// or a text.
struct KeyColumn {
  const char* name;
  bool integer;
  int lo = 0, hi = 0;
};
struct KeyedTable {
  const char* table;
  std::vector<KeyColumn> keys;
};

const std::vector<KeyedTable>& keyed_tables() {
  static const KeyColumn station{"station", true, 0, 999};
  static const KeyColumn year{"year", true, 1, 9999};
  static const KeyColumn month{"month", true, 1, 12};
  static const std::vector<KeyedTable> tables = {
      {"station", {station}},
      {"month", {station, year, month}},
      {"observation", {station, {"time", false}}},
      {"daily", {station, {"date", false}}},
      {"soil", {station, {"time", false}, {"depth_cm", true, 0, 1000}}},
      {"diagnostic", {station, year, month}},
      {"qc_flag", {station, {"time", false}}},
  };
  return tables;
}

bool table_exists(db::Database& db, const std::string& table, bool& exists, std::string& error) {
  db::Statement s =
      db.prepare("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?1", error);
  if (!s.valid()) return false;
  s.bind_text(1, table);
  if (s.step() != db::Statement::Step::kRow) {
    error = db.last_error();
    return false;
  }
  exists = s.column_int(0) > 0;
  return true;
}

// The first row of the archive's tables (all of them, or only `station` and `month`, the small
// ones whose keys a load acts on) whose key columns hold another type than their own (a real
// 101.5, a text '101x', a blob) or a whole number out of range, as "table month, row (station
// 101.5, year 2019, month 6)"; empty when there is none. False on a failed query.
bool first_bad_key(db::Database& db, bool all_tables, std::string& bad, std::string& error) {
  bad.clear();
  for (const KeyedTable& t : keyed_tables()) {
    if (!all_tables && std::string_view(t.table) != "station" &&
        std::string_view(t.table) != "month") {
      continue;
    }
    bool exists = false;
    if (!table_exists(db, t.table, exists, error)) return false;
    if (!exists) continue;
    std::string shown, sound;
    for (const KeyColumn& k : t.keys) {
      const std::string c = k.name;
      shown += std::string(shown.empty() ? "" : ", ") + "quote(" + c + ")";
      sound += std::string(sound.empty() ? "" : " AND ");
      sound += k.integer ? "typeof(" + c + ") = 'integer' AND " + c + " BETWEEN " +
                               std::to_string(k.lo) + " AND " + std::to_string(k.hi)
                         : "typeof(" + c + ") = 'text'";
    }
    db::Statement s = db.prepare(
        "SELECT " + shown + " FROM " + t.table + " WHERE NOT (" + sound + ") LIMIT 1", error);
    if (!s.valid()) return false;
    switch (s.step()) {
      case db::Statement::Step::kDone:
        continue;
      case db::Statement::Step::kError:
        error = db.last_error();
        return false;
      case db::Statement::Step::kRow:
        break;
    }
    bad = std::string("table ") + t.table + ", row (";
    for (size_t i = 0; i < t.keys.size(); ++i) {
      bad += std::string(i == 0 ? "" : ", ") + t.keys[i].name + " " +
             escape_bytes(s.column_text(static_cast<int>(i)));
    }
    bad += ")";
    return true;
  }
  return true;
}

// False, with the reason naming the row, when a key column holds a value of another type.
bool sound_keys(db::Database& db, const std::string& path, bool all_tables, std::string& error) {
  std::string bad, why;
  if (!first_bad_key(db, all_tables, bad, why)) {
    error = "cannot read " + path + ": " + why;
    return false;
  }
  if (bad.empty()) return true;
  error = path + " holds key values that are not of their type in " + bad +
          ": the station, year, month, depth must be whole numbers in range and times and "
          "dates texts; the database is not changed (correct or delete the row)";
  return false;
}

// The names that `sql` creates with "CREATE <kind> NAME".
std::vector<std::string> created_names(const std::string& sql, const std::string& kind) {
  std::vector<std::string> out;
  const std::string marker = "CREATE " + kind + " ";
  for (size_t at = sql.find(marker); at != std::string::npos; at = sql.find(marker, at + 1)) {
    size_t b = at + marker.size();
    constexpr std::string_view kIfNotExists = "IF NOT EXISTS ";
    if (sql.compare(b, kIfNotExists.size(), kIfNotExists) == 0) b += kIfNotExists.size();
    size_t e = b;
    while (e < sql.size() && (std::isalnum(static_cast<unsigned char>(sql[e])) || sql[e] == '_'))
      ++e;
    out.push_back(sql.substr(b, e - b));
  }
  return out;
}

std::vector<std::string> column_names(db::Database& db, const std::string& table,
                                      std::string& error) {
  std::vector<std::string> out;
  db::Statement s = db.prepare("SELECT name FROM pragma_table_info(?1)", error);
  if (!s.valid()) return out;
  s.bind_text(1, table);
  db::for_each_row(db, s, error, [&](const db::Statement& r) { out.push_back(r.column_text(0)); });
  return out;
}

// Version 1 to version 2 in one transaction: every table of the schema is made again with the
// constraints on its key columns and its rows copied (the columns both versions have); the
// element table is filled from the catalogue; new tables are made. A row whose keys are not of
// their types refuses the upgrade, naming it.
bool upgrade_from_1(db::Database& db, const std::string& path, std::string& error) {
  std::string why;
  db::Transaction t(db);
  if (!t.begun()) {
    error = "cannot upgrade " + path + ": " + t.error();
    return false;
  }
  const std::optional<int64_t> version = db.query_int("PRAGMA user_version", why);
  if (!version) {
    error = "cannot upgrade " + path + ": " + why;
    return false;
  }
  if (*version == kSchemaVersion) return true;  // another process upgraded it meanwhile
  if (!sound_keys(db, path, true, error)) return false;
  const std::string schema = schema_sql();
  std::vector<std::string> kept;  // tables of version 1 renamed aside
  for (const std::string& table : created_names(schema, "TABLE")) {
    bool exists = false;
    if (!table_exists(db, table, exists, why)) break;
    if (!exists) continue;
    if (!db.exec("ALTER TABLE " + table + " RENAME TO " + table + "_version_1", why)) break;
    kept.push_back(table);
  }
  if (!why.empty()) {
    error = "cannot upgrade " + path + ": " + why;
    return false;
  }
  for (const std::string& index : created_names(schema, "INDEX")) {
    if (!db.exec("DROP INDEX IF EXISTS " + index, why)) {
      error = "cannot upgrade " + path + ": " + why;
      return false;
    }
  }
  if (!db.exec(schema, why) || !fill_element_table(db, why)) {
    error = "cannot upgrade " + path + ": " + why;
    return false;
  }
  for (const std::string& table : kept) {
    const std::string old = table + "_version_1";
    if (table != "element") {
      const std::vector<std::string> to = column_names(db, table, why);
      const std::vector<std::string> from = column_names(db, old, why);
      std::string columns;
      for (const std::string& c : to) {
        if (std::find(from.begin(), from.end(), c) == from.end()) continue;
        columns += (columns.empty() ? "\"" : ", \"") + c + "\"";
      }
      if (!why.empty() ||
          !db.exec("INSERT INTO " + table + "(" + columns + ") SELECT " + columns + " FROM " + old,
                   why)) {
        error = "cannot upgrade " + path + ": " + why;
        return false;
      }
    }
    if (!db.exec("DROP TABLE " + old, why)) {
      error = "cannot upgrade " + path + ": " + why;
      return false;
    }
  }
  if (!t.commit()) {
    error = "cannot upgrade " + path + ": " + t.error();
    return false;
  }
  return true;
}

// The constraint that keeps a key column to one type (and an integer key within its range), so
// that no reader can take a text '101x' or a real 101.5 for station 101.
std::string key_check(std::string_view column, std::string_view type, int lo = 0, int hi = 0) {
  std::string c = " CHECK (typeof(" + std::string(column) + ") = '" + std::string(type) + "'";
  if (lo != hi) {
    c += " AND " + std::string(column) + " BETWEEN " + std::to_string(lo) + " AND " +
         std::to_string(hi);
  }
  return c + ")";
}

std::string station_key() {
  return "station INTEGER NOT NULL" + key_check("station", "integer", 0, 999);
}
std::string year_month_keys() {
  return "year INTEGER NOT NULL" + key_check("year", "integer", 1, 9999) +
         ", month INTEGER NOT NULL" + key_check("month", "integer", 1, 12);
}
std::string text_key(std::string_view column) {
  return std::string(column) + " TEXT NOT NULL" + key_check(column, "text");
}
// The tables of the climate products (indices and normals), replaced per station by the
// commands that compute them.
const char* const kProductTables =
    "CREATE TABLE IF NOT EXISTS climate_index(station INTEGER NOT NULL, \"index\" TEXT NOT NULL, "
    "year INTEGER NOT NULL, month INTEGER, value REAL NOT NULL);\n"
    "CREATE INDEX IF NOT EXISTS climate_index_station ON climate_index(station, \"index\");\n"
    "CREATE TABLE IF NOT EXISTS normal(station INTEGER NOT NULL, period TEXT NOT NULL, element "
    "TEXT NOT NULL, statistic TEXT NOT NULL, month INTEGER, value, years INTEGER NOT NULL);\n"
    "CREATE INDEX IF NOT EXISTS normal_station ON normal(station, period);\n";

}  // namespace

bool ensure_products(db::Database& db, std::string& error) {
  return db.exec(kProductTables, error);
}

namespace {

// Which checks ran at which station in the last check, and why a check could not run there.
constexpr std::string_view kQcRunTable =
    "CREATE TABLE IF NOT EXISTS qc_run(\"check\" TEXT NOT NULL, station INTEGER NOT NULL, "
    "status TEXT NOT NULL CHECK (status IN ('run', 'not run')), reason TEXT NOT NULL, run_at "
    "TEXT NOT NULL, PRIMARY KEY(station, \"check\")) WITHOUT ROWID";

}  // namespace

bool ensure_qc_run(db::Database& db, std::string& error) {
  return db.exec(std::string(kQcRunTable), error);
}

std::string schema_sql() {
  std::string s;
  s += "CREATE TABLE station(station INTEGER PRIMARY KEY" +
       key_check("station", "integer", 0, 999) +
       ", name TEXT, latitude REAL, longitude REAL, elevation_m REAL, wind_speed_unit TEXT, "
       "opened TEXT, closed TEXT);\n";
  s += "CREATE TABLE month(" + station_key() + ", " + year_month_keys() +
       ", path TEXT NOT NULL, path_bytes BLOB NOT NULL, size INTEGER NOT NULL, mtime INTEGER "
       "NOT NULL, sha256 TEXT NOT NULL, outcome TEXT NOT NULL CHECK (outcome IN ('converted', "
       "'empty', 'cancelled', 'error')), message TEXT NOT NULL, days_written INTEGER NOT NULL, "
       "listing_entries INTEGER NOT NULL, loaded_at TEXT NOT NULL, PRIMARY KEY(station, year, "
       "month)) WITHOUT ROWID;\n";
  s += "CREATE TABLE observation(" + station_key() + ", " + text_key("time") +
       element_columns(cat::hourly()) + ", PRIMARY KEY(station, time)) WITHOUT ROWID;\n";
  s += "CREATE TABLE daily(" + station_key() + ", " + text_key("date") +
       element_columns(cat::daily()) + ", PRIMARY KEY(station, date)) WITHOUT ROWID;\n";
  s += "CREATE TABLE soil(" + station_key() + ", " + text_key("time") +
       ", depth_cm INTEGER NOT NULL" + key_check("depth_cm", "integer", 0, 1000) + ", " +
       std::string(cat::soil().name) + " " + sql_type(cat::soil()) +
       ", PRIMARY KEY(station, time, depth_cm)) WITHOUT ROWID;\n";
  s += "CREATE TABLE diagnostic(" + station_key() + ", " + year_month_keys() +
       ", record INTEGER NOT NULL, first_col INTEGER NOT NULL, last_col INTEGER NOT NULL, "
       "field TEXT NOT NULL);\n";
  s += "CREATE INDEX diagnostic_month ON diagnostic(station, year, month);\n";
  s += "CREATE TABLE qc_flag(" + station_key() + ", " + text_key("time") +
       ", element TEXT NOT NULL, \"check\" TEXT NOT NULL, severity TEXT NOT NULL CHECK (severity "
       "IN ('suspect', 'wrong')), value REAL, detail TEXT NOT NULL";
  for (const auto& column : kReviewColumns) s += std::string(", ") + column[1];
  s += ");\n";
  s += "CREATE INDEX qc_flag_time ON qc_flag(station, time);\n";
  s += std::string(kQcRunTable) + ";\n";
  s += "CREATE TABLE element(code TEXT PRIMARY KEY, name TEXT NOT NULL, scope TEXT NOT NULL, "
       "type TEXT NOT NULL, unit TEXT NOT NULL, decimals INTEGER NOT NULL, code_table TEXT NOT "
       "NULL, meaning TEXT NOT NULL, cf_standard_name TEXT NOT NULL);\n";
  s += "CREATE TABLE station_change(" + station_key() +
       ", field TEXT NOT NULL, \"old\", \"new\", changed_at TEXT NOT NULL);\n";
  s += kProductTables;
  s += stewardship_sql();
  s += "PRAGMA user_version = " + std::to_string(kSchemaVersion) + ";\n";
  return s;
}

std::string steward_rows_sql(std::string_view table, bool original, bool states) {
  const bool soil = table == "soil";
  const std::string key = table == "daily" ? "date" : "time";
  const std::span<const cat::Element> elements =
      table == "observation" ? cat::hourly()
      : table == "daily"     ? cat::daily()
                             : std::span<const cat::Element>{&cat::soil(), 1};
  std::string sql = "SELECT o." + key + (soil ? ", o.depth_cm" : "");
  for (const cat::Element& e : elements) {
    sql += original ? ", o." + std::string(e.name) : final_column(e, key, soil);
  }
  if (states) {
    for (const cat::Element& e : elements) sql += state_column(e, key, soil);
  }
  sql += " FROM " + std::string(table) + " o";
  // The mark of every flag where states are asked for: a superset of the marks of the final
  // values, whose columns test their own conditions.
  if (!original || states) sql += mark_join(key, !states);
  return sql;
}

bool ensure_stewardship(db::Database& db, std::string& error) {
  db::Statement info = db.prepare("SELECT name FROM pragma_table_info('qc_flag')", error);
  if (!info.valid()) return false;
  std::vector<std::string> present;
  if (!db::for_each_row(db, info, error,
                        [&](const db::Statement& r) { present.push_back(r.column_text(0)); })) {
    return false;
  }
  info = db::Statement();
  // The last view made, and the audit's triggers: one that was dropped (or a database made
  // before a trigger was added) gets it back.
  const std::optional<int64_t> made = db.query_int(
      "SELECT count(*) = 4 FROM sqlite_master WHERE (type = 'view' AND name = 'soil_qc') OR "
      "(type = 'trigger' AND name IN ('audit_no_update', 'audit_no_delete', "
      "'audit_no_replace'))",
      error);
  if (!made) return false;
  std::string sql;
  for (const auto& column : kReviewColumns) {
    if (std::find(present.begin(), present.end(), column[0]) == present.end()) {
      sql += std::string("ALTER TABLE qc_flag ADD COLUMN ") + column[1] + ";\n";
    }
  }
  if (sql.empty() && *made != 0) return true;  // made already
  sql += stewardship_sql();
  db::Transaction t(db);
  if (!t.begun()) {
    error = t.error();
    return false;
  }
  if (!db.exec(sql, error)) return false;
  if (!t.commit()) {
    error = t.error();
    return false;
  }
  return true;
}

bool stewardship_for_reading(db::Database& db, std::string& error) {
  const std::optional<int64_t> has = db.query_int(
      "SELECT count(*) FROM sqlite_master WHERE type = 'view' AND name = 'observation_final'",
      error);
  if (!has) return false;
  if (*has > 0) return true;
  std::string sql =
      "CREATE TEMP VIEW qc_flag AS SELECT rowid, *, 'open' AS status, NULL AS reviewed_by, NULL "
      "AS reviewed_at, NULL AS note FROM main.qc_flag;\n";
  sql +=
      "CREATE TEMP TABLE correction(station INTEGER NOT NULL, time TEXT NOT NULL, element "
      "TEXT NOT NULL, depth_cm INTEGER NOT NULL DEFAULT 0, value REAL, reason TEXT NOT NULL, "
      "corrected_by TEXT NOT NULL, corrected_at TEXT NOT NULL, original REAL, stale INTEGER "
      "NOT NULL DEFAULT 0);\n";
  sql +=
      "CREATE TEMP TABLE audit(id INTEGER PRIMARY KEY, at TEXT NOT NULL, by TEXT NOT NULL, "
      "action TEXT NOT NULL, station INTEGER, time TEXT, element TEXT, old, new, reason "
      "TEXT);\n";
  sql +=
      "CREATE TEMP VIEW correction_state AS SELECT c.rowid AS id, c.*, NULL AS current FROM "
      "correction c;\n";
  sql += "CREATE TEMP VIEW observation_final AS SELECT * FROM main.observation;\n";
  sql += "CREATE TEMP VIEW daily_final AS SELECT * FROM main.daily;\n";
  sql += "CREATE TEMP VIEW soil_final AS SELECT * FROM main.soil;\n";
  const auto no_states = [](std::string_view name, std::string_view table, std::string_view keys,
                            std::span<const cat::Element> elements) {
    std::string v = "CREATE TEMP VIEW " + std::string(name) + " AS SELECT " + std::string(keys);
    for (const cat::Element& e : elements) v += ", '' AS " + std::string(e.name) + "_qc";
    return v + " FROM main." + std::string(table) + ";\n";
  };
  sql += no_states("observation_qc", "observation", "station, time", cat::hourly());
  sql += no_states("daily_qc", "daily", "station, date", cat::daily());
  sql += no_states("soil_qc", "soil", "station, time, depth_cm", {&cat::soil(), 1});
  return db.exec(sql, error);
}

bool ensure_station_period(db::Database& db, std::string& error) {
  // A station table that is something else (a view) is not the load's to change: the reading
  // commands say what they make of it.
  const std::optional<int64_t> table = db.query_int(
      "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'station'", error);
  if (!table) return false;
  if (*table == 0) return true;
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
  // A database of version 1 is read as it is, and upgraded when it is opened for writing.
  const bool older = *version >= 1 && *version < kSchemaVersion;
  if (*version != kSchemaVersion && !older && !(empty && access == Access::kCreate)) {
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
  if (older && access != Access::kRead && !upgrade_from_1(db, path, error)) return false;
  // The constraints keep such rows out; a database edited without them may hold some anyway.
  if (!older && !empty && access != Access::kRead && !sound_keys(db, path, false, error)) {
    return false;
  }
  if (access != Access::kRead && !empty && !ensure_products(db, why)) {
    error = "cannot set up " + path + ": " + why;
    return false;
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
  // A database made before the stewardship tables gets them when opened for writing; one
  // opened for reading sees them empty (temporary objects of this connection only).
  if (access != Access::kRead && !ensure_stewardship(db, why)) {
    error = "cannot add the stewardship tables to " + path + ": " + why;
    return false;
  }
  if (access != Access::kRead && !ensure_station_period(db, why)) {
    error = "cannot add the station period columns to " + path + ": " + why;
    return false;
  }
  if (access == Access::kRead && !stewardship_for_reading(db, why)) {
    error = "cannot read " + path + ": " + why;
    return false;
  }
  if (access != Access::kRead && !ensure_qc_run(db, why)) {
    error = "cannot set up " + path + ": " + why;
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
