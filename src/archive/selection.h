// Which part of the archive a command works on: stations and a period of months.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/rows.h"

namespace convrt::archive {

using store::YearMonth;

// "YYYY-MM" with a month 01..12 (four digits, a hyphen, two digits, nothing else); nullopt for
// any other text.
std::optional<YearMonth> parse_year_month(std::string_view text);

// "YYYY-MM" of `ym`.
std::string year_month_text(const YearMonth& ym);

// Stations (empty: all) and an inclusive period (either end open when not given).
struct Selection {
  std::vector<int> stations;
  std::optional<YearMonth> from;
  std::optional<YearMonth> to;

  // True when the station-month lies in the selection.
  bool includes(int station, int year, int month) const;
};

}  // namespace convrt::archive
