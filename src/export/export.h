// The `export` command of convrt-archive: analysis formats written from the archive database.
#pragma once

#include <iosfwd>
#include <string>

#include "archive/commands.h"
#include "archive/selection.h"

namespace convrt::exporter {

enum class Format { kCsv, kNetcdf, kRclimdex };

// The quality state in an export: the state of each value beside it (CSV `_qc` columns), the
// same with values flagged `wrong` or `suspect` (not accepted) written as missing, or nothing.
enum class Qc { kFlags, kMask, kNone };

struct ExportOptions {
  std::string db = archive::kDefaultDatabase;
  Format format = Format::kCsv;
  std::string dir;  // output folder, created when missing
  archive::Selection selection;
  bool progress = false;  // a progress line by station on `err` (a terminal)
  bool original = false;  // the loaded values instead of the final ones (corrections applied,
                          // values not used missing)
  Qc qc = Qc::kFlags;
};

// Writes the export files of the selected stations and period into `o.dir`. Returns
// archive::kExitOk when every selected station was written, kExitFailure otherwise (the
// reasons on `err`).
int run_export(const ExportOptions& o, std::ostream& out, std::ostream& err);

}  // namespace convrt::exporter
