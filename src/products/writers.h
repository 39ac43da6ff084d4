// What the climate products write: the CSV files of the indices and normals, their rows in
// the archive database (replaced per station in one transaction) and the CF netCDF file of a
// station's indices.
#pragma once

#include <string>
#include <vector>

#include "archive/sqlite.h"
#include "products/indices.h"
#include "products/normals.h"
#include "products/series.h"

namespace convrt::products {

// A value as the products print it: at most 6 decimals, trailing zeros dropped ("12", "0.5",
// "33.333333", never "-0"); "" for NaN.
std::string number_text(double v);

// The annual CSV: "year,fd,...,prcptot" and a row per year; the monthly CSV:
// "year,month,txx,...,rx5day" and a row per month. Empty cells for missing values; CRLF-free.
std::string annual_csv(const IndexSeries& r);
std::string monthly_csv(const IndexSeries& r);

// The normals CSV: element,statistic,unit,jan..dec,annual,years_jan..years_dec,years_annual;
// the extremes are followed by a row of their dates (statistic "highest_date", "lowest_date").
std::string normals_csv(const std::vector<NormalRow>& rows);

// Writes `text` to `path` through a temporary name. False with `error` ("cannot write PATH:
// reason") when it cannot be written; the earlier file (or none) then stays.
bool write_file(const std::string& path, const std::string& text, std::string& error);

// Replaces the station's rows of climate_index with the present values of `r` (a missing
// value has no row; month NULL for annual values) in one transaction. False with `error` when
// the database fails (nothing changed then).
bool replace_indices(db::Database& db, int station, const IndexSeries& r, std::string& error);

// Replaces the station's rows of `normal` for `period` ("1991-2020") in one transaction: a row
// per element, statistic and month (NULL: the year) with the value (NULL when missing; the
// date rows of the extremes hold the date as text) and the years used.
bool replace_normals(db::Database& db, int station, const std::string& period,
                     const std::vector<NormalRow>& rows, std::string& error);

// The CF-1.8 netCDF file of a station's indices at `path`: a time axis of years (the start of
// each year, with bounds to the next) for the annual indices and one of months for the
// monthly ones (named INDEX_mon), the station's index and latitude. Built in memory and
// written through a temporary name; callers on several threads take turns (the library is
// not thread-safe). False with `error` ("cannot write PATH: reason").
bool write_indices_netcdf(const std::string& path, const StationSpan& station, const IndexSeries& r,
                          const IndexSettings& settings, std::string& error);

}  // namespace convrt::products
