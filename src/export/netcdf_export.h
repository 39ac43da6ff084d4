// The CF-1.8 netCDF export: per station SIII.nc, a discrete-sampling-geometry time series
// (featureType timeSeries) in the netCDF-4 classic model with deflate, through netCDF-C.
//
// Layout of a file:
//   dimensions: time (8 a day), time_daily (1 a day), time_soil (3 a day: 03, 09, 15 UTC),
//               depth (6), nv (2), name_strlen (only with a station name)
//   station            int, cf_role = "timeseries_id"
//   station_name       char(name_strlen), when the station table names the station
//   latitude, longitude, altitude (altitude only when the elevation is known): scalars
//   time(time), time_daily(time_daily) with time_daily_bounds(time_daily, nv),
//     time_soil(time_soil): double, "hours since 1951-01-01 00:00:00", calendar "standard"
//   depth(depth): double, cm, positive "down"
//   every hourly element (time), every daily element (time_daily), ts(time_soil, depth):
//     reals as double, integers and code figures as short, with long_name, standard_name
//     where CF has one, units, _FillValue, coordinates and cell_methods; code figures name
//     their code table in `comment`.
#pragma once

#include <string>

#include "export/station_reader.h"
#include "export/station_result.h"
#include "store/store.h"

namespace convrt::exporter {

// The units of the time axes.
inline constexpr const char* kTimeUnits = "hours since 1951-01-01 00:00:00";

// Writes DIR/SIII.nc of `plan`. A station without latitude or longitude in the station table
// is refused (`error` names it, nothing is written). A station whose wind-speed unit is not
// known is written without the wind speeds ff and ff_day (a warning says so), since a speed
// without a unit cannot be described. The file is created under a temporary name, closed
// (checked) and renamed when complete; on any failure (netCDF, database, full disk) the
// temporary file is removed and nothing stands under the final name.
StationResult write_netcdf(store::ReadSession& db, const StationPlan& plan, const std::string& dir);

}  // namespace convrt::exporter
