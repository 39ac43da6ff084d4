// The stations file of a load: a CSV with the facts of each station, checked as a whole before
// anything of it (or of any month) is written.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/utf8.h"

namespace convrt::archive {

// The header the file must start with.
inline constexpr std::string_view kStationsHeader =
    "station,name,latitude,longitude,elevation_m,wind_speed_unit";
// The header with the optional columns of the station's first and last month (YYYY-MM, either
// empty when not known).
inline constexpr std::string_view kStationsHeaderWithPeriod =
    "station,name,latitude,longitude,elevation_m,wind_speed_unit,opened,closed";

// The plausible elevations of a station, in metres: the shore of the Dead Sea to the summit of
// Everest.
inline constexpr double kLowestElevationM = -450;
inline constexpr double kHighestElevationM = 8850;

struct StationRow {
  int station = 0;                    // 0..999
  std::optional<std::string> name;    // nullopt when empty; valid UTF-8 (other bytes escaped)
  std::optional<double> latitude;     // degrees north, -90..90; nullopt when empty
  std::optional<double> longitude;    // degrees east, -180..180; nullopt when empty
  std::optional<double> elevation_m;  // metres, -450..8850; nullopt when empty
  std::string wind_speed_unit;        // "m/s" or "kn"
  std::optional<std::string> opened;  // "YYYY-MM": the first month of the station's record
  std::optional<std::string> closed;  // "YYYY-MM": its last month
};

// Parses the whole stations file `text` (RFC 4180: fields separated by commas, a field in
// double quotes may hold commas, quotes doubled and line breaks; lines end in LF or CR LF; a
// UTF-8 byte-order mark and empty lines are ignored). The first record must be kStationsHeader
// or kStationsHeaderWithPeriod; with the latter, opened and closed are each empty or a month
// YYYY-MM, closed not before opened.
// Returns false with `error` set to "line N: reason" (N the line where the bad record starts)
// for: a wrong header, a wrong field count, a station that is not a whole number 0..999, a
// latitude outside -90..90, a longitude outside -180..180, an elevation that is not a number,
// a unit other than m/s and kn, an opened or closed that is not YYYY-MM, a closed before its
// opened, a station given twice, an unclosed quote. `rows` is complete
// only when it returns true.
bool parse_stations(std::string_view text, std::vector<StationRow>& rows, std::string& error);

}  // namespace convrt::archive
