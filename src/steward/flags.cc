// Listing the flags with their review state.
#include "steward/flags.h"

#include <cstdio>
#include <map>
#include <ostream>

#include "archive/commands.h"
#include "steward/history.h"
#include "store/who.h"

namespace convrt::steward {

namespace {

// `text` filled with spaces to `width` characters at its end (`left`) or its start; a longer
// text stays whole.
std::string padded(std::string text, std::size_t width, bool left) {
  if (text.size() >= width) return text;
  text.insert(left ? text.size() : 0, width - text.size(), ' ');
  return text;
}

// The station as three digits at least.
std::string station_text(int station) {
  char buf[16];  // an int: at most 11 characters
  (void)std::snprintf(buf, sizeof buf, "%03d", station);
  return buf;
}

}  // namespace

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
  std::vector<FlagRow> rows;
  const auto read = [&](store::StewardSession& session, std::string& error) {
    return read_flags(session, o.filter, rows, error);
  };
  const auto show = [&](std::string& text, std::string* csv) {
    std::map<std::string, long> by_status{{"open", 0}, {"accepted", 0}, {"rejected", 0}};
    for (const FlagRow& f : rows) {
      // Columns of a fixed width where the texts are shorter; a longer one is kept whole.
      text += padded(std::to_string(f.id), 6, false) + " " + station_text(f.station) + " " +
              padded(f.time, 20, true) + " " + padded(f.element, 6, true) + " " +
              padded(f.check, 22, true) + " " + padded(f.severity, 7, true) + " " +
              padded(f.value ? archive::element_value_text(f.element, f.value) : "", 7, false) +
              " " + padded(f.status, 8, true);
      if (!f.reviewed_by.empty()) text += " by " + f.reviewed_by + " " + f.reviewed_at;
      if (!f.note.empty()) text += " (" + f.note + ")";
      text += " " + f.detail + "\n";
      ++by_status[f.status];
    }
    text += "flags: " + std::to_string(rows.size()) +
            " (open: " + std::to_string(by_status["open"]) +
            ", accepted: " + std::to_string(by_status["accepted"]) +
            ", rejected: " + std::to_string(by_status["rejected"]) + ")\n";
    if (!csv) return;
    *csv =
        "id,station,time,element,check,severity,value,status,reviewed_by,reviewed_at,note,"
        "detail\r\n";
    for (const FlagRow& f : rows) {
      *csv += std::to_string(f.id) + "," + station_text(f.station) + "," + csv_field(f.time) + "," +
              csv_field(f.element) + "," + csv_field(f.check) + "," + f.severity + "," +
              (f.value ? archive::element_value_text(f.element, f.value) : "") + "," + f.status +
              "," + csv_field(f.reviewed_by) + "," + csv_field(f.reviewed_at) + "," +
              csv_field(f.note) + "," + csv_field(f.detail) + "\r\n";
    }
  };
  return run_listing(o.db, o.filter.selection, "flags", o.csv, read, show, out, err);
}

}  // namespace convrt::steward
