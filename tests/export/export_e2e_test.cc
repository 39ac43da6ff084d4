// convrt-archive export end to end: the built program writes the files of a fixture archive
// (or of one loaded from generated month files), and Python's pandas, xarray and netCDF4 read
// them back as researchers would; the netCDF structure is checked as a CF checker would, with
// UDUNITS (the udunits2 program) judging every unit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2e.h"
#include "export/cf_names.h"
#include "export/export.h"
#include "support/archive_fixture.h"

namespace convrt {
namespace {

using e2e::TempDir;

constexpr const char* kPython = "/usr/bin/python3";

std::string readback_script() {
  return std::string(CONVRT_SOURCE_DIR) + "/tests/export/readback.py";
}

// Fails the test (does not skip it) when the readers are not installed.
void require_python(const TempDir& dir) {
  const e2e::Run r = e2e::run(kPython, dir, "", {"-c", "import pandas, xarray, netCDF4"});
  ASSERT_EQ(r.status, 0) << "the read-back tests need /usr/bin/python3 with Debian's pandas, "
                            "xarray and netCDF4 (python3-pandas python3-xarray "
                            "python3-netcdf4):\n"
                         << r.err;
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> w;
  std::istringstream in(line);
  for (std::string s; in >> s;) w.push_back(s);
  return w;
}

// "key rest..." lines of the read-back output: the rest after the first `n` words, by those
// words joined with blanks.
std::map<std::string, std::string> facts(const std::string& out, std::size_t n) {
  std::map<std::string, std::string> m;
  for (const std::string& line : split_lines(out)) {
    std::size_t pos = 0;
    for (std::size_t i = 0; i < n && pos != std::string::npos; ++i) {
      pos = line.find(' ', pos == 0 && i == 0 ? 0 : pos + 1);
    }
    if (pos == std::string::npos) continue;
    m[line.substr(0, pos)] = line.substr(pos + 1);
  }
  return m;
}

std::vector<std::string> files_in(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A value read back: NaN for missing.
struct Case {
  const char* time;  // observation time, date, or soil time
  const char* column;
  double value;  // NAN: missing
};

// The archive of the read-back tests: a converted January, a February cancelled after 14 days
// and nothing in between; the cases cover missing values, a trace of precipitation, a calm,
// negative temperatures and the soil depths.
void build_archive(const std::string& path) {
  fixture::ArchiveFixture f(path);
  f.station(745, "KELDO", 52.5, -1.25, 120.0, "kn");
  f.month(745, 2000, 1, "converted", "End Of Program With Successful ", 31);
  f.month(745, 2000, 2, "cancelled", "114 PROGRAM CANCELED", 14);
  f.observation(745, "2000-01-01T00:00:00Z",
                {{"vv", std::nullopt},
                 {"dd", 0},
                 {"ff", 0},
                 {"tt", -0.5},
                 {"td", -2.5},
                 {"u", 86},
                 {"e", 5.03},
                 {"qfe", 1000.1},
                 {"qff", 1013.2},
                 {"ww", 61},
                 {"n", 8}});
  f.observation(745, "2000-01-31T21:00:00Z", {{"tt", -12.5}, {"dd", 270}, {"ff", 10}, {"n", 9}});
  f.observation(745, "2000-02-14T21:00:00Z", {{"tt", 0.0}, {"tw", -0.1}, {"vv", 0.1}});
  f.daily(745, "2000-01-01", {{"txtx", -0.5}, {"tntn", -10.2}, {"rain", 0.01}, {"sun", 0.0}});
  f.daily(745, "2000-01-02", {{"rain", 0.0}, {"dd_day", 360}, {"ff_day", 15}});
  f.daily(745, "2000-02-14", {{"rain", 12.34}, {"evap", 1.5}});
  f.soil(745, "2000-01-01T03:00:00Z", 5, -0.3);
  f.soil(745, "2000-01-01T03:00:00Z", 100, 4.5);
  f.soil(745, "2000-01-01T15:00:00Z", 20, 1.2);
  f.soil(745, "2000-02-14T09:00:00Z", 50, 3.1);
}

constexpr Case kHourCases[] = {
    {"2000-01-01T00:00:00Z", "vv", NAN},     {"2000-01-01T00:00:00Z", "dd", 0},
    {"2000-01-01T00:00:00Z", "ff", 0},       {"2000-01-01T00:00:00Z", "tt", -0.5},
    {"2000-01-01T00:00:00Z", "td", -2.5},    {"2000-01-01T00:00:00Z", "e", 5.03},
    {"2000-01-01T00:00:00Z", "qff", 1013.2}, {"2000-01-01T00:00:00Z", "ww", 61},
    {"2000-01-01T00:00:00Z", "n", 8},        {"2000-01-01T03:00:00Z", "tt", NAN},
    {"2000-01-31T21:00:00Z", "tt", -12.5},   {"2000-01-31T21:00:00Z", "ff", 10},
    {"2000-02-14T21:00:00Z", "tt", 0.0},     {"2000-02-14T21:00:00Z", "tw", -0.1},
    {"2000-02-29T21:00:00Z", "tt", NAN},
};
constexpr Case kDayCases[] = {
    {"2000-01-01", "rain", 0.01},  {"2000-01-02", "rain", 0.0},   {"2000-01-03", "rain", NAN},
    {"2000-01-01", "txtx", -0.5},  {"2000-01-01", "tntn", -10.2}, {"2000-01-01", "sun", 0.0},
    {"2000-01-02", "dd_day", 360}, {"2000-01-01", "dd_day", NAN}, {"2000-02-14", "rain", 12.34},
};
struct SoilCase {
  const char* date;
  int hour;
  int depth_cm;
  double value;
};
constexpr SoilCase kSoilCases[] = {
    {"2000-01-01", 3, 5, -0.3}, {"2000-01-01", 3, 100, 4.5}, {"2000-01-01", 15, 20, 1.2},
    {"2000-01-01", 9, 20, NAN}, {"2000-02-14", 9, 50, 3.1},  {"2000-02-15", 3, 5, NAN},
};

void expect_value(const std::map<std::string, std::string>& got, const std::string& key,
                  double want) {
  const auto it = got.find(key);
  ASSERT_NE(it, got.end()) << "no answer for " << key;
  if (std::isnan(want)) {
    EXPECT_EQ(it->second, "nan") << key;
    return;
  }
  EXPECT_EQ(std::stod(it->second), want) << key << " read as " << it->second;
}

std::string two(int v) { return (v < 10 ? "0" : "") + std::to_string(v); }

TEST(ExportE2e, CsvReadsBackWithPandasAsTheArchiveHoldsIt) {
  TempDir dir;
  require_python(dir);
  build_archive(dir.file("archive.sqlite"));
  const e2e::Run run = e2e::run(CONVRT_ARCHIVE_BIN, dir, "", {"export", "--csv", "out"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "exported 1 of 1 station as CSV (2 files) into out\n");
  EXPECT_EQ(files_in(dir.file("out")),
            (std::vector<std::string>{"S745_3h.csv", "S745_daily.csv", "convrt-manifest.json"}));

  std::string queries;
  for (const Case& c : kHourCases) queries += std::string(c.time) + " " + c.column + "\n";
  queries += "2000-01-15T12:00:00Z status\n2000-02-15T00:00:00Z status\n";
  queries += "2000-01-31T21:00:00Z n\n";
  const e2e::Run hours =
      e2e::run(kPython, dir, queries, {readback_script(), "csv", "out/S745_3h.csv", "time"});
  ASSERT_EQ(hours.status, 0) << hours.err;
  const auto h = facts(hours.out, 2);
  EXPECT_EQ(facts(hours.out, 1).at("rows"), std::to_string((31 + 29) * 8));
  EXPECT_EQ(facts(hours.out, 1).at("key_dtype"), "datetime64[ns, UTC]");
  EXPECT_EQ(facts(hours.out, 1).at("key_unique_rising"), "1");
  for (const char* col : {"vv", "n", "dd", "ff", "tt", "tw", "td", "u", "e", "qfe", "qff", "ww",
                          "w1", "w2", "cl", "cm", "ch"}) {
    const std::string dtype = h.at(std::string("column ") + col);
    EXPECT_TRUE(dtype == "float64" || dtype == "int64") << col << " is " << dtype;
  }
  for (const Case& c : kHourCases) {
    expect_value(h, std::string(c.time) + " " + c.column, c.value);
  }
  expect_value(h, "2000-01-31T21:00:00Z n", 9);  // sky obscured, kept as the code figure
  EXPECT_EQ(h.at("2000-01-15T12:00:00Z status"), "converted");
  EXPECT_EQ(h.at("2000-02-15T00:00:00Z status"), "cancelled:114");

  queries.clear();
  for (const Case& c : kDayCases) queries += std::string(c.time) + " " + c.column + "\n";
  for (const SoilCase& c : kSoilCases) {
    queries +=
        std::string(c.date) + " ts_" + two(c.hour) + "h_" + std::to_string(c.depth_cm) + "cm\n";
  }
  const e2e::Run days =
      e2e::run(kPython, dir, queries, {readback_script(), "csv", "out/S745_daily.csv", "date"});
  ASSERT_EQ(days.status, 0) << days.err;
  const auto d = facts(days.out, 2);
  EXPECT_EQ(facts(days.out, 1).at("rows"), std::to_string(31 + 29));
  EXPECT_EQ(facts(days.out, 1).at("key_unique_rising"), "1");
  for (const Case& c : kDayCases) expect_value(d, std::string(c.time) + " " + c.column, c.value);
  for (const SoilCase& c : kSoilCases) {
    expect_value(
        d, std::string(c.date) + " ts_" + two(c.hour) + "h_" + std::to_string(c.depth_cm) + "cm",
        c.value);
  }
}

// True when UDUNITS parses `units` and, with `want` not empty, converts them to `want`
// (udunits2 fails on units it cannot parse, and says "not convertible" on standard error).
bool udunits_accepts(const TempDir& dir, const std::string& units, const std::string& want) {
  const e2e::Run r = e2e::run("udunits2", dir, "", {"-H", units, "-W", want});
  return r.status == 0 && r.err.empty();
}

TEST(ExportE2e, NetcdfIsACfTimeSeriesThatXarrayReads) {
  TempDir dir;
  require_python(dir);
  ASSERT_TRUE(udunits_accepts(dir, "degC", "K")) << "the udunits2 program (Debian's udunits-bin) "
                                                    "is needed";
  ASSERT_FALSE(udunits_accepts(dir, "degC", "m")) << "udunits2 must refuse what it cannot convert";
  build_archive(dir.file("archive.sqlite"));
  const e2e::Run run = e2e::run(CONVRT_ARCHIVE_BIN, dir, "", {"export", "--netcdf", "out"});
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_EQ(files_in(dir.file("out")),
            (std::vector<std::string>{"S745.nc", "convrt-manifest.json"}));

  std::string queries;
  for (const Case& c : kHourCases) queries += std::string(c.column) + " " + c.time + "\n";
  queries += "n 2000-01-31T21:00:00Z\n";
  for (const Case& c : kDayCases) queries += std::string(c.column) + " " + c.time + "\n";
  for (const SoilCase& c : kSoilCases) {
    queries += "ts " + std::string(c.date) + "T" + two(c.hour) + ":00:00 " +
               std::to_string(c.depth_cm) + "\n";
  }
  const e2e::Run nc = e2e::run(kPython, dir, queries, {readback_script(), "netcdf", "out/S745.nc"});
  ASSERT_EQ(nc.status, 0) << nc.err;
  const std::vector<std::string> lines = split_lines(nc.out);

  // Structure, as a CF checker sees it.
  std::map<std::string, std::vector<std::string>> dims;           // variable -> dimensions
  std::map<std::string, std::map<std::string, std::string>> att;  // variable -> name -> value
  std::map<std::string, std::string> global, decoded, deflate, fill_type;
  std::string format;
  for (const std::string& line : lines) {
    const std::vector<std::string> w = words(line);
    if (w.empty()) continue;
    if (w[0] == "format") format = w[1];
    if (w[0] == "global") global[w[1]] = line.substr(line.find(w[2]));
    if (w[0] == "variable") {
      std::vector<std::string> d;
      std::istringstream in(w[3]);
      for (std::string s; std::getline(in, s, ',');) d.push_back(s);
      dims[w[1]] = w[3] == "-" ? std::vector<std::string>{} : d;
    }
    if (w[0] == "attribute") {
      const std::size_t at = line.find(' ', line.find(w[2]) + w[2].size());
      att[w[1]][w[2]] = line.substr(at + 1);
    }
    if (w[0] == "decoded") decoded[w[1]] = w[2] + " " + w[3];
    if (w[0] == "deflate") deflate[w[1]] = w[2];
    if (w[0] == "fill_type") fill_type[w[1]] = w[2];
  }
  EXPECT_EQ(format, "NETCDF4_CLASSIC");
  EXPECT_EQ(global["Conventions"], "text CF-1.8");
  EXPECT_EQ(global["featureType"], "text timeSeries");

  int timeseries_ids = 0;
  int standard_names = 0;
  int data_variables = 0;
  int status_flags = 0;
  for (const auto& [name, a] : att) {
    // The status-flag variable of each value: its quality state, no units.
    if (name.size() > 3 && name.substr(name.size() - 3) == "_qc") {
      ++status_flags;
      EXPECT_EQ(a.count("units"), 0u) << name;
      EXPECT_EQ(a.count("standard_name") ? a.at("standard_name") : "", "text status_flag") << name;
      EXPECT_EQ(a.count("flag_meanings") ? a.at("flag_meanings") : "",
                "text good suspect wrong corrected accepted")
          << name;
      const std::string of = name.substr(0, name.size() - 3);
      EXPECT_EQ(att[of]["ancillary_variables"], "text " + name) << of;
      continue;
    }
    if (a.count("cf_role") && a.at("cf_role") == "text timeseries_id") ++timeseries_ids;
    if (a.count("units")) {
      const std::string units = a.at("units").substr(5);  // after "text "
      EXPECT_TRUE(udunits_accepts(dir, units, "")) << name << ": units \"" << units << "\"";
    }
    if (a.count("standard_name")) {
      ++standard_names;
      const std::string sn = a.at("standard_name").substr(5);
      const auto entry = exporter::find_cf_standard_name(sn);
      ASSERT_TRUE(entry) << name << ": standard_name " << sn << " is not a CF standard name";
      ASSERT_TRUE(a.count("units")) << name << " has a standard name but no units";
      const std::string units = a.at("units").substr(5);
      const std::string canonical(entry->canonical_units);
      if (sn != "time") {
        EXPECT_TRUE(udunits_accepts(dir, units, canonical))
            << name << ": " << units << " does not convert to " << canonical;
      }
    }
    if (a.count("_FillValue")) {
      EXPECT_EQ(fill_type[name], "1") << name << ": _FillValue type";
    }
    // A data variable: on a time axis, neither a coordinate variable nor the bounds.
    const std::vector<std::string>& d = dims[name];
    if (!d.empty() && d[0].rfind("time", 0) == 0 && d[0] != name && name != "time_daily_bounds") {
      ++data_variables;
      ASSERT_TRUE(a.count("coordinates")) << name << " has no coordinates";
      EXPECT_EQ(a.at("coordinates"), "text station station_name latitude longitude altitude")
          << name;
      EXPECT_TRUE(a.count("_FillValue")) << name;
      EXPECT_TRUE(a.count("long_name")) << name;
      EXPECT_TRUE(a.count("cell_methods")) << name;
      EXPECT_EQ(deflate[name], "1") << name << " is not deflated";
    }
  }
  EXPECT_EQ(timeseries_ids, 1);
  EXPECT_GE(standard_names, 20);
  EXPECT_EQ(data_variables, 17 + 8 + 1);
  EXPECT_EQ(status_flags, 17 + 8 + 1);
  for (const char* t : {"time", "time_daily", "time_soil"}) {
    EXPECT_EQ(decoded[t], "datetime64[ns] 1") << t << " decoded and rising";
    EXPECT_EQ(att[t]["units"], "text hours since 1951-01-01 00:00:00");
  }
  EXPECT_EQ(dims["ts"], (std::vector<std::string>{"time_soil", "depth"}));
  EXPECT_EQ(att["depth"]["standard_name"], "text depth");
  EXPECT_EQ(att["depth"]["positive"], "text down");
  EXPECT_EQ(att["altitude"]["positive"], "text up");
  EXPECT_EQ(att["ff"]["units"], "text knot");
  EXPECT_EQ(att["ff_day"]["units"], "text knot");
  EXPECT_EQ(att["tt"]["units"], "text degC");
  EXPECT_EQ(att["txtx"]["cell_methods"], "text time: maximum");
  EXPECT_EQ(att["tntn"]["cell_methods"], "text time: minimum");
  EXPECT_EQ(att["rain"]["cell_methods"], "text time: sum");
  EXPECT_EQ(att["tt"]["cell_methods"], "text time: point");
  EXPECT_EQ(att["ww"]["comment"], "text WMO code table 4677");
  // Cloud cover 9 (sky obscured) is no cloud amount: missing in the CF file, kept in the CSV.
  EXPECT_EQ(att["n"]["comment"],
            "text WMO code table 2700; code 9 (sky obscured, no cloud amount could be seen) is "
            "written as missing");
  EXPECT_EQ(dims["ww"], (std::vector<std::string>{"time"}));
  EXPECT_EQ(dims["rain"], (std::vector<std::string>{"time_daily"}));
  EXPECT_EQ(att["ww"]["_FillValue"].rfind("int16 ", 0), 0u) << att["ww"]["_FillValue"];

  // Values through xarray's decoding (fill values masked, times decoded).
  const auto v2 = facts(nc.out, 2);
  const auto v3 = facts(nc.out, 3);
  for (const Case& c : kHourCases) {
    expect_value(v2, std::string(c.column) + " " + c.time, c.value);
  }
  expect_value(v2, "n 2000-01-31T21:00:00Z", NAN);  // sky obscured: no cloud amount
  for (const Case& c : kDayCases) expect_value(v2, std::string(c.column) + " " + c.time, c.value);
  for (const SoilCase& c : kSoilCases) {
    expect_value(
        v3,
        "ts " + std::string(c.date) + "T" + two(c.hour) + ":00:00 " + std::to_string(c.depth_cm),
        c.value);
  }
}

TEST(ExportE2e, NetcdfRefusesAStationWithoutCoordinatesAndWritesTheOthers) {
  TempDir dir;
  {
    fixture::ArchiveFixture f(dir.file("archive.sqlite"));
    f.station(745, "KELDO", 52.5, -1.25, std::nullopt, std::nullopt);
    f.station(746, "NOWHERE");
    f.month(745, 2000, 1);
    f.month(746, 2000, 1);
    f.observation(745, "2000-01-01T00:00:00Z", {{"ff", 4}, {"tt", 1.0}});
  }
  const e2e::Run run = e2e::run(CONVRT_ARCHIVE_BIN, dir, "", {"export", "--netcdf", "out"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("station 746: no latitude and longitude"), std::string::npos) << run.err;
  // Station 745 has no known wind-speed unit: written without its wind speeds, and said so.
  EXPECT_NE(run.err.find("warning: station 745: the wind-speed unit is not known; ff and ff_day "
                         "left out"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(run.out, "exported 1 of 2 stations as netCDF (1 file) into out\n");
  EXPECT_EQ(files_in(dir.file("out")),
            (std::vector<std::string>{"S745.nc", "convrt-manifest.json"}));
  const e2e::Run dump = e2e::run("ncdump", dir, "", {"-h", "out/S745.nc"});
  ASSERT_EQ(dump.status, 0) << dump.err;
  EXPECT_NE(dump.out.find("short dd(time)"), std::string::npos);
  EXPECT_EQ(dump.out.find(" ff(time)"), std::string::npos);
  EXPECT_EQ(dump.out.find("altitude"), std::string::npos);  // no elevation known
}

TEST(ExportE2e, ArchiveLoadedFromMonthFilesRoundTripsInEveryFormat) {
  TempDir dir;
  require_python(dir);
  const e2e::Run gen =
      e2e::run(MONTHGEN_BIN, dir, "",
               {"--archive", "months", "--stations", "3", "--years", "1999-2000", "--faults"});
  ASSERT_EQ(gen.status, 0) << gen.err;
  const e2e::Run load = e2e::run(CONVRT_ARCHIVE_BIN, dir, "",
                                 {"load", "--stations", "months/stations.csv", "months"});
  // Every one of the 3 x 24 month files goes in (the planted faults make the status 1).
  ASSERT_NE(load.out.find("new: 72\n"), std::string::npos) << load.out << load.err;
  for (const char* format : {"csv", "netcdf", "rclimdex"}) {
    const std::string out = std::string("out-") + format;
    const e2e::Run run =
        e2e::run(CONVRT_ARCHIVE_BIN, dir, "", {"export", std::string("--") + format, out});
    ASSERT_EQ(run.status, 0) << format << ": " << run.err;
    const e2e::Run cmp =
        e2e::run(kPython, dir, "", {readback_script(), "compare", "archive.sqlite", out, format});
    ASSERT_EQ(cmp.status, 0) << cmp.err;
    const auto f = facts(cmp.out, 1);
    EXPECT_EQ(f.at("stations"), "3") << format;
    EXPECT_GT(std::stol(f.at("compared")), format == std::string("rclimdex") ? 1000 : 100000)
        << format;
    EXPECT_EQ(f.at("mismatches"), "0") << format << ":\n" << cmp.out;
  }
  // The planted month faults show in the status column of the station they were planted at.
  std::ifstream faults(dir.file("months/faults.csv"));
  std::map<std::string, std::string> want = {
      {"cancelled_month", ",cancelled:"}, {"empty_month", ",empty\r"}, {"key_error", ",error\r"}};
  int checked = 0;
  for (std::string line; std::getline(faults, line);) {
    const std::string station = line.substr(0, line.find(','));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string kind = line.substr(line.rfind(',') + 1);
    if (want.count(kind) == 0) continue;
    const std::string csv = dir.read("out-csv/S" + station + "_3h.csv");
    EXPECT_NE(csv.find(want[kind]), std::string::npos) << kind << " at station " << station;
    ++checked;
  }
  EXPECT_EQ(checked, 3);
}

// The export runs with the file-size limit of `blocks` 512-byte blocks, so that writes fail
// as on a full disk (SIGXFSZ ignored: the writes fail with EFBIG instead).
e2e::Run export_with_size_limit(const TempDir& dir, int blocks,
                                const std::vector<std::string>& args) {
  std::vector<std::string> sh = {
      "-c", "trap '' XFSZ; ulimit -f " + std::to_string(blocks) + " && exec \"$0\" \"$@\"",
      CONVRT_ARCHIVE_BIN, "export"};
  sh.insert(sh.end(), args.begin(), args.end());
  return e2e::run("/bin/sh", dir, "", sh);
}

TEST(ExportE2e, AFullDiskLeavesNoFileUnderAnyName) {
  TempDir dir;
  build_archive(dir.file("archive.sqlite"));
  {
    // Without write-ahead logging a reader needs no shared-memory file, which the size limit
    // would refuse too.
    db::Database db;
    std::string error;
    ASSERT_TRUE(db.open(dir.file("archive.sqlite"), db::Database::Mode::kReadWrite, 1000, error));
    ASSERT_TRUE(db.exec("PRAGMA journal_mode = DELETE", error)) << error;
  }
  for (const char* format : {"--csv", "--netcdf", "--rclimdex"}) {
    const std::string out = std::string("out-") + (format + 2);
    // 1 KiB: every file of the fixture's two months is larger.
    const e2e::Run run = export_with_size_limit(dir, 2, {format, out});
    EXPECT_EQ(run.status, 1) << format << ": " << run.err;
    EXPECT_NE(run.err.find("cannot write " + out + "/S745"), std::string::npos)
        << format << ": " << run.err;
    // Only the manifest, which lists no file.
    EXPECT_EQ(files_in(dir.file(out)), std::vector<std::string>{"convrt-manifest.json"}) << format;
    EXPECT_NE(dir.read(out + "/convrt-manifest.json").find("\"files\": []"), std::string::npos)
        << format;
  }
}

TEST(ExportE2e, AnOutputFolderThatCannotBeCreatedIsAClearError) {
  TempDir dir;
  build_archive(dir.file("archive.sqlite"));
  dir.write("plain-file", "x");
  const e2e::Run run = e2e::run(CONVRT_ARCHIVE_BIN, dir, "", {"export", "--csv", "plain-file/out"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err.rfind("convrt-archive: cannot create the output folder plain-file/out: ", 0),
            0u)
      << run.err;
  EXPECT_EQ(run.out, "");
}

TEST(ExportE2e, AMissingOrNewerDatabaseIsRefusedAndNothingIsWritten) {
  TempDir dir;
  const e2e::Run missing = e2e::run(CONVRT_ARCHIVE_BIN, dir, "", {"export", "--rclimdex", "out"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "convrt-archive: no archive database at archive.sqlite\n");
  EXPECT_FALSE(dir.exists("out"));

  {
    fixture::ArchiveFixture f(dir.file("archive.sqlite"));
    f.month(745, 2000, 1);
    f.exec("PRAGMA user_version = 3");
  }
  const e2e::Run newer = e2e::run(CONVRT_ARCHIVE_BIN, dir, "", {"export", "--rclimdex", "out"});
  EXPECT_EQ(newer.status, 1);
  EXPECT_NE(newer.err.find("archive.sqlite has schema version 3"), std::string::npos) << newer.err;
  EXPECT_FALSE(dir.exists("out"));
}

// The selection through the library entry that the command line fills.
TEST(ExportSelection, AnEmptySelectionSaysSoAndWritesNothing) {
  TempDir dir;
  build_archive(dir.file("a.sqlite"));
  exporter::ExportOptions o;
  o.db = dir.file("a.sqlite");
  o.format = exporter::Format::kCsv;
  o.dir = dir.file("out");
  o.selection.stations = {745};
  o.selection.from = archive::YearMonth{2001, 1};
  std::ostringstream out, err;
  EXPECT_EQ(exporter::run_export(o, out, err), 1);
  EXPECT_EQ(err.str(),
            "convrt-archive: station 745: the archive holds no month of it from 2001-01 on\n"
            "convrt-archive: nothing to export: the archive " +
                dir.file("a.sqlite") +
                " holds no station-month of station 745 from 2001-01; nothing written\n");
  EXPECT_FALSE(dir.exists("out"));
}

TEST(ExportSelection, StationsAndPeriodLimitTheFiles) {
  TempDir dir;
  {
    fixture::ArchiveFixture f(dir.file("a.sqlite"));
    for (const int station : {101, 102, 103}) {
      for (int month = 1; month <= 6; ++month) f.month(station, 2000, month);
    }
    f.daily(102, "2000-03-31", {{"txtx", 20.5}});
    f.daily(102, "2000-04-01", {{"txtx", 21.5}});
  }
  exporter::ExportOptions o;
  o.db = dir.file("a.sqlite");
  o.format = exporter::Format::kRclimdex;
  o.dir = dir.file("out");
  o.selection.stations = {102, 104};
  o.selection.from = archive::YearMonth{2000, 2};
  o.selection.to = archive::YearMonth{2000, 3};
  std::ostringstream out, err;
  EXPECT_EQ(exporter::run_export(o, out, err), 1);  // station 104 has nothing
  EXPECT_EQ(err.str(),
            "convrt-archive: station 104: the archive holds no month of it from "
            "2000-02 to 2000-03\n");
  EXPECT_EQ(files_in(dir.file("out")),
            (std::vector<std::string>{"S102.txt", "convrt-manifest.json"}));
  const std::vector<std::string> lines = split_lines(dir.read("out/S102.txt"));
  ASSERT_EQ(lines.size(), 29u + 31u);
  EXPECT_EQ(lines.front(), "2000 2 1 -99.9 -99.9 -99.9");
  EXPECT_EQ(lines.back(), "2000 3 31 -99.9 20.5 -99.9");
}

}  // namespace
}  // namespace convrt
