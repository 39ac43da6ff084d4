// What the climate products write: the CSV files of the indices and normals, their rows in
// the archive (replaced per station in one transaction, through the store) and the CF netCDF
// file of a station's indices.
#pragma once

#include <string>
#include <vector>

#include "products/indices.h"
#include "products/normals.h"
#include "products/series.h"
#include "store/products_writer.h"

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

// Replaces the station's climate indices in the archive with the present values of `r` (a
// missing value has no row; annual values without a month), through `writer` in one
// transaction. False with `error` (the store's reason) when it fails (nothing changed then).
bool replace_indices(store::ProductsWriter& writer, int station, const IndexSeries& r,
                     std::string& error);

// Replaces the station's normals of `period` ("1991-2020") in the archive in one transaction:
// a row per element, statistic and month (13: the year) with the value (none when missing; the
// date rows of the extremes, statistic "highest_date" or "lowest_date", hold the date as text)
// and the years used. False with `error` as replace_indices.
bool replace_normals(store::ProductsWriter& writer, int station, const std::string& period,
                     const std::vector<NormalRow>& rows, std::string& error);

// The CF-1.8 netCDF file of a station's indices at `path`: a time axis of years (the start of
// each year, with bounds to the next) for the annual indices and one of months for the
// monthly ones (named INDEX_mon), the station's index and latitude. Built in memory and
// written through a temporary name; callers on several threads take turns (the library is
// not thread-safe). False with `error` ("cannot write PATH: reason").
bool write_indices_netcdf(const std::string& path, const StationSpan& station, const IndexSeries& r,
                          const IndexSettings& settings, std::string& error);

}  // namespace convrt::products
