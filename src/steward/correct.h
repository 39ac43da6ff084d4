// The `correct` command: a value that replaces one loaded value, the loaded one kept, with who,
// when and why in the correction and the audit.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/steward_session.h"

namespace convrt::steward {

// One correction asked for: the point (station, time, element, and for the soil temperature
// "ts" its depth) and the new value (nullopt: set missing), with the reason and where it was
// asked for.
struct CorrectionRequest : store::Correction {
  int line = 0;  // the line of a corrections file, 0 for the command line
};

// Reads a corrections file (CSV: station,time,element,value,reason with an optional sixth
// column depth_cm; a byte-order mark and a header line starting with "station" are skipped; an
// empty value sets the value missing; fields may be quoted as RFC 4180 quotes them). False with
// `error` naming the first bad line ("line 3: station \"x\" is not a number") when a line cannot be
// read.
bool parse_corrections(std::string_view text, std::vector<CorrectionRequest>& out,
                       std::string& error);

// Checks every request against the catalogue and the archive, then writes them all with an
// audit entry each, by `by`, in one transaction of `session`. A request is refused (and nothing
// written) for an element the catalogue does not know, a value outside its limits or not whole
// for a whole-number element, a depth that is not a soil depth, a time the archive does not
// hold for the station, an empty reason, or a point asked for twice; `error` names it (with
// "line N: " for a line of a file). A correction of a point corrected before replaces that one
// (made fresh: no longer stale).
bool apply_corrections(store::StewardSession& session,
                       const std::vector<CorrectionRequest>& requests, const std::string& by,
                       std::string& error);

struct CorrectOptions {
  std::string db;
  std::optional<std::string> by;  // nullopt: the store's default user
  std::string file;               // a corrections file; else the single correction below
  CorrectionRequest single;
};

// Runs apply_corrections for the file or the single correction and prints how many were
// written. kExitUsage for an empty --by; kExitFailure with the reason on `err` when the file
// cannot be read or holds no correction, a request is refused, or the database fails (nothing
// written then).
int run_correct(const CorrectOptions& o, std::ostream& out, std::ostream& err);

}  // namespace convrt::steward
