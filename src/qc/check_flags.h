// The writing of a check's flags through its store session: the selection's open flags
// removed and the reviews of the flags found again kept, each flag found inside the selection
// written and counted, the record of the checks run at each selected station, and the flags of
// the selection as the CSV file for review.
#pragma once

#include <string>
#include <vector>

#include "archive/selection.h"
#include "qc/check_results.h"
#include "qc/checks.h"
#include "qc/station_checker.h"
#include "store/store.h"

namespace convrt::qc {

// The flags written, by check and by severity.
struct FlagCounts {
  std::vector<long> by_check = std::vector<long>(kChecks.size(), 0);
  long wrong = 0;
  long suspect = 0;
};

// The flags of one check run, on a begun check session that must outlive the writer. Every
// failure gives its reason as the user reads it, naming the archive by `db` ("cannot write the
// flags to DB: reason").
class FlagWriter {
 public:
  FlagWriter(store::CheckSession& session, const std::string& db,
             const archive::Selection& selection)
      : session_(session), db_(db), selection_(selection) {}

  // Removes the open flags of the selection (its period, of its stations when it names any),
  // and makes the flags written from here on keep the reviews (by `by`, who reopens a flag
  // whose value changed) of the reviewed flags they find again (CheckSession::keep_reviews);
  // reviewed flags not found again stay. False with `error` set on failure.
  bool replace_open(const std::string& by, std::string& error);
  // Makes ready the writing of flags, before the first add(). False with `error` set when the
  // archive cannot take them.
  bool prepare(std::string& error);

  // Writes `f` when its station-month lies in the selection, and counts it; nothing after a
  // failure, which error() then gives.
  void add(Flag&& f);
  // Empty, or why a flag could not be written.
  const std::string& error() const { return error_; }
  const FlagCounts& counts() const { return counts_; }

  // Records which checks ran at each station of `checked`, replacing what an earlier check
  // recorded of it: not run at a station where `not_run` (in the order of `checked`, then of
  // the checks) names the check, with its reason, else run. False with `error` set on failure.
  bool record_runs(const std::vector<int>& checked, const std::vector<NotRun>& not_run,
                   std::string& error);

  // The flags file: the header, the flags of the selection as the session holds them now (in
  // station, time, element, check and detail order), then a row per check of `not_run`. False
  // with `error` set when the flags cannot be read.
  bool csv_text(const std::vector<NotRun>& not_run, std::string& text, std::string& error);

 private:
  store::CheckSession& session_;
  const std::string& db_;
  const archive::Selection& selection_;
  std::string error_;
  FlagCounts counts_;
};

}  // namespace convrt::qc
