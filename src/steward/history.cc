// The audit trail: appending entries and listing them.
#include "steward/history.h"

#include <cstdio>
#include <ostream>

#include "archive/commands.h"
#include "archive/schema.h"
#include "archive/who.h"
#include "common/csv.h"
#include "common/text.h"
#include "qc/flag_csv.h"

namespace convrt::steward {

bool resolve_by(const std::optional<std::string>& by, std::string& who, std::string& error) {
  if (!by) {
    who = archive::login_name();
    return true;
  }
  if (by->find_first_not_of(" \t") == std::string::npos) {
    error = "--by is empty: name who makes the change";
    return false;
  }
  who = *by;
  return true;
}

bool append_audit(db::Database& db, const AuditEntry& e, std::string& error) {
  db::Statement s = db.prepare(
      "INSERT INTO audit(at, by, action, station, time, element, old, new, reason) VALUES (?1, "
      "?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
      error);
  if (!s.valid()) return false;
  s.bind_text(1, e.at).bind_text(2, e.by).bind_text(3, e.action);
  if (e.station) {
    s.bind(4, *e.station);
  } else {
    s.bind_null(4);
  }
  s.bind_text(5, e.time).bind_text(6, e.element);
  if (!e.old_text.empty()) {
    s.bind_text(7, e.old_text);
  } else {
    s.bind(7, e.old_number);
  }
  if (!e.new_text.empty()) {
    s.bind_text(8, e.new_text);
  } else {
    s.bind(8, e.new_number);
  }
  s.bind_text(9, e.reason);
  if (!s.run()) {
    error = db.last_error();
    return false;
  }
  return true;
}

namespace {

bool station_selected(const archive::Selection& s, int station) {
  if (s.stations.empty()) return true;
  for (int k : s.stations) {
    if (k == station) return true;
  }
  return false;
}

// An old or new value of the audit as text: a number with the element's decimals, a text as
// it stands, "missing" for NULL where the entry is about a value.
std::string audit_value(const db::Statement& r, int col, const std::string& element,
                        const std::string& action) {
  if (r.is_null(col)) return action == "correct" || action == "reopen" ? "missing" : "";
  if (const std::optional<double> v = r.column_number(col)) {
    return archive::element_value_text(element, v);
  }
  return r.column_text(col);
}

}  // namespace

TimeBounds time_bounds(const archive::Selection& selection) {
  TimeBounds b{"", "~"};  // "~" sorts after every digit
  if (selection.from) b.lower = archive::year_month_text(*selection.from);
  if (selection.to) b.upper = archive::year_month_text(next_month(*selection.to));
  return b;
}

bool read_history(db::Database& db, const archive::Selection& selection,
                  std::vector<AuditRow>& rows, std::string& error) {
  const TimeBounds b = time_bounds(selection);
  db::Statement s = db.prepare(
      "SELECT id, at, by, action, station, time, element, old, new, reason FROM audit WHERE "
      "coalesce(time, '') >= ?1 AND coalesce(time, '') < ?2 ORDER BY id",
      error);
  if (!s.valid()) return false;
  s.bind_text(1, b.lower).bind_text(2, b.upper);
  return db::for_each_row(db, s, error, [&](const db::Statement& r) {
    AuditRow row;
    row.station =
        r.is_null(4) ? std::nullopt : std::optional<int>(static_cast<int>(r.column_int(4)));
    if (row.station && !station_selected(selection, *row.station)) return;
    row.id = r.column_int(0);
    row.at = r.column_text(1);
    row.by = r.column_text(2);
    row.action = r.column_text(3);
    row.time = r.column_text(5);
    row.element = r.column_text(6);
    row.old_value = audit_value(r, 7, row.element, row.action);
    row.new_value = audit_value(r, 8, row.element, row.action);
    row.reason = r.column_text(9);
    rows.push_back(std::move(row));
  });
}

bool read_stale(db::Database& db, const archive::Selection& selection,
                std::vector<StaleCorrection>& rows, std::string& error) {
  const TimeBounds b = time_bounds(selection);
  db::Statement s = db.prepare(
      "SELECT station, time, element, depth_cm, original, value, current, corrected_by, "
      "corrected_at, reason FROM correction_state WHERE stale = 1 AND time >= ?1 AND time < ?2 "
      "ORDER BY station, time, element, depth_cm",
      error);
  if (!s.valid()) return false;
  s.bind_text(1, b.lower).bind_text(2, b.upper);
  return db::for_each_row(db, s, error, [&](const db::Statement& r) {
    StaleCorrection c;
    c.station = static_cast<int>(r.column_int(0));
    if (!station_selected(selection, c.station)) return;
    c.time = r.column_text(1);
    c.element = r.column_text(2);
    c.depth_cm = static_cast<int>(r.column_int(3));
    c.original = r.column_number(4);
    c.value = r.column_number(5);
    c.current = r.column_number(6);
    c.corrected_by = r.column_text(7);
    c.corrected_at = r.column_text(8);
    c.reason = r.column_text(9);
    rows.push_back(std::move(c));
  });
}

std::string stale_text(const StaleCorrection& c) {
  char station[16];
  std::snprintf(station, sizeof station, "%03d", c.station);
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

int run_history(const HistoryOptions& o, std::ostream& out, std::ostream& err) {
  const auto failed = [&](const std::string& why) {
    err << "convrt-archive: " << escape_bytes(why) << "\n";
    return archive::kExitFailure;
  };
  db::Database db;
  std::string error;
  if (!archive::open_archive(o.db, archive::Access::kRead, db, error)) return failed(error);
  std::vector<AuditRow> rows;
  std::vector<StaleCorrection> stale;
  if (!read_history(db, o.selection, rows, error) || !read_stale(db, o.selection, stale, error)) {
    return failed("cannot read the history of " + o.db + ": " + error);
  }
  std::string text;
  for (const AuditRow& r : rows) {
    char head[64];
    std::snprintf(head, sizeof head, "%6lld ", static_cast<long long>(r.id));
    text += head + r.at + " " + r.by + " " + r.action;
    if (r.station) {
      char station[16];
      std::snprintf(station, sizeof station, " %03d", *r.station);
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
  for (const StaleCorrection& c : stale) text += "stale correction: " + stale_text(c) + "\n";
  if (!o.csv.empty()) {
    std::string csv = "id,at,by,action,station,time,element,old,new,reason\r\n";
    for (const AuditRow& r : rows) {
      char station[16] = "";
      if (r.station) std::snprintf(station, sizeof station, "%03d", *r.station);
      csv += std::to_string(r.id) + "," + csv_field(r.at) + "," + csv_field(r.by) + "," +
             csv_field(r.action) + "," + station + "," + csv_field(r.time) + "," +
             csv_field(r.element) + "," + csv_field(r.old_value) + "," + csv_field(r.new_value) +
             "," + csv_field(r.reason) + "\r\n";
    }
    qc::PendingFile file;
    if (!file.write(o.csv, csv, error) || !file.commit(error)) return failed(error);
  }
  out << text << std::flush;
  return archive::kExitOk;
}

}  // namespace convrt::steward
