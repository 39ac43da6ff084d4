// Listing the flags with their review state.
#include "steward/flags.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <ostream>

#include "archive/commands.h"
#include "archive/schema.h"
#include "archive/who.h"
#include "common/text.h"
#include "qc/flag_csv.h"
#include "steward/history.h"

namespace convrt::steward {

bool read_flags(db::Database& db, const FlagFilter& filter, std::vector<FlagRow>& rows,
                std::string& error) {
  const TimeBounds b = time_bounds(filter.selection);
  db::Statement s = db.prepare(
      "SELECT rowid, station, time, element, \"check\", severity, value, detail, status, "
      "coalesce(reviewed_by, ''), coalesce(reviewed_at, ''), coalesce(note, '') FROM qc_flag "
      "WHERE time >= ?1 AND time < ?2 AND (?3 = '' OR status = ?3) ORDER BY station, time, "
      "element, \"check\", rowid",
      error);
  if (!s.valid()) return false;
  s.bind_text(1, b.lower).bind_text(2, b.upper).bind_text(3, filter.status);
  const std::vector<int>& stations = filter.selection.stations;
  return db::for_each_row(db, s, error, [&](const db::Statement& r) {
    FlagRow f;
    f.station = static_cast<int>(r.column_int(1));
    if (!stations.empty() &&
        std::find(stations.begin(), stations.end(), f.station) == stations.end()) {
      return;
    }
    f.check = r.column_text(4);
    if (!filter.checks.empty() &&
        std::find(filter.checks.begin(), filter.checks.end(), f.check) == filter.checks.end()) {
      return;
    }
    f.id = r.column_int(0);
    f.time = r.column_text(2);
    f.element = r.column_text(3);
    f.severity = r.column_text(5);
    f.value = r.column_number(6);
    f.detail = r.column_text(7);
    f.status = r.column_text(8);
    f.reviewed_by = r.column_text(9);
    f.reviewed_at = r.column_text(10);
    f.note = r.column_text(11);
    rows.push_back(std::move(f));
  });
}

int run_flags(const FlagsOptions& o, std::ostream& out, std::ostream& err) {
  const auto failed = [&](const std::string& why) {
    err << "convrt-archive: " << escape_bytes(why) << "\n";
    return archive::kExitFailure;
  };
  db::Database db;
  std::string error;
  if (!archive::open_archive(o.db, archive::Access::kRead, db, error)) return failed(error);
  std::vector<FlagRow> rows;
  std::vector<StaleCorrection> stale;
  if (!read_flags(db, o.filter, rows, error) || !read_stale(db, o.filter.selection, stale, error)) {
    return failed("cannot read the flags of " + o.db + ": " + error);
  }
  std::string text;
  std::map<std::string, long> by_status{{"open", 0}, {"accepted", 0}, {"rejected", 0}};
  for (const FlagRow& f : rows) {
    char line[160];
    std::snprintf(line, sizeof line, "%6lld %03d %-20s %-6s %-22s %-7s %7s %-8s",
                  static_cast<long long>(f.id), f.station, f.time.c_str(), f.element.c_str(),
                  f.check.c_str(), f.severity.c_str(),
                  f.value ? archive::element_value_text(f.element, f.value).c_str() : "",
                  f.status.c_str());
    text += line;
    if (!f.reviewed_by.empty()) text += " by " + f.reviewed_by + " " + f.reviewed_at;
    if (!f.note.empty()) text += " (" + f.note + ")";
    text += " " + f.detail + "\n";
    ++by_status[f.status];
  }
  text += "flags: " + std::to_string(rows.size()) + " (open: " + std::to_string(by_status["open"]) +
          ", accepted: " + std::to_string(by_status["accepted"]) +
          ", rejected: " + std::to_string(by_status["rejected"]) + ")\n";
  for (const StaleCorrection& c : stale) text += "stale correction: " + stale_text(c) + "\n";
  if (!o.csv.empty()) {
    std::string csv =
        "id,station,time,element,check,severity,value,status,reviewed_by,reviewed_at,note,"
        "detail\r\n";
    for (const FlagRow& f : rows) {
      char station[16];
      std::snprintf(station, sizeof station, "%03d", f.station);
      csv += std::to_string(f.id) + "," + station + "," + csv_field(f.time) + "," +
             csv_field(f.element) + "," + csv_field(f.check) + "," + f.severity + "," +
             (f.value ? archive::element_value_text(f.element, f.value) : "") + "," + f.status +
             "," + csv_field(f.reviewed_by) + "," + csv_field(f.reviewed_at) + "," +
             csv_field(f.note) + "," + csv_field(f.detail) + "\r\n";
    }
    qc::PendingFile file;
    if (!file.write(o.csv, csv, error) || !file.commit(error)) return failed(error);
  }
  out << text << std::flush;
  return archive::kExitOk;
}

}  // namespace convrt::steward
