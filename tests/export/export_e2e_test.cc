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

// The absolute path picks the system interpreter, where Debian's packages put pandas, xarray and
// netCDF4; another python3 found first on PATH might lack them.
constexpr const char* kPython = "/usr/bin/python3";

// The path is built from the source folder given at compile time, because the programs run with
// the temporary folder as their working folder and a relative path would not lead to the script.
std::string readback_script() {
  return std::string(CONVRT_SOURCE_DIR) + "/tests/export/readback.py";
}

// Fails the test (does not skip it) when the readers are not installed.
void require_python(const TempDir& dir) {
  // The run only imports the modules, so a missing one shows here with Python's own message. A
  // failed ASSERT leaves just this function: the calling test is marked as failed but runs on.
  const e2e::Run r = e2e::run(kPython, dir, "", {"-c", "import pandas, xarray, netCDF4"});
  ASSERT_EQ(r.status, 0) << "the read-back tests need /usr/bin/python3 with Debian's pandas, "
                            "xarray and netCDF4 (python3-pandas python3-xarray "
                            "python3-netcdf4):\n"
                         << r.err;
}

// Cuts at LF only. A line of a CR LF file keeps its CR, which is why expected CSV rows and status
// patterns below end in "\r". Text ending in a line end gives no extra empty element, and empty
// text gives an empty vector.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Splits at runs of white space, so no word is empty and the spacing within a value is lost;
// callers that need a value as printed cut it from the line instead.
std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> w;
  std::istringstream in(line);
  for (std::string s; in >> s;) w.push_back(s);
  return w;
}

// "key rest..." lines of the read-back output: the rest after the first `n` words, by those
// words joined with blanks.
std::map<std::string, std::string> facts(const std::string& out, std::size_t n) {
  // With n = 2, the line "2000-01-01T00:00:00Z tt -0.5" is stored as "-0.5" under
  // "2000-01-01T00:00:00Z tt". The same output can be parsed again with another n, to read lines
  // whose keys have another number of words.
  std::map<std::string, std::string> m;
  for (const std::string& line : split_lines(out)) {
    std::size_t pos = 0;
    // Moves pos to the n-th blank. The first search starts at 0, each later one just after the
    // blank found before. For "resource network_3h rows 496" and n = 3, pos goes 8, 19, 24, so the
    // key is the first 24 characters and the value is "496".
    for (std::size_t i = 0; i < n && pos != std::string::npos; ++i) {
      pos = line.find(' ', pos == 0 && i == 0 ? 0 : pos + 1);
    }
    // A line with fewer than n blanks has no value under such a key and is left out, which lets
    // lines of different shapes share one output.
    if (pos == std::string::npos) continue;
    // A key that comes twice keeps its last value.
    m[line.substr(0, pos)] = line.substr(pos + 1);
  }
  return m;
}

// Gives bare names, of subfolders as well as files. With the error code, a folder that does not
// exist yields an empty list instead of an exception.
std::vector<std::string> files_in(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
    names.push_back(e.path().filename().string());
  }
  // The iterator's order is unspecified, so sorting makes the list comparable with a fixed one.
  // The order is by byte: capital S comes before the small letters, so station files precede
  // convrt-manifest.json and datapackage.json.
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
  // The fixture lives only in this function, so its object is gone before the caller starts the
  // export program.
  fixture::ArchiveFixture f(path);
  f.station(745, "KELDO", 52.5, -1.25, 120.0, "kn");
  f.month(745, 2000, 1, "converted", "End Of Program With Successful ", 31);
  // The number that opens the message comes back in the CSV status column, as "cancelled:114".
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
  // Cloud code 9 is stored here on purpose: the CSV export must keep it while the netCDF export
  // must write it as missing. Since the two differ, the tests query it apart from the shared case
  // table.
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

// Shared by the CSV and the netCDF test, so a value belongs here only if both formats give the
// same. The station reports knots and both exports default to m/s: 10 kn is 5.14 m/s, written as
// 5.1. Two cases ask for times with no stored observation, 03 UTC on 1 January and 29 February
// after the cancellation; both must exist on the time axis and read as missing.
constexpr Case kHourCases[] = {
    {"2000-01-01T00:00:00Z", "vv", NAN},     {"2000-01-01T00:00:00Z", "dd", 0},
    {"2000-01-01T00:00:00Z", "ff", 0},       {"2000-01-01T00:00:00Z", "tt", -0.5},
    {"2000-01-01T00:00:00Z", "td", -2.5},    {"2000-01-01T00:00:00Z", "e", 5.03},
    {"2000-01-01T00:00:00Z", "qff", 1013.2}, {"2000-01-01T00:00:00Z", "ww", 61},
    {"2000-01-01T00:00:00Z", "n", 8},        {"2000-01-01T03:00:00Z", "tt", NAN},
    {"2000-01-31T21:00:00Z", "tt", -12.5},   {"2000-01-31T21:00:00Z", "ff", 5.1},  // 10 kn
    {"2000-02-14T21:00:00Z", "tt", 0.0},     {"2000-02-14T21:00:00Z", "tw", -0.1},
    {"2000-02-29T21:00:00Z", "tt", NAN},
};
// Rain of 0.01, 0.0 and NAN on three days in a row checks that a trace, a dry day and a missing
// value stay distinct. The direction 360 must not turn into 0.
constexpr Case kDayCases[] = {
    {"2000-01-01", "rain", 0.01},  {"2000-01-02", "rain", 0.0},   {"2000-01-03", "rain", NAN},
    {"2000-01-01", "txtx", -0.5},  {"2000-01-01", "tntn", -10.2}, {"2000-01-01", "sun", 0.0},
    {"2000-01-02", "dd_day", 360}, {"2000-01-01", "dd_day", NAN}, {"2000-02-14", "rain", 12.34},
};
// One reading is addressed in two ways: in the CSV file by date and a column such as ts_03h_5cm,
// in the netCDF file by time and depth as "ts 2000-01-01T03:00:00 5".
struct SoilCase {
  const char* date;
  int hour;
  int depth_cm;
  double value;
};
// The depth of 20 cm was read at 15 UTC only, so asking for it at 09 UTC must give a missing value
// and not the neighbouring reading.
constexpr SoilCase kSoilCases[] = {
    {"2000-01-01", 3, 5, -0.3}, {"2000-01-01", 3, 100, 4.5}, {"2000-01-01", 15, 20, 1.2},
    {"2000-01-01", 9, 20, NAN}, {"2000-02-14", 9, 50, 3.1},  {"2000-02-15", 3, 5, NAN},
};

// Looks up one answer parsed by facts. Missing values need their own branch because NaN compares
// unequal to itself; the script prints them as "nan".
void expect_value(const std::map<std::string, std::string>& got, const std::string& key,
                  double want) {
  // A key without an answer ends only this call, so the caller's loop still checks its remaining
  // cases.
  const auto it = got.find(key);
  ASSERT_NE(it, got.end()) << "no answer for " << key;
  if (std::isnan(want)) {
    EXPECT_EQ(it->second, "nan") << key;
    return;
  }
  // The comparison is exact, without a tolerance. A value such as -0.1 must come back as the same
  // double, so one that had passed through single precision would fail.
  EXPECT_EQ(std::stod(it->second), want) << key << " read as " << it->second;
}

// Hours need two digits in column names and timestamps: 3 gives "03", 15 stays "15".
std::string two(int v) { return (v < 10 ? "0" : "") + std::to_string(v); }

// Queries go to the script as lines of "TIME COLUMN" on standard input, and its answers are looked
// up under the same two words. The values asked for are those build_archive stored, so the path
// under test runs from database through CSV to pandas.
TEST(ExportE2e, CsvReadsBackWithPandasAsTheArchiveHoldsIt) {
  TempDir dir;
  require_python(dir);
  build_archive(dir.file("archive.sqlite"));
  const e2e::Run run = e2e::run(CONVRT_ARCHIVE_BIN, dir, "", {"export", "--csv", "out"});
  ASSERT_EQ(run.status, 0) << run.err;
  // The count covers the two CSV files and datapackage.json. The manifest is not counted, although
  // it appears in the folder listing below.
  EXPECT_EQ(run.out, "exported 1 of 1 station as CSV (3 files) into out\n");
  EXPECT_EQ(files_in(dir.file("out")),
            (std::vector<std::string>{"S745_3h.csv", "S745_daily.csv", "convrt-manifest.json",
                                      "datapackage.json"}));

  std::string queries;
  for (const Case& c : kHourCases) queries += std::string(c.time) + " " + c.column + "\n";
  queries += "2000-01-15T12:00:00Z status\n2000-02-15T00:00:00Z status\n";
  queries += "2000-01-31T21:00:00Z n\n";
  const e2e::Run hours =
      e2e::run(kPython, dir, queries, {readback_script(), "csv", "out/S745_3h.csv", "time"});
  ASSERT_EQ(hours.status, 0) << hours.err;
  // The two-word keys hold both the answers to the queries and the "column NAME" lines with each
  // column's type.
  const auto h = facts(hours.out, 2);
  // The file has a row for each 3-hour step of both months, observed or not: (31 + 29) * 8 = 480,
  // as 2000 is a leap year.
  EXPECT_EQ(facts(hours.out, 1).at("rows"), std::to_string((31 + 29) * 8));
  EXPECT_EQ(facts(hours.out, 1).at("key_dtype"), "datetime64[ns, UTC]");
  EXPECT_EQ(facts(hours.out, 1).at("key_unique_rising"), "1");
  // A single text entry in a column would make pandas read the whole column as text, so a numeric
  // type shows that missing values are plain empty fields. Both types are allowed because pandas
  // turns integers with gaps into float64.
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
  // The status belongs to the whole month: the row is the first one after the 14 days with data
  // and still carries the cancellation.
  EXPECT_EQ(h.at("2000-02-15T00:00:00Z status"), "cancelled:114");

  // The string is used again for the daily file, whose key column is the date, so the hourly
  // queries must go first.
  queries.clear();
  for (const Case& c : kDayCases) queries += std::string(c.time) + " " + c.column + "\n";
  for (const SoilCase& c : kSoilCases) {
    // The hour in the column name has two digits while the depth is not padded, as in ts_03h_5cm.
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

// Two stations, one reporting knots: the network files and the data package, read back with
// pandas as the package describes them.
TEST(ExportE2e, CsvNetworkFilesAndDataPackageDescribeEveryColumn) {
  TempDir dir;
  require_python(dir);
  {
    // The inner block ends the fixture's life before the first export runs on its database.
    fixture::ArchiveFixture f(dir.file("archive.sqlite"));
    f.station(745, "KELDO", 52.5, -1.25, 120.0, "kn");
    f.station(746, "MORVA", 52.0, -1.0, 80.0, "m/s");
    f.month(745, 2000, 1);
    f.month(746, 2000, 1);
    f.observation(745, "2000-01-01T00:00:00Z", {{"ff", 10}, {"tt", 1.5}});
    f.observation(746, "2000-01-01T00:00:00Z", {{"ff", 5}, {"tt", 2.5}});
  }
  for (const char* unit : {"m/s", "kn"}) {
    SCOPED_TRACE(unit);
    // The unit "m/s" contains a slash and cannot serve in a folder name, so its first letter
    // chooses between "ms" and "kn".
    const std::string out = std::string("out-") + (unit[0] == 'm' ? "ms" : "kn");
    const e2e::Run run = e2e::run(CONVRT_ARCHIVE_BIN, dir, "",
                                  {"export", "--csv", out, "--network", "--wind-unit", unit});
    ASSERT_EQ(run.status, 0) << run.err;
    // Seven files are two for each of the two stations, two for the network and the data package;
    // the manifest is again left out of the count.
    EXPECT_EQ(run.out, "exported 2 of 2 stations as CSV (7 files) into " + out + "\n");
    EXPECT_EQ(
        files_in(dir.file(out)),
        (std::vector<std::string>{"S745_3h.csv", "S745_daily.csv", "S746_3h.csv", "S746_daily.csv",
                                  "convrt-manifest.json", "datapackage.json", "network_3h.csv",
                                  "network_daily.csv"}));
    const std::string manifest = dir.read(out + "/convrt-manifest.json");
    // The name is searched with its quotation marks, so a longer name that merely contains it does
    // not count.
    for (const char* name : {"datapackage.json", "network_3h.csv", "network_daily.csv"}) {
      EXPECT_NE(manifest.find(std::string("\"") + name + "\""), std::string::npos) << name;
    }
    const std::vector<std::string> net = split_lines(dir.read(out + "/network_3h.csv"));
    // One header line, then 2 stations * 31 days * 8 steps, 497 lines in all.
    ASSERT_EQ(net.size(), 1u + 2u * 31u * 8u);
    // The quality state of each value beside it, as in the station files.
    EXPECT_EQ(net[0].rfind("station,time,vv,vv_qc,n,n_qc,dd,dd_qc,ff,ff_qc,tt,tt_qc,", 0), 0u)
        << net[0];
    // Each station's speed in the one unit: 10 kn is 5.1 m/s, 5 m/s is 9.7 kn.
    const std::string rest = ",,,,,,,,,,,,,,,,,,,,,,,,,,converted\r";
    EXPECT_EQ(net[1], unit[0] == 'm' ? "745,2000-01-01T00:00:00Z,,,,,,,5.1,,1.5" + rest
                                     : "745,2000-01-01T00:00:00Z,,,,,,,10,,1.5" + rest);
    EXPECT_EQ(net[1 + 31 * 8], unit[0] == 'm' ? "746,2000-01-01T00:00:00Z,,,,,,,5,,2.5" + rest
                                              : "746,2000-01-01T00:00:00Z,,,,,,,9.7,,2.5" + rest);

    const e2e::Run pkg = e2e::run(kPython, dir, "", {readback_script(), "datapackage", out});
    ASSERT_EQ(pkg.status, 0) << pkg.err;
    // Here the keys have three words, such as "resource network_3h rows" or "unit network_3h ff".
    const auto f = facts(pkg.out, 3);
    EXPECT_EQ(facts(pkg.out, 1).at("profile"), "tabular-data-package");
    // The resources carry the file names without extension and in lower case: S745_3h.csv is
    // described as s745_3h.
    for (const char* res :
         {"s745_3h", "s745_daily", "s746_3h", "s746_daily", "network_3h", "network_daily"}) {
      EXPECT_EQ(f.at(std::string("resource ") + res + " fields_match"), "1") << res;
    }
    EXPECT_EQ(f.at("resource network_3h rows"), std::to_string(2 * 31 * 8));
    EXPECT_EQ(f.at("resource network_3h stations"), "745,746");
    EXPECT_EQ(f.at("resource network_daily key"), "station,date 1");
    // The chosen unit must be declared in the network file and in a station file alike, whatever
    // unit the station itself reports; the units of the other elements do not depend on the
    // option.
    EXPECT_EQ(f.at("unit network_3h ff"), unit);
    EXPECT_EQ(f.at("unit s746_daily ff_day"), unit);
    EXPECT_EQ(f.at("unit network_3h tt"), "degC");
    EXPECT_EQ(f.at("unit network_3h qff"), "hPa");
    EXPECT_EQ(f.at("unit s745_daily rain"), "mm");
    EXPECT_EQ(f.at("unit s745_daily ts_15h_100cm"), "degC");
  }
}

// True when UDUNITS parses `units` and, with `want` not empty, converts them to `want`
// (udunits2 fails on units it cannot parse, and says "not convertible" on standard error).
bool udunits_accepts(const TempDir& dir, const std::string& units, const std::string& want) {
  // Both units are given as options so that the program has no reason to prompt for them. The exit
  // status alone is not enough, as an impossible conversion is reported on standard error; both
  // must be clean for true.
  const e2e::Run r = e2e::run("udunits2", dir, "", {"-H", units, "-W", want});
  return r.status == 0 && r.err.empty();
}

// The structure of one netCDF file as readback.py prints it.
struct NcFacts {
  // Attribute values keep the type word that the script prints first, as in "text degC" or "int16
  // ...", so comparing a value checks its type too. Scalar variables have an empty list of
  // dimensions.
  std::map<std::string, std::vector<std::string>> dims;           // variable -> dimensions
  std::map<std::string, std::map<std::string, std::string>> att;  // variable -> name -> value
  std::map<std::string, std::string> global, decoded, deflate, fill_type;
  std::map<std::string, std::size_t> dimensions;  // dimension -> length
  std::string format;
};

// Sorts the script's lines by their first word. Lines of other kinds, such as the answers to value
// queries, match no branch here and are read from the same output with facts.
NcFacts nc_facts(const std::string& out) {
  NcFacts f;
  for (const std::string& line : split_lines(out)) {
    const std::vector<std::string> w = words(line);
    if (w.empty()) continue;
    if (w[0] == "format") f.format = w[1];
    // The value is cut out of the line from its type word on, not joined from the words, so that
    // blanks inside it stay as printed.
    if (w[0] == "global") f.global[w[1]] = line.substr(line.find(w[2]));
    if (w[0] == "dimension") f.dimensions[w[1]] = std::stoul(w[2]);
    if (w[0] == "variable") {
      std::vector<std::string> d;
      std::istringstream in(w[3]);
      for (std::string s; std::getline(in, s, ',');) d.push_back(s);
      // A dimension list such as "time,depth" becomes two elements; "-" stands for a scalar
      // variable and becomes an empty list.
      f.dims[w[1]] = w[3] == "-" ? std::vector<std::string>{} : d;
    }
    if (w[0] == "attribute") {
      // Finds the blank after the attribute's name, so that the rest is type and value: "attribute
      // tt units text degC" stores "text degC" under tt and units.
      const std::size_t at = line.find(' ', line.find(w[2]) + w[2].size());
      f.att[w[1]][w[2]] = line.substr(at + 1);
    }
    if (w[0] == "decoded") f.decoded[w[1]] = w[2] + " " + w[3];
    if (w[0] == "deflate") f.deflate[w[1]] = w[2];
    if (w[0] == "fill_type") f.fill_type[w[1]] = w[2];
  }
  return f;
}

// The file and the UTC hour of the time coordinate of each daily element (the end of its
// window, the hour of a reading).
struct DailyAxis {
  const char* variable;
  const char* file;
  const char* hour;
};
// Variables that share a file have the same hour here, because each file has one time axis: sun
// and rain at 18 UTC, dd_day and ff_day at 21 UTC. tgtg and evap both fall at 06 UTC but are in
// separate files.
constexpr DailyAxis kDailyAxes[] = {
    {"txtx", "tmax", "T15"},     {"tntn", "tmin", "T03"},     {"tgtg", "tgmin", "T06"},
    {"sun", "daily", "T18"},     {"rain", "daily", "T18"},    {"evap", "evap", "T06"},
    {"dd_day", "wind21", "T21"}, {"ff_day", "wind21", "T21"},
};

// The reference points into the constant table, so it stays valid. An unknown name records a
// failure and still returns the first row, which lets the caller go on; a new daily element in the
// cases needs a row in the table.
const DailyAxis& daily_axis(const std::string& variable) {
  for (const DailyAxis& a : kDailyAxes) {
    if (variable == a.variable) return a;
  }
  ADD_FAILURE() << "no daily axis of " << variable;
  return kDailyAxes[0];
}

// First checks the structure of each file on its own, gathering attributes, dimensions and answers
// over all eight, then compares totals and values. Queries must therefore be sorted by file
// beforehand, as a file can answer only for the variables on its axis.
TEST(ExportE2e, NetcdfIsACfTimeSeriesPerTimeAxisThatXarrayReads) {
  TempDir dir;
  require_python(dir);
  ASSERT_TRUE(udunits_accepts(dir, "degC", "K")) << "the udunits2 program (Debian's udunits-bin) "
                                                    "is needed";
  // The counter-check shows that the helper is able to say no; otherwise the unit checks below
  // could pass without testing a thing.
  ASSERT_FALSE(udunits_accepts(dir, "degC", "m")) << "udunits2 must refuse what it cannot convert";
  build_archive(dir.file("archive.sqlite"));
  const e2e::Run run = e2e::run(CONVRT_ARCHIVE_BIN, dir, "", {"export", "--netcdf", "out"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "exported 1 of 1 station as netCDF (8 files) into out\n");
  ASSERT_EQ(files_in(dir.file("out")),
            (std::vector<std::string>{"S745_3h.nc", "S745_daily.nc", "S745_evap.nc", "S745_soil.nc",
                                      "S745_tgmin.nc", "S745_tmax.nc", "S745_tmin.nc",
                                      "S745_wind21.nc", "convrt-manifest.json"}));

  // The queries of each file: "VARIABLE TIME [DEPTH]".
  std::map<std::string, std::string> queries;
  for (const Case& c : kHourCases) {
    // The first 19 characters drop the final Z: "2000-01-01T00:00:00Z" becomes
    // "2000-01-01T00:00:00". Here the variable comes before the time, the reverse of the CSV
    // queries.
    queries["3h"] += std::string(c.column) + " " + std::string(c.time).substr(0, 19) + "\n";
  }
  queries["3h"] += "n 2000-01-31T21:00:00\n";
  for (const Case& c : kDayCases) {
    const DailyAxis& a = daily_axis(c.column);
    // A date gets the hour of its variable's axis: txtx on 2000-01-01 is asked for as "txtx
    // 2000-01-01T15:00:00" in the tmax file.
    queries[a.file] += std::string(c.column) + " " + c.time + a.hour + ":00:00\n";
  }
  for (const SoilCase& c : kSoilCases) {
    queries["soil"] += "ts " + std::string(c.date) + "T" + two(c.hour) + ":00:00 " +
                       std::to_string(c.depth_cm) + "\n";
  }

  int standard_names = 0;
  int data_variables = 0;
  int status_flags = 0;
  std::map<std::string, std::map<std::string, std::string>> att;  // over all files
  std::map<std::string, std::vector<std::string>> dims;
  std::map<std::string, std::string> values;  // "VARIABLE TIME [DEPTH]" -> value
  for (const char* file : {"3h", "daily", "evap", "soil", "tgmin", "tmax", "tmin", "wind21"}) {
    SCOPED_TRACE(file);
    const std::string path = std::string("out/S745_") + file + ".nc";
    const e2e::Run nc = e2e::run(kPython, dir, queries[file], {readback_script(), "netcdf", path});
    ASSERT_EQ(nc.status, 0) << nc.err;
    const NcFacts f = nc_facts(nc.out);
    EXPECT_EQ(f.format, "NETCDF4_CLASSIC");
    EXPECT_EQ(f.global.at("Conventions"), "text CF-1.8");
    EXPECT_EQ(f.global.at("featureType"), "text timeSeries");
    EXPECT_EQ(f.global.at("station_name"), "text KELDO");
    // One time axis: the only dimensions are time, the bounds' nv and the soil depths.
    for (const auto& [name, length] : f.dimensions) {
      EXPECT_TRUE(name == "time" || name == "nv" || name == "depth") << name;
    }
    EXPECT_EQ(f.decoded.at("time"), "datetime64[ns] 1") << "time decoded and rising";
    EXPECT_EQ(f.att.at("time").at("units"), "text hours since 1951-01-01 00:00:00");
    int timeseries_ids = 0;
    for (const auto& [name, a] : f.att) {
      // insert keeps what is already there, so for a variable found in several files, such as
      // time, the attributes of the first file win. The checks on shared variables therefore use
      // f, the facts of the current file.
      att[name].insert(a.begin(), a.end());
      dims[name] = f.dims.at(name);
      // The status-flag variable of each value: its quality state, no units.
      if (name.size() > 3 && name.substr(name.size() - 3) == "_qc") {
        ++status_flags;
        EXPECT_EQ(a.count("units"), 0u) << name;
        // Testing count before at turns a missing attribute into an ordinary failed comparison
        // that names the variable, where at alone would throw.
        EXPECT_EQ(a.count("standard_name") ? a.at("standard_name") : "", "text status_flag")
            << name;
        EXPECT_EQ(a.count("flag_meanings") ? a.at("flag_meanings") : "",
                  "text good suspect wrong corrected accepted")
            << name;
        // Checks the link from the other side: the variable without the _qc ending must have the
        // same dimensions and name this flag variable in ancillary_variables.
        const std::string of = name.substr(0, name.size() - 3);
        EXPECT_EQ(f.dims.at(of), f.dims.at(name)) << name;
        EXPECT_EQ(
            f.att.at(of).count("ancillary_variables") ? f.att.at(of).at("ancillary_variables") : "",
            "text " + name)
            << of;
        // Flag variables have no units and must not be counted as data variables, so the remaining
        // checks are skipped for them.
        continue;
      }
      // Exactly one variable in each file may carry this role, which is checked after the loop;
      // having no dimensions, it describes a single station.
      if (a.count("cf_role") && a.at("cf_role") == "text timeseries_id") {
        ++timeseries_ids;
        EXPECT_EQ(f.dims.at(name), std::vector<std::string>{}) << "a scalar station";
      }
      if (a.count("units")) {
        const std::string units = a.at("units").substr(5);  // after "text "
        // With no target unit this asks only whether UDUNITS can parse the text.
        EXPECT_TRUE(udunits_accepts(dir, units, "")) << name << ": units \"" << units << "\"";
      }
      if (a.count("standard_name")) {
        ++standard_names;
        const std::string sn = a.at("standard_name").substr(5);
        const auto entry = exporter::find_cf_standard_name(sn);
        // The lookup gives the canonical unit used below, so the test must stop here if the name
        // is not in the table.
        ASSERT_TRUE(entry) << name << ": standard_name " << sn << " is not a CF standard name";
        ASSERT_TRUE(a.count("units")) << name << " has a standard name but no units";
        const std::string units = a.at("units").substr(5);
        // Time is left out because its unit counts from a date, and UDUNITS does not convert such
        // a unit into a plain duration.
        if (sn != "time") {
          EXPECT_TRUE(udunits_accepts(dir, units, std::string(entry->canonical_units)))
              << name << ": " << units << " does not convert to " << entry->canonical_units;
        }
      }
      if (a.count("_FillValue")) {
        EXPECT_EQ(f.fill_type.at(name), "1") << name << ": _FillValue";
      }
      // A data variable: on the time axis, neither the coordinate, the bounds nor the status.
      const std::vector<std::string>& d = f.dims.at(name);
      // Scalars and the depth coordinate fall out because their first dimension is not time; ts
      // stays in, with time first and depth second.
      if (d.empty() || d[0] != "time" || name == "time" || name == "time_bnds" ||
          name == "month_status")
        continue;
      ++data_variables;
      ASSERT_TRUE(a.count("coordinates")) << name << " has no coordinates";
      // The soil temperatures are placed by their depth dimension and must not list the altitude
      // as well.
      EXPECT_EQ(a.at("coordinates"),
                name == "ts" ? "text latitude longitude" : "text latitude longitude altitude")
          << name;
      EXPECT_TRUE(a.count("_FillValue")) << name;
      EXPECT_TRUE(a.count("long_name")) << name;
      EXPECT_TRUE(a.count("cell_methods")) << name;
      EXPECT_EQ(f.deflate.at(name), "1") << name << " is not deflated";
    }
    EXPECT_EQ(timeseries_ids, 1);
    EXPECT_EQ(f.att.at("month_status").at("flag_meanings"),
              "text converted empty error cancelled absent other");
    // Most answers have a key of two words, the soil answers one of three with the depth. Both
    // readings are merged: a soil line read with two words only adds a key that is never looked
    // up.
    const auto v2 = facts(nc.out, 2);
    const auto v3 = facts(nc.out, 3);
    values.insert(v2.begin(), v2.end());
    values.insert(v3.begin(), v3.end());
  }
  EXPECT_GE(standard_names, 20);
  // 17 three-hourly elements, the 8 daily ones of kDailyAxes and the soil temperature. As each has
  // one flag variable, the same sum must hold for the flags; a new element changes both.
  EXPECT_EQ(data_variables, 17 + 8 + 1);
  EXPECT_EQ(status_flags, 17 + 8 + 1);
  EXPECT_EQ(dims["ts"], (std::vector<std::string>{"time", "depth"}));
  EXPECT_EQ(att["depth"]["standard_name"], "text depth");
  EXPECT_EQ(att["depth"]["positive"], "text down");
  EXPECT_EQ(att["altitude"]["positive"], "text up");
  // The station reports knots; the export writes metres per second by default.
  EXPECT_EQ(att["ff"]["units"], "text m s-1");
  EXPECT_EQ(att["ff_day"]["units"], "text m s-1");
  EXPECT_EQ(dims["ff"], (std::vector<std::string>{"time"}));
  EXPECT_EQ(att["tt"]["units"], "text degC");
  EXPECT_EQ(att["tt"]["cell_methods"], "text time: point");
  EXPECT_EQ(att["ww"]["comment"], "text WMO code table 4677");
  // Cloud cover 9 (sky obscured) is no cloud amount: missing in the CF file, kept in the CSV.
  EXPECT_EQ(att["n"]["comment"],
            "text WMO code table 2700; code 9 (sky obscured, no cloud amount could be seen) is "
            "written as missing");
  // Only the start is compared: the type word shows that the weather code is stored as a 16-bit
  // integer, whatever the fill value is.
  EXPECT_EQ(att["ww"]["_FillValue"].rfind("int16 ", 0), 0u) << att["ww"]["_FillValue"];

  // Values through xarray's decoding (fill values masked, times decoded).
  for (const Case& c : kHourCases) {
    expect_value(values, std::string(c.column) + " " + std::string(c.time).substr(0, 19), c.value);
  }
  expect_value(values, "n 2000-01-31T21:00:00", NAN);  // sky obscured: no cloud amount
  for (const Case& c : kDayCases) {
    expect_value(values,
                 std::string(c.column) + " " + c.time + daily_axis(c.column).hour + ":00:00",
                 c.value);
  }
  for (const SoilCase& c : kSoilCases) {
    expect_value(
        values,
        "ts " + std::string(c.date) + "T" + two(c.hour) + ":00:00 " + std::to_string(c.depth_cm),
        c.value);
  }
}

// A CDO command's outcome: its status, its output and its standard error.
e2e::Run cdo(const TempDir& dir, const std::vector<std::string>& args) {
  return e2e::run("cdo", dir, "", args);
}

// Runs tools that do not share the Python readers' code over the files. Standard error must be
// empty as well as the status 0, since CDO can warn about a file and still succeed.
TEST(ExportE2e, CdoAndNcoReadEveryFileWithoutAWarning) {
  TempDir dir;
  ASSERT_EQ(cdo(dir, {"-V"}).status, 0) << "Debian's cdo is needed";
  {
    fixture::ArchiveFixture f(dir.file("archive.sqlite"));
    f.station(745, "KELDO", 52.5, -1.25, 120.0, "m/s");
    f.month(745, 2000, 1, "converted");
    f.month(745, 2000, 2, "converted");
    // January's dry bulb: 00 UTC of the 1st and 2nd; February's: one reading.
    f.observation(745, "2000-01-01T00:00:00Z", {{"tt", -1.5}});
    f.observation(745, "2000-01-02T00:00:00Z", {{"tt", 2.5}});
    f.observation(745, "2000-02-10T12:00:00Z", {{"tt", 7.25}});
    f.daily(745, "2000-01-05", {{"rain", 3.5}});
    f.daily(745, "2000-02-05", {{"rain", 1.25}});
    f.soil(745, "2000-01-01T03:00:00Z", 5, -0.5);
  }
  const e2e::Run run = e2e::run(CONVRT_ARCHIVE_BIN, dir, "", {"export", "--netcdf", "out"});
  ASSERT_EQ(run.status, 0) << run.err;
  for (const std::string& file : files_in(dir.file("out"))) {
    if (file == "convrt-manifest.json") continue;
    SCOPED_TRACE(file);
    // The option -s silences CDO's normal progress messages, so what is left on standard error is
    // a warning or an error.
    const e2e::Run info = cdo(dir, {"-s", "sinfon", "out/" + file});
    EXPECT_EQ(info.status, 0);
    EXPECT_EQ(info.err, "") << "cdo sinfon warns";
    const e2e::Run names = cdo(dir, {"-s", "showname", "out/" + file});
    EXPECT_EQ(names.status, 0);
    EXPECT_EQ(names.err, "");
    // Unlike the two commands before, this one has to read the data and write a result. The result
    // goes beside the out folder, so it does not mix with the exported files.
    const e2e::Run mean = cdo(dir, {"-s", "timmean", "out/" + file, "mean-" + file});
    EXPECT_EQ(mean.status, 0) << mean.err;
    EXPECT_EQ(mean.err, "");
    const e2e::Run dump = e2e::run("ncdump", dir, "", {"-h", "out/" + file});
    EXPECT_EQ(dump.status, 0) << dump.err;
    EXPECT_EQ(dump.err, "");
    EXPECT_NE(dump.out.find(":cf_role = \"timeseries_id\""), std::string::npos) << dump.out;
  }
  // Each value with its status-flag variable.
  EXPECT_EQ(cdo(dir, {"-s", "showname", "out/S745_daily.nc"}).out,
            " month_status rain rain_qc sun sun_qc\n");
  EXPECT_EQ(cdo(dir, {"-s", "showname", "out/S745_soil.nc"}).out, " month_status ts ts_qc\n");
  // The monthly means of the 3-hourly dry bulb are the database's: (-1.5 + 2.5) / 2 and 7.25.
  const e2e::Run monmean = cdo(dir, {"-s", "monmean", "-selname,tt", "out/S745_3h.nc", "m.nc"});
  // CDO applies chained operators from right to left: tt is selected first, then averaged by
  // month.
  ASSERT_EQ(monmean.status, 0) << monmean.err;
  EXPECT_EQ(monmean.err, "");
  const e2e::Run means = cdo(dir, {"-s", "outputf,%g", "m.nc"});
  // The steps without a reading must be masked, not counted as zero: over all 248 steps of January
  // the mean would be near 0.004 instead of 0.5.
  EXPECT_EQ(means.out, "0.5\n7.25\n") << means.err;
  // selname takes a daily variable out with its bounds.
  const e2e::Run rain = cdo(dir, {"-s", "selname,rain", "out/S745_daily.nc", "rain.nc"});
  ASSERT_EQ(rain.status, 0) << rain.err;
  EXPECT_EQ(rain.err, "");
  const e2e::Run total = cdo(dir, {"-s", "outputf,%g", "-timsum", "rain.nc"});
  // The sum 3.5 + 1.25 runs over both months, so it also shows that the bounds and the time axis
  // survive the selection.
  EXPECT_EQ(total.out, "4.75\n") << total.err;
  // NCO: ncks prints a variable with its attributes.
  const e2e::Run ncks = e2e::run("ncks", dir, "", {"-m", "-v", "rain", "out/S745_daily.nc"});
  ASSERT_EQ(ncks.status, 0) << ncks.err;
  EXPECT_EQ(ncks.err, "");
  EXPECT_NE(ncks.out.find("rain:cell_methods = \"time: sum (interval: 24 hours comment: from 18 "
                          "UTC of the day before to 18 UTC)\""),
            std::string::npos)
      << ncks.out;
  EXPECT_NE(ncks.out.find("time:bounds = \"time_bnds\""), std::string::npos) << ncks.out;
}

// Two stations over different months in one network file per time axis: the station files'
// values on the common axis, missing and absent where a station has no month.
TEST(ExportE2e, NetcdfNetworkFilesHoldEveryStationOnOneTimeAxis) {
  TempDir dir;
  require_python(dir);
  {
    fixture::ArchiveFixture f(dir.file("archive.sqlite"));
    f.station(745, "KELDO", 52.5, -1.25, 120.0, "kn");
    // This station has no elevation, so its entry in the network files' altitude must be missing
    // while that of station 745 is known.
    f.station(746, "MORVA", 52.0, -1.0, std::nullopt, "m/s");
    f.station(747, "NOWHERE");  // no coordinates: in neither its own nor the network files
    f.month(745, 2000, 1);
    f.month(745, 2000, 2);
    f.month(746, 2000, 2);
    f.month(746, 2000, 3, "cancelled", "114 PROGRAM CANCELED");
    f.month(747, 2000, 2);
    f.observation(745, "2000-01-01T00:00:00Z", {{"ff", 10}, {"tt", 1.5}});
    // This reading lies in a month marked cancelled and must be exported all the same.
    f.observation(746, "2000-03-01T00:00:00Z", {{"ff", 5}, {"tt", 2.5}});
    f.daily(745, "2000-02-01", {{"rain", 1.25}, {"txtx", 8.5}});
    f.daily(746, "2000-02-01", {{"rain", 3.5}});
    f.soil(746, "2000-03-01T09:00:00Z", 20, 4.5);
  }
  const e2e::Run run =
      e2e::run(CONVRT_ARCHIVE_BIN, dir, "", {"export", "--netcdf", "out", "--network"});
  // One refused station is enough for status 1, although the files of the others are written.
  EXPECT_EQ(run.status, 1);  // station 747
  EXPECT_NE(run.err.find("station 747: no latitude and longitude"), std::string::npos) << run.err;
  // Eight time axes, each with a file for station 745, one for 746 and one for the network: 24.
  EXPECT_EQ(run.out, "exported 2 of 3 stations as netCDF (24 files) into out\n");
  for (const char* f : {"network_3h.nc", "network_daily.nc", "network_soil.nc", "network_tmax.nc",
                        "network_wind21.nc"}) {
    EXPECT_TRUE(dir.exists(std::string("out/") + f)) << f;
  }
  const e2e::Run net = e2e::run(kPython, dir, "", {readback_script(), "network", "out"});
  ASSERT_EQ(net.status, 0) << net.err;
  const auto f = facts(net.out, 1);
  EXPECT_EQ(f.at("stations"), "745,746");
  EXPECT_EQ(f.at("names"), "KELDO,MORVA");
  // The axis is the union of the stations' months: 745 has January and February, 746 has February
  // and March, which gives 91 days of 8 steps, or 728.
  EXPECT_EQ(f.at("time_steps"), std::to_string((31 + 29 + 31) * 8));  // January to March
  EXPECT_EQ(f.at("dims"), "tt time,station");
  // Guards the next check: no mismatches would mean nothing if hardly any values had been
  // compared.
  EXPECT_GT(std::stoi(f.at("compared")), 26);
  EXPECT_EQ(f.at("mismatches"), "0") << net.out;

  // CDO reads the stations as the points of its grid (the names it skips, saying so).
  const e2e::Run info = e2e::run("cdo", dir, "", {"-s", "sinfon", "out/network_3h.nc"});
  EXPECT_EQ(info.status, 0) << info.err;
  // The text must match in full, so any further warning fails the test; it also ties the test to
  // the wording of the installed CDO.
  EXPECT_EQ(info.err,
            "Warning (cdf_check_variables): Unsupported data type (char/string), skipped "
            "variable station_name!\n");
  EXPECT_NE(info.out.find("unstructured             : points=2"), std::string::npos) << info.out;
  const e2e::Run mean = e2e::run(
      "cdo", dir, "", {"-s", "outputf,%g", "-timmean", "-selname,tt", "out/network_3h.nc"});
  EXPECT_EQ(mean.status, 0) << mean.err;
  // One mean for each station in station order. Each station has a single dry-bulb reading, so its
  // mean is that reading.
  EXPECT_NE(mean.out.find("1.5\n2.5\n"), std::string::npos) << mean.out;

  // Selected by station number as an analyst does.
  const std::string script =
      "import xarray as xr\n"
      "ds = xr.open_dataset('out/network_3h.nc')\n"
      "print(float(ds.ff.sel(station=745, time='2000-01-01T00:00').values))\n"
      "print(float(ds.tt.sel(station=746, time='2000-03-01T00:00').values))\n"
      "print(int(ds.month_status.sel(station=746, time='2000-01-15T00:00').values))\n"
      "print(ds.ff.attrs['units'])\n"
      "s = xr.open_dataset('out/network_soil.nc')\n"
      "print(float(s.ts.sel(station=746, time='2000-03-01T09:00', depth=20).values))\n"
      "print(bool(xr.open_dataset('out/network_tmax.nc').altitude.isnull().values[1]))\n";
  // The script's relative paths work because it runs in the temporary folder. Its six printed
  // lines are compared in order; the flag 4 is the place of "absent", counted from 0, in the
  // flag_meanings "converted empty error cancelled absent other".
  const e2e::Run sel = e2e::run(kPython, dir, "", {"-c", script});
  ASSERT_EQ(sel.status, 0) << sel.err;
  // 10 kn is 5.1 m/s; January is absent at station 746 (flag 4); its elevation is unknown.
  EXPECT_EQ(sel.out, "5.1\n2.5\n4\nm s-1\n4.5\nTrue\n");
}

TEST(ExportE2e, NetcdfRefusesAStationWithoutCoordinatesAndWritesTheOthers) {
  TempDir dir;
  {
    fixture::ArchiveFixture f(dir.file("archive.sqlite"));
    // Coordinates are enough for a station to be exported: the missing elevation and wind unit
    // only remove the variables that depend on them.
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
                         "left out of the netCDF files"),
            std::string::npos)
      << run.err;
  // Leaving out ff_day does not remove a file, so there are still eight for station 745; the
  // listing below has the manifest as a ninth.
  EXPECT_EQ(run.out, "exported 1 of 2 stations as netCDF (8 files) into out\n");
  EXPECT_EQ(files_in(dir.file("out")).size(), 8u + 1u);
  const e2e::Run dump = e2e::run("ncdump", dir, "", {"-h", "out/S745_3h.nc"});
  ASSERT_EQ(dump.status, 0) << dump.err;
  EXPECT_NE(dump.out.find("short dd(time)"), std::string::npos);
  // The leading blank matters: without it the search would also hit the pressure variable
  // qff(time).
  EXPECT_EQ(dump.out.find(" ff(time)"), std::string::npos);
  EXPECT_EQ(dump.out.find("altitude"), std::string::npos);  // no elevation known
}

// Takes the whole way from generated month files through load to each export format, then lets the
// script compare the exported values with the database itself. Nothing is compared with fixed
// values, so the generator may change its weather.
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
    // A lower bound keeps the check for mismatches from passing on nearly nothing. The rclimdex
    // files hold three values a day, about 3 stations * 731 days * 3 = 6579, so they need a
    // smaller bound. The conversion to std::string makes this a comparison of text, not of
    // pointers.
    EXPECT_GT(std::stol(f.at("compared")), format == std::string("rclimdex") ? 1000 : 100000)
        << format;
    EXPECT_EQ(f.at("mismatches"), "0") << format << ":\n" << cmp.out;
  }
  // The planted month faults show in the status column of the station they were planted at.
  std::ifstream faults(dir.file("months/faults.csv"));
  // Maps a kind of planted fault to the end of a CSV row. The CR ties "empty" and "error" to the
  // end of the line; a cancellation is followed by its code, so that pattern stops at the colon.
  std::map<std::string, std::string> want = {
      {"cancelled_month", ",cancelled:"}, {"empty_month", ",empty\r"}, {"key_error", ",error\r"}};
  int checked = 0;
  for (std::string line; std::getline(faults, line);) {
    const std::string station = line.substr(0, line.find(','));
    // The CR has to go before the last field is taken, or the kind would never equal a key of the
    // map.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string kind = line.substr(line.rfind(',') + 1);
    // Passes over the heading and the kinds of fault that do not show as a month's status.
    if (want.count(kind) == 0) continue;
    const std::string csv = dir.read("out-csv/S" + station + "_3h.csv");
    EXPECT_NE(csv.find(want[kind]), std::string::npos) << kind << " at station " << station;
    ++checked;
  }
  // Makes sure the loop met the planted month faults at all; with none found, the checks inside it
  // would not have run.
  EXPECT_EQ(checked, 3);
}

// Every station over the same months: a station whose first and last month files are missing
// still starts and ends with the others, its missing months marked absent; a station whose
// stations-file row gives an earlier opened month starts there.
TEST(ExportE2e, EveryMonthOfTheStationsPeriodIsPresent) {
  TempDir dir;
  const e2e::Run gen = e2e::run(MONTHGEN_BIN, dir, "",
                                {"--archive", "months", "--stations", "2", "--years", "2000-2000"});
  ASSERT_EQ(gen.status, 0) << gen.err;
  // Removes January and December 2000 of station 101 before loading, so that its own files cover
  // only February to November. The name consists of the station, the two-digit year and the month.
  std::filesystem::remove(dir.file("months/101/S1010001.DAT"));
  std::filesystem::remove(dir.file("months/101/S1010012.DAT"));
  // The stations file with the optional columns: station 102 opened in December 1999.
  std::string stations;
  for (const std::string& line : split_lines(dir.read("months/stations.csv"))) {
    std::string l = line;
    if (!l.empty() && l.back() == '\r') l.pop_back();
    // The heading gains two column names and each row two fields: station 102 gets ",1999-12,"
    // with the closing month left empty, the others get ",,". The CR is taken off first, as the
    // new fields must come before the line end.
    if (l.rfind("station,", 0) == 0) {
      stations += l + ",opened,closed\n";
    } else {
      stations += l + (l.rfind("102,", 0) == 0 ? ",1999-12,\n" : ",,\n");
    }
  }
  dir.write("stations.csv", stations);
  const e2e::Run load =
      e2e::run(CONVRT_ARCHIVE_BIN, dir, "", {"load", "--stations", "stations.csv", "months"});
  ASSERT_EQ(load.status, 0) << load.out << load.err;

  ASSERT_EQ(e2e::run(CONVRT_ARCHIVE_BIN, dir, "", {"export", "--rclimdex", "rc"}).status, 0);
  const std::vector<std::string> s101 = split_lines(dir.read("rc/S101.txt"));
  const std::vector<std::string> s102 = split_lines(dir.read("rc/S102.txt"));
  // This format has no heading, so the number of lines is the number of days, 366 in the leap year
  // 2000. The removed months appear as days with -99.9 for each value.
  EXPECT_EQ(s101.size(), 366u);  // all of 2000, as the other station
  EXPECT_EQ(s101.front(), "2000 1 1 -99.9 -99.9 -99.9");
  EXPECT_EQ(s101.back(), "2000 12 31 -99.9 -99.9 -99.9");
  // December 1999 has no month file either; its 31 days come from the opened column alone.
  EXPECT_EQ(s102.size(), 31u + 366u);  // from its opened month
  EXPECT_EQ(s102.front(), "1999 12 1 -99.9 -99.9 -99.9");

  ASSERT_EQ(e2e::run(CONVRT_ARCHIVE_BIN, dir, "", {"export", "--csv", "csv"}).status, 0);
  const std::vector<std::string> days = split_lines(dir.read("csv/S101_daily.csv"));
  ASSERT_EQ(days.size(), 1u + 366u);
  EXPECT_EQ(days[1].rfind("101,2000-01-01,", 0), 0u) << days[1];
  EXPECT_NE(days[1].find(",absent\r"), std::string::npos) << days[1];
  EXPECT_NE(days[366].find(",absent\r"), std::string::npos) << days[366];
  EXPECT_NE(days[40].find(",converted\r"), std::string::npos) << days[40];
}

// Stations written at once give the files and messages of stations written one by one.
TEST(ExportE2e, ParallelExportWritesWhatOneWorkerWrites) {
  TempDir dir;
  const e2e::Run gen = e2e::run(MONTHGEN_BIN, dir, "",
                                {"--archive", "months", "--stations", "5", "--years", "2000-2000"});
  ASSERT_EQ(gen.status, 0) << gen.err;
  const e2e::Run load = e2e::run(CONVRT_ARCHIVE_BIN, dir, "",
                                 {"load", "--stations", "months/stations.csv", "months"});
  ASSERT_EQ(load.status, 0) << load.err;
  for (const char* format : {"--csv", "--netcdf", "--rclimdex"}) {
    SCOPED_TRACE(format);
    const e2e::Run one =
        e2e::run(CONVRT_ARCHIVE_BIN, dir, "", {"export", format, "one", "--network", "-j", "1"});
    // With five stations for three workers, at least one worker handles more than one station.
    const e2e::Run many =
        e2e::run(CONVRT_ARCHIVE_BIN, dir, "", {"export", format, "many", "--network", "-j", "3"});
    ASSERT_EQ(one.status, 0) << one.err;
    ASSERT_EQ(many.status, 0) << many.err;
    // The messages must match in order too, so they may not depend on which station finishes
    // first.
    EXPECT_EQ(many.err, one.err);
    // The two runs write to different folders, so only the text before the folder's name can be
    // equal.
    EXPECT_EQ(many.out.substr(0, many.out.find(" into ")),
              one.out.substr(0, one.out.find(" into ")));
    const std::vector<std::string> names = files_in(dir.file("one"));
    ASSERT_EQ(files_in(dir.file("many")), names);
    EXPECT_GE(names.size(), 5u);
    for (const std::string& name : names) {
      if (name == "convrt-manifest.json") continue;  // the time of the run differs
      // Comparing inside EXPECT_TRUE keeps a failure from printing two whole files, some of them
      // binary.
      EXPECT_TRUE(dir.read("many/" + name) == dir.read("one/" + name)) << name << " differs";
    }
    // The next format uses the same two folder names, and files left from this one would appear in
    // its listings.
    std::filesystem::remove_all(dir.file("one"));
    std::filesystem::remove_all(dir.file("many"));
  }
}

// The export runs with the file-size limit of `blocks` 512-byte blocks, so that writes fail
// as on a full disk (SIGXFSZ ignored: the writes fail with EFBIG instead).
e2e::Run export_with_size_limit(const TempDir& dir, int blocks,
                                const std::vector<std::string>& args) {
  // After -c and the script, the shell takes the binary as $0 and "export" with the remaining
  // arguments as $@. An ignored signal stays ignored across exec, and exec makes the program's
  // exit status that of the run. If the limit cannot be set, && keeps the export from running
  // without it.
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
    // SQLite stores the change from write-ahead logging in the database file, so it also holds for
    // the export, which opens the file in another process. The block closes this connection first.
    ASSERT_TRUE(db.exec("PRAGMA journal_mode = DELETE", error)) << error;
  }
  for (const char* format : {"--csv", "--netcdf", "--rclimdex"}) {
    // Adding 2 to the pointer skips the two dashes, so "--csv" gives the folder out-csv.
    const std::string out = std::string("out-") + (format + 2);
    // 1 KiB: every file of the fixture's two months is larger.
    const e2e::Run run = export_with_size_limit(dir, 2, {format, out});
    EXPECT_EQ(run.status, 1) << format << ": " << run.err;
    // Only the start of the file name is checked, because the first file to fail differs between
    // the formats.
    EXPECT_NE(run.err.find("cannot write " + out + "/S745"), std::string::npos)
        << format << ": " << run.err;
    // Only the manifest, which lists no file.
    EXPECT_EQ(files_in(dir.file(out)), std::vector<std::string>{"convrt-manifest.json"}) << format;
    // The manifest is written under the same limit, so with an empty list it has to stay below 1
    // KiB for this test to work.
    EXPECT_NE(dir.read(out + "/convrt-manifest.json").find("\"files\": []"), std::string::npos)
        << format;
  }
}

TEST(ExportE2e, AnOutputFolderThatCannotBeCreatedIsAClearError) {
  TempDir dir;
  build_archive(dir.file("archive.sqlite"));
  // A plain file stands where a folder is needed, so creating the folder fails for any user; a
  // folder without write permission would not stop root.
  dir.write("plain-file", "x");
  const e2e::Run run = e2e::run(CONVRT_ARCHIVE_BIN, dir, "", {"export", "--csv", "plain-file/out"});
  EXPECT_EQ(run.status, 1);
  // What follows the colon is left open, as the system's reason can be worded differently.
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
  // The database must be checked before the output folder is created, or a refused run would leave
  // an empty folder behind.
  EXPECT_FALSE(dir.exists("out"));

  {
    fixture::ArchiveFixture f(dir.file("archive.sqlite"));
    f.month(745, 2000, 1);
    // The number has to stay above the schema version the program supports; once the program
    // itself reaches 3, this test needs a higher one.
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
  // The export runs inside the test process here, whose working folder is not the temporary one,
  // so the paths are given in full.
  o.db = dir.file("a.sqlite");
  o.format = "csv";
  o.dir = dir.file("out");
  o.selection.stations = {745};
  // The fixture ends in February 2000, so nothing is left from 2001 on. No last month is set,
  // which is why the message says "from 2001-01 on".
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
    // The two readings lie on either side of the period's end: 31 March must be exported and 1
    // April must not.
    f.daily(102, "2000-03-31", {{"txtx", 20.5}});
    f.daily(102, "2000-04-01", {{"txtx", 21.5}});
  }
  exporter::ExportOptions o;
  o.db = dir.file("a.sqlite");
  o.format = "rclimdex";
  o.dir = dir.file("out");
  // Station 104 is not in the archive, while 101 and 103 are but were not asked for. The first
  // causes a message and status 1; the other two must simply have no file.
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
  // February 2000 has 29 days and March 31, so 60 lines without a heading; both the first and the
  // last month of the selection are included.
  ASSERT_EQ(lines.size(), 29u + 31u);
  EXPECT_EQ(lines.front(), "2000 2 1 -99.9 -99.9 -99.9");
  // The maximum is the second of the three values in a line. A period running one day too far
  // would end with 21.5 instead.
  EXPECT_EQ(lines.back(), "2000 3 31 -99.9 20.5 -99.9");
}

}  // namespace
}  // namespace convrt
