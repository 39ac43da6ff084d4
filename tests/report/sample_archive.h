// A small archive database holding every outcome class of the inventory, texts that must be
// escaped (a station name, a source path, a message, a flag detail, a field), quality flags and
// diagnostic entries; shared by the report's tests.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace convrt::report::testing {

// The name of station 746 and the folder of its cancelled month: markup that must show as text.
inline constexpr std::string_view kHostileName = "\"'<&>";
inline constexpr std::string_view kHostilePath = "<script>alert(1)</script>/S7460001.DAT";
inline constexpr std::string_view kHostileMessage = "</script><b>110 PROGRAM CANCELED</b>";
inline constexpr std::string_view kHostileDetail = "<img src=x onerror=alert(1)>";

// The archive's period is 2000-01 to 2000-06; stations 745, 746 and 750 (no months).
struct ExpectedCell {
  std::string_view station;
  std::string_view month;
  std::string_view outcome;
};
inline constexpr std::array<ExpectedCell, 18> kExpectedCells = {{
    {"745", "2000-01", "converted"},
    {"745", "2000-02", "converted-gaps"},
    {"745", "2000-03", "empty"},
    {"745", "2000-04", "cancelled"},
    {"745", "2000-05", "absent"},
    {"745", "2000-06", "error"},
    {"746", "2000-01", "cancelled"},
    {"746", "2000-02", "absent"},
    {"746", "2000-03", "converted-gaps"},
    {"746", "2000-04", "absent"},
    {"746", "2000-05", "absent"},
    {"746", "2000-06", "converted"},
    {"750", "2000-01", "absent"},
    {"750", "2000-02", "absent"},
    {"750", "2000-03", "absent"},
    {"750", "2000-04", "absent"},
    {"750", "2000-05", "absent"},
    {"750", "2000-06", "absent"},
}};

// Writes the sample archive to `path` (a new database), failing the test on any SQL error.
void write_sample_archive(const std::string& path);

// Writes an archive of month rows alone to `path`: stations 101 .. 100 + `stations`, every month
// of `first_year` to `last_year` converted, except that station 101 begins five years late, 102
// has a cancelled month every year and 103 a failed one.
void write_wide_archive(const std::string& path, int stations, int first_year, int last_year);

}  // namespace convrt::report::testing
