// The CSV files, database rows and netCDF files of the climate products.
#include "products/writers.h"

#include <netcdf.h>
#include <netcdf_mem.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string_view>

#include "common/atomic_file.h"
#include "common/text.h"
#include "common/value_text.h"

namespace convrt::products {

namespace {

// Turns computed climate indices and normals into CSV text, archive rows and a CF netCDF file. The
// CSV builders return text, with number_text printing the values, and write_file puts such text on
// disk. The replace functions flatten their tables into one list of rows for the store's writer,
// while the netCDF writer builds its file in memory before it touches the path. Columns are
// matched by position: value k of a year or month belongs to entry k of kAnnualIndices or
// kMonthlyIndices, and the first month of a series is January of first_year. NaN marks a missing
// value.
constexpr const char* kMonths[12] = {"jan", "feb", "mar", "apr", "may", "jun",
                                     "jul", "aug", "sep", "oct", "nov", "dec"};
// Serves both as the _FillValue attribute and as the number written for NaN; the two must stay
// equal for readers to see those cells as missing.
constexpr double kFill = NC_FILL_DOUBLE;

// The CF units of an index's unit.
std::string cf_units(std::string_view unit) {
  if (unit == "%") return "percent";
  if (unit == "mm/day") return "mm day-1";
  if (unit == "days") return "day";
  // The matches above are on the whole text, so a unit such as "mm" passes through unchanged.
  return std::string(unit);
}

// The CF cell_methods text, which tells how the daily values of a period were combined. An index
// not named here falls through to a sum, so a new index that is an extreme or a mean has to be
// added to the lists.
const char* cell_method(std::string_view index) {
  if (index == "txx" || index == "tnx" || index == "rx1day" || index == "rx5day" ||
      index == "cdd" || index == "cwd")
    return "time: maximum";
  if (index == "txn" || index == "tnn") return "time: minimum";
  if (index == "dtr" || index == "sdii") return "time: mean";
  return "time: sum";
}

}  // namespace

std::string number_text(double v) {
  // Infinities give an empty cell too, not only NaN.
  if (!std::isfinite(v)) return "";
  std::string s = fixed_text(v, 6);
  while (!s.empty() && s.back() == '0') s.pop_back();
  // Six decimals are always asked for, so the zero stripping stops at the point at the latest and
  // zeros of the whole part survive: "100.000000" becomes "100." and then "100".
  if (!s.empty() && s.back() == '.') s.pop_back();
  // A tiny negative value such as -0.0000001 rounds to "-0.000000" and has been cut down to "-0"
  // by now.
  if (s == "-0") s = "0";
  return s;
}

std::string annual_csv(const IndexSeries& r) {
  std::string out = "year";
  for (const std::string_view name : kAnnualIndices) out += "," + std::string(name);
  out += "\n";
  for (std::size_t y = 0; y < r.annual.size(); ++y) {
    out += std::to_string(r.first_year + static_cast<int>(y));
    for (const double v : r.annual[y]) out += "," + number_text(v);
    out += "\n";
  }
  return out;
}

std::string monthly_csv(const IndexSeries& r) {
  std::string out = "year,month";
  for (const std::string_view name : kMonthlyIndices) out += "," + std::string(name);
  out += "\n";
  for (std::size_t k = 0; k < r.monthly.size(); ++k) {
    // With first_year 1951, k = 14 gives 1951 + 1 and 14 % 12 + 1, so the row starts "1952,3".
    out +=
        std::to_string(r.first_year + static_cast<int>(k / 12)) + "," + std::to_string(k % 12 + 1);
    for (const double v : r.monthly[k]) out += "," + number_text(v);
    out += "\n";
  }
  return out;
}

std::string normals_csv(const std::vector<NormalRow>& rows) {
  std::string out = "element,statistic,unit";
  for (const char* m : kMonths) out += std::string(",") + m;
  out += ",annual";
  for (const char* m : kMonths) out += std::string(",years_") + m;
  out += ",years_annual\n";
  // Shared by the value row and the date row, which both end in the same counts of years. Each
  // count brings its own leading comma.
  const auto years = [](const NormalRow& r) {
    std::string s;
    for (const int y : r.years) s += "," + std::to_string(y);
    return s;
  };
  for (const NormalRow& r : rows) {
    out += r.element + "," + r.statistic + "," + r.unit;
    for (const double v : r.value) out += "," + number_text(v);
    out += years(r) + "\n";
    if (r.statistic != "highest" && r.statistic != "lowest") continue;
    // The comma after "_date" closes the statistic and the next one comes with the first date,
    // which leaves the unit column empty and keeps the dates under the month columns.
    out += r.element + "," + r.statistic + "_date,";
    for (const std::string& d : r.date) out += "," + d;
    out += years(r) + "\n";
  }
  return out;
}

bool write_file(const std::string& path, const std::string& text, std::string& error) {
  AtomicFile file;
  if (!file.open(path, error)) return false;
  file.text() = text;
  return file.commit(error);
}

bool replace_indices(store::ProductsWriter& writer, int station, const IndexSeries& r,
                     std::string& error) {
  std::vector<store::ClimateIndexRow> rows;
  const auto put = [&](std::string_view index, int year, int month, double v) {
    if (!std::isnan(v)) rows.push_back({std::string(index), year, month, v});
  };
  for (std::size_t y = 0; y < r.annual.size(); ++y) {
    // Month 0 marks an annual value; the monthly rows below use 1 to 12.
    for (std::size_t k = 0; k < kAnnualIndices.size(); ++k)
      put(kAnnualIndices[k], r.first_year + static_cast<int>(y), 0, r.annual[y][k]);
  }
  for (std::size_t m = 0; m < r.monthly.size(); ++m) {
    for (std::size_t k = 0; k < kMonthlyIndices.size(); ++k) {
      put(kMonthlyIndices[k], r.first_year + static_cast<int>(m / 12), static_cast<int>(m % 12) + 1,
          r.monthly[m][k]);
    }
  }
  // Called even when no value is present, so that rows stored earlier for the station are still
  // replaced.
  const store::Outcome o = writer.replace_indices(station, rows);
  if (!o.ok()) error = o.message;
  return o.ok();
}

bool replace_normals(store::ProductsWriter& writer, int station, const std::string& period,
                     const std::vector<NormalRow>& rows, std::string& error) {
  std::vector<store::NormalRecord> cells;
  for (const NormalRow& r : rows) {
    const bool extreme = r.statistic == "highest" || r.statistic == "lowest";
    // Positions 0 to 11 are the months and 12 is the year, stored as month 1 to 13.
    for (std::size_t m = 0; m < 13; ++m) {
      store::NormalRecord cell;
      cell.element = r.element;
      cell.statistic = r.statistic;
      cell.month = static_cast<int64_t>(m) + 1;
      // A missing value leaves the number unset but the row is still stored, with its years;
      // replace_indices drops such rows instead.
      if (!std::isnan(r.value[m])) cell.number = r.value[m];
      cell.years = r.years[m];
      cells.push_back(cell);
      if (!extreme) continue;
      // The cell just stored was copied, so it can be reused here: element, month and years carry
      // over, and the number is cleared because a date row holds text only.
      cell.statistic = r.statistic + "_date";
      cell.number.reset();
      cell.text = r.date[m];
      cells.push_back(std::move(cell));
    }
  }
  const store::Outcome o = writer.replace_normals(station, period, cells);
  if (!o.ok()) error = o.message;
  return o.ok();
}

bool write_indices_netcdf(const std::string& path, const StationSpan& station, const IndexSeries& r,
                          const IndexSettings& settings, std::string& error) {
  // The netCDF library (and HDF5 beneath it) is not safe for calls from several threads.
  static std::mutex library;
  // Held until the function returns, so the writing of the finished file to disk is also done one
  // caller at a time.
  const std::lock_guard<std::mutex> lock(library);
  int id = -1;
  std::string failure;
  // Keeps the first failure only. Later calls still run, but their errors, often mere consequences
  // of the first, do not replace the message. The result tells whether this one call succeeded, so
  // the state of the whole build is read from `failure`.
  const auto check = [&](int status, const char* what) {
    if (status == NC_NOERR || !failure.empty()) return status == NC_NOERR;
    failure = std::string(what) + ": " + nc_strerror(status);
    return false;
  };
  const auto text = [&](int var, const char* name, std::string_view value) {
    // The length is passed along, so the value needs no terminating zero.
    check(nc_put_att_text(id, var, name, value.size(), value.data()), name);
  };
  // The path is only a name for the dataset in memory here; 1 << 16 is the initial buffer size,
  // 65536 bytes. The classic model keeps definitions and data apart, hence the nc_enddef before
  // the first value is written.
  if (!check(nc_create_mem(path.c_str(), NC_NETCDF4 | NC_CLASSIC_MODEL, 1 << 16, &id), "create")) {
    error = "cannot write " + escape_bytes(path) + ": " + failure;
    return false;
  }
  const std::size_t years = r.annual.size();
  const std::size_t months = r.monthly.size();
  int d_year = -1, d_month = -1, d_nv = -1;
  check(nc_def_dim(id, "time", years, &d_year), "time");
  check(nc_def_dim(id, "time_monthly", months, &d_month), "time_monthly");
  check(nc_def_dim(id, "nv", 2, &d_nv), "nv");
  // Must be the same day as in the units text below, since times are stored as differences from
  // it.
  const int64_t origin = day_number(1951, 1, 1);
  const char* units = "days since 1951-01-01 00:00:00";
  // One time axis with its bounds variable. Entry 0 is the annual axis and entry 1 the monthly
  // one, an order the passes that write the times rely on; the loop below fills in the variable
  // ids.
  struct Axis {
    const char* name;
    const char* bounds;
    int dim;
    const char* long_name;
    int var = -1, bounds_var = -1;
  } axes[2] = {{"time", "time_bounds", d_year, "start of the year"},
               {"time_monthly", "time_monthly_bounds", d_month, "start of the month"}};
  for (Axis& a : axes) {
    check(nc_def_var(id, a.name, NC_DOUBLE, 1, &a.dim, &a.var), a.name);
    const int dims[2] = {a.dim, d_nv};
    // The bounds carry no units or calendar of their own: under CF they take those of the axis
    // that names them.
    check(nc_def_var(id, a.bounds, NC_DOUBLE, 2, dims, &a.bounds_var), a.bounds);
    text(a.var, "standard_name", "time");
    text(a.var, "long_name", a.long_name);
    text(a.var, "units", units);
    text(a.var, "calendar", "standard");
    text(a.var, "axis", "T");
    text(a.var, "bounds", a.bounds);
  }
  int station_var = -1, lat_var = -1;
  check(nc_def_var(id, "station", NC_INT, 0, nullptr, &station_var), "station");
  text(station_var, "long_name", "station index");
  text(station_var, "cf_role", "timeseries_id");
  // Must be complete before `define` runs, as it is copied into the attributes of each index.
  // Latitude is named only when its variable exists.
  std::string coordinates = "station";
  if (station.latitude) {
    check(nc_def_var(id, "latitude", NC_DOUBLE, 0, nullptr, &lat_var), "latitude");
    text(lat_var, "standard_name", "latitude");
    text(lat_var, "units", "degrees_north");
    coordinates += " latitude";
  }
  std::vector<int> annual_vars, monthly_vars;
  const auto define = [&](std::string_view index, int dim, bool monthly) {
    int v = -1;
    // Variable names are unique within a netCDF file, so the suffix keeps a monthly index apart
    // from an annual one of the same name.
    const std::string name = std::string(index) + (monthly ? "_mon" : "");
    check(nc_def_var(id, name.c_str(), NC_DOUBLE, 1, &dim, &v), name.c_str());
    std::string long_name(index_meaning(index));
    // The threshold of this index is a setting, so its name is built from the value in use.
    if (index == "rnnmm") long_name = "days with at least " + number_text(settings.rnnmm) + " mm";
    text(v, "long_name", long_name + (monthly ? " (monthly)" : " (annual)"));
    text(v, "units", cf_units(index_unit(index)));
    text(v, "cell_methods", cell_method(index));
    text(v, "coordinates", coordinates);
    check(nc_put_att_double(id, v, "_FillValue", NC_DOUBLE, 1, &kFill), "_FillValue");
    return v;
  };
  for (const std::string_view index : kAnnualIndices)
    annual_vars.push_back(define(index, d_year, false));
  for (const std::string_view index : kMonthlyIndices)
    monthly_vars.push_back(define(index, d_month, true));
  text(NC_GLOBAL, "Conventions", "CF-1.8");
  text(NC_GLOBAL, "featureType", "timeSeries");
  text(NC_GLOBAL, "title", "ETCCDI climate indices of station " + std::to_string(station.station));
  text(NC_GLOBAL, "source", "convrt-archive indices from the archive database");
  text(NC_GLOBAL, "comment",
       "Percentile thresholds of the base period " + std::to_string(settings.base_first) + "-" +
           std::to_string(settings.base_last) + " (clipped to the record), rnnmm at " +
           number_text(settings.rnnmm) + " mm.");
  check(nc_enddef(id), "enddef");

  std::vector<double> t, b, values;
  for (int pass = 0; pass < 2 && failure.empty(); ++pass) {
    const std::size_t n = pass == 0 ? years : months;
    t.clear();
    b.clear();
    for (std::size_t k = 0; k < n; ++k) {
      // The whole division by 12 turns a month's position into its year: with first_year 1951, k =
      // 13 is February 1952.
      const int y = r.first_year + static_cast<int>(pass == 0 ? k : k / 12);
      const int m = pass == 0 ? 1 : static_cast<int>(k % 12) + 1;
      const int64_t start = day_number(y, m, 1);
      // The end is the first day after the period, so leap years come out right: 1952 runs from
      // day 365 to day 731, and February 1952 from 396 to 425.
      const int64_t end = pass == 0 ? day_number(y + 1, 1, 1) : start + days_in_month(y, m);
      t.push_back(static_cast<double>(start - origin));
      // Start and end go in as pairs because the last dimension, nv, varies fastest.
      b.push_back(static_cast<double>(start - origin));
      b.push_back(static_cast<double>(end - origin));
    }
    if (n > 0) {
      check(nc_put_var_double(id, axes[pass].var, t.data()), "time");
      check(nc_put_var_double(id, axes[pass].bounds_var, b.data()), "time bounds");
    }
  }
  const int st = station.station;
  check(nc_put_var_int(id, station_var, &st), "station");
  if (station.latitude) check(nc_put_var_double(id, lat_var, &*station.latitude), "latitude");
  for (std::size_t k = 0; k < annual_vars.size() && years > 0; ++k) {
    values.clear();
    // The series is stored by year but a netCDF variable holds one index, so column k is gathered
    // across the rows.
    for (const auto& row : r.annual) values.push_back(std::isnan(row[k]) ? kFill : row[k]);
    check(nc_put_var_double(id, annual_vars[k], values.data()), "annual values");
  }
  for (std::size_t k = 0; k < monthly_vars.size() && months > 0; ++k) {
    values.clear();
    for (const auto& row : r.monthly) values.push_back(std::isnan(row[k]) ? kFill : row[k]);
    check(nc_put_var_double(id, monthly_vars[k], values.data()), "monthly values");
  }
  // The path has not been touched yet, so dropping the dataset leaves an earlier file as it was.
  if (!failure.empty()) {
    nc_abort(id);
    error = "cannot write " + escape_bytes(path) + ": " + failure;
    return false;
  }
  // Zeroed so that the free after a failed close has a null pointer to work on if no buffer was
  // handed over.
  NC_memio memio{};
  if (!check(nc_close_memio(id, &memio), "close")) {
    std::free(memio.memory);
    error = "cannot write " + escape_bytes(path) + ": " + failure;
    return false;
  }
  // A successful close passes ownership of the buffer to this function. The view only borrows it,
  // so it is freed after the write, whether that succeeded or not.
  const bool written = write_file_atomically(
      path, std::string_view(static_cast<const char*>(memio.memory), memio.size), error);
  std::free(memio.memory);
  return written;
}

}  // namespace convrt::products
