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

// Writes the export files of the selected stations and period into `o.dir`, `o.jobs` stations
// at once (each worker with its own reading connection; messages and files as with one), the
// wind speeds in `o.wind_unit`; for CSV also datapackage.json, and with `o.network` the
// network files (CSV, netCDF). Returns archive::kExitOk when every selected station and file
// was written, kExitFailure otherwise (the reasons on `err`), kExitUsage for a missing folder
// or a period that ends before it starts.
int run_export(const ExportOptions& o, std::ostream& out, std::ostream& err);

}  // namespace convrt::exporter
