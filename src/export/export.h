// The `export` command of convrt-archive: analysis formats written from the archive database.
#pragma once

#include <iosfwd>
#include <string>

#include "archive/commands.h"
#include "archive/selection.h"
#include "export/wind_unit.h"

namespace convrt::exporter {

enum class Format { kCsv, kNetcdf, kRclimdex };

struct ExportOptions {
  std::string db = archive::kDefaultDatabase;
  Format format = Format::kCsv;
  std::string dir;  // output folder, created when missing
  archive::Selection selection;
  WindUnit wind_unit = WindUnit::kMetresPerSecond;  // of every wind speed written
  bool network = false;   // also (CSV, netCDF) the network files of the whole selection
  unsigned jobs = 1;      // stations written at once
  bool progress = false;  // a progress line by station on `err` (a terminal)
};

// Writes the export files of the selected stations and period into `o.dir`. Returns
// archive::kExitOk when every selected station was written, kExitFailure otherwise (the
// reasons on `err`).
int run_export(const ExportOptions& o, std::ostream& out, std::ostream& err);

}  // namespace convrt::exporter
