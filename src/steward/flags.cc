// Listing the flags with their review state.
#include "steward/flags.h"

#include <cstdio>
#include <map>
#include <ostream>

#include "archive/commands.h"
#include "common/text.h"
#include "qc/flag_csv.h"
#include "steward/history.h"
#include "store/who.h"

namespace convrt::steward {

bool read_flags(store::StewardSession& session, const FlagFilter& filter,
                std::vector<FlagRow>& rows, std::string& error) {
  store::FlagSelection selection;
  selection.where = steward_selection(filter.selection);
  selection.checks = filter.checks;
  selection.status = filter.status;
  const store::Outcome o = session.flags(selection, rows);
  if (o.ok()) return true;
  error = o.message;
  return false;
}

int run_flags(const FlagsOptions& o, std::ostream& out, std::ostream& err) {
  const auto failed = [&](const std::string& why) {
    err << "convrt-archive: " << escape_bytes(why) << "\n";
    return archive::kExitFailure;
  };
  StewardArchive stewardship;
  std::string error;
  if (!stewardship.open(o.db, store::StewardAccess::kRead, error)) return failed(error);
  std::vector<FlagRow> rows;
  std::vector<StaleCorrection> stale;
  if (!read_flags(*stewardship.session, o.filter, rows, error) ||
      !read_stale(*stewardship.session, o.filter.selection, stale, error)) {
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
