// The CF time-series files of a station through the netCDF-C library.
#include "export/netcdf_export.h"

#include <netcdf.h>
#include <netcdf_mem.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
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

constexpr std::array<DailyWindow, 8> kDailyWindows = {{
    {"txtx", "tmax", 15, 12},
    {"tntn", "tmin", 3, 12},
    {"tgtg", "tgmin", 6, 12},
    {"sun", "daily", 18, 24},
    {"rain", "daily", 18, 24},
    {"evap", "evap", 6, 24},
    {"dd_day", "wind21", 21, 0},
    {"ff_day", "wind21", 21, 0},
}};

constexpr bool windows_follow_the_catalogue() {
  if (kDailyWindows.size() != cat::daily().size()) return false;
  for (std::size_t i = 0; i < kDailyWindows.size(); ++i) {
    if (kDailyWindows[i].element != cat::daily()[i].name) return false;
  }
  return true;
}
static_assert(windows_follow_the_catalogue(), "a daily element without its window");

// "12 hours ending at 15 UTC" for the cell_methods comment.
std::string window_text(const DailyWindow& w) {
  if (w.hours == 0) return "";
  std::string s = " (interval: " + std::to_string(w.hours) + " hours comment: ";
  const int begin = w.end_hour - w.hours;
  auto hour = [](int h) { return std::string(h < 10 ? "0" : "") + std::to_string(h) + " UTC"; };
  s += "from " + hour(begin < 0 ? begin + 24 : begin) + (begin < 0 ? " of the day before" : "") +
       " to " + hour(w.end_hour) + ")";
  return s;
}

// One data variable of a file and its block of values (held as doubles, written as its type).
struct Series {
  const cat::Element* element = nullptr;
  std::size_t index = 0;  // position in the cursor's row (hourly or daily values)
  std::size_t width = 1;  // values per time step: the depths for ts
  int id = -1;
  bool integer = false;
  std::optional<int> unobservable;  // a code figure written as missing
  bool wind = false;
  WindConversion conversion;
  std::vector<double> block;  // NaN: missing
};

// One file: one time axis (steps of the day at `hours_of_day`, or one step with bounds), its
// data variables and their blocks.
struct AxisFile {
  std::string path;
  std::vector<int> hours_of_day;  // the hours of a day's steps
  int window_hours = 0;           // > 0: time_bnds from the time minus these hours
  NcFile nc;
  int time_var = -1, bounds_var = -1, status_var = -1;
  int station_var = -1, lat_var = -1, lon_var = -1, alt_var = -1, depth_var = -1;
  std::vector<Series> series;
  std::vector<double> times, bounds;
  std::vector<short> status;
  std::size_t start = 0, filled = 0, block_steps = 0;
};

class StationWriter {
 public:
  StationWriter(db::Database& db, const StationPlan& plan, WindUnit wind_unit,
                StationResult& result)
      : db_(db),
        plan_(plan),
        wind_unit_(wind_unit),
        result_(result),
        origin_day_(day_number(1951, 1, 1)),
        wind_(wind_conversion(plan.info.wind_speed_unit, wind_unit)) {}

  bool write(const std::string& dir) {
    const std::string stem = dir + "/" + station_stem(plan_.info.station);
    // The files: hours, the daily windows in order of first appearance, soil.
    files_.push_back(std::make_unique<AxisFile>());
    files_.back()->path = stem + "_3h.nc";
    for (int h = 0; h < cat::kHourSlots; ++h) files_.back()->hours_of_day.push_back(h * 3);
    for (std::size_t i = 0; i < kDailyWindows.size(); ++i) {
      const DailyWindow& w = kDailyWindows[i];
      AxisFile* f = nullptr;
      for (std::size_t k = 1; k < files_.size(); ++k) {
        if (daily_file_[k] == w.file) f = files_[k].get();
      }
      if (f == nullptr) {
        files_.push_back(std::make_unique<AxisFile>());
        f = files_.back().get();
        f->path = stem + "_" + std::string(w.file) + ".nc";
        f->hours_of_day = {w.end_hour};
        f->window_hours = w.hours;
        daily_file_.resize(files_.size());
        daily_file_.back() = w.file;
      }
      daily_of_[i] = f;
    }
    daily_file_.resize(files_.size() + 1);
    files_.push_back(std::make_unique<AxisFile>());
    files_.back()->path = stem + "_soil.nc";
    files_.back()->hours_of_day.assign(cat::kSoilHours.begin(), cat::kSoilHours.end());

    for (std::size_t k = 0; k < files_.size(); ++k) {
      AxisFile& f = *files_[k];
      if (!f.nc.create(f.path, initial_size(f))) return fail_write(f);
      define(f, k);
      if (f.nc.good()) f.nc.check(nc_enddef(f.nc.id()), "enddef");
      if (f.nc.good()) put_station(f);
      if (!f.nc.good()) return fail_write(f);
    }
    if (!write_hours()) return fail();
    if (!write_days()) return fail();
    for (const auto& f : files_) {
      if (!f->nc.good()) return fail_write(*f);
    }
    for (const auto& f : files_) {
      if (!f->nc.write_to(f->path, result_.error)) return fail();
      result_.files.push_back(f->path);
    }
    if (out_of_range_ > 0) {
      result_.warnings.push_back("station " + std::to_string(plan_.info.station) + ": " +
                                 std::to_string(out_of_range_) +
                                 " whole number(s) outside the range of a 16-bit integer "
                                 "written as missing in the netCDF files");
    }
    if (!wind_left_out_.empty()) {
      result_.warnings.push_back("station " + std::to_string(plan_.info.station) +
                                 ": the wind-speed unit is not known; " + wind_left_out_ +
                                 " left out of the netCDF files");
    }
    return true;
  }

 private:
  // A first guess of the file's size (the memory grows as needed): about 20 bytes a step.
  std::size_t initial_size(const AxisFile& f) const {
    return 65536 + static_cast<std::size_t>(plan_.day_count) * f.hours_of_day.size() * 20;
  }

  bool fail_write(AxisFile& f) {
    if (result_.error.empty()) result_.error = "cannot write " + escape_bytes(f.path) + ": " + f.nc.error();
    abandon_all();
    return false;
  }
  // A failure whose reason is in result_.error (the database, a write) or in a file.
  bool fail() {
    for (const auto& f : files_) {
      if (!f->nc.good() && result_.error.empty()) return fail_write(*f);
    }
    abandon_all();
    return false;
  }
  void abandon_all() {
    for (const auto& f : files_) f->nc.abandon();
  }

  void define_element(AxisFile& f, const cat::Element& e, std::size_t index, int dim,
                      std::size_t chunk, const std::string& coordinates,
                      const std::string& methods) {
    std::string units(e.cf_units);
    Series v;
    v.element = &e;
    v.index = index;
    v.integer = e.type != cat::Type::kReal;
    if (e.unit == cat::kStationWindUnit) {
      if (!wind_.known) {
        wind_left_out_ += wind_left_out_.empty() ? "" : " and ";
        wind_left_out_ += e.name;
        return;
      }
      units = std::string(wind_udunits(wind_unit_));
      v.wind = true;
      v.conversion = wind_;
      v.integer = !wind_.converted;
    }
    NcFile& nc = f.nc;
    const std::string name(e.name);
    v.id = nc.var(name.c_str(), v.integer ? NC_SHORT : NC_DOUBLE, {dim});
    nc.compress(v.id, {chunk});
    nc.text(v.id, "long_name", e.meaning);
    if (!e.cf_standard_name.empty()) nc.text(v.id, "standard_name", e.cf_standard_name);
    nc.text(v.id, "units", units);
    put_fill(nc, v.id, v.integer);
    nc.text(v.id, "coordinates", coordinates);
    nc.text(v.id, "cell_methods", methods);
    std::string comment(e.code_table);
    if (const auto unobservable = cat::cf_unobservable_code(e)) {
      v.unobservable = unobservable->code;
      comment += "; code " + std::to_string(unobservable->code) + " (" +
                 std::string(unobservable->meaning) + ") is written as missing";
    }
    if (v.wind && wind_.converted) {
      comment = "converted from the station's " + plan_.info.wind_speed_unit +
                " (whole numbers) and rounded to 0.1 " + std::string(wind_unit_text(wind_unit_));
    }
    if (!comment.empty()) nc.text(v.id, "comment", comment);
    f.series.push_back(std::move(v));
  }

  static void put_fill(NcFile& nc, int var, bool integer) {
    if (integer) {
      nc.check(nc_put_att_short(nc.id(), var, "_FillValue", NC_SHORT, 1, &kShortFill),
               "_FillValue");
    } else {
      nc.check(nc_put_att_double(nc.id(), var, "_FillValue", NC_DOUBLE, 1, &kDoubleFill),
               "_FillValue");
    }
  }

  // `k`: the file's index in files_ (0 the hours, the last the soil, the daily ones between).
  void define(AxisFile& f, std::size_t k) {
    NcFile& nc = f.nc;
    const bool soil = k + 1 == files_.size();
    const std::size_t per_day = f.hours_of_day.size();
    const std::size_t block_days =
        static_cast<std::size_t>(std::min<int64_t>(kBlockDays, plan_.day_count));
    f.block_steps = block_days * per_day;
    const std::size_t steps = static_cast<std::size_t>(plan_.day_count) * per_day;
    const int d_time = nc.dim("time", steps);
    const std::string name = file_text(plan_.info.name);

    f.station_var = nc.var("station", NC_INT, {});
    nc.text(f.station_var, "long_name", "station index");
    nc.text(f.station_var, "cf_role", "timeseries_id");
    // The timeseries_id is found by its cf_role, not through `coordinates`: CDO assigns no
    // integer scalar there (it warns), and no character variable without a station dimension
    // (it warns, or skips it when not listed), so the name is a global attribute.
    std::string coordinates;
    f.lat_var = nc.var("latitude", NC_DOUBLE, {});
    nc.text(f.lat_var, "standard_name", "latitude");
    nc.text(f.lat_var, "long_name", "station latitude");
    nc.text(f.lat_var, "units", "degrees_north");
    f.lon_var = nc.var("longitude", NC_DOUBLE, {});
    nc.text(f.lon_var, "standard_name", "longitude");
    nc.text(f.lon_var, "long_name", "station longitude");
    nc.text(f.lon_var, "units", "degrees_east");
    coordinates += "latitude longitude";
    if (plan_.info.elevation_m) {
      f.alt_var = nc.var("altitude", NC_DOUBLE, {});
      nc.text(f.alt_var, "standard_name", "altitude");
      nc.text(f.alt_var, "long_name", "station elevation above mean sea level");
      nc.text(f.alt_var, "units", "m");
      nc.text(f.alt_var, "positive", "up");
      if (!soil) coordinates += " altitude";
    }

    f.time_var = nc.var("time", NC_DOUBLE, {d_time});
    nc.compress(f.time_var, {f.block_steps});
    nc.text(f.time_var, "standard_name", "time");
    nc.text(f.time_var, "units", kTimeUnits);
    nc.text(f.time_var, "calendar", "standard");
    nc.text(f.time_var, "axis", "T");
    if (f.window_hours > 0) {
      const int d_nv = nc.dim("nv", 2);
      nc.text(f.time_var, "long_name", "end of the interval the values cover (UTC)");
      nc.text(f.time_var, "bounds", "time_bnds");
      f.bounds_var = nc.var("time_bnds", NC_DOUBLE, {d_time, d_nv});
      nc.compress(f.bounds_var, {f.block_steps, 2});
    } else if (k == 0) {
      nc.text(f.time_var, "long_name", "time of the synoptic observation");
    } else if (soil) {
      nc.text(f.time_var, "long_name", "time of the soil temperature reading");
    } else {
      nc.text(f.time_var, "long_name", "time of the reading");
    }

    f.status_var = nc.var("month_status", NC_SHORT, {d_time});
    nc.compress(f.status_var, {f.block_steps});
    nc.text(f.status_var, "long_name", "status of the month in the archive");
    std::vector<short> flags;
    for (short i = 0; i < 6; ++i) flags.push_back(i);
    nc.check(nc_put_att_short(nc.id(), f.status_var, "flag_values", NC_SHORT, flags.size(),
                              flags.data()),
             "flag_values");
    nc.text(f.status_var, "flag_meanings", kMonthStatusMeanings);
    nc.text(f.status_var, "coordinates", coordinates);

    if (k == 0) {
      const std::span<const cat::Element> hourly = cat::hourly();
      for (std::size_t i = 0; i < hourly.size(); ++i) {
        define_element(f, hourly[i], i, d_time, f.block_steps, coordinates,
                       cell_method(hourly[i].method));
      }
    } else if (soil) {
      const std::size_t depths = cat::kSoilDepthsCm.size();
      const int d_depth = nc.dim("depth", depths);
      f.depth_var = nc.var("depth", NC_DOUBLE, {d_depth});
      nc.text(f.depth_var, "standard_name", "depth");
      nc.text(f.depth_var, "long_name", "depth below the ground surface");
      nc.text(f.depth_var, "units", "cm");
      nc.text(f.depth_var, "positive", "down");
      nc.text(f.depth_var, "axis", "Z");
      const cat::Element& ts = cat::soil();
      Series v;
      v.element = &ts;
      v.width = depths;
      v.id = nc.var(std::string(ts.name).c_str(), NC_DOUBLE, {d_time, d_depth});
      nc.compress(v.id, {f.block_steps, depths});
      nc.text(v.id, "long_name", ts.meaning);
      nc.text(v.id, "standard_name", ts.cf_standard_name);
      nc.text(v.id, "units", ts.cf_units);
      put_fill(nc, v.id, false);
      nc.text(v.id, "coordinates", coordinates);
      nc.text(v.id, "cell_methods", cell_method(ts.method));
      f.series.push_back(std::move(v));
    } else {
      const std::span<const cat::Element> daily = cat::daily();
      for (std::size_t i = 0; i < daily.size(); ++i) {
        if (daily_of_[i] != &f) continue;
        define_element(f, daily[i], i, d_time, f.block_steps, coordinates,
                       cell_method(daily[i].method) + window_text(kDailyWindows[i]));
      }
    }

    std::string title =
        "Surface synoptic observations of station " + std::to_string(plan_.info.station);
    if (!name.empty()) title += " (" + name + ")";
    if (!name.empty()) nc.text(NC_GLOBAL, "station_name", name);
    nc.text(NC_GLOBAL, "Conventions", "CF-1.8");
    nc.text(NC_GLOBAL, "featureType", "timeSeries");
    nc.text(NC_GLOBAL, "title", title);
    nc.text(NC_GLOBAL, "source",
            "convrt-archive export from the archive database of converted SIIIYYMM.DAT month "
            "files");
    std::string comment =
        "Values as the day table prints them, in its units and decimals (wind speeds in " +
        std::string(wind_unit_text(wind_unit_)) + "); every time from " +
        archive::year_month_text(plan_.first) + " to " + archive::year_month_text(plan_.last) +
        " is present, missing where the archive holds nothing (month_status says why).";
    nc.text(NC_GLOBAL, "comment", comment);
  }

  void put_station(AxisFile& f) {
    NcFile& nc = f.nc;
    const int id = nc.id();
    const int station = plan_.info.station;
    nc.check(nc_put_var_int(id, f.station_var, &station), "station");
    nc.check(nc_put_var_double(id, f.lat_var, &*plan_.info.latitude), "latitude");
    nc.check(nc_put_var_double(id, f.lon_var, &*plan_.info.longitude), "longitude");
    if (f.alt_var >= 0)
      nc.check(nc_put_var_double(id, f.alt_var, &*plan_.info.elevation_m), "altitude");
    if (f.depth_var >= 0) {
      std::vector<double> depths;
      for (const int d : cat::kSoilDepthsCm) depths.push_back(d);
      nc.check(nc_put_var_double(id, f.depth_var, depths.data()), "depth");
    }
    f.times.assign(f.block_steps, 0);
    f.bounds.assign(f.block_steps * 2, 0);
    f.status.assign(f.block_steps, 0);
    for (Series& v : f.series) v.block.assign(f.block_steps * v.width, NAN);
  }

  // Writes the first `count` steps of `v`'s block (NaN: missing, written as the fill value)
  // at step `start`; a whole number out of the short range is written as missing and counted.
  void put(NcFile& nc, const Series& v, std::size_t start, std::size_t count) {
    const std::size_t s[2] = {start, 0};
    const std::size_t c[2] = {count, v.width};
    if (!v.integer) {
      std::vector<double> out(v.block.begin(),
                              v.block.begin() + static_cast<std::ptrdiff_t>(count * v.width));
      for (double& x : out) {
        if (std::isnan(x)) x = kDoubleFill;
      }
      nc.check(nc_put_vara_double(nc.id(), v.id, s, c, out.data()), v.element->name);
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
    nc.check(nc_put_vara_short(nc.id(), v.id, s, c, out.data()), v.element->name);
  }

  void flush(AxisFile& f) {
    if (f.filled == 0 || !f.nc.good()) return;
    NcFile& nc = f.nc;
    const std::size_t s[2] = {f.start, 0};
    const std::size_t c[2] = {f.filled, 2};
    nc.check(nc_put_vara_double(nc.id(), f.time_var, s, c, f.times.data()), "time");
    if (f.bounds_var >= 0) {
      nc.check(nc_put_vara_double(nc.id(), f.bounds_var, s, c, f.bounds.data()), "time_bnds");
    }
    nc.check(nc_put_vara_short(nc.id(), f.status_var, s, c, f.status.data()), "month_status");
    for (const Series& v : f.series) put(nc, v, f.start, f.filled);
    f.start += f.filled;
    f.filled = 0;
  }

  // Opens the next step of `f` at `hour` of `day`; flushes the block first when it is full.
  std::size_t step(AxisFile& f, int64_t day, int hour, std::size_t month_index) {
    if (f.filled == f.block_steps) flush(f);
    const std::size_t i = f.filled++;
    const double t = hours_of(day, hour, origin_day_);
    f.times[i] = t;
    f.bounds[2 * i] = t - f.window_hours;
    f.bounds[2 * i + 1] = t;
    f.status[i] = month_status_flag(plan_.status[month_index]);
    return i;
  }

  double stored(const Series& v, const std::optional<double>& x) const {
    if (!x) return NAN;
    return v.wind ? convert_wind(*x, v.conversion) : *x;
  }

  bool write_hours() {
    AxisFile& f = *files_.front();
    HourCursor cursor;
    if (!cursor.open(db_, plan_, result_.error)) return false;
    HourRow row;
    while (cursor.next(row)) {
      const std::size_t i = step(f, row.slot / cat::kHourSlots, row.hour, row.month_index);
      for (Series& v : f.series) v.block[i] = stored(v, row.values[v.index]);
    }
    if (!cursor.error().empty()) {
      result_.error = "cannot read the observations of station " +
                      std::to_string(plan_.info.station) + ": " + cursor.error();
      return false;
    }
    flush(f);
    note_skipped(cursor.skipped(), "observation");
    note_bad(cursor.bad_values());
    return true;
  }

  bool write_days() {
    AxisFile& soil = *files_.back();
    DayCursor cursor;
    if (!cursor.open(db_, plan_, true, result_.error)) return false;
    const std::size_t depths = cat::kSoilDepthsCm.size();
    DayRow row;
    while (cursor.next(row)) {
      for (std::size_t k = 1; k + 1 < files_.size(); ++k) {
        AxisFile& f = *files_[k];
        const std::size_t i = step(f, row.day, f.hours_of_day[0], row.month_index);
        for (Series& v : f.series) v.block[i] = stored(v, row.values[v.index]);
      }
      for (std::size_t h = 0; h < soil.hours_of_day.size(); ++h) {
        const std::size_t i = step(soil, row.day, soil.hours_of_day[h], row.month_index);
        for (std::size_t d = 0; d < depths; ++d) {
          soil.series[0].block[i * depths + d] = row.soil[h * depths + d].value_or(NAN);
        }
      }
    }
    if (!cursor.error().empty()) {
      result_.error = "cannot read the days of station " + std::to_string(plan_.info.station) +
                      ": " + cursor.error();
      return false;
    }
    for (std::size_t k = 1; k < files_.size(); ++k) flush(*files_[k]);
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

  db::Database& db_;
  const StationPlan& plan_;
  const WindUnit wind_unit_;
  StationResult& result_;
  const int64_t origin_day_;
  const WindConversion wind_;
  std::vector<std::unique_ptr<AxisFile>> files_;
  std::vector<std::string_view> daily_file_ = {""};  // per file: its daily window's suffix
  std::array<AxisFile*, kDailyWindows.size()> daily_of_{};
  std::string wind_left_out_;
  int64_t out_of_range_ = 0;
};

}  // namespace

std::span<const DailyWindow> daily_windows() { return kDailyWindows; }

short month_status_flag(std::string_view status) {
  if (status == "converted") return 0;
  if (status == "empty") return 1;
  if (status == "error") return 2;
  if (status.rfind("cancelled", 0) == 0) return 3;
  if (status == kAbsentStatus) return 4;
  return 5;
}

StationResult write_netcdf(db::Database& db, const StationPlan& plan, const std::string& dir,
                           WindUnit wind_unit) {
  StationResult r;
  if (!plan.info.latitude || !plan.info.longitude) {
    r.error = "station " + std::to_string(plan.info.station) +
              ": no latitude and longitude in the station table, so no netCDF file (load a "
              "stations file that gives them)";
    return r;
  }
  StationWriter writer(db, plan, wind_unit, r);
  if (!writer.write(dir)) return r;
  r.ok = true;
  return r;
}

}  // namespace convrt::exporter
