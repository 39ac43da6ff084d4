// Reviewing flags: one transaction, one audit entry per flag.
#include "steward/review.h"

#include <ostream>
#include <set>

#include "archive/commands.h"
#include "archive/schema.h"
#include "archive/who.h"
#include "common/text.h"
#include "steward/history.h"

namespace convrt::steward {

namespace {

const char* status_of(Verdict v) {
  switch (v) {
    case Verdict::kAccept:
      return "accepted";
    case Verdict::kReject:
      return "rejected";
  }
  return "";
}

const char* action_of(Verdict v) {
  switch (v) {
    case Verdict::kAccept:
      return "accept";
    case Verdict::kReject:
      return "reject";
  }
  return "";
}

}  // namespace

bool review_flags(db::Database& db, const std::vector<int64_t>& ids, Verdict verdict,
                  const std::string& reason, const std::string& by, std::string& error) {
  if (ids.empty()) {
    error = "no flag to review";
    return false;
  }
  db::Transaction t(db);
  if (!t.begun()) {
    error = t.error();
    return false;
  }
  db::Statement find =
      db.prepare("SELECT station, time, element, status FROM qc_flag WHERE rowid = ?1", error);
  db::Statement update = db.prepare(
      "UPDATE qc_flag SET status = ?2, reviewed_by = ?3, reviewed_at = ?4, note = ?5 WHERE "
      "rowid = ?1",
      error);
  if (!find.valid() || !update.valid()) return false;
  const std::string at = archive::utc_now_text();
  for (const int64_t id : std::set<int64_t>(ids.begin(), ids.end())) {
    find.reset();
    find.bind(1, id);
    const db::Statement::Step step = find.step();
    if (step == db::Statement::Step::kError) {
      error = db.last_error();
      return false;
    }
    if (step == db::Statement::Step::kDone) {
      error = "no flag " + std::to_string(id) + " in the archive (`flags` lists their numbers)";
      return false;
    }
    AuditEntry e;
    e.at = at;
    e.by = by;
    e.action = action_of(verdict);
    e.station = static_cast<int>(find.column_int(0));
    e.time = find.column_text(1);
    e.element = find.column_text(2);
    e.old_text = find.column_text(3);
    e.new_text = status_of(verdict);
    e.reason = reason;
    find.reset();
    update.reset();
    update.bind(1, id).bind_text(2, status_of(verdict)).bind_text(3, by).bind_text(4, at);
    update.bind_text(5, reason);
    if (!update.run()) {
      error = db.last_error();
      return false;
    }
    if (!append_audit(db, e, error)) return false;
  }
  if (!t.commit()) {
    error = t.error();
    return false;
  }
  return true;
}

int run_review(const ReviewOptions& o, std::ostream& out, std::ostream& err) {
  std::string by, error;
  if (!resolve_by(o.by, by, error)) {
    err << "convrt-archive: " << error << "\n";
    return archive::kExitUsage;
  }
  if (o.reason.find_first_not_of(" \t") == std::string::npos) {
    err << "convrt-archive: --reason is empty: say why\n";
    return archive::kExitUsage;
  }
  db::Database db;
  if (!archive::open_archive(o.db, archive::Access::kWrite, db, error)) {
    err << "convrt-archive: " << escape_bytes(error) << "\n";
    return archive::kExitFailure;
  }
  std::vector<int64_t> ids = o.ids;
  if (o.all_listed) {
    std::vector<FlagRow> rows;
    if (!read_flags(db, o.filter, rows, error)) {
      err << "convrt-archive: cannot read the flags of " << escape_bytes(o.db) << ": "
          << escape_bytes(error) << "\n";
      return archive::kExitFailure;
    }
    for (const FlagRow& f : rows) ids.push_back(f.id);
  }
  if (!review_flags(db, ids, o.verdict, o.reason, by, error)) {
    err << "convrt-archive: " << escape_bytes(o.db) << ": " << escape_bytes(error)
        << "; nothing was reviewed\n";
    return archive::kExitFailure;
  }
  out << "flags " << status_of(o.verdict) << ": "
      << std::set<int64_t>(ids.begin(), ids.end()).size() << " (by " << by << ")\n";
  return archive::kExitOk;
}

}  // namespace convrt::steward
