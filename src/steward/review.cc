// Reviewing flags: the command's rules and messages; the store writes the reviews and their
// audit entries in one transaction.
#include "steward/review.h"

#include <ostream>
#include <set>

#include "archive/commands.h"
#include "common/text.h"
#include "steward/history.h"

namespace convrt::steward {

bool review_flags(store::StewardSession& session, const std::vector<int64_t>& ids, Verdict verdict,
                  const std::string& reason, const std::string& by, std::string& error) {
  const store::Outcome o = session.review(ids, verdict, reason, by);
  if (o.ok()) return true;
  error = o.message;
  return false;
}

int run_review(const ReviewOptions& o, std::ostream& out, std::ostream& err) {
  std::string error;
  if (!check_by(o.by, error)) {
    err << "convrt-archive: " << error << "\n";
    return archive::kExitUsage;
  }
  if (o.reason.find_first_not_of(" \t") == std::string::npos) {
    err << "convrt-archive: --reason is empty: say why\n";
    return archive::kExitUsage;
  }
  StewardArchive stewardship;
  if (!stewardship.open(o.db, store::StewardAccess::kWrite, error)) {
    err << "convrt-archive: " << escape_bytes(error) << "\n";
    return archive::kExitFailure;
  }
  store::StewardSession& session = *stewardship.session;
  const std::string by = who_acts(o.by, session);
  std::vector<int64_t> ids = o.ids;
  if (o.all_listed) {
    std::vector<FlagRow> rows;
    if (!read_flags(session, o.filter, rows, error)) {
      err << "convrt-archive: cannot read the flags of " << escape_bytes(stewardship.store->name())
          << ": " << escape_bytes(error) << "\n";
      return archive::kExitFailure;
    }
    for (const FlagRow& f : rows) ids.push_back(f.id);
  }
  if (!review_flags(session, ids, o.verdict, o.reason, by, error)) {
    err << "convrt-archive: " << escape_bytes(stewardship.store->name()) << ": "
        << escape_bytes(error) << "; nothing was reviewed\n";
    return archive::kExitFailure;
  }
  out << "flags " << store::verdict_status(o.verdict) << ": "
      << std::set<int64_t>(ids.begin(), ids.end()).size() << " (by " << by << ")\n";
  return archive::kExitOk;
}

}  // namespace convrt::steward
