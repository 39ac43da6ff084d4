// The export formats as one table that the command line and the export both read: a new format
// is one row here and its own writer file.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "export/station_reader.h"
#include "export/station_result.h"
#include "export/wind_unit.h"
#include "store/store.h"

namespace convrt::exporter {

// What the files of a whole selection are written from, once its stations are written.
struct SelectionInput {
  store::ReadSession& session;  // the run's own session (not a worker's)
  const ExportPlan& plan;
  const std::string& dir;
  WindUnit wind_unit;
  bool network;  // the network files were asked for
  bool states;   // the station files carry the quality states
  // The station files written, in station order (paths in `dir`).
  const std::vector<std::string>& station_files;
};

struct ExportFormat {
  // The option's name without its dashes ("csv": --csv DIR) and the format in the manifest.
  std::string_view key;
  // The format in the summary line ("exported 3 of 3 stations as CSV").
  std::string_view name;
  // The option's help text.
  std::string_view help;
  // Writes the files of one station into DIR, with the wind speeds in the unit given.
  StationResult (*write_station)(store::ReadSession& session, const StationPlan& plan,
                                 const std::string& dir, WindUnit wind_unit);
  // The names of the files that write_station writes for a station, as it names them.
  std::vector<std::string> (*station_files)(int station);
  // The names of the files of the whole selection (with the network files or without).
  std::vector<std::string> (*selection_files)(bool network);
  // Writes the files of the whole selection, after at least one station was written: the
  // result's files are those completed, its error why one was not. Null for a format without
  // such files.
  StationResult (*write_selection)(const SelectionInput& input);
};

// The formats, in the order the command line lists them.
std::span<const ExportFormat> export_formats();

// The format of `key` ("csv"); null for none.
const ExportFormat* find_format(std::string_view key);

// "--csv, --netcdf or --rclimdex": the formats' options, for a message.
std::string format_options_text();

}  // namespace convrt::exporter
