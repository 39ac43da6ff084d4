// The export command: the selection's stations read from the archive and written one by one
// in the chosen format.
#include "export/export.h"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "common/atomic_file.h"
#include "common/manifest.h"
#include "common/ordered_pool.h"
#include "common/progress.h"
#include "common/text.h"
#include "common/version.h"
#include "export/csv_export.h"
#include "export/formats.h"
#include "export/station_reader.h"
#include "store/shared_snapshot.h"

namespace convrt::exporter {

namespace {

constexpr const char* kPrefix = "convrt-archive: ";

// What the manifest says of this run, without its files.
// The database is named as the store names it (a server without password); the size and time
// of modification are a file's only.
Manifest manifest_header(const ExportOptions& o, const store::Store& archive,
                         const ExportFormat& format, const QualityCounts& quality) {
  Manifest m;
  m.tool = "convrt-archive export";
  m.version = kVersion;
  m.database = archive.name();
  const std::optional<std::string> file = archive.file();
  struct stat st {};
  if (file && ::stat(file->c_str(), &st) == 0) {
    m.database_size = static_cast<uint64_t>(st.st_size);
    m.database_modified = utc_text(st.st_mtime);
  }
  m.selection.emplace_back("format", std::string(format.key));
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
    err << kPrefix << "export needs an output folder (" << format_options_text() << " DIR)\n";
    return archive::kExitUsage;
  }
  const ExportFormat* found = find_format(o.format);
  if (!found) {
    err << kPrefix << "no export format " << escape_bytes(o.format) << " (" << format_options_text()
        << ")\n";
    return archive::kExitUsage;
  }
  const ExportFormat& format = *found;
  if (o.selection.from && o.selection.to && *o.selection.to < *o.selection.from) {
    err << kPrefix << "--to " << archive::year_month_text(*o.selection.to) << " lies before --from "
        << archive::year_month_text(*o.selection.from) << "\n";
    return archive::kExitUsage;
  }
  // A write beyond the file-size limit fails as on a full disk instead of ending the process.
  const IgnoreFileSizeSignal ignore_file_size;
  std::string error;
  // One snapshot for the whole export: a load that commits meanwhile changes nothing written.
  // With workers, the store is ready to give them readers of that snapshot.
  store::Outcome opened;
  std::unique_ptr<store::Store> archive_store = store::open_store(o.db, opened);
  std::unique_ptr<store::SharedSnapshot> snapshot =
      archive_store ? archive_store->shared_snapshot(o.jobs > 1, opened) : nullptr;
  if (!snapshot) {
    err << kPrefix << escape_bytes(opened.message) << "\n";
    return archive::kExitFailure;
  }
  store::ReadSession& session = snapshot->session();
  const std::string db = archive_store->name();  // a server's without password
  const std::optional<std::string> db_file = archive_store->file();
  ExportPlan plan;
  if (!plan_export(session, o.selection, plan, error)) {
    err << kPrefix << "cannot read " << escape_bytes(db) << ": " << error << "\n";
    return archive::kExitFailure;
  }
  archive::pause_point("export");
  for (const std::string& w : plan.warnings) err << kPrefix << "warning: " << w << "\n";
  for (const std::string& p : plan.problems) err << kPrefix << p << "\n";
  if (plan.stations.empty()) {
    err << kPrefix << "nothing to export: the archive " << escape_bytes(db)
        << " holds no station-month" << selection_text(o.selection) << "; nothing written\n";
    return archive::kExitFailure;
  }
  // The folder and the names this run writes, none of them a file of the database's (an
  // archive on a server has none).
  std::string named;
  if (const auto which =
          db_file ? database_file_in_folder_path(o.dir, *db_file, named) : std::nullopt) {
    err << kPrefix << "the output folder " << escape_bytes(named) << " is " << *which << " "
        << escape_bytes(db) << "; nothing written\n";
    return archive::kExitFailure;
  }
  std::vector<std::string> names;
  for (const StationPlan& station : plan.stations) {
    for (std::string& name : format.station_files(station.info.station)) {
      names.push_back(std::move(name));
    }
  }
  for (const std::string& name : format.selection_files(o.network)) names.push_back(name);
  names.push_back(kManifestName);
  for (const std::string& name : names) {
    const std::string path = o.dir + "/" + name;
    if (const auto which = db_file ? database_file_named(path, *db_file) : std::nullopt) {
      err << kPrefix << "the output file " << escape_bytes(path) << " is " << *which << " "
          << escape_bytes(db) << "; nothing written\n";
      return archive::kExitFailure;
    }
  }
  names.pop_back();
  QualityCounts quality;
  if (!count_quality_state(session, plan, quality, error)) {
    err << kPrefix << "cannot read " << escape_bytes(db) << ": " << error << "\n";
    return archive::kExitFailure;
  }
  const Manifest header = manifest_header(o, *archive_store, format, quality);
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
  // Stations written at once, each worker with its own reader of the snapshot (or all on the
  // run's session when the store cannot give them); the results are taken in station order, so
  // the messages and the files' order do not depend on -j.
  const std::size_t jobs = std::min<std::size_t>(std::max(1u, o.jobs), plan.stations.size());
  std::vector<std::unique_ptr<store::ReadSession>> readers;
  if (jobs > 1) {
    bool shared = false;
    const store::Outcome w = snapshot->workers(jobs, readers, shared);
    if (!w.ok()) {
      err << kPrefix << escape_bytes(w.message) << "\n";
      return archive::kExitFailure;
    }
  }
  OrderedPool<StationResult> pool(
      plan.stations.size(), 2 * jobs, [&](std::size_t worker, std::size_t k) {
        return format.write_station(readers.empty() ? session : *readers[worker], plan.stations[k],
                                    o.dir, o.wind_unit);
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
  if (format.write_selection && written > 0) {
    const SelectionInput input{session,           plan,         o.dir, o.wind_unit, o.network,
                               o.qc != Qc::kNone, station_files};
    const StationResult r = format.write_selection(input);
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
      << (plan.stations.size() == 1 ? "" : "s") << " as " << format.name << " (" << files << " file"
      << (files == 1 ? "" : "s") << ") into " << escape_bytes(o.dir);
  if (removed > 0) {
    out << ", " << removed << (removed == 1 ? " file" : " files")
        << " of an earlier export removed";
  }
  out << "\n";
  const bool complete = written == plan.stations.size() && plan.problems.empty() && extras_ok;
  return complete ? archive::kExitOk : archive::kExitFailure;
}

}  // namespace convrt::exporter
