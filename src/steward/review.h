// The `review` command: a data manager accepts flags (the value is right after all) or rejects
// them (the value is wrong and is not used), each with the reason in the audit.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "steward/flags.h"
#include "store/steward_session.h"

namespace convrt::steward {

using store::Verdict;

// Sets the flags `ids` to accepted or rejected by `by` with `reason` as their note, each with
// an audit entry (old and new status), in one transaction of `session`. False with `error` set
// and nothing written when a flag does not exist ("no flag 12 in the archive"), when `ids` is
// empty, or when the store fails.
bool review_flags(store::StewardSession& session, const std::vector<int64_t>& ids, Verdict verdict,
                  const std::string& reason, const std::string& by, std::string& error);

struct ReviewOptions {
  std::string db;
  Verdict verdict = Verdict::kAccept;
  std::string reason;
  std::optional<std::string> by;  // nullopt: the store's default user
  std::vector<int64_t> ids;
  bool all_listed = false;  // every flag `flags` lists with `filter`, beside `ids`
  FlagFilter filter;
};

// Runs review_flags on the database and prints how many flags were reviewed. kExitUsage for an
// empty --by or reason, kExitFailure with the reason on `err` for a flag that does not exist
// and any failure of the database (nothing is written then).
int run_review(const ReviewOptions& o, std::ostream& out, std::ostream& err);

}  // namespace convrt::steward
