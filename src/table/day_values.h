// The values of a day line, as the line shows them: from the day table the line is printed
// from (what a conversion hands over beside its table file), and from a printed line (what a
// reader of a table file finds). Both read every field as the table prints it, so a value
// handed over is the value the table shows.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "common/catalogue.h"
#include "table/day_table.h"

namespace convrt {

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

  bool operator==(const DayValues&) const = default;
};

// The daily-wind direction the table prints when the daily wind was not reported (a blank or
// invalid field splits into 999 and 99). No reported direction exceeds 360, so the marker
// cannot be taken for a wind: the values hold nullopt for both direction and speed instead.
inline constexpr double kDailyWindNotReported = 999.0;

// The values of the line WRDAY prints for day IDAY of `t` (day_writer.h): each field's number as
// its edit prints it, nullopt for asterisks (a marker or a value too wide for its field), the
// daily wind's marker as above. An IDAY outside 1..31 shows no sunshine, as the line does.
DayValues day_values(const DayTable& t, int32_t IDAY);

// The values of a printed day line: each field read as the table prints it (layout::cell_of),
// only a printed number a value (asterisks and anything else missing), the daily wind's marker
// as above. A short line reads as blank-padded.
DayValues line_values(std::string_view day_line);

}  // namespace convrt
