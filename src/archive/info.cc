// convrt-archive info: what the database holds, as a table or as JSON.
#include <sys/stat.h>

#include <cstdio>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "archive/commands.h"
#include "archive/reading.h"
#include "archive/schema.h"
#include "archive/selection.h"
#include "common/text.h"

namespace convrt::archive {

namespace {

constexpr const char* kProgram = "convrt-archive";

// The outcomes of month.outcome, in the order shown.
constexpr const char* kOutcomes[] = {"converted", "empty", "cancelled", "error"};

struct Facts {
  std::string database;  // the path, escaped
  int64_t schema_version = 0;
  int64_t size_bytes = 0;
  int64_t stations = 0;              // rows of the station table
  int64_t stations_with_months = 0;  // stations that have at least one month
  int64_t months = 0;
  int64_t by_outcome[4] = {};
  std::optional<YearMonth> first, last;
  int64_t observations = 0, days = 0, diagnostics = 0, qc_flags = 0;
  std::vector<std::string> warnings;  // rows left out or not taken whole
};

bool count(db::Database& db, const char* sql, int64_t& out, std::string& error) {
  const std::optional<int64_t> n = db.query_int(sql, error);
  if (!n) return false;
  out = *n;
  return true;
}

// The station and month tables are read row by row through the readers' one rule, so that a
// row with a key that is no whole number (a text year, a station 101.5) is left out and named
// rather than counted, or shown as a period "0000-03".
bool gather(db::Database& db, Facts& f, std::string& error) {
  if (!count(db, "PRAGMA user_version", f.schema_version, error)) return false;
  db::Statement st = db.prepare(std::string("SELECT ") + kStationColumns + " FROM station", error);
  if (!st.valid()) return false;
  LeftOutRows bad_stations;
  if (!db::for_each_row(db, st, error, [&](const db::Statement& r) {
        const std::optional<StationFacts> s = read_station(r, bad_stations);
        if (!s) return;
        ++f.stations;
        if (!s->problem.empty()) f.warnings.push_back(s->problem + "; taken as unknown");
      })) {
    return false;
  }
  if (bad_stations.count() > 0) f.warnings.push_back(bad_stations.station_text());

  pause_point("info");
  db::Statement m = db.prepare("SELECT station, year, month, outcome FROM month", error);
  if (!m.valid()) return false;
  LeftOutRows bad_months;
  std::set<int> with_months;
  if (!db::for_each_row(db, m, error, [&](const db::Statement& r) {
        const std::optional<MonthKey> key = month_key(r, 0);
        if (!key) {
          bad_months.note(month_key_text(r, 0));
          return;
        }
        ++f.months;
        with_months.insert(key->station);
        const std::string outcome = r.column_text(3);
        for (size_t i = 0; i < std::size(kOutcomes); ++i) {
          if (outcome == kOutcomes[i]) ++f.by_outcome[i];
        }
        if (!f.first || key->ym < *f.first) f.first = key->ym;
        if (!f.last || *f.last < key->ym) f.last = key->ym;
      })) {
    return false;
  }
  if (bad_months.count() > 0) f.warnings.push_back(bad_months.month_text());
  f.stations_with_months = static_cast<int64_t>(with_months.size());
  return count(db, "SELECT count(*) FROM observation", f.observations, error) &&
         count(db, "SELECT count(*) FROM daily", f.days, error) &&
         count(db, "SELECT count(*) FROM diagnostic", f.diagnostics, error) &&
         count(db, "SELECT count(*) FROM qc_flag", f.qc_flags, error);
}

// `text` as a JSON string (the text is ASCII already: only quotes and backslashes need care).
std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string json(const Facts& f) {
  auto period_end = [](const std::optional<YearMonth>& ym) {
    return ym ? json_string(year_month_text(*ym)) : std::string("null");
  };
  std::string t = "{\n";
  t += "  \"database\": " + json_string(f.database) + ",\n";
  t += "  \"schema_version\": " + std::to_string(f.schema_version) + ",\n";
  t += "  \"size_bytes\": " + std::to_string(f.size_bytes) + ",\n";
  t += "  \"stations\": " + std::to_string(f.stations) + ",\n";
  t += "  \"stations_with_months\": " + std::to_string(f.stations_with_months) + ",\n";
  t += "  \"months\": {\"total\": " + std::to_string(f.months);
  for (size_t i = 0; i < std::size(kOutcomes); ++i) {
    t += std::string(", \"") + kOutcomes[i] + "\": " + std::to_string(f.by_outcome[i]);
  }
  t += "},\n";
  t += "  \"period\": {\"first\": " + period_end(f.first) + ", \"last\": " + period_end(f.last) +
       "},\n";
  t += "  \"observations\": " + std::to_string(f.observations) + ",\n";
  t += "  \"days\": " + std::to_string(f.days) + ",\n";
  t += "  \"diagnostics\": " + std::to_string(f.diagnostics) + ",\n";
  t += "  \"qc_flags\": " + std::to_string(f.qc_flags) + "\n";
  return t + "}\n";
}

std::string table(const Facts& f) {
  std::string t;
  auto row = [&](const std::string& label, const std::string& value) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%-22s", (label + ":").c_str());
    t += buf + value + "\n";
  };
  row("database", f.database);
  row("schema version", std::to_string(f.schema_version));
  row("size", std::to_string(f.size_bytes) + " bytes");
  row("stations",
      std::to_string(f.stations) + " (" + std::to_string(f.stations_with_months) + " with months)");
  row("months", std::to_string(f.months));
  for (size_t i = 0; i < std::size(kOutcomes); ++i) {
    row(std::string("  ") + kOutcomes[i], std::to_string(f.by_outcome[i]));
  }
  row("period", f.first && f.last ? year_month_text(*f.first) + " to " + year_month_text(*f.last)
                                  : std::string("none"));
  row("observations", std::to_string(f.observations));
  row("days", std::to_string(f.days));
  row("diagnostic entries", std::to_string(f.diagnostics));
  row("quality flags", std::to_string(f.qc_flags));
  return t;
}

}  // namespace

int run_info(const InfoOptions& o, std::ostream& out, std::ostream& err) {
  db::Database db;
  std::string error;
  if (!open_snapshot(o.db, db, error)) {
    err << kProgram << ": " << escape_bytes(error) << "\n";
    return kExitFailure;
  }
  Facts f;
  f.database = escape_bytes(o.db);
  struct stat st {};
  if (::stat(o.db.c_str(), &st) == 0) f.size_bytes = st.st_size;
  if (!gather(db, f, error)) {
    err << kProgram << ": cannot read " << f.database << ": " << escape_bytes(error) << "\n";
    return kExitFailure;
  }
  for (const std::string& w : f.warnings) {
    err << kProgram << ": warning: " << escape_bytes(w) << "\n";
  }
  out << (o.json ? json(f) : table(f)) << std::flush;
  return out ? kExitOk : kExitFailure;
}

}  // namespace convrt::archive
