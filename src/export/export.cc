// The export command: the selection's stations read from the archive and written one by one
// in the chosen format.
#include "export/export.h"

#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "common/atomic_file.h"
#include "common/manifest.h"
#include "common/progress.h"
#include "common/text.h"
#include "common/version.h"
#include "export/csv_export.h"
#include "export/netcdf_export.h"
#include "export/rclimdex_export.h"
#include "export/station_reader.h"

namespace convrt::exporter {

namespace {

constexpr const char* kPrefix = "convrt-archive: ";

const char* format_name(Format f) {
  switch (f) {
    case Format::kCsv:
      return "CSV";
    case Format::kNetcdf:
      return "netCDF";
    case Format::kRclimdex:
      return "RClimDex";
  }
  return "";
}

StationResult write_station(store::ReadSession& db, const StationPlan& plan,
                            const ExportOptions& o) {
  switch (o.format) {
    case Format::kCsv:
      return write_csv(db, plan, o.dir);
    case Format::kNetcdf:
      return write_netcdf(db, plan, o.dir);
    case Format::kRclimdex:
      return write_rclimdex(db, plan, o.dir);
  }
  return StationResult{};
}

const char* format_key(Format f) {
  switch (f) {
    case Format::kCsv:
      return "csv";
    case Format::kNetcdf:
      return "netcdf";
    case Format::kRclimdex:
      return "rclimdex";
  }
  return "";
}

// The names of the files that the format writes for `station`, as its writer names them.
std::vector<std::string> file_names(Format f, int station) {
  const std::string stem = station_stem(station);
  switch (f) {
    case Format::kCsv:
      return {stem + "_3h.csv", stem + "_daily.csv"};
    case Format::kNetcdf:
      return {stem + ".nc"};
    case Format::kRclimdex:
      return {stem + ".txt"};
  }
  return {};
}

// What the manifest says of this run, without its files.
Manifest manifest_header(const ExportOptions& o) {
  Manifest m;
  m.tool = "convrt-archive export";
  m.version = kVersion;
  m.database = o.db;
  struct stat st {};
  if (::stat(o.db.c_str(), &st) == 0) {
    m.database_size = static_cast<uint64_t>(st.st_size);
    m.database_modified = utc_text(st.st_mtime);
  }
  m.selection.emplace_back("format", format_key(o.format));
  std::string stations;
  for (const int s : o.selection.stations)
    stations += (stations.empty() ? "" : ",") + std::to_string(s);
  m.selection.emplace_back("stations", stations.empty() ? "all" : stations);
  m.selection.emplace_back("from",
                           o.selection.from ? archive::year_month_text(*o.selection.from) : "");
  m.selection.emplace_back("to", o.selection.to ? archive::year_month_text(*o.selection.to) : "");
  m.run_at = utc_text(std::time(nullptr));
  return m;
}

std::string selection_text(const archive::Selection& s) {
  std::string t;
  if (!s.stations.empty()) {
    t += s.stations.size() == 1 ? " of station" : " of stations";
    for (std::size_t i = 0; i < s.stations.size(); ++i) {
      t += i == 0 ? " " : ", ";
      t += std::to_string(s.stations[i]);
    }
  }
  if (s.from) t += " from " + archive::year_month_text(*s.from);
  if (s.to) t += " to " + archive::year_month_text(*s.to);
  return t;
}

}  // namespace

int run_export(const ExportOptions& o, std::ostream& out, std::ostream& err) {
  if (o.dir.empty()) {
    err << kPrefix << "export needs an output folder (--csv, --netcdf or --rclimdex DIR)\n";
    return archive::kExitUsage;
  }
  if (o.selection.from && o.selection.to && *o.selection.to < *o.selection.from) {
    err << kPrefix << "--to " << archive::year_month_text(*o.selection.to) << " lies before --from "
        << archive::year_month_text(*o.selection.from) << "\n";
    return archive::kExitUsage;
  }
  // A write beyond the file-size limit fails as on a full disk instead of ending the process.
  const IgnoreFileSizeSignal ignore_file_size;
  std::string error;
  // One snapshot for the whole export: a load that commits meanwhile changes nothing written.
  store::Outcome opened;
  const std::unique_ptr<store::Store> archive_store = store::open_store(o.db, opened);
  const std::unique_ptr<store::ReadSession> session =
      archive_store ? archive_store->read(opened) : nullptr;
  if (!session) {
    err << kPrefix << escape_bytes(opened.message) << "\n";
    return archive::kExitFailure;
  }
  store::ReadSession& db = *session;
  ExportPlan plan;
  if (!plan_export(db, o.selection, plan, error)) {
    err << kPrefix << "cannot read " << escape_bytes(o.db) << ": " << error << "\n";
    return archive::kExitFailure;
  }
  archive::pause_point("export");
  for (const std::string& w : plan.warnings) err << kPrefix << "warning: " << w << "\n";
  for (const std::string& p : plan.problems) err << kPrefix << p << "\n";
  if (plan.stations.empty()) {
    err << kPrefix << "nothing to export: the archive " << escape_bytes(o.db)
        << " holds no station-month" << selection_text(o.selection) << "; nothing written\n";
    return archive::kExitFailure;
  }
  // The names this run writes, none of them a file of the database's.
  std::vector<std::string> names;
  for (const StationPlan& station : plan.stations) {
    for (std::string& name : file_names(o.format, station.info.station)) {
      names.push_back(std::move(name));
    }
  }
  names.push_back(kManifestName);
  for (const std::string& name : names) {
    const std::string path = o.dir + "/" + name;
    if (const auto which = database_file_named(path, o.db)) {
      err << kPrefix << "the output file " << escape_bytes(path) << " is " << *which << " "
          << escape_bytes(o.db) << "; nothing written\n";
      return archive::kExitFailure;
    }
  }
  names.pop_back();
  const Manifest header = manifest_header(o);
  OutputFolder folder(o.dir, header.tool);
  if (!folder.claim(names, header, error)) {
    err << kPrefix << error << "\n";
    return archive::kExitFailure;
  }

  std::size_t written = 0;
  std::size_t files = 0;
  std::size_t done = 0;
  std::vector<std::string> written_names;
  ProgressLine progress(o.progress ? &err : nullptr, "stations");
  progress.update(0, plan.stations.size());
  for (const StationPlan& station : plan.stations) {
    const StationResult r = write_station(db, station, o);
    progress.update(++done, plan.stations.size());
    if (!r.warnings.empty() || !r.ok) progress.erase();
    for (const std::string& w : r.warnings) err << kPrefix << "warning: " << w << "\n";
    files += r.files.size();
    for (const std::string& path : r.files) {
      written_names.push_back(std::filesystem::path(path).filename().string());
    }
    if (!r.ok) {
      err << kPrefix << r.error << "\n";
      continue;
    }
    ++written;
  }
  progress.erase();
  int removed = 0;
  if (!folder.complete(written_names, header, removed, error)) {
    err << kPrefix << error << "\n";
    return archive::kExitFailure;
  }
  out << "exported " << written << " of " << plan.stations.size() << " station"
      << (plan.stations.size() == 1 ? "" : "s") << " as " << format_name(o.format) << " (" << files
      << " file" << (files == 1 ? "" : "s") << ") into " << escape_bytes(o.dir);
  if (removed > 0) {
    out << ", " << removed << (removed == 1 ? " file" : " files")
        << " of an earlier export removed";
  }
  out << "\n";
  const bool complete = written == plan.stations.size() && plan.problems.empty();
  return complete ? archive::kExitOk : archive::kExitFailure;
}

}  // namespace convrt::exporter
