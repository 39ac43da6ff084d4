// The `export` command of convrt-archive: analysis formats written from the archive database.
#pragma once

#include <iosfwd>
#include <string>

#include "archive/commands.h"
#include "archive/selection.h"
#include "export/wind_unit.h"

namespace convrt::exporter {

// The quality state in an export: the state of each value beside it (CSV `_qc` columns), the
// same with values flagged `wrong` or `suspect` (not accepted) written as missing, or nothing.
enum class Qc { kFlags, kMask, kNone };

struct ExportOptions {
  std::string db = archive::kDefaultDatabase;
  std::string format = "csv";  // the key of a row of export_formats() (export/formats.h)
  std::string dir;             // output folder, created when missing
  archive::Selection selection;
  WindUnit wind_unit = WindUnit::kMetresPerSecond;  // of every wind speed written
  bool network = false;   // also (CSV, netCDF) the network files of the whole selection
  unsigned jobs = 1;      // stations written at once
  bool progress = false;  // a progress line by station on `err` (a terminal)
  bool original = false;  // the loaded values instead of the final ones (corrections applied,
                          // values not used missing)
  Qc qc = Qc::kFlags;
};

// Writes the export files of the selected stations and period into `o.dir`, from one snapshot
// of the archive (store::SharedSnapshot: a load committing meanwhile changes nothing written)
// that the store found sound, `o.jobs` stations at once (each worker with its own reader of
// that same snapshot, or all on the one session when the store cannot give such readers;
// messages and files as with one), the wind speeds in `o.wind_unit`; the files of the whole
// selection as the format has them (for CSV datapackage.json, and with `o.network` the network
// files of CSV and netCDF). Returns archive::kExitOk when every selected station and file was
// written, kExitFailure otherwise (the reasons on `err`: a damaged database among them),
// kExitUsage without a folder, with a format that export_formats() does not hold, or with a
// period that ends before it starts.
//
// The folder is an OutputFolder of "convrt-archive export" (common/manifest.h): a folder that is
// not new, empty or an export's own is refused before anything is written, as is a file name of
// this run that stands in it without being the export's. A rerun (any format, period or
// stations) replaces the earlier export whole: the files of its manifest that this run does not
// write are removed, nothing else is, and the manifest (listing every file written, the data
// package and the network files among them) is written last. An output file that is the
// database or one of its side files (-wal, -shm, -journal) is refused before anything is
// written (an archive on a server has no file to refuse; its manifest names the server without
// password and gives no size or time of modification). A write beyond the file-size limit
// fails the station ("File too large") instead of ending the process.
int run_export(const ExportOptions& o, std::ostream& out, std::ostream& err);

}  // namespace convrt::exporter
