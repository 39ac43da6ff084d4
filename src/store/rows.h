// The rows of the archive in its own words, as every backend of the store takes and gives
// them: stations, station-months and their converted values, diagnostic entries and quality
// flags. Nothing here names a table or a column.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "common/calendar.h"
#include "common/catalogue.h"
#include "driver/unattended.h"

namespace convrt::store {

// ---- months ---------------------------------------------------------------------------------

// The year-month and its arithmetic are the calendar's.
using convrt::YearMonth;

// The station-month of a month file.
struct MonthKey {
  int station = 0;
  int year = 0;  // four digits
  int month = 0;
  auto operator<=>(const MonthKey&) const = default;
};

// How a month ended, as stored with its month row: the one outcome of an unattended
// conversion. A stored month is converted (read to its end), empty (an empty-month record: the
// month row only, no observations), cancelled (one of the PROGRAM CANCELED endings; the complete
// days are kept) or error (a key field that is not a number, no record; days kept); never
// skipped or in conflict: those inputs are not converted.
using MonthOutcome = convrt::Outcome;
using convrt::outcome_name;

// The values of one day, in the units and decimals the table prints; nullopt where it prints
// asterisks (and for the daily wind where it prints 999 and 99: the table's marker for a daily
// wind that was not reported).
struct DayValues {
  static constexpr size_t kHourElements = catalogue::kHourlyElements;
  static constexpr size_t kDailyElements = catalogue::kDailyElements;
  static constexpr size_t kSoilValues = catalogue::kSoilValues;
  // [slot * 17 + element], slot 0..7 for 00..21 UTC, elements in catalogue::hourly() order.
  std::array<std::optional<double>, catalogue::kHourSlots * kHourElements> hourly;
  // In catalogue::daily() order.
  std::array<std::optional<double>, kDailyElements> daily;
  // [block * 6 + depth]: blocks 03, 09, 15 UTC, depths catalogue::kSoilDepthsCm.
  std::array<std::optional<double>, kSoilValues> soil;
};

// One entry of the diagnostic listing.
struct Diagnostic {
  int record = 0;  // the record's number within the file, from 1
  int first_col = 0;
  int last_col = 0;
  std::string field;  // the field's characters, escaped (escape_bytes)
};

struct ConvertedMonth {
  MonthOutcome outcome = MonthOutcome::kError;
  // The console end message ("End Of Program With Successful ", "114 PROGRAM CANCELED") or the
  // error text; pure ASCII (input bytes escaped).
  std::string message;
  int days_written = 0;                 // day lines of the table file (0 for an empty month)
  int listing_entries = 0;              // entries of the diagnostic listing
  std::vector<DayValues> days;          // day d of the month at index d - 1, days_written of them
  std::vector<Diagnostic> diagnostics;  // listing_entries of them, in listing order
};

// The file a month was loaded from, as its month row records it.
struct FileFacts {
  std::string path;  // exact bytes
  int64_t size = 0;
  int64_t mtime_ns = 0;  // modification time, nanoseconds since 1970-01-01 UTC
  std::string sha256;
};

// One write of a load.
struct MonthWrite {
  enum class Kind {
    kMonth,  // a converted month replaces the station-month
    kTouch,  // a month whose bytes are unchanged gets new file facts
  };
  Kind kind = Kind::kMonth;
  size_t tag = 0;  // the caller's number for the write, handed back when it is committed
  MonthKey key;
  FileFacts file;
  ConvertedMonth month;  // kMonth only
};

// ---- stations -------------------------------------------------------------------------------

// The plausible elevations of a station, in metres: the shore of the Dead Sea to the summit of
// Everest.
inline constexpr double kLowestElevationM = -450;
inline constexpr double kHighestElevationM = 8850;

// A station as a stations file gives it.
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

// A change of a station's facts that a stations file makes, as the archive records it: the
// field ("latitude", "longitude", "elevation_m", "wind_speed_unit") and its old and new value
// (a number for the first three, a text for the unit; nullopt for none).
struct StationChange {
  int station = 0;
  std::string field;
  std::optional<double> old_number, new_number;
  std::optional<std::string> old_text, new_text;
};

// ---- what readers find -------------------------------------------------------------------

// The station-months a reader places: station numbers that are an int, years that ISO 8601
// writes with four digits, months 1 to 12, each stored as an integer (a real 101.5, a text
// '101' or '101x' and a blob are no key, although SQLite would read them as 101).
inline constexpr int64_t kLargestStation = std::numeric_limits<int>::max();
inline constexpr int64_t kFirstYear = 1;
inline constexpr int64_t kLastYear = 9999;

// Rows of a table that a reader leaves out, counted, the first named.
class LeftOutRows {
 public:
  // Counts a row; `row` names it ("station 101.5, year 2019, month 6").
  void note(const std::string& row);
  int64_t count() const { return count_; }
  // The first row noted; empty when none.
  const std::string& first() const { return first_; }
  // "N row(s) of table month that name no station-month (station 0 to 2147483647, year 1 to
  // 9999, month 1 to 12) left out (the first: ROW)"; for a count above 0.
  std::string month_text() const;
  // "N row(s) of table station that name no station (0 to 2147483647) left out (the first:
  // ROW)"; for a count above 0.
  std::string station_text() const;

 private:
  int64_t count_ = 0;
  std::string first_;
};

// The coordinates a station can have are those the stations file takes (degrees north and
// east, kLowestElevationM to kHighestElevationM).

struct StationFacts {
  int station = 0;
  std::string name;       // UTF-8 (other bytes escaped); empty for NULL
  bool has_name = false;  // false for NULL
  std::optional<double> latitude;
  std::optional<double> longitude;
  std::optional<double> elevation_m;
  std::string wind_speed_unit;  // "m/s", "kn" or "" when unknown
  // The first and the last month of its record as stored ("YYYY-MM"); empty for none, and from
  // an archive whose station table has no such columns.
  std::string opened, closed;
  // Empty, or why the row's coordinates (or unit) were not taken: "station 101: latitude 1000
  // is not a number from -90 to 90, longitude 'east' is not a number from -180 to 180". A
  // station with any impossible coordinate has none (latitude, longitude and elevation all
  // nullopt); an impossible unit is unknown.
  std::string problem;
};

// A stored value beyond any reading of the day table, whose widest field holds nine digits:
// such a number (and an infinity) is no reading, as a text or a blob in a value column is none.
inline constexpr double kLargestValue = 1e9;

struct StoredValue {
  std::optional<double> number;  // the reading; nullopt for NULL and for no number
  bool no_number = false;        // the column holds something that is not a reading
};

}  // namespace convrt::store
