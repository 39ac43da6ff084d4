// The export command: the selection's stations read from the archive and written one by one
// in the chosen format.
#include "export/export.h"

#include <memory>
#include <ostream>

#include "archive/schema.h"
#include "common/atomic_file.h"
#include "common/ordered_pool.h"
#include "common/progress.h"
#include "common/text.h"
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
  db::Database db;
  std::string error;
  if (!archive::open_archive(o.db, archive::Access::kRead, db, error)) {
    err << kPrefix << escape_bytes(error) << "\n";
    return archive::kExitFailure;
  }
  ExportPlan plan;
  if (!plan_export(db, o.selection, plan, error)) {
    err << kPrefix << "cannot read " << escape_bytes(o.db) << ": " << error << "\n";
    return archive::kExitFailure;
  }
  for (const std::string& w : plan.warnings) err << kPrefix << "warning: " << w << "\n";
  for (const std::string& p : plan.problems) err << kPrefix << p << "\n";
  if (plan.stations.empty()) {
    err << kPrefix << "nothing to export: the archive " << escape_bytes(o.db)
        << " holds no station-month" << selection_text(o.selection) << "; nothing written\n";
    return archive::kExitFailure;
  }
  if (!make_folders(o.dir, error)) {
    err << kPrefix << "cannot create the output folder " << escape_bytes(o.dir) << ": " << error
        << "\n";
    return archive::kExitFailure;
  }

  std::size_t written = 0;
  std::size_t files = 0;
  std::size_t done = 0;
  std::vector<std::string> station_files;  // in station order
  ProgressLine progress(o.progress ? &err : nullptr, "stations");
  progress.update(0, plan.stations.size());
  // Stations written at once, each worker with its own reading connection; the results are
  // taken in station order, so the messages and the files' order do not depend on -j.
  std::vector<std::unique_ptr<db::Database>> readers;
  const std::size_t jobs = std::min<std::size_t>(std::max(1u, o.jobs), plan.stations.size());
  for (std::size_t w = 0; jobs > 1 && w < jobs; ++w) {
    auto reader = std::make_unique<db::Database>();
    if (!archive::open_archive(o.db, archive::Access::kRead, *reader, error)) {
      err << kPrefix << escape_bytes(error) << "\n";
      return archive::kExitFailure;
    }
    readers.push_back(std::move(reader));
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
  if (o.format == Format::kCsv && written > 0) {
    std::vector<std::string> csv_files = station_files;
    if (o.network && !write_network_csv(o.dir, station_files, csv_files, error)) {
      err << kPrefix << error << "\n";
      extras_ok = false;
    }
    if (extras_ok && !write_datapackage(o.dir, csv_files, o.wind_unit, error)) {
      err << kPrefix << error << "\n";
      extras_ok = false;
    }
    if (extras_ok) files += csv_files.size() - station_files.size() + 1;
  }
  if (o.format == Format::kNetcdf && o.network && written > 0) {
    std::vector<StationPlan> located;
    for (const StationPlan& p : plan.stations) {
      if (p.info.latitude && p.info.longitude) located.push_back(p);
    }
    const StationResult r = write_network_netcdf(db, located, o.dir, o.wind_unit);
    for (const std::string& w : r.warnings) err << kPrefix << "warning: " << w << "\n";
    files += r.files.size();
    if (!r.ok) {
      err << kPrefix << r.error << "\n";
      extras_ok = false;
    }
  }
  out << "exported " << written << " of " << plan.stations.size() << " station"
      << (plan.stations.size() == 1 ? "" : "s") << " as " << format_name(o.format) << " (" << files
      << " file" << (files == 1 ? "" : "s") << ") into " << escape_bytes(o.dir) << "\n";
  const bool complete = written == plan.stations.size() && plan.problems.empty() && extras_ok;
  return complete ? archive::kExitOk : archive::kExitFailure;
}

}  // namespace convrt::exporter
