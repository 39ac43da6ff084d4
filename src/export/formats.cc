// The table of export formats: CSV with its data package, CF netCDF, RClimDex.
#include "export/formats.h"

#include <algorithm>
#include <array>
#include <filesystem>

#include "export/csv_export.h"
#include "export/netcdf_export.h"
#include "export/rclimdex_export.h"

namespace convrt::exporter {

namespace {

// ---- CSV ------------------------------------------------------------------------------------

std::vector<std::string> csv_station_files(int station) {
  const std::string stem = station_stem(station);
  return {stem + "_3h.csv", stem + "_daily.csv"};
}

std::vector<std::string> csv_selection_files(bool network) {
  if (!network) return {kDataPackageName};
  return {"network_3h.csv", "network_daily.csv", kDataPackageName};
}

// The network files when asked for, then the data package of every CSV file: nothing of them
// counts as written when one fails.
StationResult write_csv_selection(const SelectionInput& in) {
  StationResult r;
  std::vector<std::string> csv_files = in.station_files;
  if (in.network && !write_network_csv(in.dir, in.station_files, in.states, csv_files, r.error)) {
    return r;
  }
  if (!write_datapackage(in.dir, csv_files, in.wind_unit, in.states, r.error)) return r;
  r.files.assign(csv_files.begin() + static_cast<std::ptrdiff_t>(in.station_files.size()),
                 csv_files.end());
  r.files.push_back(in.dir + "/" + kDataPackageName);
  r.ok = true;
  return r;
}

// ---- netCDF ---------------------------------------------------------------------------------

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

std::vector<std::string> netcdf_station_files(int station) {
  return netcdf_names(station_stem(station));
}

std::vector<std::string> netcdf_selection_files(bool network) {
  if (!network) return {};
  return netcdf_names("network");
}

// The network files of the stations with latitude and longitude, when asked for.
StationResult write_netcdf_selection(const SelectionInput& in) {
  if (!in.network) {
    StationResult none;
    none.ok = true;
    return none;
  }
  std::vector<StationPlan> located;
  for (const StationPlan& p : in.plan.stations) {
    if (p.info.latitude && p.info.longitude) located.push_back(p);
  }
  return write_network_netcdf(in.session, located, in.dir, in.wind_unit);
}

// ---- RClimDex -------------------------------------------------------------------------------

std::vector<std::string> rclimdex_station_files(int station) {
  return {station_stem(station) + ".txt"};
}

std::vector<std::string> no_selection_files(bool) { return {}; }

// ---- the table ------------------------------------------------------------------------------

constexpr std::array<ExportFormat, 3> kFormats = {{
    {"csv", "CSV", "SIII_3h.csv and SIII_daily.csv per station into DIR", write_csv,
     csv_station_files, csv_selection_files, write_csv_selection},
    {"netcdf", "netCDF",
     "SIII_3h.nc, SIII_daily.nc, SIII_soil.nc ... (CF-1.8 time series) per station into DIR",
     write_netcdf, netcdf_station_files, netcdf_selection_files, write_netcdf_selection},
    {"rclimdex", "RClimDex", "SIII.txt (RClimDex daily input) per station into DIR",
     [](store::ReadSession& session, const StationPlan& plan, const std::string& dir, WindUnit) {
       return write_rclimdex(session, plan, dir);
     },
     rclimdex_station_files, no_selection_files, nullptr},
}};

}  // namespace

std::span<const ExportFormat> export_formats() { return kFormats; }

const ExportFormat* find_format(std::string_view key) {
  for (const ExportFormat& f : kFormats) {
    if (f.key == key) return &f;
  }
  return nullptr;
}

std::string format_options_text() {
  std::string t;
  for (std::size_t i = 0; i < kFormats.size(); ++i) {
    if (i > 0) t += i + 1 == kFormats.size() ? " or " : ", ";
    t += "--" + std::string(kFormats[i].key);
  }
  return t;
}

}  // namespace convrt::exporter
