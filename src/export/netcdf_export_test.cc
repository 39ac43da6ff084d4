// The netCDF files of a station read back through netCDF-C: the facts of the station table as
// the files carry them, and the window each daily value covers.
#include "export/netcdf_export.h"

#include <gtest/gtest.h>
#include <netcdf.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/calendar.h"
#include "e2e.h"
#include "support/archive_fixture.h"
#include "support/read_session.h"

namespace convrt::exporter {
namespace {

// The text attribute `name` of `var` (NC_GLOBAL for the file's own), "" when it has none.
std::string text_attribute(int nc, int var, const char* name) {
  // The length is asked for first because netCDF stores attribute text without a terminating null;
  // the string is sized to exactly that many bytes. A missing attribute and an empty one both come
  // back as "", so a comparison with non-empty text fails without stopping the test.
  std::size_t length = 0;
  if (nc_inq_attlen(nc, var, name, &length) != NC_NOERR) return "";
  std::string value(length, '\0');
  if (nc_get_att_text(nc, var, name, value.data()) != NC_NOERR) return "";
  return value;
}

// Each case goes the whole way: name into the station table, plan_export, write_netcdf, then the
// attributes read back from S745_3h.nc. The month has no observations, and the file is still
// expected.
TEST(NetcdfExport, StationNameKeepsItsUtf8AndEscapesOnlyWhatIsNotText) {
  struct NameCase {
    const char* stored;  // the bytes in the station table
    const char* file;    // what the file must carry
  };
  // In the third stored name the hex escape ends at the n, which is no hex digit, so one byte FF
  // is stored. The doubled backslash in the expected text makes it the four visible characters
  // \xFF.
  constexpr NameCase kCases[] = {
      {"KELDO", "KELDO"},
      {"\u00C6r\u00F8sk\u00F8bing", "\u00C6r\u00F8sk\u00F8bing"},  // UTF-8 as it is
      {"Bad\xFFname", "Bad\\xFFname"},  // not UTF-8: escaped, so readers can decode it
  };
  for (const NameCase& c : kCases) {
    SCOPED_TRACE(c.file);
    // Created inside the loop, so every case has its own folder: a.sqlite and S745_3h.nc have the
    // same names in all cases.
    e2e::TempDir dir;
    {
      // The inner block ends the fixture's life before the database is opened for reading.
      fixture::ArchiveFixture f(dir.file("a.sqlite"));
      f.station(745, std::string(c.stored), 52.5, -1.25, 120.0, "m/s");
      f.month(745, 2000, 2, "converted");
    }
    std::unique_ptr<store::ReadSession> db = fixture::open_read_session(dir.file("a.sqlite"));
    std::string error;
    ASSERT_TRUE(db);
    ExportPlan plan;
    ASSERT_TRUE(plan_export(*db, archive::Selection{}, plan, error)) << error;
    ASSERT_EQ(plan.stations.size(), 1u);
    const StationResult r =
        write_netcdf(*db, plan.stations[0], dir.path(), WindUnit::kMetresPerSecond);
    ASSERT_TRUE(r.ok) << r.error;

    int nc = -1;
    ASSERT_EQ(nc_open(dir.file("S745_3h.nc").c_str(), NC_NOWRITE, &nc), NC_NOERR);
    // The name reaches the file in two places, on its own and inside the title, and both must
    // carry the same escaped form.
    EXPECT_EQ(text_attribute(nc, NC_GLOBAL, "station_name"), c.file);
    EXPECT_EQ(text_attribute(nc, NC_GLOBAL, "title"),
              std::string("Surface synoptic observations of station 745 (") + c.file + ")");
    nc_close(nc);
  }
}

// One row in the database leads to each non-zero flag: an open wrong gives 2, an accepted suspect
// 4, an open suspect 1 and a correction 3. Steps without such a row must read 0.
TEST(NetcdfExport, StatusFlagVariablesCarryTheQualityStates) {
  e2e::TempDir dir;
  {
    fixture::ArchiveFixture f(dir.file("a.sqlite"));
    f.station(745, std::string("KELDO"), 52.5, -1.25, 120.0, "m/s");
    f.month(745, 2000, 2, "converted");
    f.observation(745, "2000-02-01T00:00:00Z", {{"tt", 70.0}, {"td", 1.0}});
    f.observation(745, "2000-02-01T03:00:00Z", {{"tt", 5.0}, {"td", 1.0}});
    f.daily(745, "2000-02-01", {{"tntn", 17.3}});
    f.soil(745, "2000-02-01T03:00:00Z", 20, 9.0);
    // The ts row names no depth. The expected flags 0, 0, 1 put it on 20 cm, the only depth with a
    // reading here.
    f.exec(
        "INSERT INTO qc_flag(station, time, element, \"check\", severity, value, detail, "
        "status) VALUES (745, '2000-02-01T00:00:00Z', 'tt', 'c', 'wrong', 70, 'd', 'open'), "
        "(745, '2000-02-01T03:00:00Z', 'td', 'c', 'suspect', 1.0, 'd', 'accepted'), "
        "(745, '2000-02-01T03:00:00Z', 'ts', 'c', 'suspect', 9.0, 'd', 'open')");
    // A daily element is keyed by its date alone, whereas the hourly rows above carry a full
    // timestamp.
    f.exec(
        "INSERT INTO correction(station, time, element, value, reason, corrected_by, "
        "corrected_at, original) VALUES (745, '2000-02-01', 'tntn', 7.3, 'form', 'ana', "
        "'2026-01-01T00:00:00Z', 17.3)");
  }
  std::unique_ptr<store::ReadSession> db = fixture::open_read_session(dir.file("a.sqlite"));
  std::string error;
  ASSERT_TRUE(db);
  ExportPlan plan;
  ASSERT_TRUE(plan_export(*db, archive::Selection{}, plan, error)) << error;
  ASSERT_EQ(plan.stations.size(), 1u);
  // Set before write_netcdf, because the plan's mode decides whether the _qc variables are
  // written.
  plan.stations[0].mode.states = true;
  const StationResult r =
      write_netcdf(*db, plan.stations[0], dir.path(), WindUnit::kMetresPerSecond);
  ASSERT_TRUE(r.ok) << r.error;
  // The first `n` values of the whole variable `name` of `file`, in the file's order.
  const auto first = [&](const char* file, const char* name, std::size_t n) {
    // EXPECT is used throughout this lambda because a failing ASSERT returns without a value,
    // which a function returning a vector cannot compile.
    int nc = -1;
    EXPECT_EQ(nc_open(dir.file(file).c_str(), NC_NOWRITE, &nc), NC_NOERR) << file;
    int var = -1, dims = 0;
    // Room for (time) or (time, depth). nc_inq_vardimid writes one id for each dimension of the
    // variable, so `name` must have at most two.
    int dim[2] = {-1, -1};
    EXPECT_EQ(nc_inq_varid(nc, name, &var), NC_NOERR) << name;
    EXPECT_EQ(nc_inq_varndims(nc, var, &dims), NC_NOERR);
    EXPECT_EQ(nc_inq_vardimid(nc, var, dim), NC_NOERR);
    // nc_get_var_schar reads the entire variable whatever `n` is, so the buffer needs the product
    // of the dimension lengths.
    std::size_t size = 1;
    for (int d = 0; d < dims && d < 2; ++d) {
      std::size_t length = 0;
      EXPECT_EQ(nc_inq_dimlen(nc, dim[d], &length), NC_NOERR);
      size *= length;
    }
    // At least `n` elements, so the copy at the end stays in range. The filler -1 is not a flag
    // value, so an element that was not read shows up as a mismatch.
    std::vector<signed char> v(std::max(size, n), -1);
    EXPECT_EQ(nc_get_var_schar(nc, var, v.data()), NC_NOERR) << name;
    int ancillary = -1;
    // Dropping the last three characters turns "tt_qc" into "tt", the data variable that must name
    // this one in ancillary_variables.
    EXPECT_EQ(nc_inq_varid(nc, std::string(name).substr(0, std::string(name).size() - 3).c_str(),
                           &ancillary),
              NC_NOERR);
    EXPECT_EQ(text_attribute(nc, ancillary, "ancillary_variables"), name);
    EXPECT_EQ(text_attribute(nc, var, "flag_meanings"), "good suspect wrong corrected accepted");
    nc_close(nc);
    return std::vector<int>(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(n));
  };
  // The three steps are 00, 03 and 06 UTC of 1 February: 70.0 is flagged wrong, 5.0 has no flag,
  // and 06 UTC has no observation, which also reads 0.
  EXPECT_EQ(first("S745_3h.nc", "tt_qc", 3), (std::vector<int>{2, 0, 0}));
  EXPECT_EQ(first("S745_3h.nc", "td_qc", 3), (std::vector<int>{0, 4, 0}));
  // The 1st has the correction from 17.3 to 7.3; the 2nd has no value.
  EXPECT_EQ(first("S745_tmin.nc", "tntn_qc", 2), (std::vector<int>{3, 0}));
  // 03 UTC of the 1st at 5, 10, 20 cm.
  EXPECT_EQ(first("S745_soil.nc", "ts_qc", 3), (std::vector<int>{0, 0, 1}));
  int nc = -1;
  ASSERT_EQ(nc_open(dir.file("S745_3h.nc").c_str(), NC_NOWRITE, &nc), NC_NOERR);
  int tt = -1;
  ASSERT_EQ(nc_inq_varid(nc, "tt", &tt), NC_NOERR);
  // Starts at 0, so a read that delivers nothing cannot pass for the fill value.
  double values[2] = {0, 0};
  const std::size_t start[1] = {0}, count[1] = {2};
  ASSERT_EQ(nc_get_vara_double(nc, tt, start, count, values), NC_NOERR);
  // The stored 70.0 must not appear in tt itself; only tt_qc tells why the step is missing. The
  // limit 1e30 accepts a huge fill value without fixing its exact number.
  EXPECT_GT(values[0], 1e30) << "the wrong value is missing (the fill value)";
  EXPECT_EQ(values[1], 5.0);
  nc_close(nc);
}

// The window of every daily element as its file states it: the file, the time coordinate and
// time_bnds of the day's value (hours from 00 UTC of its date), and the cell_methods.
TEST(NetcdfExport, EachDailyElementStatesTheWindowItCovers) {
  // `begin` and `end` are hours relative to 00 UTC of the value's date, so a negative `begin` lies
  // on the day before: -6 is 18 UTC and -18 is 06 UTC.
  struct WindowCase {
    const char* variable;
    const char* file;
    double value;
    int begin;  // bounds from 00 UTC of the date; begin == end: a reading, no bounds
    int end;
    const char* cell_methods;
  };
  // The interval in each text equals end minus begin: 18 - (-6) = 24 hours for rain, 3 - (-9) = 12
  // for tntn.
  constexpr WindowCase kCases[] = {
      {"rain", "S745_daily.nc", 12.34, -6, 18,
       "time: sum (interval: 24 hours comment: from 18 UTC of the day before to 18 UTC)"},
      {"sun", "S745_daily.nc", 7.5, -6, 18,
       "time: sum (interval: 24 hours comment: from 18 UTC of the day before to 18 UTC)"},
      {"txtx", "S745_tmax.nc", 21.5, 3, 15,
       "time: maximum (interval: 12 hours comment: from 03 UTC to 15 UTC)"},
      {"tntn", "S745_tmin.nc", 8.5, -9, 3,
       "time: minimum (interval: 12 hours comment: from 15 UTC of the day before to 03 UTC)"},
      {"tgtg", "S745_tgmin.nc", 5.0, -6, 6,
       "time: minimum (interval: 12 hours comment: from 18 UTC of the day before to 06 UTC)"},
      {"evap", "S745_evap.nc", 1.5, -18, 6,
       "time: sum (interval: 24 hours comment: from 06 UTC of the day before to 06 UTC)"},
      {"dd_day", "S745_wind21.nc", 270, 21, 21, "time: point"},
      {"ff_day", "S745_wind21.nc", 6, 21, 21, "time: point"},
  };
  // One database and one export serve all the cases; the loop below only reads the files.
  e2e::TempDir dir;
  {
    fixture::ArchiveFixture f(dir.file("a.sqlite"));
    f.station(745, "KELDO", 52.5, -1.25, 120.0, "m/s");
    f.month(745, 2000, 2, "converted");
    f.daily(745, "2000-02-10",
            {{"rain", 12.34},
             {"sun", 7.5},
             {"txtx", 21.5},
             {"tntn", 8.5},
             {"tgtg", 5.0},
             {"evap", 1.5},
             {"dd_day", 270},
             {"ff_day", 6}});
  }
  std::unique_ptr<store::ReadSession> db = fixture::open_read_session(dir.file("a.sqlite"));
  std::string error;
  ASSERT_TRUE(db);
  ExportPlan plan;
  ASSERT_TRUE(plan_export(*db, archive::Selection{}, plan, error)) << error;
  const StationResult r =
      write_netcdf(*db, plan.stations[0], dir.path(), WindUnit::kMetresPerSecond);
  ASSERT_TRUE(r.ok) << r.error;
  // 2000-02-10 is 17937 days after 1951-01-01, so day0 is 430488. The rain value then has time
  // 430506 and bounds 430482 to 430506.
  const double day0 = static_cast<double>((day_number(2000, 2, 10) - day_number(1951, 1, 1)) * 24);
  const std::size_t index = 9;  // 2000-02-10 is the tenth step of every daily file
  for (const WindowCase& c : kCases) {
    SCOPED_TRACE(c.variable);
    int nc = -1;
    ASSERT_EQ(nc_open(dir.file(c.file).c_str(), NC_NOWRITE, &nc), NC_NOERR);
    int time = -1, var = -1, bounds = -1;
    ASSERT_EQ(nc_inq_varid(nc, "time", &time), NC_NOERR);
    ASSERT_EQ(nc_inq_varid(nc, c.variable, &var), NC_NOERR);
    double t = 0, v = 0;
    // Serves both reads below: netCDF takes one index per dimension, so the second entry is
    // ignored for variables on time alone.
    const std::size_t at[2] = {index, 0};
    ASSERT_EQ(nc_get_var1_double(nc, time, at, &t), NC_NOERR);
    // Exact comparison works since the times are whole hours, which a double holds without
    // rounding.
    EXPECT_EQ(t, day0 + c.end);
    ASSERT_EQ(nc_get_var1_double(nc, var, at, &v), NC_NOERR);
    EXPECT_EQ(v, c.value);
    EXPECT_EQ(text_attribute(nc, var, "cell_methods"), c.cell_methods);
    // For dd_day and ff_day the lookup of time_bnds has to fail.
    if (c.begin == c.end) {
      EXPECT_NE(nc_inq_varid(nc, "time_bnds", &bounds), NC_NOERR) << "a reading has no bounds";
    } else {
      EXPECT_EQ(text_attribute(nc, time, "bounds"), "time_bnds");
      ASSERT_EQ(nc_inq_varid(nc, "time_bnds", &bounds), NC_NOERR);
      double b[2] = {0, 0};
      // Row 9 of time_bnds, both columns: the start of the window, then its end.
      const std::size_t start[2] = {index, 0};
      const std::size_t count[2] = {1, 2};
      ASSERT_EQ(nc_get_vara_double(nc, bounds, start, count, b), NC_NOERR);
      EXPECT_EQ(b[0], day0 + c.begin);
      EXPECT_EQ(b[1], day0 + c.end);
    }
    // One time axis in the file, so that CDO and NCO see every variable.
    int dims = 0;
    ASSERT_EQ(nc_inq_ndims(nc, &dims), NC_NOERR);
    for (int d = 0; d < dims; ++d) {
      char name[NC_MAX_NAME + 1] = {};
      ASSERT_EQ(nc_inq_dimname(nc, d, name), NC_NOERR);
      // "nv" is the dimension of the begin and end pair in time_bnds. A second time axis under
      // another name would fail here.
      EXPECT_TRUE(std::string(name) == "time" || std::string(name) == "nv") << name;
    }
    nc_close(nc);
  }
  std::vector<std::string> names;
  // Keeps what follows the last slash, as the temporary folder differs from run to run.
  for (const std::string& path : r.files) names.push_back(path.substr(path.rfind('/') + 1));
  // The order counts as well as the names. The 3-hourly and soil files are listed although the
  // fixture holds daily values only.
  EXPECT_EQ(names, (std::vector<std::string>{"S745_3h.nc", "S745_tmax.nc", "S745_tmin.nc",
                                             "S745_tgmin.nc", "S745_daily.nc", "S745_evap.nc",
                                             "S745_wind21.nc", "S745_soil.nc"}));
}

}  // namespace
}  // namespace convrt::exporter
