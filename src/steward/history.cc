// The audit trail: who acts, the archive's stewardship opened, and the entries listed.
#include "steward/history.h"

#include <cstdio>
#include <ostream>

#include "archive/commands.h"
#include "common/csv.h"
#include "common/text.h"
#include "qc/flag_csv.h"
#include "store/who.h"

namespace convrt::steward {

bool check_by(const std::optional<std::string>& by, std::string& error) {
  if (by && by->find_first_not_of(" \t") == std::string::npos) {
    error = "--by is empty: name who makes the change";
    return false;
  }
  return true;
}

std::string who_acts(const std::optional<std::string>& by, store::StewardSession& session) {
  return by ? *by : session.default_by();
}

bool StewardArchive::open(const std::string& location, store::StewardAccess access,
                          std::string& error) {
  store::Outcome outcome;
  store = store::open_store(location, outcome);
  if (store) session = store->steward(access, outcome);
  if (session) return true;
  error = outcome.message;
  return false;
}

store::StewardSelection steward_selection(const archive::Selection& selection) {
  return {selection.stations, selection.from, selection.to};
}

namespace {

// An old or new value of the audit as text: a number with the element's decimals, a text as
// it stands, "missing" for none where the entry is about a value.
std::string audit_value(const store::AuditValue& v, const std::string& element,
                        const std::string& action) {
  if (v.none) return action == "correct" || action == "reopen" ? "missing" : "";
  if (v.number) return archive::element_value_text(element, v.number);
  return v.text;
}

}  // namespace

bool read_history(store::StewardSession& session, const archive::Selection& selection,
                  std::vector<AuditRow>& rows, std::string& error) {
  std::vector<store::AuditRecord> records;
  if (const store::Outcome o = session.audit(steward_selection(selection), records); !o.ok()) {
    error = o.message;
    return false;
  }
  for (const store::AuditRecord& a : records) {
    AuditRow row;
    row.id = a.id;
    row.at = a.at;
    row.by = a.by;
    row.action = a.action;
    row.station = a.station;
    row.time = a.time;
    row.element = a.element;
    row.old_value = audit_value(a.old_value, a.element, a.action);
    row.new_value = audit_value(a.new_value, a.element, a.action);
    row.reason = a.reason;
    rows.push_back(std::move(row));
  }
  return true;
}

bool read_stale(store::StewardSession& session, const archive::Selection& selection,
                std::vector<StaleCorrection>& rows, std::string& error) {
  const store::Outcome o = session.stale_corrections(steward_selection(selection), rows);
  if (o.ok()) return true;
  error = o.message;
  return false;
}

std::string stale_text(const StaleCorrection& c) {
  char station[16];  // an int: at most 11 characters
  (void)std::snprintf(station, sizeof station, "%03d", c.station);
  const std::string depth = c.depth_cm > 0 ? " at " + std::to_string(c.depth_cm) + " cm" : "";
  return std::string("station ") + station + " " + c.time + " " + c.element + depth +
         ": corrected " + archive::element_value_text(c.element, c.original) + " -> " +
         archive::element_value_text(c.element, c.value) + " by " + c.corrected_by + " on " +
         c.corrected_at + ", the archive now holds " +
         archive::element_value_text(c.element, c.current) + ": review it";
}

std::string csv_field(const std::string& text) {
  return convrt::csv_field(text, EdgeBlanks::kKeep);
}

int run_listing(const std::string& db, const archive::Selection& selection, const std::string& what,
                const std::string& csv_path,
                const std::function<bool(store::StewardSession& session, std::string& error)>& read,
                const std::function<void(std::string& text, std::string* csv)>& show,
                std::ostream& out, std::ostream& err) {
  const auto failed = [&](const std::string& why) {
    err << "convrt-archive: " << escape_bytes(why) << "\n";
    return archive::kExitFailure;
  };
  StewardArchive stewardship;
  std::string error;
  if (!stewardship.open(db, store::StewardAccess::kRead, error)) return failed(error);
  std::vector<StaleCorrection> stale;
  if (!read(*stewardship.session, error) ||
      !read_stale(*stewardship.session, selection, stale, error)) {
    return failed("cannot read the " + what + " of " + stewardship.store->name() + ": " + error);
  }
  std::string text, csv;
  show(text, csv_path.empty() ? nullptr : &csv);
  for (const StaleCorrection& c : stale) text += "stale correction: " + stale_text(c) + "\n";
  if (!csv_path.empty()) {
    qc::PendingFile file;
    if (!file.write(csv_path, csv, error) || !file.commit(error)) return failed(error);
  }
  out << text << std::flush;
  return archive::kExitOk;
}

int run_history(const HistoryOptions& o, std::ostream& out, std::ostream& err) {
  std::vector<AuditRow> rows;
  const auto read = [&](store::StewardSession& session, std::string& error) {
    return read_history(session, o.selection, rows, error);
  };
  const auto show = [&](std::string& text, std::string* csv) {
    for (const AuditRow& r : rows) {
      char head[64];  // a long long of at most 20 characters and the space
      (void)std::snprintf(head, sizeof head, "%6lld ", static_cast<long long>(r.id));
      text += head + r.at + " " + r.by + " " + r.action;
      if (r.station) {
        char station[16];  // an int of at most 11 characters after the space
        (void)std::snprintf(station, sizeof station, " %03d", *r.station);
        text += station;
      }
      if (!r.time.empty()) text += " " + r.time;
      if (!r.element.empty()) text += " " + r.element;
      if (!r.old_value.empty() || !r.new_value.empty()) {
        text += ": " + r.old_value + " -> " + r.new_value;
      }
      if (!r.reason.empty()) text += " (" + r.reason + ")";
      text += "\n";
    }
    text += "audit entries: " + std::to_string(rows.size()) + "\n";
    if (!csv) return;
    *csv = "id,at,by,action,station,time,element,old,new,reason\r\n";
    for (const AuditRow& r : rows) {
      char station[16] = "";  // an int: at most 11 characters
      if (r.station) (void)std::snprintf(station, sizeof station, "%03d", *r.station);
      *csv += std::to_string(r.id) + "," + csv_field(r.at) + "," + csv_field(r.by) + "," +
              csv_field(r.action) + "," + station + "," + csv_field(r.time) + "," +
              csv_field(r.element) + "," + csv_field(r.old_value) + "," + csv_field(r.new_value) +
              "," + csv_field(r.reason) + "\r\n";
    }
  };
  return run_listing(o.db, o.selection, "history", o.csv, read, show, out, err);
}

}  // namespace convrt::steward
