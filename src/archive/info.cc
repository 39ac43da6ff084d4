// convrt-archive info: what the database holds, as a table or as JSON.
#include <sys/stat.h>

#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "archive/commands.h"
#include "archive/selection.h"
#include "common/text.h"
#include "store/store.h"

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

// The station and month tables are read row by row through the readers' one rule, so that a
// row with a key that is no whole number (a text year, a station 101.5) is left out and named
// rather than counted, or shown as a period "0000-03".
store::Outcome gather(store::ReadSession& session, Facts& f) {
  store::Outcome o = session.schema_version(f.schema_version);
  if (!o.ok()) return o;
  store::LeftOutRows bad_stations;
  o = session.stations(store::Order::kAsStored, bad_stations, [&](const store::StationFacts& s) {
    ++f.stations;
    if (!s.problem.empty()) f.warnings.push_back(s.problem + "; taken as unknown");
  });
  if (!o.ok()) return o;
  if (bad_stations.count() > 0) f.warnings.push_back(bad_stations.station_text());

  pause_point("info");
  store::LeftOutRows bad_months;
  std::set<int> with_months;
  o = session.months(store::Order::kAsStored, [&](const store::MonthRecord& m) {
    if (!m.ym) {
      bad_months.note(m.key_text);
      return;
    }
    ++f.months;
    with_months.insert(m.station);
    for (size_t i = 0; i < std::size(kOutcomes); ++i) {
      if (m.outcome == kOutcomes[i]) ++f.by_outcome[i];
    }
    if (!f.first || *m.ym < *f.first) f.first = *m.ym;
    if (!f.last || *f.last < *m.ym) f.last = *m.ym;
  });
  if (!o.ok()) return o;
  if (bad_months.count() > 0) f.warnings.push_back(bad_months.month_text());
  f.stations_with_months = static_cast<int64_t>(with_months.size());
  store::RowCounts counts;
  o = session.row_counts(counts);
  f.observations = counts.observations;
  f.days = counts.days;
  f.diagnostics = counts.diagnostics;
  f.qc_flags = counts.qc_flags;
  return o;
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
    std::string head = label + ":";
    if (head.size() < 22) head.resize(22, ' ');
    t += head + value + "\n";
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
  store::Outcome opened;
  const std::unique_ptr<store::Store> archive_store = store::open_store(o.db, opened);
  const std::unique_ptr<store::ReadSession> session =
      archive_store ? archive_store->read(opened) : nullptr;
  if (!session) {
    err << kProgram << ": " << escape_bytes(opened.message) << "\n";
    return kExitFailure;
  }
  Facts f;
  f.database = escape_bytes(archive_store->name());
  if (const std::optional<std::string> file = archive_store->file()) {
    struct stat st {};
    if (::stat(file->c_str(), &st) == 0) f.size_bytes = st.st_size;
  } else if (const std::optional<int64_t> bytes = session->server_bytes()) {
    f.size_bytes = *bytes;
  }
  const store::Outcome read = gather(*session, f);
  if (!read.ok()) {
    err << kProgram << ": cannot read " << f.database << ": " << escape_bytes(read.message) << "\n";
    return kExitFailure;
  }
  for (const std::string& w : f.warnings) {
    err << kProgram << ": warning: " << escape_bytes(w) << "\n";
  }
  out << (o.json ? json(f) : table(f)) << std::flush;
  return out ? kExitOk : kExitFailure;
}

}  // namespace convrt::archive
