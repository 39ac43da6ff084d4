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
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "common/atomic_file.h"
#include "common/catalogue.h"
#include "common/text.h"
#include "common/utf8.h"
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
constexpr short kShortFill = NC_FILL_SHORT;
constexpr double kDoubleFill = NC_FILL_DOUBLE;

// netCDF-C and HDF5 keep state of every open file in globals and take no locks: the exports
// of several stations at once (one thread each) enter the library one at a time through this
// lock, held around each group of library calls. Reading the database goes on meanwhile.
std::recursive_mutex& library_lock() {
  static std::recursive_mutex m;
  return m;
}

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
    int closed = NC_NOERR;
    {
      const std::lock_guard<std::recursive_mutex> lock(library_lock());
      closed = nc_close_memio(id_, &memio);
    }
    if (!check(closed, "close")) {
      std::free(memio.memory);
      error = "cannot write " + escape_bytes(final_path) + ": " + error_;
      return false;
    }
    const bool written = write_file_atomically(
        final_path, std::string_view(static_cast<const char*>(memio.memory), memio.size), error);
    std::free(memio.memory);
    return written;
  }

  // Drops the file without writing anything.
  void abandon() {
    const std::lock_guard<std::recursive_mutex> lock(library_lock());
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
  return valid_utf8(name) ? name : escape_bytes(name);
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
  std::vector<double> block;  // NaN: missing
  int qc_id = -1;             // its status-flag variable "<name>_qc", -1 for none
  std::vector<signed char> qc_block;
};

// The quality states of a value as the status-flag variables code them (CF flag_values and
// flag_meanings).
constexpr const char* kQcMeanings = "good suspect wrong corrected accepted";
constexpr signed char kQcValues[] = {0, 1, 2, 3, 4};
signed char qc_code(const std::string& state) {
  if (state == "suspect") return 1;
  if (state == "wrong") return 2;
  if (state == "corrected") return 3;
  if (state == "accepted") return 4;
  return 0;
}

// One file: one time axis (steps of the day at `hours_of_day`, with bounds when
// window_hours > 0), its data variables and their blocks of the station being written.
struct AxisFile {
  std::string path;
  std::vector<int> hours_of_day;
  int window_hours = 0;
  NcFile nc;
  int time_var = -1, bounds_var = -1, status_var = -1;
  int station_var = -1, name_var = -1, lat_var = -1, lon_var = -1, alt_var = -1, depth_var = -1;
  int lat_bnds_var = -1, lon_bnds_var = -1;
  std::vector<Series> series;
  std::vector<double> times, bounds;
  std::vector<short> status;
  std::size_t start = 0, filled = 0, block_steps = 0;
};

// Writes the files of one station (scalar station variables) or of a network (a `station`
// dimension before `time`: CF's orthogonal multidimensional representation). The plans share
// one period when there are several.
class FileSetWriter {
 public:
  FileSetWriter(store::ReadSession& session, std::vector<const StationPlan*> plans, bool network,
                WindUnit wind_unit, StationResult& result)
      : session_(session),
        plans_(std::move(plans)),
        network_(network),
        wind_unit_(wind_unit),
        result_(result),
        origin_day_(day_number(1951, 1, 1)) {
    for (const StationPlan* p : plans_) {
      winds_.push_back(wind_conversion(p->info.wind_speed_unit, wind_unit));
    }
  }

  bool write(const std::string& stem) {
    // The files: hours, the daily windows in order of first appearance, soil.
    add_file(stem + "_3h.nc", {}, 0);
    for (int h = 0; h < cat::kHourSlots; ++h) files_.back()->hours_of_day.push_back(h * 3);
    std::vector<std::string_view> suffixes = {""};
    for (std::size_t i = 0; i < kDailyWindows.size(); ++i) {
      const DailyWindow& w = kDailyWindows[i];
      const auto it = std::find(suffixes.begin(), suffixes.end(), w.file);
      if (it != suffixes.end()) {
        daily_of_[i] = files_[static_cast<std::size_t>(it - suffixes.begin())].get();
        continue;
      }
      add_file(stem + "_" + std::string(w.file) + ".nc", {w.end_hour}, w.hours);
      suffixes.push_back(w.file);
      daily_of_[i] = files_.back().get();
    }
    add_file(stem + "_soil.nc", std::vector<int>(cat::kSoilHours.begin(), cat::kSoilHours.end()),
             0);

    {
      const std::lock_guard<std::recursive_mutex> lock(library_lock());
      for (std::size_t k = 0; k < files_.size(); ++k) {
        AxisFile& f = *files_[k];
        if (!f.nc.create(f.path, initial_size(f))) return fail_write(f);
        define(f, k);
        if (f.nc.good()) f.nc.check(nc_enddef(f.nc.id()), "enddef");
        if (f.nc.good()) put_stations(f);
        if (!f.nc.good()) return fail_write(f);
      }
    }
    for (std::size_t s = 0; s < plans_.size(); ++s) {
      if (!write_hours(s)) return fail();
      if (!write_days(s)) return fail();
    }
    for (const auto& f : files_) {
      if (!f->nc.good()) return fail_write(*f);
    }
    for (const auto& f : files_) {
      if (!f->nc.write_to(f->path, result_.error)) return fail();
      result_.files.push_back(f->path);
    }
    const std::string who = network_ ? std::string("the network files")
                                     : "station " + std::to_string(plans_[0]->info.station);
    if (out_of_range_ > 0) {
      result_.warnings.push_back(who + ": " + std::to_string(out_of_range_) +
                                 " whole number(s) outside the range of a 16-bit integer "
                                 "written as missing in the netCDF files");
    }
    for (std::size_t s = 0; s < plans_.size(); ++s) {
      if (winds_[s].known) continue;
      result_.warnings.push_back("station " + std::to_string(plans_[s]->info.station) +
                                 ": the wind-speed unit is not known; " +
                                 (network_ ? "ff and ff_day missing in the network files"
                                           : wind_left_out_ + " left out of the netCDF files"));
    }
    return true;
  }

 private:
  void add_file(std::string path, std::vector<int> hours, int window_hours) {
    files_.push_back(std::make_unique<AxisFile>());
    files_.back()->path = std::move(path);
    files_.back()->hours_of_day = std::move(hours);
    files_.back()->window_hours = window_hours;
  }

  const StationPlan& first() const { return *plans_.front(); }

  // A first guess of the file's size (the memory grows as needed): about 20 bytes a step.
  std::size_t initial_size(const AxisFile& f) const {
    return 65536 +
           static_cast<std::size_t>(first().day_count) * f.hours_of_day.size() * 20 * plans_.size();
  }

  bool fail_write(AxisFile& f) {
    if (result_.error.empty()) {
      result_.error = "cannot write " + escape_bytes(f.path) + ": " + f.nc.error();
    }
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

  // The dimensions of a variable along `dims`, then the station's when there is one: CDO
  // takes time only as the first dimension, and the stations as the points of its grid.
  std::vector<int> along(std::initializer_list<int> dims) const {
    std::vector<int> d(dims);
    if (network_) d.push_back(d_station_);
    return d;
  }
  std::vector<std::size_t> chunks(std::initializer_list<std::size_t> sizes) const {
    std::vector<std::size_t> c(sizes);
    if (network_) c.push_back(1);
    return c;
  }
  int var(NcFile& nc, const char* name, nc_type type, const std::vector<int>& dims) {
    int v = -1;
    nc.check(nc_def_var(nc.id(), name, type, static_cast<int>(dims.size()), dims.data(), &v), name);
    return v;
  }
  void compress(NcFile& nc, int v, const std::vector<std::size_t>& c) {
    nc.check(nc_def_var_chunking(nc.id(), v, NC_CHUNKED, c.data()), "chunking");
    nc.check(nc_def_var_deflate(nc.id(), v, 1, 1, kDeflateLevel), "deflate");
  }

  void define_element(AxisFile& f, const cat::Element& e, std::size_t index, int dim,
                      const std::string& coordinates, const std::string& methods) {
    std::string units(e.cf_units);
    Series v;
    v.element = &e;
    v.index = index;
    v.integer = e.type != cat::Type::kReal;
    if (e.unit == cat::kStationWindUnit) {
      if (!network_ && !winds_[0].known) {
        wind_left_out_ += wind_left_out_.empty() ? "" : " and ";
        wind_left_out_ += e.name;
        return;
      }
      units = std::string(wind_udunits(wind_unit_));
      v.wind = true;
      v.integer = !network_ && !winds_[0].converted;
    }
    NcFile& nc = f.nc;
    const std::string name(e.name);
    v.id = var(nc, name.c_str(), v.integer ? NC_SHORT : NC_DOUBLE, along({dim}));
    compress(nc, v.id, chunks({f.block_steps}));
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
    if (v.wind) {
      comment = "in " + std::string(wind_unit_text(wind_unit_)) +
                "; a station reporting in the other unit (whole numbers) is converted and "
                "rounded to 0.1";
    }
    if (!comment.empty()) nc.text(v.id, "comment", comment);
    if (states()) v.qc_id = define_status_flag(f, v.id, name, along({dim}), coordinates);
    f.series.push_back(std::move(v));
  }

  // The plans' values carry their quality states (the same mode for every plan).
  bool states() const { return first().mode.states; }

  // The status-flag variable "<name>_qc" of the data variable `var`, on `dims` (chunked as
  // `var`), named by its ancillary_variables.
  int define_status_flag(AxisFile& f, int var_id, const std::string& name,
                         const std::vector<int>& dims, const std::string& coordinates) {
    NcFile& nc = f.nc;
    const std::string qc = name + "_qc";
    nc.text(var_id, "ancillary_variables", qc);
    const int id = var(nc, qc.c_str(), NC_BYTE, dims);
    std::vector<std::size_t> c = {f.block_steps};
    if (dims.size() > (network_ ? 2u : 1u)) c.push_back(cat::kSoilDepthsCm.size());
    if (network_) c.push_back(1);
    compress(nc, id, c);
    nc.text(id, "long_name", "quality state of " + name);
    nc.text(id, "standard_name", "status_flag");
    nc.check(nc_put_att_schar(nc.id(), id, "flag_values", NC_BYTE, std::size(kQcValues), kQcValues),
             "flag_values");
    nc.text(id, "flag_meanings", kQcMeanings);
    nc.text(id, "coordinates", coordinates);
    return id;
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

  // The longest station name, 0 when no station is named.
  std::size_t name_length() const {
    std::size_t n = 0;
    for (const StationPlan* p : plans_) n = std::max(n, file_text(p->info.name).size());
    return n;
  }
  bool any_elevation() const {
    for (const StationPlan* p : plans_) {
      if (p->info.elevation_m) return true;
    }
    return false;
  }

  // The station variables of `f` and the coordinates attribute its data variables carry
  // (`soil`: without altitude, which makes CDO skip ts).
  std::string define_stations(AxisFile& f, bool soil) {
    NcFile& nc = f.nc;
    const std::size_t name_len = name_length();
    std::string coordinates;
    if (network_) {
      d_station_ = nc.dim("station", plans_.size());
      f.station_var = var(nc, "station", NC_INT, {d_station_});
      nc.text(f.station_var, "long_name", "station index");
      nc.text(f.station_var, "cf_role", "timeseries_id");
      if (name_len > 0) {
        const int d_name = nc.dim("name_strlen", name_len);
        // Not listed in `coordinates`: CDO cannot assign a character coordinate to a variable
        // on its grid of stations and says so for each one.
        f.name_var = var(nc, "station_name", NC_CHAR, {d_station_, d_name});
        nc.text(f.name_var, "long_name", "station name");
      }
    } else {
      // The timeseries_id is found by its cf_role, not through `coordinates`: CDO assigns no
      // integer scalar there (it warns), and no character variable without a station
      // dimension (it warns, or skips it when not listed), so the name is a global attribute.
      f.station_var = var(nc, "station", NC_INT, {});
      nc.text(f.station_var, "long_name", "station index");
      nc.text(f.station_var, "cf_role", "timeseries_id");
    }
    const std::vector<int> per_station =
        network_ ? std::vector<int>{d_station_} : std::vector<int>{};
    f.lat_var = var(nc, "latitude", NC_DOUBLE, per_station);
    nc.text(f.lat_var, "standard_name", "latitude");
    nc.text(f.lat_var, "long_name", "station latitude");
    nc.text(f.lat_var, "units", "degrees_north");
    f.lon_var = var(nc, "longitude", NC_DOUBLE, per_station);
    nc.text(f.lon_var, "standard_name", "longitude");
    nc.text(f.lon_var, "long_name", "station longitude");
    nc.text(f.lon_var, "units", "degrees_east");
    coordinates += "latitude longitude";
    if (network_) {
      // Each station a cell of one vertex, itself: CDO then reads the stations as the points
      // of an unstructured grid.
      const int d_vertex = nc.dim("nvertex", 1);
      nc.text(f.lat_var, "bounds", "lat_bnds");
      nc.text(f.lon_var, "bounds", "lon_bnds");
      f.lat_bnds_var = var(nc, "lat_bnds", NC_DOUBLE, {d_station_, d_vertex});
      f.lon_bnds_var = var(nc, "lon_bnds", NC_DOUBLE, {d_station_, d_vertex});
    }
    if (any_elevation()) {
      f.alt_var = var(nc, "altitude", NC_DOUBLE, per_station);
      nc.text(f.alt_var, "long_name", "station elevation above mean sea level");
      nc.text(f.alt_var, "units", "m");
      if (network_) {
        // An instance variable, no vertical coordinate: CDO would take the station dimension
        // for a vertical axis then and read no data variable.
        put_fill(nc, f.alt_var, false);
      } else {
        nc.text(f.alt_var, "standard_name", "altitude");
        nc.text(f.alt_var, "positive", "up");
        if (!soil) coordinates += " altitude";
      }
    }
    return coordinates;
  }

  // `k`: the file's index in files_ (0 the hours, the last the soil, the daily ones between).
  void define(AxisFile& f, std::size_t k) {
    NcFile& nc = f.nc;
    const bool soil = k + 1 == files_.size();
    const int64_t days = first().day_count;
    const std::size_t per_day = f.hours_of_day.size();
    const auto block_days = static_cast<std::size_t>(std::min<int64_t>(kBlockDays, days));
    f.block_steps = block_days * per_day;
    const std::size_t steps = static_cast<std::size_t>(days) * per_day;
    const std::string coordinates = define_stations(f, soil);
    const int d_time = nc.dim("time", steps);

    f.time_var = var(nc, "time", NC_DOUBLE, {d_time});
    compress(nc, f.time_var, {f.block_steps});
    nc.text(f.time_var, "standard_name", "time");
    nc.text(f.time_var, "units", kTimeUnits);
    nc.text(f.time_var, "calendar", "standard");
    nc.text(f.time_var, "axis", "T");
    if (f.window_hours > 0) {
      const int d_nv = nc.dim("nv", 2);
      nc.text(f.time_var, "long_name", "end of the interval the values cover (UTC)");
      nc.text(f.time_var, "bounds", "time_bnds");
      f.bounds_var = var(nc, "time_bnds", NC_DOUBLE, {d_time, d_nv});
      compress(nc, f.bounds_var, {f.block_steps, 2});
    } else if (k == 0) {
      nc.text(f.time_var, "long_name", "time of the synoptic observation");
    } else if (soil) {
      nc.text(f.time_var, "long_name", "time of the soil temperature reading");
    } else {
      nc.text(f.time_var, "long_name", "time of the reading");
    }

    f.status_var = var(nc, "month_status", NC_SHORT, along({d_time}));
    compress(nc, f.status_var, chunks({f.block_steps}));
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
        define_element(f, hourly[i], i, d_time, coordinates, cell_method(hourly[i].method));
      }
    } else if (soil) {
      const std::size_t depths = cat::kSoilDepthsCm.size();
      const int d_depth = nc.dim("depth", depths);
      f.depth_var = var(nc, "depth", NC_DOUBLE, {d_depth});
      nc.text(f.depth_var, "standard_name", "depth");
      nc.text(f.depth_var, "long_name", "depth below the ground surface");
      nc.text(f.depth_var, "units", "cm");
      nc.text(f.depth_var, "positive", "down");
      nc.text(f.depth_var, "axis", "Z");
      const cat::Element& ts = cat::soil();
      Series v;
      v.element = &ts;
      v.width = depths;
      v.id = var(nc, std::string(ts.name).c_str(), NC_DOUBLE, along({d_time, d_depth}));
      compress(nc, v.id, chunks({f.block_steps, depths}));
      nc.text(v.id, "long_name", ts.meaning);
      nc.text(v.id, "standard_name", ts.cf_standard_name);
      nc.text(v.id, "units", ts.cf_units);
      put_fill(nc, v.id, false);
      nc.text(v.id, "coordinates", coordinates);
      nc.text(v.id, "cell_methods", cell_method(ts.method));
      if (states()) {
        v.qc_id = define_status_flag(f, v.id, std::string(ts.name), along({d_time, d_depth}),
                                     coordinates);
      }
      f.series.push_back(std::move(v));
    } else {
      const std::span<const cat::Element> daily = cat::daily();
      for (std::size_t i = 0; i < daily.size(); ++i) {
        if (daily_of_[i] != &f) continue;
        define_element(f, daily[i], i, d_time, coordinates,
                       cell_method(daily[i].method) + window_text(kDailyWindows[i]));
      }
    }

    std::string title;
    if (network_) {
      title = "Surface synoptic observations of " + std::to_string(plans_.size()) + " stations";
    } else {
      const std::string name = file_text(first().info.name);
      title = "Surface synoptic observations of station " + std::to_string(first().info.station);
      if (!name.empty()) title += " (" + name + ")";
      if (!name.empty()) nc.text(NC_GLOBAL, "station_name", name);
    }
    nc.text(NC_GLOBAL, "Conventions", "CF-1.8");
    nc.text(NC_GLOBAL, "featureType", "timeSeries");
    nc.text(NC_GLOBAL, "title", title);
    nc.text(NC_GLOBAL, "source",
            "convrt-archive export from the archive database of converted SIIIYYMM.DAT month "
            "files");
    const std::string comment =
        "Values as the day table prints them, in its units and decimals (wind speeds in " +
        std::string(wind_unit_text(wind_unit_)) + "); every time from " +
        archive::year_month_text(first().first) + " to " + archive::year_month_text(first().last) +
        " is present, missing where the archive holds nothing (month_status says why).";
    nc.text(NC_GLOBAL, "comment", comment);
  }

  void put_stations(AxisFile& f) {
    NcFile& nc = f.nc;
    const int id = nc.id();
    const std::size_t name_len = name_length();
    for (std::size_t s = 0; s < plans_.size(); ++s) {
      const StationInfo& info = plans_[s]->info;
      const std::size_t at[2] = {s, 0};
      nc.check(nc_put_var1_int(id, f.station_var, at, &info.station), "station");
      if (f.name_var >= 0) {
        std::string name = file_text(info.name);
        name.resize(name_len, '\0');
        const std::size_t count[2] = {1, name_len};
        nc.check(nc_put_vara_text(id, f.name_var, at, count, name.data()), "station_name");
      }
      nc.check(nc_put_var1_double(id, f.lat_var, at, &*info.latitude), "latitude");
      nc.check(nc_put_var1_double(id, f.lon_var, at, &*info.longitude), "longitude");
      if (f.lat_bnds_var >= 0) {
        nc.check(nc_put_var1_double(id, f.lat_bnds_var, at, &*info.latitude), "lat_bnds");
        nc.check(nc_put_var1_double(id, f.lon_bnds_var, at, &*info.longitude), "lon_bnds");
      }
      if (f.alt_var >= 0) {
        const double alt = info.elevation_m.value_or(kDoubleFill);
        nc.check(nc_put_var1_double(id, f.alt_var, at, &alt), "altitude");
      }
    }
    if (f.depth_var >= 0) {
      const std::vector<double> depths(std::begin(cat::kSoilDepthsCm),
                                       std::end(cat::kSoilDepthsCm));
      nc.check(nc_put_var_double(id, f.depth_var, depths.data()), "depth");
    }
    f.times.assign(f.block_steps, 0);
    f.bounds.assign(f.block_steps * 2, 0);
    f.status.assign(f.block_steps, 0);
    for (Series& v : f.series) {
      v.block.assign(f.block_steps * v.width, NAN);
      if (v.qc_id >= 0) v.qc_block.assign(f.block_steps * v.width, 0);
    }
  }

  // The start and count of `count` steps at step `start` of station `s` (`width` values each).
  void place(std::size_t s, std::size_t start, std::size_t count, std::size_t width,
             std::vector<std::size_t>& at, std::vector<std::size_t>& n) const {
    at = {start};
    n = {count};
    if (width > 1) {
      at.push_back(0);
      n.push_back(width);
    }
    if (network_) {
      at.push_back(s);
      n.push_back(1);
    }
  }

  // Writes the first `count` steps of `v`'s block (NaN: missing, written as the fill value)
  // at step `start` of station `s`; a whole number out of the short range is written as
  // missing and counted.
  void put(NcFile& nc, const Series& v, std::size_t s, std::size_t start, std::size_t count) {
    std::vector<std::size_t> at, n;
    place(s, start, count, v.width, at, n);
    if (v.qc_id >= 0) {
      nc.check(nc_put_vara_schar(nc.id(), v.qc_id, at.data(), n.data(), v.qc_block.data()),
               v.element->name);
    }
    if (!v.integer) {
      std::vector<double> out(v.block.begin(),
                              v.block.begin() + static_cast<std::ptrdiff_t>(count * v.width));
      for (double& x : out) {
        if (std::isnan(x)) x = kDoubleFill;
      }
      nc.check(nc_put_vara_double(nc.id(), v.id, at.data(), n.data(), out.data()), v.element->name);
      return;
    }
    std::vector<short> out(count);
    for (std::size_t i = 0; i < count; ++i) {
      const double x = v.block[i];
      if (std::isnan(x) || (v.unobservable && x == *v.unobservable)) {
        out[i] = kShortFill;
      } else if (x < -32766.0 || x > 32767.0) {
        out[i] = kShortFill;
        ++out_of_range_;
      } else {
        out[i] = static_cast<short>(std::lround(x));
      }
    }
    nc.check(nc_put_vara_short(nc.id(), v.id, at.data(), n.data(), out.data()), v.element->name);
  }

  void flush(AxisFile& f, std::size_t s) {
    if (f.filled == 0 || !f.nc.good()) return;
    const std::lock_guard<std::recursive_mutex> lock(library_lock());
    NcFile& nc = f.nc;
    if (s == 0) {  // the common time axis, written with the first station
      const std::size_t at[2] = {f.start, 0};
      const std::size_t n[2] = {f.filled, 2};
      nc.check(nc_put_vara_double(nc.id(), f.time_var, at, n, f.times.data()), "time");
      if (f.bounds_var >= 0) {
        nc.check(nc_put_vara_double(nc.id(), f.bounds_var, at, n, f.bounds.data()), "time_bnds");
      }
    }
    std::vector<std::size_t> at, n;
    place(s, f.start, f.filled, 1, at, n);
    nc.check(nc_put_vara_short(nc.id(), f.status_var, at.data(), n.data(), f.status.data()),
             "month_status");
    for (const Series& v : f.series) put(nc, v, s, f.start, f.filled);
    f.start += f.filled;
    f.filled = 0;
  }

  // Opens the next step of `f` at `hour` of `day`; flushes the block first when it is full.
  std::size_t step(AxisFile& f, std::size_t s, int64_t day, int hour, std::size_t month_index) {
    if (f.filled == f.block_steps) flush(f, s);
    const std::size_t i = f.filled++;
    const double t = hours_of(day, hour, origin_day_);
    f.times[i] = t;
    f.bounds[2 * i] = t - f.window_hours;
    f.bounds[2 * i + 1] = t;
    f.status[i] = month_status_flag(plans_[s]->status[month_index]);
    return i;
  }

  double stored(const Series& v, std::size_t s, const std::optional<double>& x) const {
    if (!x) return NAN;
    if (!v.wind) return *x;
    return winds_[s].known ? convert_wind(*x, winds_[s]) : NAN;
  }

  bool write_hours(std::size_t s) {
    AxisFile& f = *files_.front();
    f.start = f.filled = 0;
    HourCursor cursor;
    if (!cursor.open(session_, *plans_[s], result_.error)) return false;
    HourRow row;
    while (cursor.next(row)) {
      const std::size_t i = step(f, s, row.slot / cat::kHourSlots, row.hour, row.month_index);
      for (Series& v : f.series) {
        v.block[i] = stored(v, s, row.values[v.index]);
        if (v.qc_id >= 0) v.qc_block[i] = qc_code(row.states[v.index]);
      }
    }
    if (!cursor.error().empty()) {
      result_.error = "cannot read the observations of station " +
                      std::to_string(plans_[s]->info.station) + ": " + cursor.error();
      return false;
    }
    flush(f, s);
    note_skipped(s, cursor.skipped(), "observation");
    note_bad(s, cursor.bad_values());
    return true;
  }

  bool write_days(std::size_t s) {
    AxisFile& soil = *files_.back();
    for (std::size_t k = 1; k < files_.size(); ++k) files_[k]->start = files_[k]->filled = 0;
    DayCursor cursor;
    if (!cursor.open(session_, *plans_[s], true, result_.error)) return false;
    const std::size_t depths = cat::kSoilDepthsCm.size();
    DayRow row;
    while (cursor.next(row)) {
      for (std::size_t k = 1; k + 1 < files_.size(); ++k) {
        AxisFile& f = *files_[k];
        const std::size_t i = step(f, s, row.day, f.hours_of_day[0], row.month_index);
        for (Series& v : f.series) {
          v.block[i] = stored(v, s, row.values[v.index]);
          if (v.qc_id >= 0) v.qc_block[i] = qc_code(row.states[v.index]);
        }
      }
      for (std::size_t h = 0; h < soil.hours_of_day.size(); ++h) {
        const std::size_t i = step(soil, s, row.day, soil.hours_of_day[h], row.month_index);
        Series& ts = soil.series[0];
        for (std::size_t d = 0; d < depths; ++d) {
          ts.block[i * depths + d] = row.soil[h * depths + d].value_or(NAN);
          if (ts.qc_id >= 0) ts.qc_block[i * depths + d] = qc_code(row.soil_states[h * depths + d]);
        }
      }
    }
    if (!cursor.error().empty()) {
      result_.error = "cannot read the days of station " + std::to_string(plans_[s]->info.station) +
                      ": " + cursor.error();
      return false;
    }
    for (std::size_t k = 1; k < files_.size(); ++k) flush(*files_[k], s);
    note_skipped(s, cursor.skipped(), "daily or soil");
    note_bad(s, cursor.bad_values());
    return true;
  }

  void note_skipped(std::size_t s, const SkippedRows& skipped, const char* table) {
    if (skipped.count == 0 || network_) return;  // the station's own files said so
    result_.warnings.push_back("station " + std::to_string(plans_[s]->info.station) + ": " +
                               std::to_string(skipped.count) + " row(s) of table " + table +
                               " whose time is not a synoptic hour of the period left out (the "
                               "first at " +
                               skipped.first + ")");
  }

  void note_bad(std::size_t s, const BadValues& bad) {
    if (bad.count == 0 || network_) return;
    result_.warnings.push_back("station " + std::to_string(plans_[s]->info.station) + ": " +
                               bad_values_text(bad));
  }

  store::ReadSession& session_;
  const std::vector<const StationPlan*> plans_;
  const bool network_;
  const WindUnit wind_unit_;
  StationResult& result_;
  const int64_t origin_day_;
  std::vector<WindConversion> winds_;  // per station
  std::vector<std::unique_ptr<AxisFile>> files_;
  std::array<AxisFile*, kDailyWindows.size()> daily_of_{};
  int d_station_ = -1;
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

StationResult write_netcdf(store::ReadSession& session, const StationPlan& plan,
                           const std::string& dir, WindUnit wind_unit) {
  StationResult r;
  if (!plan.info.latitude || !plan.info.longitude) {
    r.error = "station " + std::to_string(plan.info.station) +
              ": no latitude and longitude in the station table, so no netCDF file (load a "
              "stations file that gives them)";
    return r;
  }
  FileSetWriter writer(session, {&plan}, false, wind_unit, r);
  if (!writer.write(dir + "/" + station_stem(plan.info.station))) return r;
  r.ok = true;
  return r;
}

StationResult write_network_netcdf(store::ReadSession& session,
                                   const std::vector<StationPlan>& plans, const std::string& dir,
                                   WindUnit wind_unit) {
  StationResult r;
  if (plans.empty()) {
    r.error = "no station with latitude and longitude, so no network file";
    return r;
  }
  archive::YearMonth first = plans.front().first;
  archive::YearMonth last = plans.front().last;
  for (const StationPlan& p : plans) {
    first = std::min(first, p.first);
    last = std::max(last, p.last);
  }
  std::vector<StationPlan> spanned;
  spanned.reserve(plans.size());
  for (const StationPlan& p : plans) spanned.push_back(with_period(p, first, last));
  std::vector<const StationPlan*> pointers;
  pointers.reserve(spanned.size());
  for (const StationPlan& p : spanned) pointers.push_back(&p);
  FileSetWriter writer(session, pointers, true, wind_unit, r);
  if (!writer.write(dir + "/network")) return r;
  r.ok = true;
  return r;
}

}  // namespace convrt::exporter
