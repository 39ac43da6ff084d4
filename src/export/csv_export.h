// The tidy CSV export: per station one row per synoptic hour (SIII_3h.csv) and one row per day
// (SIII_daily.csv), every hour and day of the station's period present.
#pragma once

#include <string>

#include "export/station_reader.h"
#include "export/station_result.h"
#include "store/store.h"

namespace convrt::exporter {

// The header rows, without the line end: "time,vv,n,...,ch,status" and
// "date,txtx,...,ff_day,ts_03h_5cm,...,ts_15h_100cm,status".
std::string csv_hours_header();
std::string csv_days_header();

// The column name of the soil temperature at `hour` UTC and `depth_cm`: "ts_03h_5cm".
std::string soil_column(int hour, int depth_cm);

// Writes DIR/SIII_3h.csv and DIR/SIII_daily.csv of `plan` (RFC 4180, CR LF line ends, empty
// cells for missing values, numbers with the catalogue's decimals, the month's status in the
// last column). Each file appears complete under its name or not at all; a failure (database,
// full disk) stops the station with `error` set.
StationResult write_csv(store::ReadSession& db, const StationPlan& plan, const std::string& dir);

}  // namespace convrt::exporter
