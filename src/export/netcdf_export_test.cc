// The netCDF file of a station read back through netCDF-C: the facts of the station table as
// the file carries them.
#include "export/netcdf_export.h"

#include <gtest/gtest.h>
#include <netcdf.h>

#include <algorithm>
#include <string>
#include <vector>

#include "archive/schema.h"
#include "e2e.h"
#include "support/archive_fixture.h"

namespace convrt::exporter {
namespace {

// The text attribute `name` of `var` (NC_GLOBAL for the file's own), "" when it has none.
std::string text_attribute(int nc, int var, const char* name) {
  std::size_t length = 0;
  if (nc_inq_attlen(nc, var, name, &length) != NC_NOERR) return "";
  std::string value(length, '\0');
  if (nc_get_att_text(nc, var, name, value.data()) != NC_NOERR) return "";
  return value;
}

// The station_name variable of the file, "<none>" when it has none.
std::string station_name(int nc) {
  int var = -1;
  int dim = -1;
  std::size_t length = 0;
  if (nc_inq_varid(nc, "station_name", &var) != NC_NOERR) return "<none>";
  if (nc_inq_vardimid(nc, var, &dim) != NC_NOERR || nc_inq_dimlen(nc, dim, &length) != NC_NOERR)
    return "<unreadable>";
  std::string value(length, '\0');
  if (nc_get_var_text(nc, var, value.data()) != NC_NOERR) return "<unreadable>";
  return value;
}

TEST(NetcdfExport, StationNameKeepsItsUtf8AndEscapesOnlyWhatIsNotText) {
  struct NameCase {
    const char* stored;  // the bytes in the station table
    const char* file;    // what the file must carry
  };
  constexpr NameCase kCases[] = {
      {"KELDO", "KELDO"},
      {"\u00C6r\u00F8sk\u00F8bing", "\u00C6r\u00F8sk\u00F8bing"},  // UTF-8 as it is
      {"Bad\xFFname", "Bad\\xFFname"},  // not UTF-8: escaped, so readers can decode it
  };
  for (const NameCase& c : kCases) {
    SCOPED_TRACE(c.file);
    e2e::TempDir dir;
    {
      fixture::ArchiveFixture f(dir.file("a.sqlite"));
      f.station(745, std::string(c.stored), 52.5, -1.25, 120.0, "m/s");
      f.month(745, 2000, 2, "converted");
    }
    db::Database db;
    std::string error;
    ASSERT_TRUE(archive::open_archive(dir.file("a.sqlite"), archive::Access::kRead, db, error));
    ExportPlan plan;
    ASSERT_TRUE(plan_export(db, archive::Selection{}, plan, error)) << error;
    ASSERT_EQ(plan.stations.size(), 1u);
    const StationResult r = write_netcdf(db, plan.stations[0], dir.path());
    ASSERT_TRUE(r.ok) << r.error;

    int nc = -1;
    ASSERT_EQ(nc_open(dir.file("S745.nc").c_str(), NC_NOWRITE, &nc), NC_NOERR);
    EXPECT_EQ(station_name(nc), c.file);
    EXPECT_EQ(text_attribute(nc, NC_GLOBAL, "title"),
              std::string("Surface synoptic observations of station 745 (") + c.file + ")");
    nc_close(nc);
  }
}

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
    f.exec(
        "INSERT INTO qc_flag(station, time, element, \"check\", severity, value, detail, "
        "status) VALUES (745, '2000-02-01T00:00:00Z', 'tt', 'c', 'wrong', 70, 'd', 'open'), "
        "(745, '2000-02-01T03:00:00Z', 'td', 'c', 'suspect', 1.0, 'd', 'accepted'), "
        "(745, '2000-02-01T03:00:00Z', 'ts', 'c', 'suspect', 9.0, 'd', 'open')");
    f.exec(
        "INSERT INTO correction(station, time, element, value, reason, corrected_by, "
        "corrected_at, original) VALUES (745, '2000-02-01', 'tntn', 7.3, 'form', 'ana', "
        "'2026-01-01T00:00:00Z', 17.3)");
  }
  db::Database db;
  std::string error;
  ASSERT_TRUE(archive::open_archive(dir.file("a.sqlite"), archive::Access::kRead, db, error));
  ExportPlan plan;
  ASSERT_TRUE(plan_export(db, archive::Selection{}, plan, error)) << error;
  ASSERT_EQ(plan.stations.size(), 1u);
  plan.stations[0].mode.states = true;
  const StationResult r = write_netcdf(db, plan.stations[0], dir.path());
  ASSERT_TRUE(r.ok) << r.error;
  int nc = -1;
  ASSERT_EQ(nc_open(dir.file("S745.nc").c_str(), NC_NOWRITE, &nc), NC_NOERR);
  // The first `n` values of the whole variable `name`, in the file's order.
  const auto first = [&](const char* name, std::size_t n) {
    int var = -1, dims = 0;
    int dim[2] = {-1, -1};
    EXPECT_EQ(nc_inq_varid(nc, name, &var), NC_NOERR) << name;
    EXPECT_EQ(nc_inq_varndims(nc, var, &dims), NC_NOERR);
    EXPECT_EQ(nc_inq_vardimid(nc, var, dim), NC_NOERR);
    std::size_t size = 1;
    for (int d = 0; d < dims && d < 2; ++d) {
      std::size_t length = 0;
      EXPECT_EQ(nc_inq_dimlen(nc, dim[d], &length), NC_NOERR);
      size *= length;
    }
    std::vector<signed char> v(std::max(size, n), -1);
    EXPECT_EQ(nc_get_var_schar(nc, var, v.data()), NC_NOERR) << name;
    return std::vector<int>(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(n));
  };
  EXPECT_EQ(first("tt_qc", 3), (std::vector<int>{2, 0, 0}));
  EXPECT_EQ(first("td_qc", 3), (std::vector<int>{0, 4, 0}));
  EXPECT_EQ(first("tntn_qc", 2), (std::vector<int>{3, 0}));
  // 03 UTC of the 1st at 5, 10, 20 cm.
  EXPECT_EQ(first("ts_qc", 3), (std::vector<int>{0, 0, 1}));
  int tt = -1;
  ASSERT_EQ(nc_inq_varid(nc, "tt", &tt), NC_NOERR);
  EXPECT_EQ(text_attribute(nc, tt, "ancillary_variables"), "tt_qc");
  double values[2] = {0, 0};
  const std::size_t start[1] = {0}, count[1] = {2};
  ASSERT_EQ(nc_get_vara_double(nc, tt, start, count, values), NC_NOERR);
  EXPECT_GT(values[0], 1e30) << "the wrong value is missing (the fill value)";
  EXPECT_EQ(values[1], 5.0);
  nc_close(nc);
}

}  // namespace
}  // namespace convrt::exporter
