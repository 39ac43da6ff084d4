// The CF time-series file of a station through the netCDF-C library.
#include "export/netcdf_export.h"

#include <netcdf.h>
#include <netcdf_mem.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "archive/stations_file.h"
#include "common/atomic_file.h"
#include "common/catalogue.h"
#include "common/text.h"
#include "common/value_text.h"
#include "export/cf_names.h"

namespace convrt::exporter {

namespace cat = convrt::catalogue;

namespace {

// Days written at a time; the time axes are chunked to the same length so that every write
// fills whole chunks.
constexpr int64_t kBlockDays = 256;
// Deflate level: 1 compresses these slowly changing series nearly as well as higher levels at
// a fraction of the time.
constexpr int kDeflateLevel = 1;
// Bytes of the finished file handed to the writer at a time.
constexpr std::size_t kWritePiece = 1 << 20;
constexpr short kShortFill = NC_FILL_SHORT;
constexpr double kDoubleFill = NC_FILL_DOUBLE;

// Every standard name the catalogue gives is one this export knows with its canonical units.
constexpr bool every_standard_name_known() {
  for (const cat::Element& e : cat::elements()) {
    if (!e.cf_standard_name.empty() && !find_cf_standard_name(e.cf_standard_name)) return false;
  }
  return true;
}
static_assert(every_standard_name_known(), "a catalogue CF standard name is not in cf_names.h");

const char* cell_method(cat::Method m) {
  switch (m) {
    case cat::Method::kPoint:
      return "time: point";
    case cat::Method::kMaximum:
      return "time: maximum";
    case cat::Method::kMinimum:
      return "time: minimum";
    case cat::Method::kSum:
      return "time: sum";
  }
  return "time: point";
}

// One data variable and its block of values (held as doubles, written as its type).
struct DataVar {
  const cat::Element* element = nullptr;
  std::size_t index = 0;  // position in the cursor's row
  int id = -1;
  bool integer = false;
  std::optional<int> unobservable;  // a code figure written as missing
  std::vector<double> block;        // NaN: missing
};

// A netCDF file built in memory (HDF5's core driver) and written out at the end through
// AtomicFile: the library never meets a failing disk write, after which HDF5 cannot close a
// file cleanly, and the bytes go to the disk through one checked path. Remembers the first
// failure.
class NcFile {
 public:
  NcFile() = default;
  ~NcFile() { abandon(); }
  NcFile(const NcFile&) = delete;
  NcFile& operator=(const NcFile&) = delete;

  // Starts the file in memory, with room for `initial_size` bytes to begin with.
  bool create(const std::string& final_path, std::size_t initial_size) {
    const int status =
        nc_create_mem(final_path.c_str(), NC_NETCDF4 | NC_CLASSIC_MODEL, initial_size, &id_);
    if (!check(status, "create")) return false;
    open_ = true;
    return true;
  }

  // True when `status` is success; otherwise keeps the first failure and returns false.
  bool check(int status, std::string_view what) {
    if (status == NC_NOERR) return true;
    if (error_.empty()) error_ = std::string(what) + ": " + nc_strerror(status);
    return false;
  }
  bool good() const { return error_.empty(); }

  int id() const { return id_; }
  const std::string& error() const { return error_; }

  void text(int var, const char* name, std::string_view value) {
    check(nc_put_att_text(id_, var, name, value.size(), value.data()), name);
  }

  int dim(const char* name, std::size_t length) {
    int d = -1;
    check(nc_def_dim(id_, name, length, &d), name);
    return d;
  }

  int var(const char* name, nc_type type, std::initializer_list<int> dims) {
    int v = -1;
    const std::vector<int> d(dims);
    check(nc_def_var(id_, name, type, static_cast<int>(d.size()), d.data(), &v), name);
    return v;
  }

  // Chunks of `chunks` along the dimensions and deflate.
  void compress(int var, std::initializer_list<std::size_t> chunks) {
    const std::vector<std::size_t> c(chunks);
    check(nc_def_var_chunking(id_, var, NC_CHUNKED, c.data()), "chunking");
    check(nc_def_var_deflate(id_, var, 1, 1, kDeflateLevel), "deflate");
  }

  // Closes the file and writes its bytes to `final_path` (temporary name, checked writes,
  // rename). False with `error` ("cannot write PATH: reason") on any failure; nothing stands
  // under the final name then.
  bool write_to(const std::string& final_path, std::string& error) {
    NC_memio memio{};
    open_ = false;
    if (!check(nc_close_memio(id_, &memio), "close")) {
      std::free(memio.memory);
      error = "cannot write " + escape_bytes(final_path) + ": " + error_;
      return false;
    }
    AtomicFile file;
    if (!file.open(final_path, error)) {
      std::free(memio.memory);
      return false;
    }
    const char* bytes = static_cast<const char*>(memio.memory);
    for (std::size_t done = 0; done < memio.size;) {
      const std::size_t n = std::min<std::size_t>(memio.size - done, kWritePiece);
      file.text().append(bytes + done, n);
      done += n;
      if (!file.flush_if_full()) break;
    }
    std::free(memio.memory);
    return file.commit(error);  // reports the first failed write too
  }

  // Drops the file without writing anything.
  void abandon() {
    if (open_) nc_abort(id_);
    open_ = false;
  }

 private:
  int id_ = -1;
  bool open_ = false;
  std::string error_;
};

// The station's name as the file carries it: the station table's UTF-8 as it is; a name that
// is not UTF-8 with its bytes escaped, since readers decode netCDF text as UTF-8.
std::string file_text(const std::string& name) {
  return archive::valid_utf8(name) ? name : escape_bytes(name);
}

// The hours of the time axis of day `day` since the axis origin.
double hours_of(int64_t day, int hour, int64_t origin_day) {
  return static_cast<double>((day - origin_day) * 24 + hour);
}

class StationWriter {
 public:
  StationWriter(store::ReadSession& db, const StationPlan& plan, StationResult& result)
      : db_(db), plan_(plan), result_(result), origin_day_(day_number(1951, 1, 1)) {}

  bool write(const std::string& path) {
    if (!nc_.create(path, initial_size())) return fail_write(path);
    define();
    if (nc_.good()) nc_.check(nc_enddef(nc_.id()), "enddef");
    if (nc_.good()) put_station();
    if (nc_.good() && !write_hours()) return fail(path);
    if (nc_.good() && !write_days()) return fail(path);
    if (!nc_.good()) return fail_write(path);
    if (!nc_.write_to(path, result_.error)) return false;
    if (out_of_range_ > 0) {
      result_.warnings.push_back(escape_bytes(path) + ": " + std::to_string(out_of_range_) +
                                 " whole number(s) outside the range of a 16-bit integer "
                                 "written as missing");
    }
    return true;
  }

 private:
  // A first guess of the file's size (the memory grows as needed): about 40 bytes a day.
  std::size_t initial_size() const {
    return 65536 + static_cast<std::size_t>(plan_.day_count) * 40;
  }

  bool fail_write(const std::string& path) {
    result_.error = "cannot write " + escape_bytes(path) + ": " + nc_.error();
    nc_.abandon();
    return false;
  }
  // A failure whose reason is already in result_.error (the database).
  bool fail(const std::string& path) {
    if (result_.error.empty()) return fail_write(path);
    nc_.abandon();
    return false;
  }

  void define_element(const cat::Element& e, std::size_t index, int dim, std::size_t chunk,
                      const std::string& coordinates, std::vector<DataVar>& into) {
    std::string units(e.cf_units);
    if (e.unit == cat::kStationWindUnit) {
      units = std::string(cat::wind_cf_units(plan_.info.wind_speed_unit));
      if (units.empty()) {
        wind_left_out_ += wind_left_out_.empty() ? "" : " and ";
        wind_left_out_ += e.name;
        return;
      }
    }
    DataVar v;
    v.element = &e;
    v.index = index;
    v.integer = e.type != cat::Type::kReal;
    const std::string name(e.name);
    v.id = nc_.var(name.c_str(), v.integer ? NC_SHORT : NC_DOUBLE, {dim});
    nc_.compress(v.id, {chunk});
    nc_.text(v.id, "long_name", e.meaning);
    if (!e.cf_standard_name.empty()) nc_.text(v.id, "standard_name", e.cf_standard_name);
    nc_.text(v.id, "units", units);
    if (v.integer) {
      nc_.check(nc_put_att_short(nc_.id(), v.id, "_FillValue", NC_SHORT, 1, &kShortFill),
                "_FillValue");
    } else {
      nc_.check(nc_put_att_double(nc_.id(), v.id, "_FillValue", NC_DOUBLE, 1, &kDoubleFill),
                "_FillValue");
    }
    nc_.text(v.id, "coordinates", coordinates);
    nc_.text(v.id, "cell_methods", cell_method(e.method));
    std::string comment(e.code_table);
    if (const auto unobservable = cat::cf_unobservable_code(e)) {
      v.unobservable = unobservable->code;
      comment += "; code " + std::to_string(unobservable->code) + " (" +
                 std::string(unobservable->meaning) + ") is written as missing";
    }
    if (!comment.empty()) nc_.text(v.id, "comment", comment);
    into.push_back(std::move(v));
  }

  void define_time(int var, const char* long_name) {
    nc_.text(var, "standard_name", "time");
    nc_.text(var, "long_name", long_name);
    nc_.text(var, "units", kTimeUnits);
    nc_.text(var, "calendar", "standard");
    nc_.text(var, "axis", "T");
  }

  void define() {
    const int id = nc_.id();
    const auto days = static_cast<std::size_t>(plan_.day_count);
    const std::size_t block_days =
        static_cast<std::size_t>(std::min<int64_t>(kBlockDays, plan_.day_count));
    const std::size_t soil_hours = cat::kSoilHours.size();
    const std::size_t depths = cat::kSoilDepthsCm.size();
    const int d_time = nc_.dim("time", days * cat::kHourSlots);
    const int d_daily = nc_.dim("time_daily", days);
    const int d_soil = nc_.dim("time_soil", days * soil_hours);
    const int d_depth = nc_.dim("depth", depths);
    const int d_nv = nc_.dim("nv", 2);
    const std::string name = file_text(plan_.info.name);

    station_var_ = nc_.var("station", NC_INT, {});
    nc_.text(station_var_, "long_name", "station index");
    nc_.text(station_var_, "cf_role", "timeseries_id");
    std::string coordinates = "station";
    if (!name.empty()) {
      const int d_name = nc_.dim("name_strlen", name.size());
      name_var_ = nc_.var("station_name", NC_CHAR, {d_name});
      nc_.text(name_var_, "long_name", "station name");
      coordinates += " station_name";
    }
    lat_var_ = nc_.var("latitude", NC_DOUBLE, {});
    nc_.text(lat_var_, "standard_name", "latitude");
    nc_.text(lat_var_, "long_name", "station latitude");
    nc_.text(lat_var_, "units", "degrees_north");
    lon_var_ = nc_.var("longitude", NC_DOUBLE, {});
    nc_.text(lon_var_, "standard_name", "longitude");
    nc_.text(lon_var_, "long_name", "station longitude");
    nc_.text(lon_var_, "units", "degrees_east");
    coordinates += " latitude longitude";
    if (plan_.info.elevation_m) {
      alt_var_ = nc_.var("altitude", NC_DOUBLE, {});
      nc_.text(alt_var_, "standard_name", "altitude");
      nc_.text(alt_var_, "long_name", "station elevation above mean sea level");
      nc_.text(alt_var_, "units", "m");
      nc_.text(alt_var_, "positive", "up");
      coordinates += " altitude";
    }

    time_var_ = nc_.var("time", NC_DOUBLE, {d_time});
    nc_.compress(time_var_, {block_days * cat::kHourSlots});
    define_time(time_var_, "time of the synoptic observation");
    daily_var_ = nc_.var("time_daily", NC_DOUBLE, {d_daily});
    nc_.compress(daily_var_, {block_days});
    define_time(daily_var_, "start of the observation day (UTC)");
    nc_.text(daily_var_, "bounds", "time_daily_bounds");
    bounds_var_ = nc_.var("time_daily_bounds", NC_DOUBLE, {d_daily, d_nv});
    nc_.compress(bounds_var_, {block_days, 2});
    soil_time_var_ = nc_.var("time_soil", NC_DOUBLE, {d_soil});
    nc_.compress(soil_time_var_, {block_days * soil_hours});
    define_time(soil_time_var_, "time of the soil temperature reading");
    depth_var_ = nc_.var("depth", NC_DOUBLE, {d_depth});
    nc_.text(depth_var_, "standard_name", "depth");
    nc_.text(depth_var_, "long_name", "depth below the ground surface");
    nc_.text(depth_var_, "units", "cm");
    nc_.text(depth_var_, "positive", "down");
    nc_.text(depth_var_, "axis", "Z");

    const std::span<const cat::Element> hourly = cat::hourly();
    for (std::size_t i = 0; i < hourly.size(); ++i) {
      define_element(hourly[i], i, d_time, block_days * cat::kHourSlots, coordinates, hourly_);
    }
    const std::span<const cat::Element> daily = cat::daily();
    for (std::size_t i = 0; i < daily.size(); ++i) {
      define_element(daily[i], i, d_daily, block_days, coordinates, daily_);
    }
    const cat::Element& ts = cat::soil();
    soil_var_ = nc_.var(std::string(ts.name).c_str(), NC_DOUBLE, {d_soil, d_depth});
    nc_.compress(soil_var_, {block_days * soil_hours, depths});
    nc_.text(soil_var_, "long_name", ts.meaning);
    nc_.text(soil_var_, "standard_name", ts.cf_standard_name);
    nc_.text(soil_var_, "units", ts.cf_units);
    nc_.check(nc_put_att_double(id, soil_var_, "_FillValue", NC_DOUBLE, 1, &kDoubleFill),
              "_FillValue");
    nc_.text(soil_var_, "coordinates", coordinates);
    nc_.text(soil_var_, "cell_methods", cell_method(ts.method));

    std::string title =
        "Surface synoptic observations of station " + std::to_string(plan_.info.station);
    if (!name.empty()) title += " (" + name + ")";
    nc_.text(NC_GLOBAL, "Conventions", "CF-1.8");
    nc_.text(NC_GLOBAL, "featureType", "timeSeries");
    nc_.text(NC_GLOBAL, "title", title);
    nc_.text(NC_GLOBAL, "source",
             "convrt-archive export from the archive database of converted SIIIYYMM.DAT month "
             "files");
    std::string comment =
        "Values as the day table prints them, in its units and decimals; every hour and day "
        "from " +
        archive::year_month_text(plan_.first) + " to " + archive::year_month_text(plan_.last) +
        " is present, missing where the archive holds nothing.";
    if (!wind_left_out_.empty()) {
      comment += " The wind speeds (" + wind_left_out_ +
                 ") are left out: the station's wind-speed unit is not known.";
      result_.warnings.push_back("station " + std::to_string(plan_.info.station) +
                                 ": the wind-speed unit is not known; " + wind_left_out_ +
                                 " left out of the netCDF file");
    }
    nc_.text(NC_GLOBAL, "comment", comment);
  }

  void put_station() {
    const int id = nc_.id();
    const int station = plan_.info.station;
    nc_.check(nc_put_var_int(id, station_var_, &station), "station");
    if (name_var_ >= 0) {
      const std::string name = file_text(plan_.info.name);
      nc_.check(nc_put_var_text(id, name_var_, name.data()), "station_name");
    }
    nc_.check(nc_put_var_double(id, lat_var_, &*plan_.info.latitude), "latitude");
    nc_.check(nc_put_var_double(id, lon_var_, &*plan_.info.longitude), "longitude");
    if (alt_var_ >= 0)
      nc_.check(nc_put_var_double(id, alt_var_, &*plan_.info.elevation_m), "altitude");
    std::vector<double> depths;
    for (const int d : cat::kSoilDepthsCm) depths.push_back(d);
    nc_.check(nc_put_var_double(id, depth_var_, depths.data()), "depth");
  }

  // Writes the first `count` values of `v`'s block (NaN: missing, written as the fill value)
  // at [start, start + count) of its time axis; a whole number out of the short range is
  // written as missing and counted.
  void put(const DataVar& v, std::size_t start, std::size_t count) {
    const std::size_t s[1] = {start};
    const std::size_t c[1] = {count};
    if (!v.integer) {
      std::vector<double> out(v.block.begin(),
                              v.block.begin() + static_cast<std::ptrdiff_t>(count));
      for (double& x : out) {
        if (std::isnan(x)) x = kDoubleFill;
      }
      nc_.check(nc_put_vara_double(nc_.id(), v.id, s, c, out.data()), v.element->name);
      return;
    }
    std::vector<short> out(count);
    for (std::size_t i = 0; i < count; ++i) {
      const double x = v.block[i];
      if (std::isnan(x)) {
        out[i] = kShortFill;
      } else if (v.unobservable && x == *v.unobservable) {
        out[i] = kShortFill;
      } else if (x < -32766.0 || x > 32767.0) {
        out[i] = kShortFill;
        ++out_of_range_;
      } else {
        out[i] = static_cast<short>(std::lround(x));
      }
    }
    nc_.check(nc_put_vara_short(nc_.id(), v.id, s, c, out.data()), v.element->name);
  }

  // Writes `count` steps of `width` values each at step `start` of `var`.
  void put_doubles(int var, std::size_t start, std::size_t count, const std::vector<double>& values,
                   std::size_t width, const char* what) {
    const std::size_t s[2] = {start, 0};
    const std::size_t c[2] = {count, width};
    nc_.check(nc_put_vara_double(nc_.id(), var, s, c, values.data()), what);
  }

  bool write_hours() {
    HourCursor cursor;
    if (!cursor.open(db_, plan_, result_.error)) return false;
    const std::size_t block = static_cast<std::size_t>(kBlockDays) * cat::kHourSlots;
    for (DataVar& v : hourly_) v.block.assign(block, NAN);
    std::vector<double> times(block);
    std::size_t start = 0;
    std::size_t filled = 0;
    HourRow row;
    auto flush = [&]() {
      put_doubles(time_var_, start, filled, times, 1, "time");
      for (const DataVar& v : hourly_) put(v, start, filled);
      start += filled;
      filled = 0;
    };
    while (cursor.next(row)) {
      times[filled] = hours_of(row.slot / cat::kHourSlots, row.hour, origin_day_);
      for (DataVar& v : hourly_) v.block[filled] = row.values[v.index].value_or(NAN);
      if (++filled == block) {
        flush();
        if (!nc_.good()) return true;
      }
    }
    if (!cursor.error().empty()) {
      result_.error = "cannot read the observations of station " +
                      std::to_string(plan_.info.station) + ": " + cursor.error();
      return false;
    }
    if (filled > 0) flush();
    note_skipped(cursor.skipped(), "observation");
    note_bad(cursor.bad_values());
    return true;
  }

  bool write_days() {
    DayCursor cursor;
    if (!cursor.open(db_, plan_, true, result_.error)) return false;
    const std::size_t soil_hours = cat::kSoilHours.size();
    const std::size_t depths = cat::kSoilDepthsCm.size();
    const auto block = static_cast<std::size_t>(kBlockDays);
    for (DataVar& v : daily_) v.block.assign(block, NAN);
    std::vector<double> times(block), bounds(block * 2), soil_times(block * soil_hours);
    std::vector<double> soil(block * soil_hours * depths);
    std::size_t start = 0;
    std::size_t filled = 0;
    DayRow row;
    auto flush = [&]() {
      put_doubles(daily_var_, start, filled, times, 1, "time_daily");
      put_doubles(bounds_var_, start, filled, bounds, 2, "time_daily_bounds");
      for (const DataVar& v : daily_) put(v, start, filled);
      put_doubles(soil_time_var_, start * soil_hours, filled * soil_hours, soil_times, 1,
                  "time_soil");
      for (double& x : soil) {
        if (std::isnan(x)) x = kDoubleFill;
      }
      put_doubles(soil_var_, start * soil_hours, filled * soil_hours, soil, depths, "ts");
      start += filled;
      filled = 0;
    };
    while (cursor.next(row)) {
      const double t = hours_of(row.day, 0, origin_day_);
      times[filled] = t;
      bounds[2 * filled] = t;
      bounds[2 * filled + 1] = t + 24;
      for (DataVar& v : daily_) v.block[filled] = row.values[v.index].value_or(NAN);
      for (std::size_t h = 0; h < soil_hours; ++h) {
        soil_times[filled * soil_hours + h] = hours_of(row.day, cat::kSoilHours[h], origin_day_);
      }
      for (std::size_t k = 0; k < soil_hours * depths; ++k) {
        soil[filled * soil_hours * depths + k] = row.soil[k].value_or(NAN);
      }
      if (++filled == block) {
        flush();
        if (!nc_.good()) return true;
      }
    }
    if (!cursor.error().empty()) {
      result_.error = "cannot read the days of station " + std::to_string(plan_.info.station) +
                      ": " + cursor.error();
      return false;
    }
    if (filled > 0) flush();
    note_skipped(cursor.skipped(), "daily or soil");
    note_bad(cursor.bad_values());
    return true;
  }

  void note_skipped(const SkippedRows& s, const char* table) {
    if (s.count == 0) return;
    result_.warnings.push_back("station " + std::to_string(plan_.info.station) + ": " +
                               std::to_string(s.count) + " row(s) of table " + table +
                               " whose time is not a synoptic hour of the period left out (the "
                               "first at " +
                               s.first + ")");
  }

  void note_bad(const BadValues& bad) {
    if (bad.count == 0) return;
    result_.warnings.push_back("station " + std::to_string(plan_.info.station) + ": " +
                               bad_values_text(bad));
  }

  store::ReadSession& db_;
  const StationPlan& plan_;
  StationResult& result_;
  const int64_t origin_day_;
  NcFile nc_;
  int station_var_ = -1, name_var_ = -1, lat_var_ = -1, lon_var_ = -1, alt_var_ = -1;
  int time_var_ = -1, daily_var_ = -1, bounds_var_ = -1, soil_time_var_ = -1, depth_var_ = -1;
  int soil_var_ = -1;
  std::vector<DataVar> hourly_;
  std::vector<DataVar> daily_;
  std::string wind_left_out_;
  int64_t out_of_range_ = 0;
};

}  // namespace

StationResult write_netcdf(store::ReadSession& db, const StationPlan& plan,
                           const std::string& dir) {
  StationResult r;
  if (!plan.info.latitude || !plan.info.longitude) {
    r.error = "station " + std::to_string(plan.info.station) +
              ": no latitude and longitude in the station table, so no netCDF file (load a "
              "stations file that gives them)";
    return r;
  }
  const std::string path = dir + "/" + station_stem(plan.info.station) + ".nc";
  StationWriter writer(db, plan, r);
  if (!writer.write(path)) return r;
  r.files.push_back(path);
  r.ok = true;
  return r;
}

}  // namespace convrt::exporter
