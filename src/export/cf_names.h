// The CF standard names the netCDF export uses, with their canonical units, copied from the CF
// standard-name table: every standard_name attribute written must be one of these, and its
// units must convert to the canonical units.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace convrt::exporter {

struct CfStandardName {
  std::string_view name;
  std::string_view canonical_units;
};

inline constexpr std::array<CfStandardName, 20> kCfStandardNames = {{
    {"air_pressure_at_mean_sea_level", "Pa"},
    {"air_temperature", "K"},
    {"altitude", "m"},
    {"cloud_area_fraction", "1"},
    {"depth", "m"},
    {"dew_point_temperature", "K"},
    {"duration_of_sunshine", "s"},
    {"latitude", "degree_north"},
    {"longitude", "degree_east"},
    {"precipitation_amount", "kg m-2"},
    {"relative_humidity", "1"},
    {"soil_temperature", "K"},
    {"surface_air_pressure", "Pa"},
    {"time", "s"},
    {"visibility_in_air", "m"},
    {"water_evaporation_amount", "kg m-2"},
    {"water_vapor_partial_pressure_in_air", "Pa"},
    {"wet_bulb_temperature", "K"},
    {"wind_from_direction", "degree"},
    {"wind_speed", "m s-1"},
}};

// The entry of `name`; nullopt when the export does not know it as a CF standard name.
constexpr std::optional<CfStandardName> find_cf_standard_name(std::string_view name) {
  for (const CfStandardName& n : kCfStandardNames) {
    if (n.name == name) return n;
  }
  return std::nullopt;
}

}  // namespace convrt::exporter
