// The tidy CSV export: per station one row per synoptic hour (SIII_3h.csv) and one row per day
// (SIII_daily.csv), every hour and day of the station's period present.
#pragma once

#include <string>
#include <vector>

#include "export/station_reader.h"
#include "export/station_result.h"
#include "export/wind_unit.h"
#include "store/store.h"

namespace convrt::exporter {

// The header rows, without the line end: "station,time,vv,n,...,ch,status" and
// "station,date,txtx,...,ff_day,ts_03h_5cm,...,ts_15h_100cm,status"; with `states` each value
// column is followed by its quality state column "<column>_qc" ("station,time,vv,vv_qc,...").
std::string csv_hours_header(bool states = false);
std::string csv_days_header(bool states = false);

// The column name of the soil temperature at `hour` UTC and `depth_cm`: "ts_03h_5cm".
std::string soil_column(int hour, int depth_cm);

// Writes DIR/SIII_3h.csv and DIR/SIII_daily.csv of `plan` (RFC 4180, CR LF line ends, empty
// cells for missing values, numbers with the catalogue's decimals, the month's status in the
// last column), the station number in the first column, the wind speeds in `wind_unit` (empty,
// with a warning, when the station's unit is not known). Each file appears complete under its
// name or not at all; a failure (database, full disk) stops the station with `error` set.
StationResult write_csv(store::ReadSession& session, const StationPlan& plan,
                        const std::string& dir, WindUnit wind_unit);

// Writes DIR/network_3h.csv and DIR/network_daily.csv: the station files `station_files`
// (paths of SIII_3h.csv and SIII_daily.csv as write_csv wrote them, in station order) joined
// under one header each (with the quality state columns when `states`, as the station files
// were written). True with the two paths added to `files`; false with `error` ("cannot
// read PATH: reason", "cannot write PATH: reason") when a file cannot be read or written.
bool write_network_csv(const std::string& dir, const std::vector<std::string>& station_files,
                       bool states, std::vector<std::string>& files, std::string& error);

// The name of the data package beside the CSV files.
inline constexpr const char* kDataPackageName = "datapackage.json";

// Writes DIR/datapackage.json, the Frictionless Data package of the CSV files `files` (paths
// in DIR, their names ending in _3h.csv or _daily.csv): per file a tabular resource with its
// schema (every field's name, type, unit and meaning; the empty cell as the missing value;
// station and time or date as the primary key; with `states` the "<column>_qc" quality state
// fields beside the values). False with `error` when it cannot be written.
bool write_datapackage(const std::string& dir, const std::vector<std::string>& files,
                       WindUnit wind_unit, bool states, std::string& error);

}  // namespace convrt::exporter
