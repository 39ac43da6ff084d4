// The export command: the selection's stations read from the archive and written one by one
// in the chosen format.
#include "export/export.h"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "archive/reading.h"
#include "archive/schema.h"
#include "common/atomic_file.h"
#include "common/manifest.h"
#include "common/ordered_pool.h"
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

StationResult write_station(db::Database& db, const StationPlan& plan, const ExportOptions& o) {
  switch (o.format) {
    case Format::kCsv:
      return write_csv(db, plan, o.dir, o.wind_unit);
    case Format::kNetcdf:
      return write_netcdf(db, plan, o.dir, o.wind_unit);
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

// The names of the netCDF files of `stem` ("S745", "network"), as the netCDF writer names them:
// the hours, the daily windows, the soil.
std::vector<std::string> netcdf_names(const std::string& stem) {
  std::vector<std::string> out = {stem + "_3h.nc"};
  std::vector<std::string_view> seen;
  for (const DailyWindow& w : daily_windows()) {
    if (std::find(seen.begin(), seen.end(), w.file) != seen.end()) continue;
    seen.push_back(w.file);
    out.push_back(stem + "_" + std::string(w.file) + ".nc");
  }
  out.push_back(stem + "_soil.nc");
  return out;
}

// The names of the files that the format writes for `station`, as its writer names them.
std::vector<std::string> file_names(Format f, int station) {
  const std::string stem = station_stem(station);
  switch (f) {
    case Format::kCsv:
      return {stem + "_3h.csv", stem + "_daily.csv"};
    case Format::kNetcdf:
      return netcdf_names(stem);
    case Format::kRclimdex:
      return {stem + ".txt"};
  }
  return {};
}

// The names of the files of the whole selection: the data package, the network files.
std::vector<std::string> selection_file_names(const ExportOptions& o) {
  switch (o.format) {
    case Format::kCsv:
      if (!o.network) return {kDataPackageName};
      return {"network_3h.csv", "network_daily.csv", kDataPackageName};
    case Format::kNetcdf:
      if (!o.network) return {};
      return netcdf_names("network");
    case Format::kRclimdex:
      return {};
  }
  return {};
}

// The state a connection reads: PRAGMA data_version of `probe`, a connection outside any
// transaction, changes whenever another connection has committed since its last reading.
std::optional<int64_t> data_version(db::Database& probe, std::string& error) {
  return probe.query_int("PRAGMA data_version", error);
}

// Opens `jobs` reading connections to `path`, each in a read transaction, for the workers of
// an export whose own connection took its snapshot after `probe` read `version`. Each worker
// must read that same snapshot: SQLite without its snapshot interface cannot open a given one,
// so the workers' transactions are taken and `probe` asked again; when anything was committed
// in between (the versions differ), the workers are dropped and the export reads on its own
// connection alone (`readers` empty), which is slower but the same state. False with `error`
// when a connection cannot be opened or read.
bool open_workers(const std::string& path, std::size_t jobs, db::Database& probe, int64_t version,
                  std::vector<std::unique_ptr<db::Database>>& readers, std::string& error) {
  readers.clear();
  for (std::size_t w = 0; w < jobs; ++w) {
    auto reader = std::make_unique<db::Database>();
    if (!archive::open_archive(path, archive::Access::kRead, *reader, error)) return false;
    // BEGIN takes no snapshot by itself: the first read does.
    if (!reader->exec("BEGIN", error) ||
        !reader->query_int("SELECT count(*) FROM sqlite_master", error)) {
      error = "cannot read " + path + ": " + error;
      return false;
    }
    readers.push_back(std::move(reader));
  }
  const std::optional<int64_t> now = data_version(probe, error);
  if (!now) {
    error = "cannot read " + path + ": " + error;
    return false;
  }
  if (*now != version) readers.clear();
  return true;
}

// What the manifest says of this run, without its files.
Manifest manifest_header(const ExportOptions& o, const QualityCounts& quality) {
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
  m.selection.emplace_back("network", o.network ? "yes" : "no");
  m.selection.emplace_back("wind_unit", std::string(wind_unit_text(o.wind_unit)));
  m.selection.emplace_back("values", o.original ? "original" : "final");
  m.selection.emplace_back("qc", o.qc == Qc::kFlags  ? "flags"
                                 : o.qc == Qc::kMask ? "mask"
                                                     : "none");
  // The quality state of what is written: open flags and corrections on its stations and months.
  m.selection.emplace_back("open_flags", std::to_string(quality.open_flags));
  m.selection.emplace_back("corrections", std::to_string(quality.corrections));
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
  db::Database db;
  std::string error;
  // With workers, a connection that tells whether anything was committed between the snapshot
  // of this one and those of the workers (open_workers()); read before the snapshot is taken.
  db::Database probe;
  int64_t probe_version = 0;
  if (o.jobs > 1) {
    std::optional<int64_t> version;
    if (archive::open_archive(o.db, archive::Access::kRead, probe, error)) {
      version = data_version(probe, error);
    }
    if (!version) {
      err << kPrefix << escape_bytes(error) << "\n";
      return archive::kExitFailure;
    }
    probe_version = *version;
  }
  // One snapshot for the whole export: a load that commits meanwhile changes nothing written.
  if (!archive::open_snapshot(o.db, db, error)) {
    err << kPrefix << escape_bytes(error) << "\n";
    return archive::kExitFailure;
  }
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
  // The folder and the names this run writes, none of them a file of the database's.
  std::string named;
  if (const auto which = database_file_in_folder_path(o.dir, o.db, named)) {
    err << kPrefix << "the output folder " << escape_bytes(named) << " is " << *which << " "
        << escape_bytes(o.db) << "; nothing written\n";
    return archive::kExitFailure;
  }
  std::vector<std::string> names;
  for (const StationPlan& station : plan.stations) {
    for (std::string& name : file_names(o.format, station.info.station)) {
      names.push_back(std::move(name));
    }
  }
  for (const std::string& name : selection_file_names(o)) names.push_back(name);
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
  QualityCounts quality;
  if (!count_quality_state(db, plan, quality, error)) {
    err << kPrefix << "cannot read " << escape_bytes(o.db) << ": " << error << "\n";
    return archive::kExitFailure;
  }
  const Manifest header = manifest_header(o, quality);
  OutputFolder folder(o.dir, header.tool);
  if (!folder.claim(names, header, error)) {
    err << kPrefix << error << "\n";
    return archive::kExitFailure;
  }

  std::size_t written = 0;
  std::size_t files = 0;
  std::size_t done = 0;
  std::vector<std::string> written_names;
  std::vector<std::string> station_files;  // in station order
  ProgressLine progress(o.progress ? &err : nullptr, "stations");
  progress.update(0, plan.stations.size());
  for (StationPlan& station : plan.stations) {
    station.mode.original = o.original;
    station.mode.states = o.qc != Qc::kNone;
    station.mode.mask = o.qc == Qc::kMask;
  }
  // Stations written at once, each worker with its own reading connection in the snapshot of
  // this one (see open_workers()); the results are taken in station order, so the messages and
  // the files' order do not depend on -j.
  const std::size_t jobs = std::min<std::size_t>(std::max(1u, o.jobs), plan.stations.size());
  std::vector<std::unique_ptr<db::Database>> readers;
  if (jobs > 1 && !open_workers(o.db, jobs, probe, probe_version, readers, error)) {
    err << kPrefix << escape_bytes(error) << "\n";
    return archive::kExitFailure;
  }
  OrderedPool<StationResult> pool(
      plan.stations.size(), 2 * jobs, [&](std::size_t worker, std::size_t k) {
        return write_station(readers.empty() ? db : *readers[worker], plan.stations[k], o);
      });
  if (!readers.empty()) pool.start(readers.size());
  for (std::size_t k = 0; k < plan.stations.size(); ++k) {
    const StationResult r = pool.take(k);
    progress.update(++done, plan.stations.size());
    if (!r.warnings.empty() || !r.ok) progress.erase();
    for (const std::string& w : r.warnings) err << kPrefix << "warning: " << w << "\n";
    files += r.files.size();
    for (const std::string& path : r.files) {
      written_names.push_back(std::filesystem::path(path).filename().string());
    }
    station_files.insert(station_files.end(), r.files.begin(), r.files.end());
    if (!r.ok) {
      err << kPrefix << r.error << "\n";
      continue;
    }
    ++written;
  }
  pool.finish();
  progress.erase();
  bool extras_ok = true;
  const bool states = o.qc != Qc::kNone;
  if (o.format == Format::kCsv && written > 0) {
    std::vector<std::string> csv_files = station_files;
    if (o.network && !write_network_csv(o.dir, station_files, states, csv_files, error)) {
      err << kPrefix << error << "\n";
      extras_ok = false;
    }
    if (extras_ok && !write_datapackage(o.dir, csv_files, o.wind_unit, states, error)) {
      err << kPrefix << error << "\n";
      extras_ok = false;
    }
    if (extras_ok) {
      files += csv_files.size() - station_files.size() + 1;
      for (std::size_t i = station_files.size(); i < csv_files.size(); ++i) {
        written_names.push_back(std::filesystem::path(csv_files[i]).filename().string());
      }
      written_names.push_back(kDataPackageName);
    }
  }
  if (o.format == Format::kNetcdf && o.network && written > 0) {
    std::vector<StationPlan> located;
    for (const StationPlan& p : plan.stations) {
      if (p.info.latitude && p.info.longitude) located.push_back(p);
    }
    const StationResult r = write_network_netcdf(db, located, o.dir, o.wind_unit);
    for (const std::string& w : r.warnings) err << kPrefix << "warning: " << w << "\n";
    files += r.files.size();
    for (const std::string& path : r.files) {
      written_names.push_back(std::filesystem::path(path).filename().string());
    }
    if (!r.ok) {
      err << kPrefix << r.error << "\n";
      extras_ok = false;
    }
  }
  int removed = 0;
  std::vector<std::string> kept;
  if (!folder.complete(written_names, header, removed, kept, error)) {
    err << kPrefix << error << "\n";
    return archive::kExitFailure;
  }
  for (const std::string& note : kept) err << kPrefix << "warning: " << note << "\n";
  out << "exported " << written << " of " << plan.stations.size() << " station"
      << (plan.stations.size() == 1 ? "" : "s") << " as " << format_name(o.format) << " (" << files
      << " file" << (files == 1 ? "" : "s") << ") into " << escape_bytes(o.dir);
  if (removed > 0) {
    out << ", " << removed << (removed == 1 ? " file" : " files")
        << " of an earlier export removed";
  }
  out << "\n";
  const bool complete = written == plan.stations.size() && plan.problems.empty() && extras_ok;
  return complete ? archive::kExitOk : archive::kExitFailure;
}

}  // namespace convrt::exporter
