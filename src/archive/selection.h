// Which part of the archive a command works on: stations and a period of months.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/calendar.h"

namespace convrt::archive {

// The year-month and its arithmetic are the calendar's (common/calendar.h).
using convrt::YearMonth;

// "YYYY-MM" with a month 01..12 (four digits, a hyphen, two digits, nothing else); nullopt for
// any other text.
std::optional<YearMonth> parse_year_month(std::string_view text);

using convrt::year_month_text;

// Stations (empty: all) and an inclusive period (either end open when not given).
struct Selection {
  std::vector<int> stations;
  std::optional<YearMonth> from;
  std::optional<YearMonth> to;

  // True when the station-month lies in the selection.
  bool includes(int station, int year, int month) const;
};

}  // namespace convrt::archive
