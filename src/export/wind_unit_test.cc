// The wind speeds of a station in the export's unit: the conversion, its rounding and the
// units that are not known.
#include "export/wind_unit.h"

#include <gtest/gtest.h>

namespace convrt::exporter {
namespace {

TEST(WindUnit, SpeedsConvertToTheExportsUnitInTenths) {
  struct Case {
    const char* station_unit;
    WindUnit to;
    double stored;
    double written;
  };
  constexpr Case kCases[] = {
      {"kn", WindUnit::kMetresPerSecond, 10, 5.1},   // 5.144
      {"kn", WindUnit::kMetresPerSecond, 45, 23.2},  // exactly 23.15: away from zero
      {"kn", WindUnit::kMetresPerSecond, 0, 0.0},
      {"m/s", WindUnit::kKnots, 5, 9.7},            // 9.719
      {"m/s", WindUnit::kKnots, 1, 1.9},            // 1.944
      {"m/s", WindUnit::kMetresPerSecond, 17, 17},  // the station's own unit: unchanged
      {"kn", WindUnit::kKnots, 33, 33},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.station_unit) + " " + std::to_string(c.stored));
    const WindConversion w = wind_conversion(c.station_unit, c.to);
    ASSERT_TRUE(w.known);
    EXPECT_EQ(w.decimals, w.converted ? 1 : 0);
    EXPECT_EQ(convert_wind(c.stored, w), c.written);
  }
}

TEST(WindUnit, AnUnknownUnitIsNoConversion) {
  for (const char* unit : {"", "km/h", "KN", "m s-1"}) {
    EXPECT_FALSE(wind_conversion(unit, WindUnit::kMetresPerSecond).known) << unit;
    EXPECT_FALSE(parse_wind_unit(unit)) << unit;
  }
  EXPECT_EQ(parse_wind_unit("kn"), WindUnit::kKnots);
  EXPECT_EQ(wind_udunits(WindUnit::kMetresPerSecond), "m s-1");
  EXPECT_EQ(wind_udunits(WindUnit::kKnots), "knot");
}

}  // namespace
}  // namespace convrt::exporter
