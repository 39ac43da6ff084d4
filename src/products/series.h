// The daily series that the climate products are computed from: whole calendar years of a
// station's maximum and minimum temperature and precipitation (and, for the normals, sunshine
// and the daily means of the synoptic pressures, humidity and wind), read from the archive.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "archive/selection.h"
#include "store/products_session.h"

namespace convrt::products {

// The values the products read: the final values (corrections applied, values kept out by a
// review or an open flag of severity `wrong` missing), or the values as loaded.
using Source = store::ProductSource;

// The amount of a stored precipitation value: a trace (0.01) counts as no precipitation.
double precipitation_amount(double stored);

// Days of a station from 1 January of `first_year` to 31 December of `last_year`; every
// vector holds one value per day, NaN where the archive holds none.
struct DaySeries {
  int station = 0;
  std::optional<double> latitude;
  int first_year = 0;
  int last_year = -1;
  std::vector<double> tx, tn, rain;  // degC, degC, mm (a trace as 0)
  // Filled only when read with the synoptic hours (the normals); empty otherwise.
  std::vector<double> sun;             // h
  std::vector<double> qfe, qff, e, u;  // daily means: hPa, hPa, hPa, %
  std::vector<double> ff;              // daily mean wind speed, m/s

  int years() const { return last_year - first_year + 1; }
  std::size_t days() const { return tx.size(); }
  // Day index of a date inside the series (the caller keeps it inside).
  int64_t index(int year, int month, int day) const;
  // An empty series of whole years (every value NaN), with or without the synoptic vectors.
  static DaySeries empty(int first_year, int last_year, bool with_hours);
};

// A station to read: its number, latitude, wind-speed unit and the years it has months in.
struct StationSpan {
  int station = 0;
  std::optional<double> latitude;
  std::string wind_speed_unit;
  int first_year = 0;
  int last_year = 0;
};

// The stations of the archive's station-months within `selection` (stations, and the years of
// its period: a station's span is clipped to the selection's years), ascending, read by
// `reader`. Stations asked for that have no month go to `missing`. False with `error` (the
// store's reason) when the archive cannot be read.
bool list_stations(store::ProductsReader& reader, const archive::Selection& selection,
                   std::vector<StationSpan>& out, std::vector<int>& missing, std::string& error);

// The daily mean of one synoptic element from its eight 3-hourly values (NaN missing): the
// mean of all eight, or when any is missing the mean of 00, 06, 12 and 18 UTC; NaN when
// those four are not all there either.
double synoptic_daily_mean(const double (&hours)[8]);

// Reads the series of `span` from the daily values of `source` (and, `with_hours`, from its
// synoptic hours: daily means by synoptic_daily_mean, the wind converted to m/s from the station's
// unit; with an unknown unit the wind stays missing). Values that are not numbers read as
// missing. False with `error` (the store's reason) when the archive cannot be read.
bool read_series(store::ProductsReader& reader, const StationSpan& span, bool with_hours,
                 Source source, DaySeries& out, std::string& error);

}  // namespace convrt::products
