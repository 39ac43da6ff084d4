// The netCDF file of a station read back through netCDF-C: the facts of the station table as
// the file carries them.
#include "export/netcdf_export.h"

#include <gtest/gtest.h>
#include <netcdf.h>

#include <string>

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
    const std::unique_ptr<store::ReadSession> db = fixture::read_session(dir.file("a.sqlite"));
    ASSERT_TRUE(db);
    std::string error;
    ExportPlan plan;
    ASSERT_TRUE(plan_export(*db, archive::Selection{}, plan, error)) << error;
    ASSERT_EQ(plan.stations.size(), 1u);
    const StationResult r = write_netcdf(*db, plan.stations[0], dir.path());
    ASSERT_TRUE(r.ok) << r.error;

    int nc = -1;
    ASSERT_EQ(nc_open(dir.file("S745.nc").c_str(), NC_NOWRITE, &nc), NC_NOERR);
    EXPECT_EQ(station_name(nc), c.file);
    EXPECT_EQ(text_attribute(nc, NC_GLOBAL, "title"),
              std::string("Surface synoptic observations of station 745 (") + c.file + ")");
    nc_close(nc);
  }
}

}  // namespace
}  // namespace convrt::exporter
