// The CF-1.8 netCDF export: per station one file per time axis, each a discrete-sampling-
// geometry time series (featureType timeSeries) in the netCDF-4 classic model with deflate,
// through netCDF-C, so that CDO, NCO and xarray read every variable without work-arounds.
//
// Files of station 745 (each with one `time` coordinate, "hours since 1951-01-01 00:00:00"):
//   S745_3h.nc     the 17 hourly elements, 8 times a day (00 ... 21 UTC)
//   S745_daily.nc  rain and sun, time 18 UTC, time_bnds 18 UTC of the day before to 18 UTC
//   S745_tmax.nc, S745_tmin.nc, S745_tgmin.nc, S745_evap.nc, S745_wind21.nc
//                  the daily elements whose window differs (see daily_windows()): CF gives
//                  the bounds to the time coordinate, so one window needs one axis, and CDO
//                  reads one time axis per file
//   S745_soil.nc   ts(time, depth), 03, 09 and 15 UTC
// Every file: the scalar `station` (int, cf_role = "timeseries_id"), `station_name` (char,
// when the station table names the station), `latitude`, `longitude`, `altitude` (when the
// elevation is known) as scalars listed in each data variable's `coordinates` (not altitude
// for ts, which CDO would then skip); `month_status(time)`, the status of the time's month
// (flag_values/flag_meanings); reals as double, integers and code figures as short, with
// long_name, standard_name where CF has one, units, _FillValue, cell_methods; code figures
// name their code table in `comment`. Wind speeds in the export's unit (see wind_unit.h).
// With the quality states (the plan's mode), each data variable names its status-flag variable
// "<name>_qc" (byte, on the same dimensions) in `ancillary_variables`: standard_name
// status_flag, flag_values 0..4, flag_meanings "good suspect wrong corrected accepted".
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

// The units of the time axes.
inline constexpr const char* kTimeUnits = "hours since 1951-01-01 00:00:00";

// What a daily value of date D covers: from D + end_hour - hours to D + end_hour (hours after
// 00 UTC of D), the time coordinate being the end; hours == 0 is a reading at that time.
struct DailyWindow {
  std::string_view element;  // the catalogue name: "rain"
  std::string_view file;     // the file's suffix: "daily" for S745_daily.nc
  int end_hour;
  int hours;
};
// Every daily element's window, in catalogue order: txtx 03-15 UTC, tntn 15 UTC of the day
// before to 03 UTC, tgtg 18 UTC of the day before to 06 UTC, sun and rain 18 UTC of the day
// before to 18 UTC, evap 06 UTC of the day before to 06 UTC, dd_day and ff_day read at 21 UTC.
std::span<const DailyWindow> daily_windows();

// The meanings of month_status, in the order of their flag values 0, 1, ...
inline constexpr std::string_view kMonthStatusMeanings =
    "converted empty error cancelled absent other";
// The flag value of a status text (month_status()): "cancelled:114" is "cancelled".
short month_status_flag(std::string_view status);

// Writes the files of `plan` into DIR. A station without latitude or longitude in the station
// table is refused (`error` names it, nothing is written). A station whose wind-speed unit is
// not known is written without the wind speeds ff and ff_day (a warning says so), since a
// speed without a unit cannot be described. Each file is built in memory and written under a
// temporary name, closed (checked) and renamed when complete; on any failure (netCDF,
// database, full disk) nothing new stands under a final name of a file not yet completed.
StationResult write_netcdf(store::ReadSession& session, const StationPlan& plan,
                           const std::string& dir, WindUnit wind_unit);

// Writes DIR/network_3h.nc, network_daily.nc, ..., network_soil.nc: the files of
// write_netcdf for all `plans` (stations with latitude and longitude, ascending) in one, with
// a `station` dimension after the others (CF's orthogonal multidimensional representation,
// time first as CDO needs): station(station) with cf_role = "timeseries_id",
// station_name(station, name_strlen), latitude and longitude by station with bounds of one
// vertex (CDO's unstructured grid of the stations), altitude by station (missing where not
// known), and one time axis from the first month of any station to the last. A station whose
// wind-speed unit is not known has its speeds missing (a warning says so). Nothing is written
// for an empty `plans` (`error` says so).
StationResult write_network_netcdf(store::ReadSession& session,
                                   const std::vector<StationPlan>& plans, const std::string& dir,
                                   WindUnit wind_unit);

}  // namespace convrt::exporter
